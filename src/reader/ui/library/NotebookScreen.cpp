/*
 * Shows the highlights and thoughts of all books, as a timeline or by book. NotebookState holds
 * the data, the tab and the filter; its signals lead to handlers here that choose the visible page
 * and reset the lists. Two row sources turn that state into reusable widgets, and clicks on cards
 * come back to the screen's coroutines as an index. The coroutines take what they need from the
 * state before they wait, and those that carry on afterwards first check that the screen still
 * exists. After a visit to another page or a successful write, the data is loaded again with the
 * place in the list kept.
 */
#include "reader/ui/library/NotebookScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "kit/PageStack.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "kit/VirtualRowList.h"
#include "platform/Clock.h"
#include "reader/core/AppTheme.h"
#include "reader/features/library/NotebookEdits.h"
#include "reader/features/library/NotebookMarkdown.h"
#include "reader/features/library/NotebookTexts.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/NotebookCards.h"
#include "reader/ui/library/NotebookRows.h"
#include "reader/ui/parts/NoteInputSheet.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

// Shared by the tab bar and both lists, so their edges line up in a wide window.
constexpr int kMaxColumnWidth = 760;
constexpr int kSidePadding = 28;
constexpr int kTabAnimationMs = 180;

// Kinds tell the list which widgets can stand in for each other. The two spark kinds are separate
// because a SparkCard's form cannot change after construction.
enum TimelineKind { filterKind, headerKind, highlightKind, thoughtKind };
enum BooksKind { summaryKind, bookKind };

// A cheap guess of the lines a text takes: CJK glyphs are about one em wide.
int guessLines(const QString& text, int pixelSize, int width, int maxLines)
{
    if (text.isEmpty())
        return 1;
    // Example: at 15 pixels a glyph counts as 14.25, so a width of 580 holds 40. A text of 100
    // characters gives 100 / 40 + 1 = 3 lines, plus one for each line break, cut to maxLines. The
    // outer max avoids a division by zero when the width is tiny or negative.
    const int perLine = std::max(1, int(width / (pixelSize * 0.95)));
    const int lines = int(text.size() / perLine) + 1 + int(text.count(QLatin1Char('\n')));
    return std::clamp(lines, 1, maxLines);
}

const QString kSaveFailed = QStringLiteral("保存失败，请稍后重试");

} // namespace

// ---- the timeline's rows --------------------------------------------------------------------------

class NotebookScreen::TimelineSource : public VirtualRowList::Source {
public:
    explicit TimelineSource(NotebookScreen* screen)
        : m_screen(screen)
    {
    }

    // Asked of the state on each use and not cached, because a load or a change of filter can
    // replace the rows, groups and sparks.
    const notebook::Timeline& timeline() const { return m_screen->m_state->timeline(); }

    int rowCount() const override { return int(timeline().rows.size()); }

    int rowKind(int row) const override
    {
        const notebook::TimelineRow& r = timeline().rows[size_t(row)];
        switch (r.kind) {
        case notebook::TimelineRow::filters:
            return filterKind;
        case notebook::TimelineRow::dayHeader:
            return headerKind;
        case notebook::TimelineRow::spark:
            break;
        }
        // The note decides the form of the card. This has to agree with what bindRow() puts in
        // later, since a card built for one kind lacks the widgets of the other.
        return timeline().sparks[size_t(r.index)].note ? thoughtKind : highlightKind;
    }

