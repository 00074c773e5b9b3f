/*
 * Builds the library page: a title bar with an import button, a bookshelf with a banner for
 * today's reading, and the flows that import, open, edit, download and delete books. Work that
 * waits runs in coroutines that hold a QPointer to the page and check it after a wait before they
 * touch members again. Loads store their results in members, and refreshView picks the visible
 * view from these. Flows that change books or come back from another page end in _reloadBooks,
 * which reads books, summary and goal again. At start, files handed over from outside come before
 * the start-up book, and the start-up cover hides the page until that choice has been carried out.
 */
#include "reader/features/library/ui/LibraryScreen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "reader/features/agent/ui/SyncStatusViews.h"

#include "account/log/UnifiedLog.h"
#include "account/ui/BoomSheet.h"
#include "platform/AppLifecycle.h"
#include "platform/Clock.h"
#include "platform/FilePicker.h"
#include "platform/widgets/Icons.h"
#include "platform/widgets/PageStack.h"
#include "platform/widgets/SnackBar.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/library/BookScannerService.h"
#include "reader/features/library/EpubMetadataParser.h"
#include "reader/features/library/PdfMetadataParser.h"
#include "reader/features/library/ui/BookActionSheet.h"
#include "reader/features/library/ui/BookCoverWidget.h"
#include "reader/features/library/ui/BookshelfView.h"
#include "reader/features/library/ui/ImportBookSheet.h"
#include "reader/features/library/ui/PendingPage.h"
#include "reader/features/settings/SettingsController.h"
#include "platform/widgets/PlainText.h"

namespace veskly {

namespace {

const QString kImportTag = QStringLiteral("BookImport");

// Reads the exception text as UTF-8, so messages with Chinese titles or paths reach the log and
// the snack bar intact.
QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

nlohmann::ordered_json jsonText(const QString &text)
{
    return text.toStdString();
}

} // namespace

// Today's reading at a glance, above the books: minutes read today, the streak, and the last seven
// days as small bars. A click opens the statistics.
class TodaySummaryBanner : public QWidget
{
public:
    explicit TodaySummaryBanner(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("TodaySummaryBanner"));
        setCursor(Qt::PointingHandCursor);
        // The height is fixed because paintEvent places its texts and bars at hard-coded offsets;
        // a new height means new offsets there too.
        setFixedHeight(kHeight);
    }
    static constexpr int kHeight = 92;
    QSize sizeHint() const override { return QSize(600, kHeight); }

    // Keeps copies of both values and asks for a repaint, so the caller's summary need not live
    // on. A missing goal and a goal of 0 or less both paint without the goal part.
    void setSummary(const DailyReadingSummary &summary, std::optional<int> goalMinutes)
    {
        m_summary = summary;
        m_goal = goalMinutes;
        update();
    }
    // May stay empty; a click then does nothing.
    std::function<void()> onTap;

