/*
 * Builds the page of one book a single time in the constructor and afterwards refills it from
 * m_book, m_summary and m_file through render(). The stored facts are painted at once, and
 * _loadExtras() adds the reading totals and the file state when its waits are over. Actions that
 * wait for a page, a dialog or the store are coroutines, and those that touch the page after a
 * wait first check a QPointer to it, because the widget can be deleted meanwhile. Coming back from
 * the reader or the notebook reloads the book and then the extras. A theme change restyles the
 * same widgets and renders again.
 */
#include "reader/ui/library/BookDetailScreen.h"
#include "reader/data/SafeText.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "account/log/UnifiedLog.h"
#include "kit/ClampedLabel.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/features/library/HighlightExportService.h"
#include "reader/ui/library/BookActionSheet.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/HighlightExportShare.h"
#include "reader/ui/library/PageTitleBar.h"
#include "reader/ui/parts/BookCoverWidget.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

// Widest the text column gets, in pixels; below it the column follows the window.
constexpr int kMaxColumnWidth = 680;

// what() hands over plain bytes. They are read as UTF-8, so a message with Chinese text reaches
// the snack bar intact if it was written in that encoding.
QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A row that reports clicks: the action rows and the path row.
class TapRow : public QFrame {
public:
    // May stay empty: the row then handles the release like a plain frame. The bookmarks row is
    // built that way.
    std::function<void()> onTap;

    explicit TapRow(QWidget* parent = nullptr)
        : QFrame(parent)
    {
    }

protected:
    // The tap counts on release and inside the row, so a press that is dragged off the row and let
    // go elsewhere does nothing. onTap runs before the base handler, which still uses the row, so
    // a callback must not delete the row directly.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap();
        QFrame::mouseReleaseEvent(event);
    }
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setProperty("role", QStringLiteral("divider"));
    return line;
}