    QWidget* createRow(int kind) override
    {
        NotebookScreen* screen = m_screen;
        if (kind == filterKind) {
            auto* row = new NotebookFilterRow;
            // The choice goes to the state, not to the row; the pills move when the row is next
            // bound. The screen as context ends the connection when it is destroyed.
            QObject::connect(row, &NotebookFilterRow::filterPicked, screen,
                [screen](bool only) { screen->m_state->setOnlyThoughts(only); });
            return row;
        }
        if (kind == headerKind)
            return new NotebookDayHeaderRow;
        auto* card = new SparkCard(kind == thoughtKind);
        // Signals are connected once per card, but the card moves from row to row. The index is
        // therefore looked up at the moment of the click, from the property that bindRow() set
        // last. Capturing a row number here would make a reused card act on an old spark.
        const auto spark = [card] { return card->property("spark").toInt(); };
        QObject::connect(
            card, &SparkCard::openRequested, screen, [screen, spark] { screen->_openReaderAtSpark(spark()); });
        QObject::connect(card, &SparkCard::shareRequested, screen, [screen, spark] { screen->_shareSpark(spark()); });
        QObject::connect(
            card, &SparkCard::writeRequested, screen, [screen, spark] { screen->_addNoteToSpark(spark()); });
        QObject::connect(card, &SparkCard::editRequested, screen, [screen, spark] { screen->_editSparkNote(spark()); });
        QObject::connect(
            card, &SparkCard::deleteRequested, screen, [screen, spark] { screen->_deleteSparkNote(spark()); });
        return card;
    }

    // The casts below rest on rowKind() and createRow(): the widget must have been created for the
    // kind of this row.
    void bindRow(QWidget* widget, int row) override
    {
        const notebook::Timeline& t = timeline();
        const notebook::TimelineRow& r = t.rows[size_t(row)];
        switch (r.kind) {
        case notebook::TimelineRow::filters:
            static_cast<NotebookFilterRow*>(widget)->bind(
                t.allCount, t.thoughtCount, m_screen->m_state->onlyThoughts());
            return;
        case notebook::TimelineRow::dayHeader: {
            const notebook::DayGroup& group = t.groups[size_t(r.index)];
            static_cast<NotebookDayHeaderRow*>(widget)->bind(group.header, group.count);
            return;
        }
        case notebook::TimelineRow::spark:
            // Read by the action handlers from createRow(). The meaning of r.index depends on the
            // kind: here it is a position in sparks, for a day header one in groups.
            widget->setProperty("spark", r.index);
            static_cast<SparkCard*>(widget)->bind(t.sparks[size_t(r.index)]);
            return;
        }
    }

    // Works out a rough height from the lengths of the texts, without building or laying out a
    // widget.
    int estimateHeight(int row, int width) const override
    {
        const notebook::Timeline& t = timeline();
        const notebook::TimelineRow& r = t.rows[size_t(row)];
        if (r.kind == notebook::TimelineRow::filters)
            return 40;
        if (r.kind == notebook::TimelineRow::dayHeader)
            return 36;
        const ReadingSpark& s = t.sparks[size_t(r.index)];
        // Takes off the space beside the text. Under 40 pixels of width this turns negative, which
        // guessLines() copes with.
        const int inner = width - 40;
        // A row 620 wide leaves 580, so a quote of 100 characters takes 3 lines and the row 100 +
        // 22 * 3 = 166.
        if (!s.note)
            return 100 + 22 * guessLines(notebook::quoteOf(*s.highlight), 15, inner, 3);
        // The caps repeat the limits SparkCard gives its labels: 200 for the note, 2 for the
        // passage under it, and 3 for the passage of a bare highlight above. Change both places
        // together, or long texts are estimated wrongly.
        return 150 + 24 * guessLines(s.note->content, 17, inner, 200)
            + 20 * guessLines(notebook::quoteOf(*s.highlight), 14, inner - 24, 2);
    }

private:
    NotebookScreen* m_screen;
};

// ---- the by-book rows -----------------------------------------------------------------------------

class NotebookScreen::BooksSource : public VirtualRowList::Source {
public:
    explicit BooksSource(NotebookScreen* screen)
        : m_screen(screen)
    {
    }

    // These point to books held by the state, so they are fetched when needed and not kept across
    // a load.
    const QList<const Book*>& books() const { return m_screen->m_state->booksWithHighlights(); }

    // The summary takes a row of its own at the top: three books make four rows. Without books it
    // goes too, and the list is empty.
    int rowCount() const override { return books().isEmpty() ? 0 : int(books().size()) + 1; }
    int rowKind(int row) const override { return row == 0 ? summaryKind : bookKind; }