    // Whole minutes, rounded down as in paintEvent: 119 seconds give 1, and 59 seconds give 0.
    QString headline() const
    {
        const qint64 minutes = m_summary.todaySeconds / 60;
        return QStringLiteral("今日阅读 %1 分钟").arg(minutes);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (onTap)
            onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColorScheme &c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The banner's margins are part of its own height: at 92 px the box runs from 8.5 to 79.5
        // and is 71 px high. The half pixels put the edges on pixel centres.
        const QRectF box = QRectF(rect()).adjusted(0.5, 8.5, -0.5, -12.5);
        QPainterPath path;
        path.addRoundedRect(box, 14, 14);
        p.fillPath(path, c.surfaceContainerHigh);

        const double left = box.left() + 20;
        p.setFont(AppTextStyles::sized(12));
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(left, box.top() + 12, 300, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("今日阅读"));
        p.setFont(AppTextStyles::sized(22, QFont::DemiBold));
        p.setPen(c.onSurface);
        const QString minutes = QString::number(m_summary.todaySeconds / 60);
        p.drawText(QRectF(left, box.top() + 32, 200, 30), Qt::AlignLeft | Qt::AlignVCenter, minutes);
        // Measured while the painter still has the 22-size font, so the unit starts 6 px after the
        // number whatever its digits. Setting the smaller font first would make the unit overlap
        // long numbers.
        const double unitX = left + QFontMetricsF(p.font()).horizontalAdvance(minutes) + 6;
        p.setFont(AppTextStyles::sized(13));
        p.setPen(c.onSurfaceVariant);
        QString unit = QStringLiteral("分钟");
        // With a goal of 30 and a streak of 3 the text after the number reads "分钟 / 30 分钟  ·  连续 3
        // 天"; each part drops out when its value is missing or not positive.
        if (m_goal && *m_goal > 0)
            unit += QStringLiteral(" / %1 分钟").arg(*m_goal);
        if (m_summary.streakDays > 0)
            unit += QStringLiteral("  ·  连续 %1 天").arg(m_summary.streakDays);
        p.drawText(QRectF(unitX, box.top() + 36, 400, 26), Qt::AlignLeft | Qt::AlignVCenter, unit);

        // Seven days, today last, as bars relative to the week's longest day.
        qint64 most = 1;
        // The maximum starts from 1, so the division below stays defined in a week with no reading
        // at all.
        for (const DayFootprint &day : m_summary.footprints)
            most = qMax(most, day.seconds);
        const double barW = 8;
        const double gap = 7;
        const double maxH = box.height() - 30;
        // Aligns the row to the right: n bars take n * 15 - 7 px, since the last one has no gap
        // after it. Seven bars take 98 px, and the last one ends 24 px before the box's right
        // edge.
        double x = box.right() - 24 - m_summary.footprints.size() * (barW + gap) + gap;
        for (int i = 0; i < m_summary.footprints.size(); ++i) {
            const DayFootprint &day = m_summary.footprints[i];
            // In the 71 px box a full bar is 41 px. A day with half of the longest day's seconds
            // gets 20.5 px, while one minute against an hour would give 0.7 px and is raised to 4.
            // Days without reading are 4 px as well and differ by colour only.
            const double h = day.seconds > 0 ? qMax(4.0, maxH * double(day.seconds) / double(most)) : 4.0;
            const QRectF bar(x, box.bottom() - 15 - h, barW, h);
            // Today is recognised by position, not by date, so the footprints must come oldest
            // first with today at the end.
            const bool today = i == m_summary.footprints.size() - 1;
            p.setPen(Qt::NoPen);
            p.setBrush(day.seconds > 0 ? (today ? c.primary : withOpacity(c.primary, 0.45)) : withOpacity(c.onSurface, 0.10));
            p.drawRoundedRect(bar, 3, 3);
            x += barW + gap;
        }
    }

private:
    DailyReadingSummary m_summary;
    std::optional<int> m_goal;
};

// Pairs of asset path and title; _initAppStartFlow hands both to importBundledBook, the title as
// its fallback.
QList<std::pair<QString, QString>> LibraryScreen::starterBooks()
{
    return {{QStringLiteral("assets/books/caigentan.epub"), QStringLiteral("菜根谭")},
            {QStringLiteral("assets/books/yujian_weizhi_de_ziji.epub"), QStringLiteral("遇见未知的自己")}};
}

