#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/AsyncEvent.h"
#include "reader/data/Book.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivity.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/agent/sync/BookFileSyncService.h"

class QStackedWidget;
class QLabel;

namespace veskly {

class BookshelfView;
class OneShotTimer;
class PullToRefresh;
class ReadingTrailBanner;

// The bookshelf: the library as a grid of covers or a list, today's reading trail above it, the
// book actions, the import, and the start-up flow of the program (resume book, starter books).
class LibraryScreen : public QWidget {
    Q_OBJECT
public:
    explicit LibraryScreen(std::optional<Book> startupBook = std::nullopt, QWidget* parent = nullptr);
    ~LibraryScreen() override;

    // The title bar above the shelf.
    static constexpr int kTitleBarHeight = 64;

    // Books with their file availability, today's summary and activities, then the daily goal.
    QCoro::Task<> _reloadBooks();
    // Opens the import sheet (as the title bar's button does).
    void openImportSheet();
    QCoro::Task<> _pickAndImportBook();
    QCoro::Task<> _initAppStartFlow();
    QCoro::Task<bool> _handleIncomingFiles();
    QCoro::Task<> _openReader(Book shelfBook);
    QCoro::Task<> _onBookLongPress(Book shelfBook);
    // Pulling the shelf down past its top: a manual sync when a drive is set.
    QCoro::Task<> _syncOnPull();

    // What the page shows now.
    const QList<Book>& books() const { return m_books; }
    bool booksLoaded() const { return m_booksLoaded; }
    bool isGridView() const { return m_gridView; }
    std::optional<int> dailyGoalMinutes() const { return m_goalMinutes; }
    bool startupCoverVisible() const { return m_startupCoverVisible; }
    BookshelfView* shelfView() const { return m_shelf; }
    PullToRefresh* pullToSync() const { return m_pull; }
    ReadingTrailBanner* trailBanner() const { return m_banner; }
    const QHash<QString, BookFileAvailability>& availability() const { return m_availability; }

    // The starter books, in import order: asset key and fallback title.
    static QList<std::pair<QString, QString>> starterBooks();

Q_SIGNALS:
    void booksReloaded();
    void startupFlowFinished();

private:
    QCoro::Task<> _loadBooksAndAvailability();
    // merge: the other books keep what the map says of them.
    QCoro::Task<> _refreshFileAvailability(QList<Book> books, bool merge = false);
    QCoro::Task<> _loadSummaryAndActivities();
    QCoro::Task<> _loadViewMode();
    QCoro::Task<> _reloadGoalMinutes();
    QCoro::Task<> _runStartupFlow();
    QCoro::Task<> _openStartupReader(Book book);
    QCoro::Task<bool> _ensureBookFileReady(Book book);
    QCoro::Task<> _editBookMetadata(Book book);
    QCoro::Task<> _deleteBook(Book book);
    // The stored book with its highlights; none (and the shelf reloaded) when it is gone.
    QCoro::Task<std::optional<Book>> _loadWholeBook(Book book);
    // Puts freshly imported books on the shelf without reading the library again.
    void _addImportedBooks(const QList<Book>& imported);
    // The reading trail's ways out: a reader at a position, or a page, each followed by a reload.
    QCoro::Task<> _openTrailReader(Book book, std::optional<QString> position, QString source, double progress);
    QCoro::Task<> _openTrailPage(QWidget* page);
    QCoro::Task<> _openTrailNotebook(Book book);
    // The shelf's books with today's highlights, as the trail reads them.
    QList<Book> trailBooks() const;
    void refreshTrail();
    void _showImportSheet();
    void _openScanScreen();
    void _scheduleMidnightReload();
    void _showError(const QString& text);
    void setStartupCoverVisible(bool visible);
    void refreshView();

    std::optional<Book> m_startupBook;
    std::shared_ptr<ReadingStatsRepository> m_stats;
    std::shared_ptr<UserActivityRepository> m_activities;

    QList<Book> m_books;
    bool m_booksLoaded = false;
    bool m_booksReadFailed = false; // the last read of the library failed
    AsyncEvent m_firstBooksRead; // open once the shelf's first read has answered
    std::optional<DailyReadingSummary> m_summary;
    QList<UserActivity> m_todayActivities;
    // Today's highlights by book: the shelf's books come without theirs, and the trail's sparks are
    // made of these.
    HighlightsByBook m_todayHighlights;
    QHash<QString, BookFileAvailability> m_availability;
    bool m_gridView = true;
    std::optional<int> m_goalMinutes;
    bool m_startupCoverVisible = false;
    bool m_trailSettled = false; // today's summary and activities loaded (or failed) once
    int m_loggedTrailCards = -1;
    int m_reloads = 0; // reloads running: the trail may still move the books
    bool m_incomingRunning = false;
    std::unique_ptr<OneShotTimer> m_midnight;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_cover = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    BookshelfView* m_shelf = nullptr;
    PullToRefresh* m_pull = nullptr;
    ReadingTrailBanner* m_banner = nullptr;
};

} // namespace veskly