// A rounded card with a thin outline; its content goes into the returned layout.
QFrame* sectionCard(QWidget* parent, int padding, QVBoxLayout** inner)
{
    auto* card = new QFrame(parent);
    // applyTheme() selects on this name. The rows and dividers inside a card are QFrames too, and
    // without the name in the selector they would get the card's border and background as well.
    card->setObjectName(QStringLiteral("DetailCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);
    *inner = column;
    return card;
}

// A value over its label.
QWidget* statMetric(QWidget* parent, const QString& label, const char* valueName, QLabel** value)
{
    // The number label goes back to the caller through the out parameter, because render() fills
    // it later, while the caption is fixed here.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    *value = new QLabel(box);
    (*value)->setObjectName(QString::fromLatin1(valueName));
    (*value)->setFont(AppTextStyles::sized(18, QFont::DemiBold));
    (*value)->setAlignment(Qt::AlignHCenter);
    auto* caption = new QLabel(label, box);
    caption->setFont(AppTextStyles::bodySmall());
    caption->setProperty("muted", true);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(*value);
    column->addWidget(caption);
    return box;
}

} // namespace

// Labels that depend on the book are created empty and get their text from render(). Styling by
// pointer and by object name happens in applyTheme(), so that call has to stay behind the creation
// of the widgets it touches.
BookDetailScreen::BookDetailScreen(Book book, QWidget* parent)
    : QWidget(parent)
    , m_book(std::move(book))
{
    setObjectName(QStringLiteral("BookDetailScreen"));
    const PageTitleBar top = PageTitleBar::build(this, QStringLiteral("书籍详情"), "DetailBack");
    QVBoxLayout* outer = top.column;
    m_back = top.back;
    m_edit = top.addButton(QStringLiteral("编辑信息"), "DetailEdit", 20);
    connect(m_back, &QToolButton::clicked, this, [this] { leave(); });
    // A QCoro task starts running when it is called and carries on after its Task object is
    // dropped, so the lambdas here and below need not keep it.
    connect(m_edit, &QToolButton::clicked, this, [this] { _editMetadata(); });

    auto* scroll = m_scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("DetailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page take the width of the viewport, so wrapped text reflows when the window is
    // resized.
    scroll->setWidgetResizable(true);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("DetailPage"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 8, 24, 32);
    auto* body = new QWidget(page);
    // Past this limit the layout centres the body in its cell. On a page 1000 px wide, the two
    // margins of 24 leave 952, the body takes 680 and 136 px stay free on either side.
    body->setMaximumWidth(kMaxColumnWidth);
    centre->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    // Header: cover and the book's facts.
    auto* header = new QHBoxLayout;
    header->setSpacing(18);
    auto* coverBox = new QWidget(body);
    coverBox->setObjectName(QStringLiteral("DetailCoverBox"));
    // The cover is placed by setGeometry() and not by a layout, so the box, the cover's height
    // argument and its geometry must be changed together.
    coverBox->setFixedSize(88, 124);
    m_cover = new BookCoverWidget(m_book, 124, coverBox);
    m_cover->setGeometry(0, 0, 88, 124);
    header->addWidget(coverBox, 0, Qt::AlignTop);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    m_title = new ClampedLabel(QString(), 3, body);
    m_title->setObjectName(QStringLiteral("DetailTitle"));
    m_title->setFont(AppTextStyles::sized(20, QFont::Bold));
    facts->addWidget(m_title);
    m_author = new ElidedLabel(QString(), body);
    m_author->setObjectName(QStringLiteral("DetailAuthor"));
    m_author->setFont(AppTextStyles::bodyMedium());
    m_author->setProperty("muted", true);
    facts->addWidget(m_author);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(10);
    m_formatChip = new QLabel(body);
    m_formatChip->setObjectName(QStringLiteral("DetailFormatChip"));
    m_formatChip->setFont(AppTextStyles::labelSmall());
    chipRow->addWidget(m_formatChip);
    m_status = new QLabel(body);
    m_status->setObjectName(QStringLiteral("DetailProgressText"));
    m_status->setFont(AppTextStyles::bodySmall());
    chipRow->addWidget(m_status);
    chipRow->addStretch(1);
    facts->addLayout(chipRow);
    facts->addSpacing(4);
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("DetailProgress"));
    // One step is a tenth of a percent: a share of 0.4567 becomes 456 in render().
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    facts->addWidget(m_progress);
    facts->addStretch(1);
    header->addLayout(facts, 1);
    column->addLayout(header);

    m_read = new QPushButton(body);
    m_read->setObjectName(QStringLiteral("DetailRead"));
    m_read->setProperty("variant", QStringLiteral("filled"));
    m_read->setMinimumHeight(46);
    m_read->setFont(AppTextStyles::sized(15, QFont::DemiBold));
    m_read->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_read);
    connect(m_read, &QPushButton::clicked, this, [this] { _openReader(); });

    // Reading card: the totals, or a placeholder before the first session.
    QVBoxLayout* readingColumn = nullptr;
    QFrame* readingCard = sectionCard(body, 16, &readingColumn);
    // Cards in this list get their outline and background from applyTheme(); a new card has to be
    // added here too.
    m_cards << readingCard;
    // render() switches by index, so the order of the two addWidget() calls matters: 0 is the
    // placeholder, 1 the totals.
    m_reading = new QStackedWidget(readingCard);
    m_reading->setObjectName(QStringLiteral("DetailReading"));
    auto* placeholder = new QWidget(m_reading);
    placeholder->setObjectName(QStringLiteral("DetailReadingPlaceholder"));
    {
        auto* row = new QHBoxLayout(placeholder);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        auto* icon = new QLabel(placeholder);
        icon->setObjectName(QStringLiteral("DetailPlaceholderIcon"));
        row->addWidget(icon);
        auto* text = new QLabel(QStringLiteral("翻开第一页后，这里会记录你的阅读足迹"), placeholder);
        text->setProperty("muted", true);
        text->setFont(AppTextStyles::bodyMedium());
        text->setWordWrap(true);
        row->addWidget(text, 1);
    }
    m_reading->addWidget(placeholder);
    auto* metrics = new QWidget(m_reading);
    {
        auto* row = new QHBoxLayout(metrics);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(statMetric(metrics, QStringLiteral("累计阅读"), "DetailTotalTime", &m_totalValue), 1);
        auto* rule = new QFrame(metrics);
        rule->setProperty("role", QStringLiteral("vdivider"));
        row->addWidget(rule);
        row->addWidget(statMetric(metrics, QStringLiteral("阅读次数"), "DetailSessionCount", &m_countValue), 1);
        auto* rule2 = new QFrame(metrics);
        rule2->setProperty("role", QStringLiteral("vdivider"));
        row->addWidget(rule2);
        row->addWidget(statMetric(metrics, QStringLiteral("始读日期"), "DetailFirstRead", &m_firstValue), 1);
    }
    m_reading->addWidget(metrics);
    readingColumn->addWidget(m_reading);
    column->addWidget(readingCard);

    // Actions card.
    QVBoxLayout* actionsColumn = nullptr;
    QFrame* actionsCard = sectionCard(body, 4, &actionsColumn);
    m_cards << actionsCard;
    // Appends the row to the card at once, so the order of the calls, with the dividers added
    // between them, is the order on screen. The lambda captures the constructor's locals by
    // reference and must not outlive it.
    const auto actionRow
        = [&](IconName icon, const QString& label, const char* name, QLabel** trailing, std::function<void()> tap) {
              auto* row = new TapRow(actionsCard);
              row->setObjectName(QString::fromLatin1(name));
              // The icon is kept on the row as a number, since the glyph labels share one object
              // name. applyTheme() reads it from the glyph's parent, so the glyph has to stay a
              // direct child of the row.
              row->setProperty("iconName", int(icon));
              row->setMinimumHeight(50);
              auto* line = new QHBoxLayout(row);
              line->setContentsMargins(14, 4, 12, 4);
              line->setSpacing(12);
              auto* glyph = new QLabel(row);
              glyph->setObjectName(QStringLiteral("RowIcon"));
              line->addWidget(glyph);
              auto* text = new QLabel(label, row);
              text->setFont(AppTextStyles::bodyLarge());
              line->addWidget(text, 1);
              *trailing = new QLabel(row);
              (*trailing)->setObjectName(QStringLiteral("RowTrailing"));
              (*trailing)->setFont(AppTextStyles::bodySmall());
              (*trailing)->setProperty("muted", true);
              line->addWidget(*trailing);
              // An empty callback leaves out the chevron, the hand cursor and onTap together, so a
              // row that leads nowhere does not look clickable.
              if (tap) {
                  auto* chevron = new QLabel(row);
                  chevron->setObjectName(QStringLiteral("RowChevron"));
                  line->addWidget(chevron);
                  row->setCursor(Qt::PointingHandCursor);
                  row->onTap = std::move(tap);
              }
              actionsColumn->addWidget(row);
              return row;
          };
    actionRow(
        IconName::notes, QStringLiteral("划线与想法"), "DetailNotesRow", &m_notesTrailing, [this] { _openNotebook(); });
    // Kept as a member because it is hidden together with its row; otherwise a card without
    // bookmarks would show a stray line.
    m_bookmarksDivider = divider(actionsCard);
    actionsColumn->addWidget(m_bookmarksDivider);
    m_bookmarksRow
        = actionRow(IconName::bookmarks, QStringLiteral("书签"), "DetailBookmarksRow", &m_bookmarksTrailing, {});
    m_exportDivider = divider(actionsCard);
    actionsColumn->addWidget(m_exportDivider);
    QLabel* exportTrailing = nullptr;
    m_exportRow = actionRow(
        IconName::share, QStringLiteral("导出本书笔记"), "DetailExportRow", &exportTrailing, [this] { _export(); });
    exportTrailing->setText(QStringLiteral("Markdown"));
    column->addWidget(actionsCard);

    // Info card.
    QVBoxLayout* infoColumn = nullptr;
    QFrame* infoCard = sectionCard(body, 4, &infoColumn);
    m_cards << infoCard;
    // A divider follows each row made here. The path row is added by hand afterwards and ends the
    // card without one.
    const auto infoRow = [&](const QString& label, const char* name) {
        auto* row = new QWidget(infoCard);
        row->setMinimumHeight(44);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 4, 14, 4);
        auto* caption = new QLabel(label, row);
        caption->setFont(AppTextStyles::bodyMedium());
        caption->setProperty("muted", true);
        line->addWidget(caption);
        line->addSpacing(16);
        auto* value = new QLabel(row);
        value->setObjectName(QString::fromLatin1(name));
        value->setFont(AppTextStyles::bodyMedium());
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(value, 1);
        infoColumn->addWidget(row);
        infoColumn->addWidget(divider(infoCard));
        return value;
    };
    m_formatValue = infoRow(QStringLiteral("格式与大小"), "DetailFormatSize");
    m_addedValue = infoRow(QStringLiteral("加入书架"), "DetailAdded");
    m_lastReadValue = infoRow(QStringLiteral("最近阅读"), "DetailLastRead");
    m_storageValue = infoRow(QStringLiteral("存储状态"), "DetailStorage");
    {
        auto* row = new TapRow(infoCard);
        row->setObjectName(QStringLiteral("DetailPathRow"));
        row->setCursor(Qt::PointingHandCursor);
        // The row and its button copy the same path. The button takes its own click, so that click
        // does not reach the row and copy a second time.
        row->onTap = [this] { _copyPath(); };
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 8, 8, 8);
        auto* caption = new QLabel(QStringLiteral("本地路径"), row);
        caption->setFont(AppTextStyles::bodyMedium());
        caption->setProperty("muted", true);
        line->addWidget(caption, 0, Qt::AlignVCenter);
        line->addSpacing(16);
        m_pathValue = plainLabel(QString(), row);
        m_pathValue->setObjectName(QStringLiteral("DetailPath"));
        m_pathValue->setFont(AppTextStyles::bodySmall());
        m_pathValue->setWordWrap(true);
        m_pathValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A label with selectable text would take the mouse events for itself, and a tap on the
        // path would no longer reach the row.
        m_pathValue->setTextInteractionFlags(Qt::NoTextInteraction);
        line->addWidget(m_pathValue, 1);
        auto* copy = new QToolButton(row);
        copy->setObjectName(QStringLiteral("DetailCopyPath"));
        copy->setIconSize(QSize(18, 18));
        copy->setToolTip(QStringLiteral("复制路径"));
        connect(copy, &QToolButton::clicked, this, [this] { _copyPath(); });
        line->addWidget(copy, 0, Qt::AlignVCenter);
        infoColumn->addWidget(row);
    }
    column->addWidget(infoCard);

    m_delete = new QPushButton(QStringLiteral("删除书籍"), body);
    m_delete->setObjectName(QStringLiteral("DetailDelete"));
    m_delete->setProperty("variant", QStringLiteral("text"));
    m_delete->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_delete, 0, Qt::AlignHCenter);
    connect(m_delete, &QPushButton::clicked, this, [this] { _confirmDelete(); });
    column->addStretch(1);

    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &BookDetailScreen::applyTheme);
    applyTheme();
    render();
    // Runs up to its first suspension here and is not awaited. The page is already painted, and
    // the missing totals and file facts follow through a later render().
    _loadExtras();
}