// Builds all four views once and lets refreshView switch between them. The two repositories sit in
// shared pointers so that a running load can hold its own reference when the page goes away.
LibraryScreen::LibraryScreen(std::optional<Book> startupBook, QWidget *parent)
    : QWidget(parent)
    , m_startupBook(std::move(startupBook))
    , m_stats(std::make_shared<ReadingStatsRepository>(sharedDatabase()))
    , m_activities(std::make_shared<UserActivityRepository>(sharedDatabase()))
    , m_midnight(std::make_unique<OneShotTimer>(this))
{
    setObjectName(QStringLiteral("LibraryScreen"));
    // Must be set before the first refreshView below, so that a page with a start-up book begins
    // on the cover instead of the loading view.
    m_startupCoverVisible = m_startupBook.has_value();
    const AppColorScheme &c = ActiveTheme::colors();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pages = new QStackedWidget(this);

    // Title bar.
    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("LibraryTitleBar"));
    titleBar->setFixedHeight(64);
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(BookshelfView::kSidePadding, 14, BookshelfView::kSidePadding - 6, 4);
    auto *title = new QLabel(QStringLiteral("Veskly"), titleBar);
    title->setObjectName(QStringLiteral("LibraryTitle"));
    title->setFont(AppTextStyles::sized(22, QFont::Bold));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto *importButton = new QToolButton(titleBar);
    importButton->setObjectName(QStringLiteral("LibraryImportButton"));
    importButton->setIconSize(QSize(22, 22));
    importButton->setFixedSize(38, 38);
    importButton->setToolTip(QStringLiteral("导入书籍"));
    importButton->setCursor(Qt::PointingHandCursor);
    titleRow->addWidget(importButton);
    connect(importButton, &QToolButton::clicked, this, [this] { _showImportSheet(); });
    column->addWidget(titleBar);
    column->addWidget(new HomeSyncIndicator(this));
    // A book that arrives from another device shows up on the shelf.
    connect(&ReaderSyncController::instance(), &ReaderSyncController::remoteBookStored, this,
            [this] { _reloadBooks(); });
    column->addWidget(m_pages, 1);

    m_cover = new QWidget(m_pages); // the start-up cover: nothing but the page background
    m_loading = new QWidget(m_pages);
    {
        auto *l = new QVBoxLayout(m_loading);
        l->setContentsMargins(0, 24, 0, 0);
        auto *label = new QLabel(QStringLiteral("…"), m_loading);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setProperty("muted", true);
        l->addWidget(label);
        l->addStretch(1);
    }
    m_empty = new QWidget(m_pages);
    m_empty->setObjectName(QStringLiteral("EmptyLibrary"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(2);
    auto *bookIcon = new QLabel(m_empty);
    bookIcon->setObjectName(QStringLiteral("EmptyLibraryIcon"));
    bookIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(bookIcon);
    emptyColumn->addSpacing(14);
    auto *emptyTitle = new QLabel(QStringLiteral("还没有书"), m_empty);
    emptyTitle->setFont(AppTextStyles::sized(20, QFont::DemiBold));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addSpacing(6);
    auto *emptyLine = new QLabel(QStringLiteral("导入一本 EPUB，开始安静阅读。"), m_empty);
    emptyLine->setAlignment(Qt::AlignCenter);
    emptyLine->setProperty("muted", true);
    emptyColumn->addWidget(emptyLine);
    emptyColumn->addSpacing(20);
    auto *emptyButton = new QPushButton(QStringLiteral("导入 EPUB"), m_empty);
    emptyButton->setObjectName(QStringLiteral("EmptyLibraryImport"));
    emptyButton->setProperty("variant", QStringLiteral("filled"));
    emptyButton->setMinimumHeight(42);
    emptyButton->setCursor(Qt::PointingHandCursor);
    emptyButton->setIconSize(QSize(18, 18));
    connect(emptyButton, &QPushButton::clicked, this, [this] { _showImportSheet(); });
    auto *emptyButtonRow = new QHBoxLayout;
    emptyButtonRow->addStretch(1);
    emptyButtonRow->addWidget(emptyButton);
    emptyButtonRow->addStretch(1);
    emptyColumn->addLayout(emptyButtonRow);
    emptyColumn->addStretch(3);

    m_shelf = new BookshelfView(m_pages);
    m_banner = new TodaySummaryBanner;
    // Stays hidden until refreshView has a loaded summary that may be shown.
    m_banner->hide();
    m_banner->onTap = [this] { _openPendingPage(QStringLiteral("阅读印记")); };
    m_shelf->setHeader(m_banner);
    connect(m_shelf, &BookshelfView::bookActivated, this, [this](const Book &book) { _openReader(book); });
    connect(m_shelf, &BookshelfView::bookContextRequested, this, [this](const Book &book) { _onBookLongPress(book); });

    m_pages->addWidget(m_cover);
    m_pages->addWidget(m_loading);
    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_shelf);

    // The icons are rendered in fixed colours, so they have to be made again whenever the theme
    // changes. The captured widgets are descendants of this page, and the connection below uses
    // the page as its context, so the lambda is not called after they are gone.
    const auto restyle = [this, importButton, emptyButton, bookIcon] {
        const AppColorScheme &c = ActiveTheme::colors();
        importButton->setIcon(Icons::icon(IconName::add, c.onSurface, 22));
        emptyButton->setIcon(Icons::icon(IconName::add, c.onPrimary, 18));
        bookIcon->setPixmap(Icons::pixmap(IconName::bookOpen, withOpacity(c.onSurfaceVariant, 0.55), 72, devicePixelRatioF()));
        update();
    };
    restyle();
    Q_UNUSED(c);
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, restyle);

    // The shelf follows a view-mode change made in the settings at once.
    connect(&settingsControllerProvider(), &SettingsController::changed, this, [this](const AppSettings &settings) {
        // Takes over only the view mode, and only when it differs, so other settings changes do
        // not touch the shelf. A changed goal comes in through _reloadGoalMinutes at the next
        // reload.
        if (settings.isGridView != m_gridView) {
            m_gridView = settings.isGridView;
            m_shelf->setGridView(m_gridView);
        }
    });
    connect(&BookFileSyncService::instance(), &BookFileSyncService::downloadingChanged, this,
            [this] { m_shelf->setDownloading(BookFileSyncService::instance().downloading()); });

    // 1. lifecycle events; 2. incoming files (the service is stateless here).
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        // The start-up flow may be busy with incoming files at this moment; the m_incomingRunning
        // flag turns this second call into an immediate return.
        if (state == AppLifecycleState::Resumed)
            _handleIncomingFiles();
    });
    refreshView();
    // 3. the three loads; 4. the view mode; 5. the midnight reload; 6. after the first frame, the
    // start-up flow.
    _loadBooksAndAvailability();
    // These QCoro tasks start when called and go on after the returned object is dropped. The
    // loads therefore overlap and may finish in any order, and each calls refreshView with
    // whatever has arrived by then.
    _loadSummaryAndActivities();
    _loadViewMode();
    _scheduleMidnightReload();
    // Runs from the event loop, after the constructor has returned, and is dropped if the page is
    // destroyed first.
    QTimer::singleShot(0, this, [this] { _runStartupFlow(); });
}

