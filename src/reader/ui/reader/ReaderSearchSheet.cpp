/*
 * Shows a query field over a two-page stack, one page for status text and one for the hits, and
 * hands a tapped hit's cfi to its owner. A query runs from the field through triggerSearch to the
 * onSearch callback, and the answer comes back through receiveResults. The query state object and
 * the capped flag hold what is known, and refresh rebuilds the visible page from them, so a change
 * to either must be followed by refresh. The delegate breaks and paints the excerpts itself,
 * taking its colours from applyTheme and the words to mark from refresh.
 */
#include "ReaderSearchSheet.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

// A row of three lines in a font with 20 px line spacing is 2 * 11 + 3 * 20 + 2 * 4 = 90 px high:
// leading stands between lines only, not after the last.
constexpr int kHitMaxLines = 3;
constexpr int kHitPaddingV = 11;
constexpr int kHitPaddingH = 6;
constexpr int kHitLeading = 4;

// The excerpt broken into lines of `width`, at most three, the last one cut with an ellipsis
// when the text goes on.
QStringList hitLines(const QString& text, const QFont& font, int width)
{
    QStringList lines;
    // A list without width or an empty excerpt gives no lines; sizeHint still reserves the height
    // of one.
    if (width <= 0 || text.isEmpty())
        return lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With two lines stored, the third takes all the remaining text rather than its own part,
        // so elidedText can tell whether anything is cut. Text that fits comes back without an
        // ellipsis.
        if (lines.size() == kHitMaxLines - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// Draws a hit as up to three lines of its excerpt over a thin divider; the rows take the height
// their text needs at the list's current width.
class SearchHitDelegate : public QStyledItemDelegate {
public:
    // The list is the delegate's parent and so deletes it; a view does not take ownership of a
    // delegate set on it.
    explicit SearchHitDelegate(QListWidget* list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {
    }

    void setColors(const QColor& text, const QColor& divider, const QColor& hover)
    {
        m_text = text;
        m_divider = divider;
        m_hover = hover;
    }
    // The searched words, marked wherever they stand in an excerpt.
    void setQuery(const QString& query) { m_query = query; }

    // Uses the same line breaking and text width as paint, so the height reserved is the height
    // drawn. Change one and the other must follow.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics fm(option.font);
        const int lines = qMax(1, int(hitLines(excerpt(index), option.font, textWidth()).size()));
        return QSize(
            m_list->viewport()->width(), 2 * kHitPaddingV + lines * fm.lineSpacing() + (lines - 1) * kHitLeading);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, m_hover);
        painter->setFont(option.font);
        painter->setPen(m_text);
        const QFontMetrics fm(option.font);
        // y is the top of the current line box; each step adds one line spacing and the leading,
        // just as sizeHint counts them.
        int y = option.rect.top() + kHitPaddingV;
        for (const QString& line : hitLines(excerpt(index), option.font, textWidth())) {
            const QRect box(option.rect.left() + kHitPaddingH, y, textWidth(), fm.lineSpacing());
            // The tint goes down first so that the text is drawn over it.
            paintMarks(painter, fm, box, line);
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += fm.lineSpacing() + kHitLeading;
        }
        // The divider takes the last pixel row of the item, inside the bottom padding.
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), m_divider);
        painter->restore();
    }

private:
    // A tint of the accent behind each whole occurrence of the query on the line.
    void paintMarks(QPainter* painter, const QFontMetrics& fm, const QRect& box, const QString& line) const
    {
        // An empty query would match at every position and the search below would never move
        // forward.
        if (m_query.isEmpty())
            return;
        const QColor tint = withAlpha(accentColor(), 0.22);
        // The search goes on after the end of each match, so marks do not overlap: "aa" in "aaaa"
        // is marked at 0 and 2.
        for (qsizetype at = line.indexOf(m_query, 0, Qt::CaseInsensitive); at >= 0;
             at = line.indexOf(m_query, at + m_query.size(), Qt::CaseInsensitive)) {
            // The mark's place is the advance of the text before it. With 40 px before the match
            // and 28 px of match, the tint starts at 39 and is 30 wide, one pixel out on each
            // side.
            const int left = fm.horizontalAdvance(line.left(at));
            const int width = fm.horizontalAdvance(line.mid(at, m_query.size()));
            painter->fillRect(QRect(box.left() + left - 1, box.top() + 1, width + 2, box.height() - 2), tint);
        }
    }

    static QString excerpt(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }
    // The width shared by measuring and painting: a 300 px viewport leaves 288 px for text.
    int textWidth() const { return m_list->viewport()->width() - 2 * kHitPaddingH; }

    QListWidget* m_list;
    QColor m_text;
    QColor m_divider;
    QColor m_hover;
    QString m_query;
};

} // namespace