BookDetailScreen::~BookDetailScreen() = default;

// Pixmaps and style sheets hold fixed colours, so they are made anew from the current scheme.
// Labels without a member pointer are found by object name. The closing render() is needed because
// the status colour is set there.
void BookDetailScreen::applyTheme()
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    m_edit->setIcon(Icons::icon(IconName::edit, c.onSurface, 20));
    for (QWidget* card : std::as_const(m_cards))
        card->setStyleSheet(
            QStringLiteral("QFrame#DetailCard { border: 1px solid %1; border-radius: 14px; background: %2; }")
                .arg(cssColor(c.outlineVariant), cssColor(c.surfaceContainerLowest)));
    for (QLabel* icon : findChildren<QLabel*>(QStringLiteral("RowIcon"))) {
        const auto name = IconName(icon->parentWidget()->property("iconName").toInt());
        icon->setPixmap(Icons::pixmap(name, c.onSurfaceVariant, 20, devicePixelRatioF()));
    }
    for (QLabel* chevron : findChildren<QLabel*>(QStringLiteral("RowChevron")))
        chevron->setPixmap(Icons::pixmap(IconName::chevronRight, c.onSurfaceVariant, 18, devicePixelRatioF()));
    if (auto* icon = findChild<QLabel*>(QStringLiteral("DetailPlaceholderIcon")))
        icon->setPixmap(Icons::pixmap(IconName::book, c.onSurfaceVariant, 22, devicePixelRatioF()));
    if (auto* copy = findChild<QToolButton*>(QStringLiteral("DetailCopyPath")))
        copy->setIcon(Icons::icon(IconName::copy, c.onSurfaceVariant, 18));
    m_formatChip->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 2px 8px; }")
            .arg(cssColor(c.onSurfaceVariant), cssColor(c.surfaceContainerHigh)));
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                                             "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                                  .arg(cssColor(c.surfaceContainerHighest), cssColor(c.primary)));
    m_delete->setIcon(Icons::icon(IconName::delete_, c.error, 18));
    m_delete->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(cssColor(c.error)));
    m_pathValue->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(cssColor(c.onSurface)));
    m_scroll->setStyleSheet(thinScrollBarStyle(withOpacity(c.onSurfaceVariant, 0.35)));
    render();
}