    QWidget* createRow(int kind) override
    {
        if (kind == summaryKind)
            return new NotebookSummaryRow;
        auto* row = new NotebookBookRow;
        NotebookScreen* screen = m_screen;
        // As with the sparks, the index is read from the widget at the click, because the row is
        // reused for other books.
        QObject::connect(row, &NotebookCard::tapped, screen,
            [screen, row] { screen->_openBookNotebook(row->property("book").toInt()); });
        return row;
    }

    void bindRow(QWidget* widget, int row) override
    {
        if (row == 0) {
            // Summed up when the summary is bound, so the totals follow the books of the latest
            // reset.
            int highlights = 0;
            int notes = 0;
            for (const Book* book : books()) {
                highlights += int(book->highlights.size());
                notes += notebook::countNotes(*book);
            }
            static_cast<NotebookSummaryRow*>(widget)->bind(int(books().size()), highlights, notes);
            return;
        }
        // Row 0 is the summary, so row 1 stands for book 0. _openBookNotebook() expects this
        // position in the list of books, not the row.
        widget->setProperty("book", row - 1);
        static_cast<NotebookBookRow*>(widget)->bind(*books()[row - 1]);
    }

    // The text hardly matters here: the cover's 62 pixels and 24 of vertical margin already make
    // 86 of a book row's 88.
    int estimateHeight(int row, int) const override { return row == 0 ? 84 : 88; }

private:
    NotebookScreen* m_screen;
};

// ---- tab bar --------------------------------------------------------------------------------------

NotebookTabBar::NotebookTabBar(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setFixedHeight(38);
    setCursor(Qt::PointingHandCursor);
    m_animation->setDuration(kTabAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // m_position is where the raised pill stands, counted in tabs: 0 on the first, 1 on the
    // second, fractions on the way. It is kept apart from m_selected, which changes at once.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toDouble();
        update();
    });
}

// Shows a choice already made and emits nothing, so the screen can call it in answer to a pick
// without starting a loop.
void NotebookTabBar::setSelected(int index, bool animated)
{
    m_selected = index;
    m_animation->stop();
    if (!animated) {
        m_position = index;
        update();
        return;
    }
    // Starts from where the pill is now, so a second pick during the slide turns it round without
    // a jump.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(double(index));
    m_animation->start();
}

const QStringList& NotebookTabBar::labels()
{
    static const QStringList names { QStringLiteral("动态流"), QStringLiteral("按书籍") };
    return names;
}

// Finds a tab by its exact label and gives its place in the bar's own coordinates, or nothing for
// an unknown name.
std::optional<QRect> NotebookTabBar::probedItemRect(const QString& name) const
{
    const qsizetype index = labels().indexOf(name);
    return index < 0 ? std::nullopt : std::optional<QRect>(tabRect(int(index)));
}

// Leaves a rim of 4 pixels around the tabs. A bar of 360 by 38 gives tabs 176 wide and 30 high, at
// x 4 and 180. With an odd width the pixel lost in the division stays free on the right.
QRect NotebookTabBar::tabRect(int index) const
{
    const int half = (width() - 8) / 2;
    return QRect(4 + index * half, 4, half, height() - 8);
}

QSize NotebookTabBar::sizeHint() const
{
    return { 360, 38 };
}