LibraryScreen::~LibraryScreen() = default;

// Derives everything visible from the members and may be called at any time and repeatedly. The
// order of the tests matters: the cover wins over everything, and an empty list counts as an empty
// library only after a load has finished.
void LibraryScreen::refreshView()
{
    if (m_startupCoverVisible)
        m_pages->setCurrentWidget(m_cover);
    else if (!m_booksLoaded)
        m_pages->setCurrentWidget(m_loading);
    else if (m_books.isEmpty())
        m_pages->setCurrentWidget(m_empty);
    else
        m_pages->setCurrentWidget(m_shelf);

    // The summary shows once loaded and once today's goal (when there is one) has been read.
    const bool showSummary = m_summary && (!m_goalMinutes || *m_goalMinutes <= 0
                                           || m_summary->todaySeconds >= qint64(*m_goalMinutes) * 60);
    // With a goal of 30 minutes the banner appears from 1800 seconds on. With no goal, or a goal
    // of 0, it appears as soon as there is a summary, even one with no reading.
    if (showSummary)
        m_banner->setSummary(*m_summary, m_goalMinutes);
    m_banner->setVisible(showSummary);
    m_shelf->setHeader(m_banner);
}

void LibraryScreen::setStartupCoverVisible(bool visible)
{
    m_startupCoverVisible = visible;
    refreshView();
}

QCoro::Task<> LibraryScreen::_loadBooksAndAvailability()
{
    QPointer<LibraryScreen> self(this);
    QList<Book> books;
    try {
        books = co_await BookRepository().loadBooks();
    } catch (const std::exception &e) {
        // A failed read goes on with the empty list, so the page leaves the loading view and shows
        // the empty library.
        UnifiedLog::warn(QStringLiteral("BookRepository"), QStringLiteral("loadBooks failed: ") + errorText(e));
    }
    // The page may have been destroyed during the wait; the pointer is then null and no member may
    // be used.
    if (!self)
        co_return;
    CoverCache::instance().invalidateFacts();
    m_books = books;
    m_booksLoaded = true;
    m_shelf->setBooks(m_books);
    refreshView();
    // Not awaited: the books are on the shelf at once and their file states follow later. A caller
    // that waits for this load must not count on m_availability being up to date.
    _refreshFileAvailability(books);
}

// The list is taken by value because the coroutine is still running after its caller has moved on;
// a reference could outlive the list. The result replaces the whole map, not single entries.
QCoro::Task<> LibraryScreen::_refreshFileAvailability(QList<Book> books)
{
    QPointer<LibraryScreen> self(this);
    try {
        auto availability = co_await BookFileSyncService::instance().inspectAvailability(books);
        if (!self)
            co_return;
        m_availability = availability;
        m_shelf->setAvailability(m_availability);
    } catch (...) {
        // The previous map stays.
    }
}