// Writes the current state into the existing widgets and creates none, so a caller changes a
// member and simply calls it again. It also runs before _loadExtras() has finished, when m_summary
// is empty and m_file still has its initial values.
void BookDetailScreen::render()
{
    const AppColorScheme& c = ActiveTheme::colors();
    // Compared without rounding. A share of 0.0004 already counts as started and the button offers
    // to continue, although the bar stands at int(0.4), which is 0.
    const bool started = m_book.lastPercentage > 0;
    m_cover->setBook(m_book);
    m_title->setFullText(displayLine(m_book.title));
    // The fallback depends on the result of displayLine() and not on the stored field, so an
    // author that it reduces to nothing gets the fallback as well.
    const QString author = displayLine(m_book.author);
    m_author->setFullText(author.isEmpty() ? QStringLiteral("未填写作者") : author);
    m_formatChip->setText(m_book.format.name().toUpper());
    m_status->setText(BookDetailTexts::progressStatusText(m_book.lastPercentage));
    // The colour and the button follow the raw percentage, the text the rounded one.
    m_status->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: %2; }")
                                .arg(cssColor(started ? c.primary : c.onSurfaceVariant))
                                .arg(started ? 500 : 400));
    m_status->setProperty("accent", started);
    // QProgressBar ignores a value outside its range and would keep the old one. Clamping turns a
    // stored 1.3 into 1000 and -0.2 into 0.
    m_progress->setValue(int(std::clamp(m_book.lastPercentage, 0.0, 1.0) * 1000));
    m_read->setText(started ? QStringLiteral("继续阅读") : QStringLiteral("开始阅读"));

    // No summary yet, a failed read and a summary with zero sessions all lead to the placeholder.
    if (m_summary && m_summary->sessionCount > 0) {
        m_totalValue->setText(BookDetailTexts::formatDuration(m_summary->totalSeconds));
        m_countValue->setText(QString::number(m_summary->sessionCount) + QStringLiteral(" 次"));
        m_firstValue->setText(BookDetailTexts::formatShortDate(m_summary->firstReadAt));
        m_reading->setCurrentIndex(1);
    } else {
        m_reading->setCurrentIndex(0);
    }

    m_notesTrailing->setText(BookDetailTexts::notesCountText(m_book));
    m_bookmarksTrailing->setText(QString::number(m_book.bookmarks.size()) + QStringLiteral(" 个"));
    // The row and the divider above it share one condition here, as the export pair does below, so
    // no line is left without its row.
    m_bookmarksRow->setVisible(!m_book.bookmarks.isEmpty());
    m_bookmarksDivider->setVisible(!m_book.bookmarks.isEmpty());
    const bool exportable = HighlightExportService::instance().hasExportableContent(m_book);
    m_exportRow->setVisible(exportable);
    m_exportDivider->setVisible(exportable);

    m_formatValue->setText(BookDetailTexts::formatAndSizeText(m_book.format, m_file));
    m_addedValue->setText(BookDetailTexts::formatDate(m_book.addedAt));
    m_lastReadValue->setText(
        m_book.lastReadAt ? BookDetailTexts::formatDateTime(*m_book.lastReadAt) : QStringLiteral("尚未翻开"));
    m_storageValue->setText(BookDetailTexts::storageStatusText(m_file));
    m_pathValue->setText(m_book.filePath);
}