void NotebookTabBar::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = ActiveTheme::current();
    const AppColorScheme& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.fillPath(track, theme.isDark() ? c.surfaceContainerHigh : c.surfaceContainerHighest);

    const QRectF first = tabRect(0);
    // The pill covers a share of the distance between the tabs: with tabs 176 apart and m_position
    // at 0.5 it is 88 pixels from the first.
    const QRectF raised = first.translated((tabRect(1).left() - first.left()) * m_position, 0);
    QPainterPath pill;
    pill.addRoundedRect(raised, raised.height() / 2, raised.height() / 2);
    // The shadow is the same shape one pixel lower and has to be painted first, so that just its
    // lower edge shows.
    p.fillPath(pill.translated(0, 1), withOpacity(Qt::black, theme.isDark() ? 0.25 : 0.06));
    p.fillPath(pill, theme.isDark() ? c.surfaceContainerHighest : c.surface);

    // In the order of labels(). The loops here and in mouseReleaseEvent() count on exactly two
    // tabs.
    const IconName icons[] = { IconName::bubbleChart, IconName::book };
    for (int i = 0; i < 2; ++i) {
        const bool selected = i == m_selected;
        const QColor fg = selected ? c.onSurface : c.onSurfaceVariant;
        const QFont font = AppTextStyles::sized(13, selected ? QFont::DemiBold : QFont::Normal);
        const QRect area = tabRect(i);
        const QString& label = labels()[i];
        // Measured in the font it is drawn in, because the heavier face of the selected tab can be
        // wider.
        const int textWidth = QFontMetrics(font).horizontalAdvance(label);
        // Centres icon, gap and label as one group. A label 40 wide makes 16 + 6 + 40 = 62, so the
        // icon starts 31 pixels left of the centre, and the text 22 after the icon.
        const int start = area.center().x() - (16 + 6 + textWidth) / 2;
        Icons::paint(p, icons[i], QRectF(start, area.center().y() - 8, 16, 16), fg);
        p.setFont(font);
        p.setPen(fg);
        p.drawText(
            QRect(start + 22, area.top(), textWidth + 4, area.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
}

// Reports the pick and leaves the bar as it is; the pill moves when the state's tabChanged comes
// back through onTabChanged(). The rim and the tab already selected report nothing.
void NotebookTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    for (int i = 0; i < 2; ++i)
        if (tabRect(i).contains(event->position().toPoint()) && i != m_selected)
            emit tabPicked(i);
}

// ---- the page -------------------------------------------------------------------------------------

NotebookScreen::NotebookScreen(int initialTab, bool withBack, QWidget* parent)
    : QWidget(parent)
    , m_state(std::make_unique<NotebookState>(initialTab))
    , m_timelineSource(std::make_unique<TimelineSource>(this))
    , m_booksSource(std::make_unique<BooksSource>(this))
{
    setObjectName(QStringLiteral("NotebookScreen"));
    // withBack stands for a page on a stack: it fills its own background and gets a back button
    // and Escape. Otherwise there is no button, which is why applyTheme() checks m_back.
    setAutoFillBackground(withBack);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("NotebookTitleBar"));
    titleBar->setFixedHeight(64);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(withBack ? 16 : kSidePadding, 14, kSidePadding - 6, 4);
    if (withBack) {
        m_back = new QToolButton(titleBar);
        m_back->setObjectName(QStringLiteral("NotebookBack"));
        m_back->setIconSize(QSize(22, 22));
        m_back->setToolTip(QStringLiteral("返回 (Esc)"));
        titleRow->addWidget(m_back);
        // Shared by the button and Escape. Outside a PageStack there is nothing to leave, and it
        // does nothing.
        const auto leave = [this] {
            if (PageStack* stack = PageStack::of(this))
                stack->popPage(this);
        };
        connect(m_back, &QToolButton::clicked, this, leave);
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Works while the focus is within this page, so Escape pressed elsewhere in the window is
        // left alone.
        esc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(esc, &QShortcut::activated, this, leave);
    }
    m_title = plainLabel(QStringLiteral("我的笔记与划线"), titleBar);
    m_title->setObjectName(QStringLiteral("NotebookTitle"));
    m_title->setFont(AppTextStyles::sized(22, QFont::Bold));
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    m_export = new QToolButton(titleBar);
    m_export->setObjectName(QStringLiteral("NotebookExport"));
    m_export->setIconSize(QSize(22, 22));
    m_export->setFixedSize(38, 38);
    m_export->setToolTip(QStringLiteral("导出全部书籍笔记"));
    m_export->setCursor(Qt::PointingHandCursor);
    // Hidden until onStateChanged() has seen a loaded list with something to export.
    m_export->hide();
    titleRow->addWidget(m_export);
    connect(m_export, &QToolButton::clicked, this, [this] { _exportAllHighlights(); });
    column->addWidget(titleBar);

    // The order of the pages counts: onStateChanged() picks loading as index 0 and failure as
    // index 1, the other two by pointer. Their object names are what bodyState() returns.
    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    auto* loading = new QWidget(m_body);
    loading->setObjectName(QStringLiteral("loading"));
    {
        auto* l = new QVBoxLayout(loading);
        l->addStretch(1);
        auto* busy = new QProgressBar(loading);
        busy->setObjectName(QStringLiteral("NotebookBusy"));
        // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(160, 4);
        l->addWidget(busy, 0, Qt::AlignHCenter);
        l->addStretch(2);
    }
    m_body->addWidget(loading);

    auto* failed = new QWidget(m_body);
    failed->setObjectName(QStringLiteral("failed"));
    {
        auto* l = new QVBoxLayout(failed);
        m_failure = plainLabel(QString(), failed);
        m_failure->setObjectName(QStringLiteral("NotebookFailure"));
        m_failure->setAlignment(Qt::AlignCenter);
        m_failure->setWordWrap(true);
        l->addWidget(m_failure);
    }
    m_body->addWidget(failed);

    m_empty = new NotebookEmptyState(m_body);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_body->addWidget(m_empty);

    m_content = new QWidget(m_body);
    m_content->setObjectName(QStringLiteral("content"));
    auto* contentColumn = new QVBoxLayout(m_content);
    contentColumn->setContentsMargins(0, 4, 0, 0);
    contentColumn->setSpacing(12);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    m_tabs = new NotebookTabBar(m_content);
    m_tabs->setObjectName(QStringLiteral("NotebookTabs"));
    m_tabs->setMaximumWidth(kMaxColumnWidth);
    tabRow->addWidget(m_tabs);
    contentColumn->addLayout(tabRow);
    connect(m_tabs, &NotebookTabBar::tabPicked, this, [this](int index) { m_state->selectTab(index); });

    // The timeline goes in at index 0 and the books at 1, because the number of the selected tab
    // is used as the page index. The timeline has a stack of its own so that a message can take
    // the list's place.
    m_views = new QStackedWidget(m_content);
    m_timelinePages = new QStackedWidget(m_views);
    m_timeline = new VirtualRowList(m_timelinePages);
    m_timeline->setObjectName(QStringLiteral("NotebookTimeline"));
    m_timeline->setRowSpacing(12);
    m_timeline->setContentMargins(QMargins(kSidePadding, 0, kSidePadding, 24));
    m_timeline->setMaxContentWidth(kMaxColumnWidth);
    m_timelinePages->addWidget(m_timeline);
    m_timelineEmpty = new NotebookEmptyState(m_timelinePages);
    m_timelineEmpty->setObjectName(QStringLiteral("NotebookTimelineEmpty"));
    m_timelinePages->addWidget(m_timelineEmpty);
    m_views->addWidget(m_timelinePages);
    m_booksList = new VirtualRowList(m_views);
    m_booksList->setObjectName(QStringLiteral("NotebookBooks"));
    m_booksList->setRowSpacing(12);
    m_booksList->setContentMargins(QMargins(kSidePadding, 0, kSidePadding, 24));
    m_booksList->setMaxContentWidth(kMaxColumnWidth);
    m_views->addWidget(m_booksList);
    contentColumn->addWidget(m_views, 1);
    m_body->addWidget(m_content);

    // The lists are handed plain pointers. The sources belong to the screen and must outlive the
    // lists, which the destructor sees to.
    m_timeline->setSource(m_timelineSource.get());
    m_booksList->setSource(m_booksSource.get());

    connect(m_state.get(), &NotebookState::changed, this, &NotebookScreen::onStateChanged);
    connect(m_state.get(), &NotebookState::tabChanged, this, &NotebookScreen::onTabChanged);
    connect(m_state.get(), &NotebookState::filterChanged, this, &NotebookScreen::onFilterChanged);
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &NotebookScreen::applyTheme);
    // This sets icons, clears the lists and runs onStateChanged(), so all the pages have to exist
    // by now.
    applyTheme();
    // The initial tab went straight into the state's constructor, before tabChanged was connected,
    // so bar and view are set by hand and without a slide.
    m_tabs->setSelected(m_state->selectedTab(), false);
    m_views->setCurrentIndex(m_state->selectedTab());
    onStateChanged();
    // Started last. A QCoro task runs at once up to its first wait, so the state may signal before
    // this call returns, and the widgets and connections must be ready for it.
    _loadData();
}