// The two reads have separate try blocks, so a failed summary does not stop the activities. A
// failed read leaves the earlier value in place, and the view is refreshed either way.
QCoro::Task<> LibraryScreen::_loadSummaryAndActivities()
{
    QPointer<LibraryScreen> self(this);
    try {
        std::shared_ptr<ReadingStatsRepository> stats = m_stats; // outlives the page while it runs
        DailyReadingSummary summary = co_await stats->dailySummary();
        if (!self)
            co_return;
        m_summary = summary;
    } catch (const std::exception &e) {
        UnifiedLog::warn(QStringLiteral("Library"), QStringLiteral("daily summary failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    try {
        std::shared_ptr<UserActivityRepository> repository = m_activities;
        QList<UserActivity> activities = co_await repository->getTodayActivities();
        if (!self)
            co_return;
        m_todayActivities = activities;
    } catch (const std::exception &e) {
        UnifiedLog::warn(QStringLiteral("Library"), QStringLiteral("today activities failed: ") + errorText(e));
    }
    if (self)
        refreshView();
}

// Waits until the settings are ready before reading them. The goal is taken along with the view
// mode because refreshView needs it to decide about the banner.
QCoro::Task<> LibraryScreen::_loadViewMode()
{
    QPointer<LibraryScreen> self(this);
    SettingsController &settings = settingsControllerProvider();
    co_await settings.ready();
    if (!self)
        co_return;
    m_gridView = settings.value().isGridView;
    m_goalMinutes = settings.value().dailyGoalMinutes;
    m_shelf->setGridView(m_gridView);
    refreshView();
}

QCoro::Task<> LibraryScreen::_reloadGoalMinutes()
{
    QPointer<LibraryScreen> self(this);
    SettingsController &settings = settingsControllerProvider();
    co_await settings.ready();
    if (!self)
        co_return;
    const int goal = settings.value().dailyGoalMinutes;
    // An empty optional differs from every number, so the first known goal refreshes the view as
    // well; later an unchanged goal costs nothing.
    if (m_goalMinutes != goal) {
        m_goalMinutes = goal;
        refreshView();
    }
}

// Runs the three loads one after another and emits booksReloaded only when all have finished and
// the page still exists. Each load refreshes the view by itself, so the shelf does not wait for
// the statistics.
QCoro::Task<> LibraryScreen::_reloadBooks()
{
    QPointer<LibraryScreen> self(this);
    co_await _loadBooksAndAvailability();
    if (!self)
        co_return;
    co_await _loadSummaryAndActivities();
    if (!self)
        co_return;
    co_await _reloadGoalMinutes();
    if (self)
        emit booksReloaded();
}

void LibraryScreen::_scheduleMidnightReload()
{
    m_midnight->stop();
    const QDateTime now = Clock::current().now();
    // Taken from the calendar date instead of adding 24 hours, so a day on which the clocks change
    // still ends at its own midnight.
    const QDateTime next(now.date().addDays(1), QTime(0, 0));
    // At 23:59:30 the wait is 30000 ms. Should the timer fire a little early, at 23:59:59.999 say,
    // the next wait is 1 ms and the reload runs again on the new day.
    const qint64 wait = qMax<qint64>(1, now.msecsTo(next));
    m_midnight->start(wait, [this] {
        // The reload is only started here, not awaited, so the timer is armed for the following
        // midnight even if the reload takes long or fails.
        _reloadBooks();
        _scheduleMidnightReload();
    });
}

QCoro::Task<> LibraryScreen::_runStartupFlow()
{
    QPointer<LibraryScreen> self(this);
    bool openedHandedBook = false;
    try {
        openedHandedBook = co_await _handleIncomingFiles();
    } catch (const std::exception &e) {
        UnifiedLog::warn(kImportTag, QStringLiteral("incoming files failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    // A handed-over book takes the place of the start-up book, so that two readers are not opened
    // in a row. Without a start-up book the cover is already off, and lifting it again only
    // refreshes the view.
    if (!m_startupBook || openedHandedBook) {
        setStartupCoverVisible(false);
        co_await _initAppStartFlow();
    } else {
        co_await _openStartupReader(*m_startupBook);
    }
    // Emitted on each path that leaves the page alive, also when no book could be opened.
    if (self)
        emit startupFlowFinished();
}

QCoro::Task<> LibraryScreen::_initAppStartFlow()
{
    QPointer<LibraryScreen> self(this);
    QList<Book> books;
    try {
        // Asks the repository again instead of using m_books, which may not be loaded yet and is
        // also empty after a failed read. Here a failed read ends the flow, so starter books are
        // added only to a library known to be empty.
        books = co_await BookRepository().loadBooks();
    } catch (const std::exception &e) {
        UnifiedLog::warn(QStringLiteral("BookRepository"), QStringLiteral("loadBooks failed: ") + errorText(e));
        co_return;
    }
    if (!self || !books.isEmpty())
        co_return;
    try {
        for (const auto &[asset, fallback] : starterBooks()) {
            const Book book = co_await BookRepository().importBundledBook(asset, fallback);
            UnifiedLog::behavior(QStringLiteral("book_import"),
                                 {.input = nlohmann::ordered_json{{"title", book.title.toStdString()}, {"source", "bundled"}}});
            // The finished import is logged first, whether or not the page still exists; only the
            // rest of the loop needs the page.
            if (!self)
                co_return;
        }
        co_await _reloadBooks();
    } catch (const std::exception &e) {
        UnifiedLog::behavior(QStringLiteral("book_import"),
                             {.input = nlohmann::ordered_json{{"source", "bundled"}}, .error = LogError::from(e)});
        if (self)
            _showError(errorText(e));
    }
}

// Imports files handed over from outside and opens the last good one of each batch. The answer is
// true when such a book was passed to _openReader or when another pass is already running; the
// start-up flow then leaves its own book closed.
QCoro::Task<bool> LibraryScreen::_handleIncomingFiles()
{
    if (m_incomingRunning)
        co_return true;
    m_incomingRunning = true;
    QPointer<LibraryScreen> self(this);
    bool answer = false;
    // Resets the flag in a destructor, so every way out counts: break, co_return and an exception.
    // Without it one failed pass would block all later ones. It holds a QPointer because the page
    // may be gone by then.
    struct Clear
    {
        QPointer<LibraryScreen> page;
        ~Clear()
        {
            if (page)
                page->m_incomingRunning = false;
        }
    } clear{self};

    IncomingFileService incoming;
    // Asks again after each batch, since further files can arrive while an import or the reader is
    // being waited for. An empty answer ends the loop.
    while (self) {
        const QStringList paths = co_await incoming.takePendingFiles();
        if (!self || paths.isEmpty())
            break;
        // Only the last successful import is opened. With a.epub, b.pdf and a broken c.epub, b
        // opens and a is just on the shelf.
        std::optional<Book> lastImported;
        for (const QString &path : paths) {
            // Covers the import awaited in the round before, which is why the error message for an
            // invalid file below can use the page without another test.
            if (!self)
                co_return answer;
            const QString base = QFileInfo(path).fileName();
            // The ending decides which check runs, ignoring case: "A.PDF" is tested as PDF, and
            // any other name has to pass as EPUB.
            const bool valid = path.toLower().endsWith(QStringLiteral(".pdf")) ? PdfMetadataParser::isValidPdfFile(path)
                                                                               : EpubMetadataParser::isValidEpubFile(path);
            if (!valid) {
                UnifiedLog::behavior(QStringLiteral("book_import"),
                                     {.input = nlohmann::ordered_json{{"file", base.toStdString()}, {"source", "shared"}},
                                      .error = LogError{QStringLiteral("InvalidFile"), QStringLiteral("not a valid epub/pdf file")}});
                _showError(QStringLiteral("仅支持 EPUB / PDF 文件：") + base);
                // A rejected file is removed here because continue skips the removal at the end of
                // the round. Handed-over files are deleted after their turn whatever the outcome.
                QFile::remove(path);
                continue;
            }
            try {
                const Book book = co_await BookRepository().importBook(path);
                UnifiedLog::behavior(QStringLiteral("book_import"),
                                     {.input = nlohmann::ordered_json{{"title", book.title.toStdString()}, {"source", "shared"}}});
                lastImported = book;
            } catch (const std::exception &e) {
                UnifiedLog::behavior(QStringLiteral("book_import"),
                                     {.input = nlohmann::ordered_json{{"file", base.toStdString()}, {"source", "shared"}},
                                      .error = LogError::from(e)});
                if (self)
                    _showError(errorText(e));
            }
            QFile::remove(path);
        }
        if (!lastImported || !self)
            continue;
        // Reloads first, so the new book is already on the shelf behind the reader.
        co_await _reloadBooks();
        if (!self)
            break;
        co_await _openReader(*lastImported);
        // Set once _openReader is done, also when the book's file was not ready and no reader
        // appeared.
        answer = true;
    }
    co_return answer;
}

// Makes sure the book's file is on this machine and answers whether it is. On failure it shows the
// message itself, so callers need not report it again; if the page is gone it only passes the
// result on.
QCoro::Task<bool> LibraryScreen::_ensureBookFileReady(Book book)
{
    QPointer<LibraryScreen> self(this);
    // Read before the wait, because the map can be replaced meanwhile. A book without an entry
    // counts as missing, not as cloud-only, and its state is left to the next availability check.
    const bool wasCloudOnly = m_availability.value(book.id, BookFileAvailability::missing) == BookFileAvailability::cloudOnly;
    const bool ready = co_await BookFileSyncService::instance().ensureLocalFile(book);
    if (!self)
        co_return ready;
    if (ready) {
        if (wasCloudOnly) {
            // Changes this one entry at once, so the shelf shows the book as local without a new
            // check of all books.
            auto next = m_availability;
            next.insert(book.id, BookFileAvailability::localReady);
            m_availability = next;
            m_shelf->setAvailability(m_availability);
        }
        co_return true;
    }
    _showError(QStringLiteral("书籍文件还没同步到本机，请检查网络后重试"));
    co_return false;
}

// Like _openReader, but under the start-up cover. The cover stays while the file is fetched and
// the reader is pushed, so the shelf does not flash up in between; each way out on a living page
// must lift it, or the library would stay hidden.
QCoro::Task<> LibraryScreen::_openStartupReader(Book book)
{
    QPointer<LibraryScreen> self(this);
    PageStack *navigator = PageStack::of(this);
    const bool ready = co_await _ensureBookFileReady(book);
    if (!self)
        co_return;
    if (!ready) {
        setStartupCoverVisible(false);
        co_return;
    }
    UnifiedLog::behavior(QStringLiteral("book_open"),
                         {.input = nlohmann::ordered_json{{"title", book.title.toStdString()},
                                                          {"progress", book.lastPercentage},
                                                          {"source", "startup_resume"}}});
    if (navigator)
        co_await navigator->push(openableReaderScreen(book));
    if (!self)
        co_return;
    setStartupCoverVisible(false);
    co_await _reloadBooks();
}

// Takes the book by value: the shelf's signal passes a reference, while this coroutine is still
// using the book long after the signal has returned.
QCoro::Task<> LibraryScreen::_openReader(Book book)
{
    QPointer<LibraryScreen> self(this);
    PageStack *navigator = PageStack::of(this);
    const bool ready = co_await _ensureBookFileReady(book);
    if (!self || !ready)
        co_return;
    UnifiedLog::behavior(QStringLiteral("book_open"),
                         {.input = nlohmann::ordered_json{{"title", book.title.toStdString()}, {"progress", book.lastPercentage}}});
    if (navigator)
        co_await navigator->push(openableReaderScreen(book));
    // Reading changes the book's progress and today's minutes, so books and summary are read again
    // once the push has completed.
    if (self)
        co_await _reloadBooks();
}

QCoro::Task<> LibraryScreen::_openPendingPage(QString title)
{
    QPointer<LibraryScreen> self(this);
    PageStack *navigator = PageStack::of(this);
    // Tested before the page is created with new, so no page is left without an owner when there
    // is no stack to push it on.
    if (!navigator)
        co_return;
    co_await navigator->push(new PendingPage(title, QStringLiteral("这个页面还在制作中。")));
    if (self)
        co_await _reloadBooks();
}

void LibraryScreen::_showError(const QString &text)
{
    showSnackBar(this, text);
}

void LibraryScreen::openImportSheet()
{
    _showImportSheet();
}

void LibraryScreen::_showImportSheet()
{
    // The sheet calls back later, when this function has long returned, so the callbacks hold a
    // guarded pointer instead of this.
    QPointer<LibraryScreen> self(this);
    ImportBookSheet::show(
        this,
        [self] {
            if (self)
                self->_pickAndImportBook();
        },
        [self] {
            if (self)
                self->_openScanScreen();
        });
}

void LibraryScreen::_openScanScreen()
{
    _openPendingPage(QStringLiteral("扫描本地书籍"));
}

QCoro::Task<> LibraryScreen::_pickAndImportBook()
{
    QPointer<LibraryScreen> self(this);
    QString path;
    try {
        path = FilePicker::current().openFile(window(), QStringLiteral("选择书籍"),
                                              QStringLiteral("EPUB / PDF (*.epub *.pdf)"));
    } catch (const std::exception &e) {
        UnifiedLog::warn(kImportTag, QStringLiteral("pickFile failed: ") + errorText(e));
        if (self)
            _showError(QStringLiteral("文件选择器打开失败：") + errorText(e));
        co_return;
    }
    // Cancelled, or something that is not a file on this machine: no choice.
    if (path.isEmpty())
        co_return;
    const QUrl url(path);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1) {
        if (!url.isLocalFile())
            co_return;
        path = url.toLocalFile();
    }
    if (!QDir::isAbsolutePath(path))
        co_return;
    try {
        // The picked file is the user's own and stays where it is, unlike the handed-over files,
        // which are removed after import.
        const Book book = co_await BookRepository().importBook(path);
        UnifiedLog::behavior(QStringLiteral("book_import"),
                             {.input = nlohmann::ordered_json{{"title", book.title.toStdString()}, {"source", "picker"}}});
        if (self)
            co_await _reloadBooks();
    } catch (const std::exception &e) {
        UnifiedLog::behavior(QStringLiteral("book_import"),
                             {.input = nlohmann::ordered_json{{"file", QFileInfo(path).fileName().toStdString()}, {"source", "picker"}},
                              .error = LogError::from(e)});
        if (self)
            _showError(errorText(e));
    }
}

QCoro::Task<> LibraryScreen::_onBookLongPress(Book book)
{
    QPointer<LibraryScreen> self(this);
    std::optional<BookFileAvailability> availability;
    // Left empty for a book without an entry in the map, so the sheet can tell an unknown state
    // from a missing file.
    if (m_availability.contains(book.id))
        availability = m_availability.value(book.id);
    const bool backup = co_await BookFileSyncService::instance().hasCloudBackup(book.id);
    if (!self)
        co_return;
    const std::optional<BookAction> action = co_await showBookActionSheet(this, book, availability, backup);
    // An empty action means the sheet was closed without a choice.
    if (!self || !action)
        co_return;
    switch (*action) {
    case BookAction::detail:
        co_await _openPendingPage(QStringLiteral("书籍详情"));
        break;
    case BookAction::notes:
        co_await _openPendingPage(QStringLiteral("本书笔记"));
        break;
    case BookAction::edit:
        // A pause of 120 ms lies between the action sheet and the next one. The page can go away
        // during it, hence the test before the sheet opens.
        co_await Clock::current().sleep(120);
        if (self)
            co_await _editBookMetadata(book);
        break;
    case BookAction::delete_:
        co_await Clock::current().sleep(120);
        if (self)
            co_await _deleteBook(book);
        break;
    case BookAction::download:
        if (co_await _ensureBookFileReady(book); self) {
            co_await _reloadBooks();
            if (self)
                showSnackBar(this, QStringLiteral("《") + book.title + QStringLiteral("》已下载到本地"));
        }
        break;
    case BookAction::evictCache: {
        const bool evicted = co_await BookFileSyncService::instance().evictLocalFile(book);
        if (!self)
            co_return;
        // Reloads whether or not the file was released; the reload also starts a new availability
        // check, from which the shelf takes the book's state.
        co_await _reloadBooks();
        if (self)
            showSnackBar(this, evicted ? QStringLiteral("已释放《") + book.title + QStringLiteral("》本机缓存")
                                       : QStringLiteral("尚无云端备份，暂不可释放"));
        break;
    }
    }
}

QCoro::Task<> LibraryScreen::_editBookMetadata(Book book)
{
    QPointer<LibraryScreen> self(this);
    const std::optional<BookMetadataDraft> draft = co_await showEditBookSheet(this, book.author, book.title);
    if (!self || !draft)
        co_return;
    // An unchanged draft ends here, with no write, no log entry and no message.
    if (draft->title == book.title && draft->author == book.author)
        co_return;
    try {
        co_await BookRepository().updateBookMetadata(book.id, draft->title, draft->author);
        UnifiedLog::behavior(QStringLiteral("book_edit"),
                             {.input = nlohmann::ordered_json{{"bookId", book.id.toStdString()}, {"title", draft->title.toStdString()}}});
        if (!self)
            co_return;
        co_await _reloadBooks();
        if (self)
            showSnackBar(this, QStringLiteral("已保存"));
    } catch (const std::exception &e) {
        if (self)
            _showError(QStringLiteral("保存失败：") + errorText(e));
    }
}

QCoro::Task<> LibraryScreen::_deleteBook(Book book)
{
    QPointer<LibraryScreen> self(this);
    BoomSheetOptions options;
    options.title = QStringLiteral("删除书籍");
    // The last argument is the value the sheet answers with: true for deleting, false for
    // cancelling.
    options.actions = {BoomAction::closing(QStringLiteral("删除"), BoomActionStyle::dangerFilled, true),
                       BoomAction::closing(QStringLiteral("取消"), BoomActionStyle::secondary, false)};
    const QString message = QStringLiteral("确定要将《") + book.title + QStringLiteral("》从书架中移除吗？本地书籍文件也将一并删除。");
    // A named local: GCC 12 destroys a lambda temporary of a co_await expression twice, which
    // would drop a reference to the message text.
    BoomContentBuilder body = [message](BoomSheet &) -> QWidget * {
        auto *text = plainLabel(message);
        text->setObjectName(QStringLiteral("DeleteBookMessage"));
        text->setWordWrap(true);
        text->setFont(AppTextStyles::bodyMedium());
        return text;
    };
    const std::optional<QVariant> answer = co_await showBoomSheet(this, std::move(body), std::move(options));
    // Deletes only on an explicit true. Closing the sheet without a button gives no answer and
    // counts as cancelling.
    if (!self || !answer || !answer->toBool())
        co_return;
    try {
        co_await BookRepository().deleteBook(book);
        // Logged before the page is tested, because the book is gone from the library even if the
        // page no longer exists.
        UnifiedLog::behavior(QStringLiteral("book_delete"), {.input = nlohmann::ordered_json{{"title", book.title.toStdString()}}});
        if (self)
            co_await _reloadBooks();
    } catch (const std::exception &e) {
        UnifiedLog::behavior(QStringLiteral("book_delete"),
                             {.input = nlohmann::ordered_json{{"title", book.title.toStdString()}}, .error = LogError::from(e)});
        if (self)
            _showError(QStringLiteral("删除失败：") + errorText(e));
    }
}

} // namespace veskly
