/*
 * Runs the library page: a title bar above a stack that shows a blank start-up cover, a loading
 * line, an empty state or the shelf. The constructor starts separate coroutines for the books,
 * today's reading and the settings; they store results in members and call refreshView(), which
 * picks the page from those members. Opening a book loads it whole, makes sure its file is local,
 * pushes the reader and then reloads the shelf. The page may be destroyed during an await, so the
 * coroutines test a QPointer to it before they touch members again.
 */
#include "reader/ui/library/LibraryScreen.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "reader/ui/parts/SyncStatusViews.h"

#include "account/log/UnifiedLog.h"
#include "kit/BoomSheet.h"
#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "kit/PlainText.h"
#include "kit/PullToRefresh.h"
#include "kit/SnackBar.h"
#include "platform/AppLifecycle.h"
#include "platform/Clock.h"
#include "platform/widgets/FilePicker.h"
#include "platform/widgets/FrameProbe.h"
#include "platform/widgets/WidgetProbe.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/library/BookScannerService.h"
#include "reader/features/library/HandedBookImport.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/library/BookActionSheet.h"
#include "reader/ui/library/BookDetailScreen.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/BookScanScreen.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/ImportBookSheet.h"
#include "reader/ui/library/ReadingTrailBanner.h"
#include "reader/ui/parts/BookCoverWidget.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

const QString kImportTag = QStringLiteral("BookImport");

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// Pairs of a bundled asset and the fallback text passed along with it. _initAppStartFlow() imports
// them in this order.
QList<std::pair<QString, QString>> LibraryScreen::starterBooks()
{
    return { { QStringLiteral("assets/books/caigentan.epub"), QStringLiteral("菜根谭") },
        { QStringLiteral("assets/books/yujian_weizhi_de_ziji.epub"), QStringLiteral("遇见未知的自己") } };
}