// Left to the QWidget destructor, m_body would be deleted after the members, when the sources and
// the state are already gone.
NotebookScreen::~NotebookScreen()
{
    // The lists go before their sources.
    delete m_body;
}

// Starts a load without waiting for it; reloaded() tells when it has finished.
void NotebookScreen::refresh()
{
    _loadData();
}

QString NotebookScreen::bodyState() const
{
    return m_body->currentWidget()->objectName();
}

QString NotebookScreen::failureText() const
{
    return m_failure->text();
}

void NotebookScreen::applyTheme()
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_export->setIcon(Icons::icon(IconName::share, c.onSurface, 22));
    if (m_back)
        m_back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    setLabelColor(m_failure, c.onSurfaceVariant);
    // Rows take their colours when they are built, so the old ones are thrown away. The resets in
    // onStateChanged() then fill the lists again if there is content to show.
    m_timeline->discardWidgets();
    m_booksList->discardWidgets();
    onStateChanged();
}

QCoro::Task<> NotebookScreen::_loadData(bool keepPlace)
{
    // The screen may be closed during the load. The pointer then becomes null, and no member may
    // be touched after the wait.
    QPointer<NotebookScreen> self(this);
    // Passed on through a member, because the lists are reset in onStateChanged(), which a signal
    // calls without arguments.
    m_keepPlace = keepPlace;
    co_await m_state->load();
    // Sent without a look at the phase, so also after a load that ended in the failed state.
    if (self)
        emit reloaded();
}