// Builds the widgets first, then applies the theme and refreshes, since both of those reach for
// the delegate and for children found by object name. A given initial query is filled in and
// searched once the event loop runs.
ReaderSearchSheet::ReaderSearchSheet(std::function<void(const QString&)> onSearch,
    std::function<void(const QString&)> onResultTap, std::optional<QString> initialQuery, bool embedded,
    QWidget* parent)
    : QWidget(parent)
    , m_onSearch(std::move(onSearch))
    , m_onResultTap(std::move(onResultTap))
    , m_embedded(embedded)
{
    setObjectName(QStringLiteral("readerSearchSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索全书关键词..."));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumHeight(38);
    row->addWidget(m_field, 1);
    m_searchButton = new QPushButton(QStringLiteral("搜索"), this);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setCursor(Qt::PointingHandCursor);
    m_searchButton->setFlat(true);
    row->addWidget(m_searchButton);
    column->addLayout(row);

    auto* hintRow = new QHBoxLayout;
    hintRow->setSpacing(6);
    m_hintIcon = new QLabel(this);
    m_hintIcon->setObjectName(QStringLiteral("searchHintIcon"));
    m_hintIcon->setFixedSize(14, 14);
    hintRow->addWidget(m_hintIcon, 0, Qt::AlignTop);
    m_hint = new QLabel(QStringLiteral("点击搜索结果跳转后，页面底部将提供悬浮胶囊一键返回原进度"), this);
    m_hint->setObjectName(QStringLiteral("searchHint"));
    m_hint->setWordWrap(true);
    hintRow->addWidget(m_hint, 1);
    column->addLayout(hintRow);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("searchDivider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    // Page 0 is the status text with the progress bar, page 1 the hit list; refresh switches by
    // these indices, so the order of the addWidget calls matters.
    m_body = new QStackedWidget(this);
    auto* statusPage = new QWidget(m_body);
    auto* statusColumn = new QVBoxLayout(statusPage);
    statusColumn->addStretch(1);
    auto* progress = new QProgressBar(statusPage);
    progress->setObjectName(QStringLiteral("searchProgress"));
    // A range from 0 to 0 makes the bar a busy indicator, as no share of the book searched is
    // reported here.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    statusColumn->addWidget(progress, 0, Qt::AlignHCenter);
    m_status = plainLabel(QString(), statusPage);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    statusColumn->addWidget(m_status);
    statusColumn->addStretch(2);
    m_body->addWidget(statusPage);
    m_list = new QListWidget(m_body);
    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Clicking a hit leaves the keyboard focus where it was, so the query can be edited further.
    m_list->setFocusPolicy(Qt::NoFocus);
    // Hover has to be tracked without a pressed button for the delegate to be given the mouse-over
    // state.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    // Rows follow the list's width, so a wider or narrower frame re-breaks the excerpts.
    m_list->setResizeMode(QListView::Adjust);
    auto* delegate = new SearchHitDelegate(m_list);
    // Kept as a plain QObject pointer because the delegate's class is local to this file;
    // applyTheme and refresh cast it back.
    m_hitDelegate = delegate;
    m_list->setItemDelegate(delegate);
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);
    m_more = plainLabel(QString(), this);
    m_more->setObjectName(QStringLiteral("searchMoreHits"));
    m_more->setWordWrap(true);
    m_more->hide();
    column->addWidget(m_more);

    connect(m_field, &QLineEdit::returnPressed, this, &ReaderSearchSheet::triggerSearch);
    connect(m_searchButton, &QPushButton::clicked, this, &ReaderSearchSheet::triggerSearch);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The field's own clear button empties it: that clears the hits and the last query too.
        if (text.isEmpty())
            clearQuery();
    });
    // The row number serves as index into the hits, which holds because refresh adds one item per
    // hit in order.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { tapResult(m_list->row(item)); });

    applyTheme();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &ReaderSearchSheet::applyTheme);
    refresh();

    // A query of blanks only counts as none. The search is deferred so that onSearch is not called
    // before the constructor has returned, when the owner has no pointer to the sheet yet.
    const QString initial = initialQuery.value_or(QString()).trimmed();
    if (!initial.isEmpty()) {
        m_field->setText(initial);
        QTimer::singleShot(0, this, &ReaderSearchSheet::triggerSearch);
    }
    QTimer::singleShot(0, m_field, [this] { m_field->setFocus(Qt::OtherFocusReason); });
}