// Gathers the totals and the file state in locals and stores them at the end. A page deleted
// during a wait is noticed after that wait, before a member is touched.
QCoro::Task<> BookDetailScreen::_loadExtras()
{
    QPointer<BookDetailScreen> self(this);
    // An edit or a reload can replace m_book while this waits. The copy keeps both lookups on the
    // same book.
    const Book book = m_book;
    std::optional<BookReadingSummary> summary;
    try {
        ReadingStatsRepository stats(sharedDatabase());
        summary = co_await stats.summaryOfBook(book.id);
    } catch (...) {
        // The totals are optional: if reading them fails, the file facts are still fetched and the
        // page shows the placeholder.
        summary.reset();
    }
    if (!self)
        co_return;
    // Where the file lives comes from the file service: a file that is gone here and has no
    // backup in the cloud drive is missing, not "in the cloud".
    BookDetailTexts::FileState file;
    file.loading = false;
    // A named list lives in the coroutine frame and so outlasts the wait below.
    QList<Book> one { book };
    const QHash<QString, BookFileAvailability> availability
        = co_await BookFileSyncService::instance().inspectAvailability(one);
    if (!self)
        co_return;
    // Without an answer for this book, the availability keeps the default of FileState.
    if (availability.contains(book.id))
        file.availability = availability.value(book.id);
    // The size is read for a file that is ready on this machine, at the path the service names.
    // isFile() covers a file that disappeared since the check; the size then keeps its default.
    if (file.availability == BookFileAvailability::localReady) {
        const QFileInfo info(BookFileSyncService::instance().localFilePath(book));
        if (info.isFile())
            file.size = info.size();
    }
    // There is no wait between these lines, so render() never sees new totals beside an old file
    // state.
    m_summary = summary;
    m_file = file;
    render();
}