// Brings the page in line with the state and can be called at any time. The lists are touched only
// when loading is over and at least one book has highlights.
void NotebookScreen::onStateChanged()
{
    const NotebookState& s = *m_state;
    // The export follows the latest list: kept during a reload, gone after a failed one.
    m_export->setVisible(s.hasLoaded() && s.phase() != NotebookState::Phase::failed && s.totalHighlights() > 0);
    switch (s.phase()) {
    case NotebookState::Phase::loading:
        m_body->setCurrentIndex(0);
        return;
    case NotebookState::Phase::failed:
        m_failure->setText(QStringLiteral("加载失败：") + s.error());
        m_body->setCurrentIndex(1);
        return;
    case NotebookState::Phase::loaded:
        break;
    }
    if (s.booksWithHighlights().isEmpty()) {
        m_empty->setContent(IconName::bookmarks, QStringLiteral("暂无划线与笔记"),
            QStringLiteral("在阅读中选中文字即可划线或记录想法"));
        m_body->setCurrentWidget(m_empty);
        return;
    }
    // The wish to keep the place counts for one reload and is then cleared. It is taken only here,
    // after the early returns, so that passing through the loading phase does not use it up.
    const bool keep = std::exchange(m_keepPlace, false);
    m_body->setCurrentWidget(m_content);
    // Both lists are reset, the hidden one too, so changing the tab later is just a switch of
    // pages.
    m_timeline->reset(keep);
    m_booksList->reset(keep);
    showTimelineOrEmpty();
}

// The bar and the view follow the state, so a click on a tab also takes effect here and not in the
// bar.
void NotebookScreen::onTabChanged()
{
    m_tabs->setSelected(m_state->selectedTab(), true);
    m_views->setCurrentIndex(m_state->selectedTab());
}