LibraryScreen::LibraryScreen(std::optional<Book> startupBook, QWidget* parent)
    : QWidget(parent)
    , m_startupBook(std::move(startupBook))
    , m_stats(std::make_shared<ReadingStatsRepository>())
    , m_activities(std::make_shared<UserActivityRepository>())
    , m_midnight(std::make_unique<OneShotTimer>(this))
{
    setObjectName(QStringLiteral("LibraryScreen"));
    // Set before the first refreshView(), so a page that starts with a book to resume shows the
    // cover at once and not the loading line.
    m_startupCoverVisible = m_startupBook.has_value();
    const AppColorScheme& c = ActiveTheme::colors();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pages = new QStackedWidget(this);

    // Title bar.
    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("LibraryTitleBar"));
    titleBar->setFixedHeight(kTitleBarHeight);
    auto* titleRow = new QHBoxLayout(titleBar);
    // The right margin is 28 - 6 = 22 px because the button has air of its own: a 22 px icon in a
    // 38 px button leaves 8 px on each side, so the icon ends about 30 px from the edge, close to
    // the 28 px margin on the left.
    titleRow->setContentsMargins(BookshelfView::kSidePadding, 14, BookshelfView::kSidePadding - 6, 4);
    auto* title = new QLabel(QStringLiteral("Veskly"), titleBar);
    title->setObjectName(QStringLiteral("LibraryTitle"));
    title->setFont(AppTextStyles::sized(22, QFont::Bold));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto* importButton = new QToolButton(titleBar);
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
    connect(
        &ReaderSyncController::instance(), &ReaderSyncController::remoteBookStored, this, [this] { _reloadBooks(); });
    column->addWidget(m_pages, 1);

    m_cover = new QWidget(m_pages); // the start-up cover: nothing but the page background
    m_loading = new QWidget(m_pages);
    {
        auto* l = new QVBoxLayout(m_loading);
        l->setContentsMargins(0, 24, 0, 0);
        auto* label = new QLabel(QStringLiteral("…"), m_loading);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setProperty("muted", true);
        l->addWidget(label);
        l->addStretch(1);
    }
    m_empty = new QWidget(m_pages);
    m_empty->setObjectName(QStringLiteral("EmptyLibrary"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(2);
    auto* bookIcon = new QLabel(m_empty);
    bookIcon->setObjectName(QStringLiteral("EmptyLibraryIcon"));
    bookIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(bookIcon);
    emptyColumn->addSpacing(14);
    auto* emptyTitle = new QLabel(QStringLiteral("还没有书"), m_empty);
    emptyTitle->setFont(AppTextStyles::sized(20, QFont::DemiBold));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addSpacing(6);
    auto* emptyLine = new QLabel(QStringLiteral("导入一本 EPUB 或 PDF，开始安静阅读。"), m_empty);
    emptyLine->setAlignment(Qt::AlignCenter);
    emptyLine->setProperty("muted", true);
    emptyColumn->addWidget(emptyLine);
    emptyColumn->addSpacing(20);
    auto* emptyButton = new QPushButton(QStringLiteral("导入 EPUB/PDF"), m_empty);
    emptyButton->setObjectName(QStringLiteral("EmptyLibraryImport"));
    emptyButton->setProperty("variant", QStringLiteral("filled"));
    emptyButton->setMinimumHeight(42);
    emptyButton->setCursor(Qt::PointingHandCursor);
    emptyButton->setIconSize(QSize(18, 18));
    connect(emptyButton, &QPushButton::clicked, this, [this] { _showImportSheet(); });
    auto* emptyButtonRow = new QHBoxLayout;
    emptyButtonRow->addStretch(1);
    emptyButtonRow->addWidget(emptyButton);
    emptyButtonRow->addStretch(1);
    emptyColumn->addLayout(emptyButtonRow);
    emptyColumn->addStretch(3);

    m_shelf = new BookshelfView(m_pages);
    // The trail banner keeps its place above the books from the start.
    m_banner = new ReadingTrailBanner;
    m_banner->onTap = [this] { _openTrailPage(buildReadingStatsScreen()); };
    m_banner->onLink = [this] { _openTrailPage(buildNotebookScreen(0)); };
    m_shelf->setHeader(m_banner);
    m_banner->show();
    m_pull = new PullToRefresh(m_shelf, [this] { return _syncOnPull(); });
    // The signal passes a reference, but _openReader() takes the book by value, so its copy
    // outlives the signal. The returned task is dropped: a QCoro task starts when called and runs
    // on without its handle.
    connect(m_shelf, &BookshelfView::bookActivated, this, [this](const Book& book) { _openReader(book); });
    connect(m_shelf, &BookshelfView::bookContextRequested, this, [this](const Book& book) { _onBookLongPress(book); });

    m_pages->addWidget(m_cover);
    m_pages->addWidget(m_loading);
    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_shelf);

    // Icons are rendered in a fixed colour, so a theme change means making them again. This runs
    // once now and then at each ActiveTheme::changed; an icon added to the page in the same way
    // belongs in here too.
    const auto restyle = [this, importButton, emptyButton, bookIcon] {
        const AppColorScheme& c = ActiveTheme::colors();
        importButton->setIcon(Icons::icon(IconName::add, c.onSurface, 22));
        m_pull->setColors(c.surfaceContainerHigh, c.primary);
        emptyButton->setIcon(Icons::icon(IconName::add, c.onPrimary, 18));
        bookIcon->setPixmap(
            Icons::pixmap(IconName::bookOpen, withOpacity(c.onSurfaceVariant, 0.55), 72, devicePixelRatioF()));
        update();
    };
    restyle();
    Q_UNUSED(c);
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, restyle);

    // The shelf follows a view-mode change made in the settings at once.
    connect(&settingsControllerProvider(), &SettingsController::changed, this, [this](const AppSettings& settings) {
        // The signal comes for any setting, so the shelf is touched only when the mode really
        // differs. A changed daily goal is not taken up here; _reloadGoalMinutes() fetches it at
        // the next reload.
        if (settings.isGridView != m_gridView) {
            m_gridView = settings.isGridView;
            m_shelf->setGridView(m_gridView);
        }
    });
    connect(&BookFileSyncService::instance(), &BookFileSyncService::downloadingChanged, this,
        [this] { m_shelf->setDownloading(BookFileSyncService::instance().downloading()); });
    connect(&BookFileSyncService::instance(), &BookFileSyncService::downloadProgressChanged, this,
        [this](const QString& bookId) {
            m_shelf->setDownloadProgress(bookId, BookFileSyncService::instance().downloadProgress(bookId));
        });

    // 1. lifecycle events; 2. incoming files (the service is stateless here).
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        // This can fire while the start-up flow is still handling files; m_incomingRunning then
        // turns the second call away.
        if (state == AppLifecycleState::Resumed)
            _handleIncomingFiles();
    });
    // Nothing has been read yet, so this first call selects the cover or the loading line.
    refreshView();
    // 3. the three loads; 4. the view mode; 5. the midnight reload; 6. after the first frame, the
    // start-up flow.
    _loadBooksAndAvailability();
    _loadSummaryAndActivities();
    _loadViewMode();
    _scheduleMidnightReload();
    // With the page as context object, the flow does not start if the page is destroyed before the
    // event loop runs.
    QTimer::singleShot(0, this, [this] { _runStartupFlow(); });
}

LibraryScreen::~LibraryScreen() = default;