void ReaderSearchSheet::applyTheme()
{
    const auto& c = ActiveTheme::colors();
    const QColor muted = c.onSurfaceVariant;
    // The action is made on the first call only; later theme changes swap its icon, or the field
    // would gain another one each time.
    if (!m_searchIcon)
        m_searchIcon = m_field->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_searchIcon->setIcon(Icons::icon(IconName::search, muted, 18));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 10px;"
                                          " padding: 0 8px; font-size: 14px; }")
                               .arg(cssColor(withOpacity(c.onSurface, 0.06)), c.onSurface.name()));
    m_searchButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 14px; font-weight: 600;"
                                                 " border: none; padding: 6px 12px; border-radius: 8px; }"
                                                 "QPushButton:hover { background: %2; }")
                                      .arg(cssColor(accentColor()), cssColor(withAlpha(accentColor(), 0.10))));
    m_hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(muted)));
    m_hintIcon->setPixmap(Icons::pixmap(IconName::info, muted, 14));
    findChild<QFrame*>(QStringLiteral("searchDivider"))
        ->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withOpacity(c.onSurface, 0.10))));
    m_status->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(cssColor(muted)));
    m_more->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(muted)));
    m_list->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; color: %1; font-size: 14px; outline: none; }")
            .arg(c.onSurface.name()));
    // The delegate paints with its own colours, and its setter asks for no repaint, hence the
    // viewport update below.
    static_cast<SearchHitDelegate*>(m_hitDelegate)
        ->setColors(c.onSurface, withOpacity(c.onSurface, 0.08), withOpacity(c.onSurface, 0.05));
    m_list->viewport()->update();
}

void ReaderSearchSheet::triggerSearch()
{
    // No value means there is nothing to start, and the sheet stays as it is.
    const std::optional<QString> query = m_query.trigger(m_field->text());
    if (!query)
        return;
    // Redrawn before the callback, so an onSearch that answers at once through receiveResults
    // decides what is shown last.
    refresh();
    if (m_onSearch)
        m_onSearch(*query);
}

void ReaderSearchSheet::clearQuery()
{
    // Clearing the field emits textChanged, whose handler calls this method again. The field is
    // empty by then, so the nested call goes no deeper and the steps below merely run twice.
    if (!m_field->text().isEmpty())
        m_field->clear();
    m_query.clear();
    refresh();
}

// An empty text hides the line together with its icon.
void ReaderSearchSheet::setJumpHint(const QString& text)
{
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
    m_hintIcon->setVisible(!text.isEmpty());
}

void ReaderSearchSheet::receiveResults(const QList<SearchMatchResult>& hits, bool capped)
{
    m_query.receive(hits);
    // Set before refresh, which reads it for the note under the list.
    m_capped = capped;
    refresh();
}

void ReaderSearchSheet::tapResult(int row)
{
    if (row < 0 || row >= m_query.hits().size())
        return;
    // Copied, so the cfi does not depend on the hit list during the close and the callback.
    const QString cfi = m_query.hits().at(row).cfi;
    // An embedded sheet stays open for further hits; otherwise the modal route around it is closed
    // before the hit is handed over.
    if (!m_embedded) {
        if (ModalRoute* route = ModalRoute::of(this))
            route->close();
    }
    if (m_onResultTap)
        m_onResultTap(cfi);
}

// Picks one of three views: searching, no hits, or the list. The first two return early and leave
// old rows in the hidden list, which is emptied when new hits are shown.
void ReaderSearchSheet::refresh()
{
    auto* progress = findChild<QProgressBar*>(QStringLiteral("searchProgress"));
    progress->setVisible(m_query.isSearching());
    // The capped flag keeps its value from the previous answer while a new search runs, so it is
    // not enough by itself.
    const bool more = m_capped && !m_query.isSearching() && !m_query.hits().isEmpty();
    m_more->setVisible(more);
    if (more)
        m_more->setText(
            QStringLiteral("匹配太多，只列出前 %1 处；换个更具体的词可找到其余的。").arg(m_query.hits().size()));
    if (m_query.isSearching()) {
        m_status->setText(QStringLiteral("正在遍历全书检索中..."));
        m_body->setCurrentIndex(0);
        return;
    }
    if (m_query.hits().isEmpty()) {
        // An empty last query means nothing was searched yet and gets the prompt; otherwise the
        // text names the query that found nothing.
        m_status->setText(m_query.lastQuery().isEmpty()
                ? QStringLiteral("输入关键词搜索全书内容")
                : QStringLiteral("未找到包含 \"") + m_query.lastQuery() + QStringLiteral("\" 的内容"));
        m_body->setCurrentIndex(0);
        return;
    }
    m_list->clear();
    // The marks follow the query that was searched, not what has since been typed into the field.
    static_cast<SearchHitDelegate*>(m_hitDelegate)->setQuery(m_query.lastQuery());
    for (const SearchMatchResult& hit : m_query.hits()) {
        // The delegate shows three lines at most, cut with an ellipsis.
        auto* item = new QListWidgetItem(QString(hit.excerpt).replace(QLatin1Char('\n'), QLatin1Char(' ')), m_list);
        item->setToolTip(plainToolTip(hit.excerpt));
    }
    // The page is switched before the layout below, which needs the list's width on show.
    m_body->setCurrentIndex(1);
    // The list was hidden until now: lay the rows out again at the width it has on show.
    m_list->doItemsLayout();
}

} // namespace veskly