void NotebookScreen::onFilterChanged()
{
    // The other filter's list starts from its top.
    m_timeline->reset(false);
    showTimelineOrEmpty();
}

void NotebookScreen::showTimelineOrEmpty()
{
    const NotebookState& s = *m_state;
    // Sparks are tested and not rows, because rows also hold the filters and day headers. The
    // message below depends on the filter: no thoughts at all, or no activity.
    if (!s.timeline().sparks.empty()) {
        m_timelinePages->setCurrentWidget(m_timeline);
        return;
    }
    m_timelineEmpty->setContent(IconName::chatBubble,
        s.onlyThoughts() ? QStringLiteral("暂无带想法的思考手记") : QStringLiteral("暂无阅读动态"));
    m_timelinePages->setCurrentWidget(m_timelineEmpty);
}

void NotebookScreen::reportFailure()
{
    showSnackBar(this, kSaveFailed);
}

// ---- actions --------------------------------------------------------------------------------------

QCoro::Task<> NotebookScreen::_openReaderAtSpark(int sparkIndex)
{
    const notebook::Timeline& t = m_state->timeline();
    // The index comes from a property of a row widget, and the timeline may have changed since
    // that row was bound. The other spark actions begin with the same check.
    if (sparkIndex < 0 || sparkIndex >= int(t.sparks.size()))
        co_return;
    const Book book = *t.sparks[size_t(sparkIndex)].book;
    const QString range = t.sparks[size_t(sparkIndex)].highlight->cfiRange;
    QPointer<NotebookScreen> self(this);
    // Looked up before the reader is built, so that without a stack no page is created that nobody
    // owns.
    PageStack* navigator = PageStack::of(this);
    if (!navigator)
        co_return;
    QWidget* reader = buildBookReaderScreen(book, range);
    co_await navigator->push(reader);
    // Highlights may have changed in the reader, so the list is loaded again, at the same place.
    if (self)
        co_await _loadData(true);
}

QCoro::Task<> NotebookScreen::_shareSpark(int sparkIndex)
{
    const notebook::Timeline& t = m_state->timeline();
    if (sparkIndex < 0 || sparkIndex >= int(t.sparks.size()))
        co_return;
    // A reference is enough here: the request below takes all it needs before the wait, and the
    // spark is not used afterwards. Sharing changes no data, so no reload follows.
    const ReadingSpark& spark = t.sparks[size_t(sparkIndex)];
    QuoteShareRequest request { spark.highlight->text, spark.book->title, spark.book->author,
        spark.highlight->chapterTitle, spark.time(), spark.highlight->noteContents() };
    QCoro::Task<> shown = showQuoteShareSheet(this, std::move(request));
    co_await std::move(shown);
}

QCoro::Task<> NotebookScreen::_addNoteToSpark(int sparkIndex)
{
    const notebook::Timeline& t = m_state->timeline();
    if (sparkIndex < 0 || sparkIndex >= int(t.sparks.size()))
        co_return;
    // Copied, because a reload while the input sheet is open can replace the timeline, and both
    // values are needed again for the write.
    const Book book = *t.sparks[size_t(sparkIndex)].book;
    const Highlight highlight = *t.sparks[size_t(sparkIndex)].highlight;
    QPointer<NotebookScreen> self(this);
    QCoro::Task<std::optional<QString>> asked = showNoteInputSheet(this, notebook::noteDialogQuote(highlight));
    const std::optional<QString> text = co_await std::move(asked);
    // A sheet closed without an answer gives no text. Blank text is treated the same way, so no
    // empty note is added.
    if (!self || !text || text->trimmed().isEmpty())
        co_return;
    const HighlightNote note = notebook::newNote(text->trimmed(), Clock::current().now());
    QCoro::Task<notebook::Outcome> written = notebook::addNote(book, highlight, note);
    const notebook::Outcome out = co_await std::move(written);
    if (!self)
        co_return;
    // After a failed write the list is left as it is, since it still shows what was last loaded.
    if (!out.saved) {
        reportFailure();
        co_return;
    }
    // The new note appears through the reload; the timeline is not edited in place. It also moves
    // the spark from the highlight form to the thought form.
    co_await _loadData(true);
}