// Picks the page from the members alone, so any coroutine may call it in any order. The order of
// the tests matters: the cover wins over everything, and the empty state must wait for both loads.
// Books read with 0 found but the trail not settled still gives the loading line; once the trail
// settles, the same call gives the empty state.
void LibraryScreen::refreshView()
{
    if (m_startupCoverVisible)
        m_pages->setCurrentWidget(m_cover);
    else if (!m_booksLoaded || !m_trailSettled)
        m_pages->setCurrentWidget(m_loading); // the first trail values too, so they do not push the books down
    else if (m_books.isEmpty())
        m_pages->setCurrentWidget(m_empty);
    else
        m_pages->setCurrentWidget(m_shelf);

    refreshTrail();
}

// Rebuilds the trail cards from what is in the members now. It runs at the end of every
// refreshView(), so it must stay harmless when repeated with unchanged values.
void LibraryScreen::refreshTrail()
{
    // Nothing until today's summary and the goal are read.
    if (!m_summary || !m_goalMinutes)
        return;
    // The callbacks below go into the cards, which can be tapped long after this method has
    // returned; they hold the page weakly for that reason.
    QPointer<LibraryScreen> self(this);
    const auto openBook = [self](const Book& book, std::optional<QString> position) {
        if (self)
            self->_openTrailReader(book, position, QStringLiteral("trail_banner"), book.lastPercentage);
    };
    const auto openNotebook = [self](const Book& book) {
        if (self)
            self->_openTrailNotebook(book);
    };
    // Needs a spark with both its book and its highlight set, as both are dereferenced. The values
    // are copied into the coroutine's parameters, so the spark itself need not survive the call.
    const auto openSpark = [self](const ReadingSpark& spark) {
        if (self)
            self->_openTrailReader(
                *spark.book, spark.highlight->cfiRange, QStringLiteral("today_spark"), spark.highlight->percentage);
    };
    m_banner->setValues(*m_summary,
        buildTrailCards(m_todayActivities, trailBooks(), Clock::current().now(), openBook, openNotebook, openSpark),
        *m_goalMinutes);
    m_shelf->setHeader(m_banner); // lays the books out below its new height
    // Said when the cards above the books change in number, as they move the books.
    const int cards = int(m_banner->items().size());
    // Counts seen before both loads are done are passed over, as they are only passing states.
    // After a logged count of 2, another 2 stays silent and a 3 is logged.
    if (m_booksLoaded && m_trailSettled && cards != m_loggedTrailCards) {
        m_loggedTrailCards = cards;
        UnifiedLog::info(QStringLiteral("Library"), QStringLiteral("trail shows %1 cards").arg(cards));
    }
}

// The shelf's books come without highlights, so today's are filled in here for the cards. With
// books A and B and highlights for B alone, A is returned as it is and B with today's highlights.
// The work is done on a copy; m_books stays without them.
QList<Book> LibraryScreen::trailBooks() const
{
    QList<Book> books = m_books;
    if (m_todayHighlights.isEmpty())
        return books;
    for (qsizetype i = 0; i < books.size(); ++i)
        if (m_todayHighlights.contains(books[i].id))
            books[i].highlights = m_todayHighlights.value(books[i].id);
    return books;
}

void LibraryScreen::setStartupCoverVisible(bool visible)
{
    m_startupCoverVisible = visible;
    refreshView();
}

// Reads the shelf and publishes it in one go, with no await between the assignments, so other code
// never sees a new list with an old flag.
QCoro::Task<> LibraryScreen::_loadBooksAndAvailability()
{
    QPointer<LibraryScreen> self(this);
    QList<Book> books;
    bool failed = false;
    try {
        // The shelf draws the books alone; a book's highlights are read when it is opened.
        const BookRepository repository;
        books = co_await repository.loadShelfBooks();
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("BookRepository"), QStringLiteral("loadBooks failed: ") + errorText(e));
        failed = true;
    }
    if (!self)
        co_return;
    CoverCache::instance().invalidateFacts();
    m_books = books;
    m_booksLoaded = true;
    // Tells a failed read from an empty library: both leave m_books empty, but only the second may
    // bring in the starter books.
    m_booksReadFailed = failed;
    m_shelf->setBooks(m_books);
    refreshView();
    UnifiedLog::info(QStringLiteral("Library"), QStringLiteral("shelf shows %1 books").arg(m_books.size()));
    // Set after m_books and m_booksReadFailed, because _initAppStartFlow() reads both when it
    // wakes. It is set after a failed read as well; otherwise that flow would wait forever.
    m_firstBooksRead.set();
    // Not awaited: the shelf is already on screen, and the file states are added when they arrive.
    _refreshFileAvailability(books);
}