// Gets the file onto this machine first, then pushes the reader, and refreshes the page when
// push() completes. Without the file the page stays open and shows a message.
QCoro::Task<> BookDetailScreen::_openReader()
{
    QPointer<BookDetailScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    const Book book = m_book;
    const bool ready = co_await BookFileSyncService::instance().ensureLocalFile(book);
    if (!self)
        co_return;
    if (!ready) {
        showSnackBar(this, QStringLiteral("书籍文件还没同步到本机，请检查网络后重试"));
        co_return;
    }
    // Logged after the file check, so an attempt that ended in the message above leaves no
    // book_open event.
    UnifiedLog::behavior(QStringLiteral("book_open"),
        { .input = nlohmann::ordered_json { { "title", book.title.toStdString() }, { "progress", book.lastPercentage },
              { "source", "book_detail" } } });
    if (!navigator)
        co_return;
    QWidget* page = buildBookReaderScreen(book);
    // The reader was given the local copy, so what it saves, such as new progress, reaches m_book
    // through the reload that follows.
    co_await navigator->push(page);
    if (self)
        co_await _reloadBookAndExtras();
}

QCoro::Task<> BookDetailScreen::_openNotebook()
{
    QPointer<BookDetailScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    if (!navigator)
        co_return;
    // The notebook takes the book by value and edits its own copy. The reload after it closes
    // brings those edits here from the store.
    QWidget* page = new BookNotebookScreen(m_book);
    co_await navigator->push(page);
    if (self)
        co_await _reloadBookAndExtras();
}