QCoro::Task<> NotebookScreen::_editSparkNote(int sparkIndex)
{
    const notebook::Timeline& t = m_state->timeline();
    // A highlight without a note has nothing to edit, so it ends here together with an index out
    // of range.
    if (sparkIndex < 0 || sparkIndex >= int(t.sparks.size()) || !t.sparks[size_t(sparkIndex)].note)
        co_return;
    const QString bookId = t.sparks[size_t(sparkIndex)].book->id;
    const Highlight highlight = *t.sparks[size_t(sparkIndex)].highlight;
    const HighlightNote note = *t.sparks[size_t(sparkIndex)].note;
    QPointer<NotebookScreen> self(this);
    // The present text is handed to the sheet, so the user changes it and does not start from
    // nothing.
    QCoro::Task<std::optional<QString>> asked
        = showNoteInputSheet(this, notebook::noteDialogQuote(highlight), std::nullopt, std::nullopt, note.content);
    const std::optional<QString> text = co_await std::move(asked);
    // Only a missing answer stops here; a text that was emptied goes on to editNote().
    if (!self || !text)
        co_return;
    QCoro::Task<notebook::Outcome> written = notebook::editNote(bookId, highlight, note.id, text->trimmed());
    const notebook::Outcome out = co_await std::move(written);
    if (!self)
        co_return;
    if (!out.saved) {
        reportFailure();
        co_return;
    }
    co_await _loadData(true);
}

QCoro::Task<> NotebookScreen::_deleteSparkNote(int sparkIndex)
{
    const notebook::Timeline& t = m_state->timeline();
    if (sparkIndex < 0 || sparkIndex >= int(t.sparks.size()) || !t.sparks[size_t(sparkIndex)].note)
        co_return;
    // The copies live in the coroutine for as long as the write runs, even if the timeline they
    // came from is replaced meanwhile.
    const QString bookId = t.sparks[size_t(sparkIndex)].book->id;
    const Highlight highlight = *t.sparks[size_t(sparkIndex)].highlight;
    const QString noteId = t.sparks[size_t(sparkIndex)].note->id;
    QPointer<NotebookScreen> self(this);
    QCoro::Task<notebook::Outcome> written = notebook::deleteNote(bookId, highlight, noteId);
    const notebook::Outcome out = co_await std::move(written);
    if (!self)
        co_return;
    if (!out.saved) {
        reportFailure();
        co_return;
    }
    co_await _loadData(true);
}

QCoro::Task<> NotebookScreen::_openBookNotebook(int bookIndex)
{
    const QList<const Book*>& books = m_state->booksWithHighlights();
    // Counts books without the summary row, as bindRow() stored it. It is checked because the list
    // may have become shorter since.
    if (bookIndex < 0 || bookIndex >= books.size())
        co_return;
    const Book book = *books[bookIndex];
    QPointer<NotebookScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    if (!navigator)
        co_return;
    auto* notebook = new BookNotebookScreen(book);
    co_await navigator->push(notebook);
    // Notes and highlights can change on the book's own page, so the totals and rows are read
    // again once it is done.
    if (self)
        co_await _loadData(true);
}

QCoro::Task<> NotebookScreen::_exportAllHighlights()
{
    // Made from the state's books(), so the timeline's filter and the chosen tab have no influence
    // on what is exported.
    QString markdown = notebook::allBooksMarkdown(m_state->books(), Clock::current().now());
    QString title = QStringLiteral("全部书籍笔记导出 (Markdown)");
    QString copyLabel = QStringLiteral("复制 Markdown");
    QCoro::Task<> shown = showMarkdownDialog(this, std::move(markdown), std::move(title), std::move(copyLabel));
    co_await std::move(shown);
}

} // namespace veskly