// Without merge the result replaces the whole map, which also drops books that have left the
// shelf. With merge only the books asked about change: a map of A and B plus an answer for C
// becomes A, B and C, where a plain replacement would leave C alone.
QCoro::Task<> LibraryScreen::_refreshFileAvailability(QList<Book> books, bool merge)
{
    QPointer<LibraryScreen> self(this);
    try {
        auto availability = co_await BookFileSyncService::instance().inspectAvailability(books);
        if (!self)
            co_return;
        if (merge) {
            // Copied after the await, so entries changed while the service was working are kept.
            auto merged = m_availability;
            merged.insert(availability); // the books asked about take their new state
            availability = merged;
        }
        m_availability = availability;
        m_shelf->setAvailability(m_availability);
    } catch (...) {
        // The previous map stays.
    }
}

// Fills the three values behind the trail. Each read is caught on its own, so a failure leaves
// that member at its previous value and does not hold up the other two.
QCoro::Task<> LibraryScreen::_loadSummaryAndActivities()
{
    QPointer<LibraryScreen> self(this);
    // The three reads are asked for at once: the database runs them one after another without
    // waiting for this thread, which is drawing the window meanwhile. The repositories outlive
    // the page while they run.
    std::shared_ptr<ReadingStatsRepository> stats = m_stats;
    std::shared_ptr<UserActivityRepository> activityRepository = m_activities;
    // The start of the local day, taken from Clock like the other times on this page; highlights
    // changed before it are left out.
    const QDateTime today = Clock::current().now().date().startOfDay();
    QCoro::Task<DailyReadingSummary> summaryRead = stats->dailySummary();
    QCoro::Task<QList<UserActivity>> activitiesRead = activityRepository->getTodayActivities();
    QCoro::Task<HighlightsByBook> highlightsRead = HighlightRepository::instance().loadChangedSince(today);
    try {
        DailyReadingSummary summary = co_await std::move(summaryRead);
        // No early return here when the page is gone: the two remaining reads were started too and
        // are still awaited.
        if (self)
            m_summary = summary;
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("Library"), QStringLiteral("daily summary failed: ") + errorText(e));
    }
    try {
        QList<UserActivity> activities = co_await std::move(activitiesRead);
        if (self)
            m_todayActivities = activities;
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("Library"), QStringLiteral("today activities failed: ") + errorText(e));
    }
    try {
        HighlightsByBook highlights = co_await std::move(highlightsRead);
        if (self)
            m_todayHighlights = highlights;
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("Library"), QStringLiteral("today highlights failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    co_await settingsControllerProvider().ready(); // the banner needs the goal as well
    if (!self)
        co_return;
    // _loadViewMode() may have set the goal already. Only a missing one is filled in here;
    // _reloadGoalMinutes() is what replaces an old one.
    if (!m_goalMinutes)
        m_goalMinutes = settingsControllerProvider().value().dailyGoalMinutes;
    // Set even when reads have failed. refreshView() keeps the loading line up until this is true,
    // so a failed summary must not leave it false.
    m_trailSettled = true;
    refreshView();
    if (FrameProbe::enabled()) {
        FrameProbe::note("shelf-summary");
        update(); // the summary may change nothing on screen; a frame still tells the probe
    }
}

// The shelf keeps the mode it has until the settings are ready, then follows the stored one.
QCoro::Task<> LibraryScreen::_loadViewMode()
{
    QPointer<LibraryScreen> self(this);
    SettingsController& settings = settingsControllerProvider();
    co_await settings.ready();
    if (!self)
        co_return;
    m_gridView = settings.value().isGridView;
    // The banner needs both the goal and today's summary. This coroutine and
    // _loadSummaryAndActivities() may finish in either order; the refreshView() of the later one
    // draws the cards.
    m_goalMinutes = settings.value().dailyGoalMinutes;
    m_shelf->setGridView(m_gridView);
    refreshView();
}

QCoro::Task<> LibraryScreen::_reloadGoalMinutes()
{
    QPointer<LibraryScreen> self(this);
    SettingsController& settings = settingsControllerProvider();
    co_await settings.ready();
    if (!self)
        co_return;
    const int goal = settings.value().dailyGoalMinutes;
    // An empty optional differs from any number, so a goal not yet known counts as changed. With
    // 30 stored and 30 read, nothing is redrawn.
    if (m_goalMinutes != goal) {
        m_goalMinutes = goal;
        refreshView();
    }
}

// The common way back to a current page after a reader, an import or an edit. Books, trail and
// goal are read one after the other, and booksReloaded is sent only when all three steps are
// through and the page still exists.
QCoro::Task<> LibraryScreen::_reloadBooks()
{
    QPointer<LibraryScreen> self(this);
    // The books show before the trail above them is read again, which may then move them: the
    // widget probe tells the tests that drive the program not to click a book until it is done.
    struct Settling {
        QPointer<LibraryScreen> screen;
        // Runs on each way out, early returns and exceptions included. Reloads can overlap, so
        // they are counted: with two under way the first to end lowers m_reloads from 2 to 1 and
        // the property stays true; the second brings it to 0 and clears it.
        ~Settling()
        {
            if (screen)
                screen->setProperty(WidgetProbe::kSettlingProperty, --screen->m_reloads > 0);
        }
    };
    setProperty(WidgetProbe::kSettlingProperty, ++m_reloads > 0);
    Settling settling { self };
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

// Arms the timer for the next local midnight. At 23:59:30 the wait is 30,000 ms; at exactly 00:00
// it is the whole day ahead, since the target is the start of the following date.
void LibraryScreen::_scheduleMidnightReload()
{
    // Drops a wait still pending, so calling this again never leaves two timers running.
    m_midnight->stop();
    const QDateTime now = Clock::current().now();
    const QDateTime next(now.date().addDays(1), QTime(0, 0));
    const qint64 wait = qMax<qint64>(1, now.msecsTo(next));
    m_midnight->start(wait, [this] {
        _reloadBooks();
        // The timer fires once, so it has to be armed again. The wait is worked out anew from the
        // clock and small delays do not add up. Should it fire 10 ms early, the next wait is those
        // 10 ms.
        _scheduleMidnightReload();
    });
}

// Files handed to the program come first, as they take precedence over resuming the last book. A
// failure there is logged and counts as nothing opened, so the start goes on.
QCoro::Task<> LibraryScreen::_runStartupFlow()
{
    QPointer<LibraryScreen> self(this);
    bool openedHandedBook = false;
    try {
        openedHandedBook = co_await _handleIncomingFiles();
    } catch (const std::exception& e) {
        UnifiedLog::warn(kImportTag, QStringLiteral("incoming files failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    // The cover only serves the way into the resumed book. With no such book, or with a handed one
    // taking its place, it is lifted and the shelf becomes visible.
    if (!m_startupBook || openedHandedBook) {
        setStartupCoverVisible(false);
        co_await _initAppStartFlow();
        if (self)
            prepareReaderAhead();
    } else {
        co_await _openStartupReader(*m_startupBook);
    }
    // Sent after either branch, and so not before a resumed book's push has returned.
    if (self)
        emit startupFlowFinished();
}

// Puts the starter books into an empty library. It looks at the result of the first shelf read, so
// it must not run its test before m_firstBooksRead is set.
QCoro::Task<> LibraryScreen::_initAppStartFlow()
{
    QPointer<LibraryScreen> self(this);
    // The shelf's own first read tells whether the library is empty; it is not read again for that.
    co_await m_firstBooksRead.wait();
    // A failed read also leaves the list empty; importing then could add books to a library that
    // is not empty at all.
    if (!self || m_booksReadFailed || !m_books.isEmpty())
        co_return;
    try {
        for (const auto& [asset, fallback] : starterBooks()) {
            const Book book = co_await BookRepository().importBundledBook(asset, fallback);
            UnifiedLog::behavior(QStringLiteral("book_import"),
                { .input = nlohmann::ordered_json { { "title", book.title.toStdString() }, { "source", "bundled" } } });
            if (!self)
                co_return;
        }
        // One reload after both imports, so the shelf changes once.
        co_await _reloadBooks();
    } catch (const std::exception& e) {
        UnifiedLog::behavior(QStringLiteral("book_import"),
            { .input = nlohmann::ordered_json { { "source", "bundled" } }, .error = LogError::from(e) });
        if (self)
            _showError(errorText(e));
    }
}

// Lets one run go at a time. The answer tells _runStartupFlow() whether to leave the resumed book
// closed.
QCoro::Task<bool> LibraryScreen::_handleIncomingFiles()
{
    // A call during a run does nothing and answers true, which leaves the work to the run in
    // progress.
    if (m_incomingRunning)
        co_return true;
    m_incomingRunning = true;
    QPointer<LibraryScreen> self(this);
    struct Clear {
        QPointer<LibraryScreen> page;
        // A destructor clears the flag, so an exception from the import cannot leave it set and
        // block later files. The flag lives in the page, hence the test.
        ~Clear()
        {
            if (page)
                page->m_incomingRunning = false;
        }
    } clear { self };

    HandedBookImport::Callbacks callbacks;
    callbacks.alive = [self] { return !self.isNull(); };
    callbacks.showError = [self](const QString& message) {
        if (self)
            self->_showError(message);
    };
    callbacks.imported = [self](QList<Book> imported) -> QCoro::Task<> {
        if (!self)
            co_return;
        // The books go on the shelf first, so they are there when the reader closes. Only the last
        // one is opened: of A, B and C that is C. The list must not be empty, as last() needs an
        // element.
        self->_addImportedBooks(imported);
        QCoro::Task<> opening = self->_openReader(imported.last());
        co_await std::move(opening);
    };
    const bool answer = co_await HandedBookImport::run(std::move(callbacks));
    co_return answer;
}

// Answers whether the book's file can be opened on this machine, and shows the error itself when
// it cannot. Callers just stop on false; they also have to test the page again, because the answer
// is returned even when the page is gone.
QCoro::Task<bool> LibraryScreen::_ensureBookFileReady(Book book)
{
    QPointer<LibraryScreen> self(this);
    // Taken before the await, because the map may change during it. A book not inspected yet
    // counts as missing, not as cloudOnly.
    const bool wasCloudOnly
        = m_availability.value(book.id, BookFileAvailability::missing) == BookFileAvailability::cloudOnly;
    const bool ready = co_await BookFileSyncService::instance().ensureLocalFile(book);
    if (!self)
        co_return ready;
    if (ready) {
        // The file has just arrived, so the shelf is told at once and need not wait for the next
        // inspection of all books.
        if (wasCloudOnly) {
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

// The cover stays up while the file is fetched and until the awaited push returns, so the shelf
// does not flash up before the reader. If the file cannot be had, the cover is lifted and the
// shelf is shown with the error.
QCoro::Task<> LibraryScreen::_openStartupReader(Book book)
{
    QPointer<LibraryScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    const bool ready = co_await _ensureBookFileReady(book);
    if (!self)
        co_return;
    if (!ready) {
        setStartupCoverVisible(false);
        co_return;
    }
    UnifiedLog::behavior(QStringLiteral("book_open"),
        { .input = nlohmann::ordered_json { { "title", book.title.toStdString() }, { "progress", book.lastPercentage },
              { "source", "startup_resume" } } });
    if (navigator) {
        QWidget* page = buildBookReaderScreen(book);
        co_await navigator->push(page);
    }
    if (!self)
        co_return;
    setStartupCoverVisible(false);
    co_await _reloadBooks();
}

// Reads the stored book with its highlights. An empty result has two causes: a failed read, which
// is logged and leaves the shelf alone, and a book that no longer exists, which reloads the shelf.
// Callers stop in both cases.
QCoro::Task<std::optional<Book>> LibraryScreen::_loadWholeBook(Book book)
{
    QPointer<LibraryScreen> self(this);
    std::optional<Book> whole;
    try {
        whole = co_await BookRepository().loadBook(book.id);
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("BookRepository"), QStringLiteral("loadBook failed: ") + errorText(e));
        co_return whole;
    }
    // Gone from the library meanwhile: the shelf catches up instead of opening it.
    if (!whole && self)
        co_await _reloadBooks();
    co_return whole;
}

// Shows new books without reading the library again. The imported entry wins over one with the
// same id: a shelf of A and B with a new B gives the new B and A, never B twice, and the result is
// then sorted.
void LibraryScreen::_addImportedBooks(const QList<Book>& imported)
{
    QSet<QString> ids;
    for (const Book& book : imported)
        ids.insert(book.id);
    QList<Book> books = imported;
    // as_const keeps the loop from detaching the list, which may share its data with the shelf's
    // copy.
    for (const Book& book : std::as_const(m_books))
        if (!ids.contains(book.id))
            books.append(book);
    m_books = BookRepository::sortedByRecency(std::move(books));
    m_booksLoaded = true;
    m_shelf->setBooks(m_books);
    refreshView();
    // Only the imported books are asked about, so the answer has to be merged; replacing the map
    // would lose the state of all the others.
    _refreshFileAvailability(imported, true);
}

QCoro::Task<> LibraryScreen::_openReader(Book shelfBook)
{
    QPointer<LibraryScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    // The shelf's books carry no highlights; the reader gets the stored book with them.
    const std::optional<Book> whole = co_await _loadWholeBook(shelfBook);
    if (!self || !whole)
        co_return;
    const Book book = *whole;
    const bool ready = co_await _ensureBookFileReady(book);
    if (!self || !ready)
        co_return;
    // Logged once the book is loaded and its file is present, so an attempt that stopped earlier
    // does not count as an opening.
    UnifiedLog::behavior(QStringLiteral("book_open"),
        { .input
            = nlohmann::ordered_json { { "title", book.title.toStdString() }, { "progress", book.lastPercentage } } });
    if (navigator) {
        QWidget* page = buildBookReaderScreen(book);
        co_await navigator->push(page);
    }
    if (self)
        co_await _reloadBooks();
}

// Opens a book from a trail card, at a given position if there is one. The progress is passed
// separately because it is not always the book's own: a spark hands in the percentage of its
// highlight, a book card the last percentage read.
QCoro::Task<> LibraryScreen::_openTrailReader(
    Book trailBook, std::optional<QString> position, QString source, double progress)
{
    QPointer<LibraryScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    // The trail knows the book as the shelf does; the reader gets it with every highlight.
    const std::optional<Book> whole = co_await _loadWholeBook(trailBook);
    if (!self || !whole)
        co_return;
    const Book book = *whole;
    const bool ready = co_await _ensureBookFileReady(book);
    if (!self || !ready)
        co_return;
    UnifiedLog::behavior(QStringLiteral("book_open"),
        { .input = nlohmann::ordered_json {
              { "title", book.title.toStdString() }, { "progress", progress }, { "source", source.toStdString() } } });
    // An empty text means no position; the reader then gets none at all and not a blank one.
    if (position && position->isEmpty())
        position.reset();
    if (navigator) {
        QWidget* page = buildBookReaderScreen(book, position);
        co_await navigator->push(page);
    }
    if (self)
        co_await _reloadBooks();
}

// Pushes a ready-made page and reloads the shelf once the push returns. Callers hand the page over
// for good and must not use it afterwards.
QCoro::Task<> LibraryScreen::_openTrailPage(QWidget* page)
{
    QPointer<LibraryScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    if (!navigator) {
        // Without a stack nobody would take the page, so it is deleted here and does not leak.
        delete page;
        co_return;
    }
    co_await navigator->push(page);
    if (self)
        co_await _reloadBooks();
}

QCoro::Task<> LibraryScreen::_openTrailNotebook(Book trailBook)
{
    QPointer<LibraryScreen> self(this);
    const std::optional<Book> whole = co_await _loadWholeBook(trailBook);
    if (!self || !whole)
        co_return;
    // Built after the tests above, so an early return leaves no page behind.
    QWidget* page = buildBookNotebookScreen(*whole);
    co_await _openTrailPage(page);
}

void LibraryScreen::_showError(const QString& text)
{
    showSnackBar(this, text);
}

void LibraryScreen::openImportSheet()
{
    _showImportSheet();
}

void LibraryScreen::_showImportSheet()
{
    QPointer<LibraryScreen> self(this);
    // The sheet calls these after it has closed, by which time the page may be gone; both go
    // through the weak pointer.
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
    // Goes through _openTrailPage() for its reload: the shelf is read again when the scan page is
    // done.
    _openTrailPage(new BookScanScreen);
}

// Takes one file from the picker to the shelf: choose, check the path, import, add. Unlike a file
// handed to the program, the book is not opened afterwards. A picker failure and an import failure
// are caught separately, as they show different messages.
QCoro::Task<> LibraryScreen::_pickAndImportBook()
{
    QPointer<LibraryScreen> self(this);
    QString path;
    try {
        path = FilePicker::current().openFile(
            window(), QStringLiteral("选择书籍"), QStringLiteral("EPUB / PDF (*.epub *.pdf)"));
    } catch (const std::exception& e) {
        UnifiedLog::warn(kImportTag, QStringLiteral("pickFile failed: ") + errorText(e));
        if (self)
            _showError(QStringLiteral("文件选择器打开失败：") + errorText(e));
        co_return;
    }
    // The keys come back to the shelf with the window: the sheet that had them is gone, and
    // without a focus in it the window's shortcuts (Ctrl+O again) would wait for a click.
    if (self) {
        self->window()->activateWindow();
        if (!self->window()->focusWidget())
            self->setFocus(Qt::OtherFocusReason);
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
    // A PDF is read whole before it comes in; a long read can be stopped from the bar.
    auto* cancel = new ImportCancel(this);
    const bool pdf = BookFormat::fromPath(path) == BookFormat::pdf;
    if (pdf) {
        // The bar's button can outlast the import, after which the token is deleted; pressing it
        // then finds a null pointer and does nothing.
        QPointer<ImportCancel> token(cancel);
        // One hour, 3,600,000 ms, so the bar stays for the length of the read; the code below
        // hides it when the import ends.
        showSnackBar(
            this, QStringLiteral("正在读取 PDF…"), 60 * 60 * 1000, SnackBarAction { QStringLiteral("取消"), [token] {
                                                                                       if (token)
                                                                                           token->cancel();
                                                                                   } });
    }
    try {
        const BookRepository repository;
        QCoro::Task<Book> importing = repository.importBook(path, cancel);
        const Book book = co_await std::move(importing);
        // Only a PDF put up the reading bar. Hiding for an EPUB as well could take away a message
        // that belongs to something else.
        if (self && pdf)
            SnackBarHost::of(this)->hideCurrent();
        if (self)
            cancel->deleteLater();
        UnifiedLog::behavior(QStringLiteral("book_import"),
            { .input = nlohmann::ordered_json { { "title", book.title.toStdString() }, { "source", "picker" } } });
        QList<Book> added;
        added.append(book);
        if (self)
            _addImportedBooks(added);
    } catch (const ImportCancelledError&) {
        // Stopping is the user's choice, so it gets an event of its own and no error message.
        // Handlers are tried in order, which is why this one stands before the general one.
        UnifiedLog::behavior(QStringLiteral("book_import_cancelled"),
            { .input = nlohmann::ordered_json {
                  { "file", QFileInfo(path).fileName().toStdString() }, { "source", "picker" } } });
        if (self) {
            SnackBarHost::of(this)->hideCurrent();
            cancel->deleteLater();
        }
    } catch (const std::exception& e) {
        UnifiedLog::behavior(QStringLiteral("book_import"),
            { .input = nlohmann::ordered_json { { "file", QFileInfo(path).fileName().toStdString() },
                  { "source", "picker" } },
                .error = LogError::from(e) });
        if (self) {
            cancel->deleteLater();
            _showError(errorText(e));
        }
    }
}

// PullToRefresh gets this task. The shelf is not reloaded here: books the sync brings in arrive
// through remoteBookStored. With no engines there is nothing to sync and the task ends at once.
QCoro::Task<> LibraryScreen::_syncOnPull()
{
    ReaderSyncController& sync = ReaderSyncController::instance();
    if (!sync.hasEngines())
        co_return;
    co_await sync.syncNow();
}

// Gathers what the action sheet shows, awaits the choice and carries it out. The sheet and the
// actions work on the book as it was read here, not on the shelf's entry.
QCoro::Task<> LibraryScreen::_onBookLongPress(Book shelfBook)
{
    QPointer<LibraryScreen> self(this);
    // The sheet counts the book's highlights and thoughts.
    const std::optional<Book> whole = co_await _loadWholeBook(shelfBook);
    if (!self || !whole)
        co_return;
    const Book book = *whole;
    // Stays empty for a book not inspected yet, so the sheet can tell an unknown state from a
    // missing file.
    std::optional<BookFileAvailability> availability;
    if (m_availability.contains(book.id))
        availability = m_availability.value(book.id);
    const bool backup = co_await BookFileSyncService::instance().hasCloudBackup(book.id);
    if (!self)
        co_return;
    const std::optional<BookAction> action = co_await showBookActionSheet(this, book, availability, backup);
    if (!self || !action)
        co_return;
    // Pages pushed from here are followed by a reload in their own case. Edit and delete reload
    // inside their methods, and only when something changed, so they need none here.
    switch (*action) {
    case BookAction::detail:
        if (PageStack* navigator = PageStack::of(this)) {
            auto* detail = new BookDetailScreen(book);
            co_await navigator->push(detail);
            if (self)
                co_await _reloadBooks();
        }
        break;
    case BookAction::notes:
        if (PageStack* navigator = PageStack::of(this)) {
            auto* notebook = new BookNotebookScreen(book);
            co_await navigator->push(notebook);
            if (self)
                co_await _reloadBooks();
        }
        break;
    case BookAction::edit:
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
        // The reload also asks for the file states again, so the shelf learns that the local copy
        // is gone.
        co_await _reloadBooks();
        if (self)
            showSnackBar(this,
                evicted ? QStringLiteral("已释放《") + book.title + QStringLiteral("》本机缓存")
                        : QStringLiteral("尚无云端备份，暂不可释放"));
        break;
    }
    }
}

// An empty result means that nothing was saved, and the shelf is left as it is.
QCoro::Task<> LibraryScreen::_editBookMetadata(Book book)
{
    QPointer<LibraryScreen> self(this);
    const std::optional<Book> saved = co_await editBookMetadata(this, book);
    if (self && saved)
        co_await _reloadBooks();
}

// Asks first and deletes only on a yes. The book is passed by value, so its title is still there
// for the log and the messages after the awaits.
QCoro::Task<> LibraryScreen::_deleteBook(Book book)
{
    QPointer<LibraryScreen> self(this);
    const bool confirmed = co_await showDeleteBookConfirm(this, book.title);
    if (!self || !confirmed)
        co_return;
    try {
        co_await BookRepository().deleteBook(book);
        // Logged before the page is tested: the book has been deleted whether or not anyone is
        // still looking at the shelf.
        UnifiedLog::behavior(QStringLiteral("book_delete"),
            { .input = nlohmann::ordered_json { { "title", book.title.toStdString() } } });
        if (self)
            co_await _reloadBooks();
    } catch (const std::exception& e) {
        UnifiedLog::behavior(QStringLiteral("book_delete"),
            { .input = nlohmann::ordered_json { { "title", book.title.toStdString() } }, .error = LogError::from(e) });
        if (self)
            _showError(QStringLiteral("删除失败：") + errorText(e));
    }
}

} // namespace veskly