QCoro::Task<> BookDetailScreen::_editMetadata()
{
    QPointer<BookDetailScreen> self(this);
    const Book book = m_book;
    const std::optional<Book> saved = co_await editBookMetadata(this, book);
    if (!self || !saved)
        co_return;
    // The stored record may come without its highlights; the page keeps those it has.
    Book shown = *saved;
    // The highlights come from m_book as it is now and not from the copy made before the dialog.
    // If the saved record has none and the page has 12, the 12 stay.
    if (shown.highlights.isEmpty())
        shown.highlights = m_book.highlights;
    m_book = shown;
    render();
}

// Once confirmed, the deletion works on the copied book and runs to its end even if the page is
// closed meanwhile. The page is popped or told about the failure if it still exists.
QCoro::Task<> BookDetailScreen::_confirmDelete()
{
    QPointer<BookDetailScreen> self(this);
    const Book book = m_book;
    const bool confirmed = co_await showDeleteBookConfirm(this, book.title);
    if (!self || !confirmed)
        co_return;
    try {
        co_await BookRepository().deleteBook(book);
        // Written before the page check, so the deletion is recorded even when the page has gone.
        UnifiedLog::behavior(QStringLiteral("book_delete"),
            { .input = nlohmann::ordered_json { { "title", book.title.toStdString() } } });
        if (self)
            leave(QVariant(true));
    } catch (const std::exception& e) {
        UnifiedLog::behavior(QStringLiteral("book_delete"),
            { .input = nlohmann::ordered_json { { "title", book.title.toStdString() } }, .error = LogError::from(e) });
        if (self)
            showSnackBar(this, QStringLiteral("删除失败：") + errorText(e));
    }
}

QCoro::Task<> BookDetailScreen::_export()
{
    // The copy stays in the coroutine frame while the export runs, whatever happens to m_book.
    // Nothing touches the page after the wait, so no QPointer is needed.
    const Book book = m_book;
    co_await exportBookHighlightsAndShare(this, book);
}

void BookDetailScreen::_copyPath()
{
    QApplication::clipboard()->setText(m_book.filePath);
    showSnackBar(this, QStringLiteral("已复制本地路径"));
}

QCoro::Task<> BookDetailScreen::_reloadBookAndExtras()
{
    QPointer<BookDetailScreen> self(this);
    try {
        const std::optional<Book> fresh = co_await BookRepository().loadBook(m_book.id);
        // An empty result means that no record came back for the id; the page then keeps the book
        // it shows, as it does after an error.
        if (self && fresh) {
            m_book = *fresh;
            render();
        }
    } catch (...) {
        // The page keeps the book it shows.
    }
    // Runs even when the book could not be reloaded, since the totals and the file state are
    // looked up separately and may have changed.
    if (self)
        co_await _loadExtras();
}

// Without a result this is a plain step back; the deletion passes true. If the page is not on a
// stack, nothing happens.
void BookDetailScreen::leave(std::optional<QVariant> result)
{
    if (PageStack* stack = PageStack::of(this))
        stack->popPage(this, std::move(result));
}

void BookDetailScreen::keyPressEvent(QKeyEvent* event)
{
    // Does the same as the back button. Returning here keeps the event accepted, so it does not
    // travel on to the parent widget.
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace veskly
