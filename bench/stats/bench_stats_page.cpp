// The reading statistics page over a heavy reader's library (2,000 books, 50,000 highlights with
// thoughts, 100,000 reading sessions): time from the page being shown to its first drawn frame with
// content, next to the snapshot's load alone measured in the same run.
//   bench_stats_page [runs=9]
// Seeds a private HOME of its own.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "LibrarySeed.h"

#include "kit/ModalHost.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/stats/ReadingStatsSnapshot.h"
#include "reader/ui/stats/ReadingStatsScreen.h"

using namespace veskly;

namespace {

// Turns a coroutine into a blocking call: a small wrapper coroutine awaits the task and reports
// through out and done while this function keeps the event loop turning. It must not return before
// done is set, because the wrapper writes to its locals.
template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool done = false;
    // The task and the pointers are parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the end of this
    // statement.
    [](QCoro::Task<T> t, std::optional<T>* o, bool* d) -> QCoro::Task<> {
        *o = co_await std::move(t);
        *d = true;
    }(std::move(task), &out, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::move(*out);
}

// The variant for tasks without a result, needed because an optional cannot hold void.
void waitVoid(QCoro::Task<> task)
{
    bool done = false;
    [](QCoro::Task<> t, bool* d) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Marks the first paint of a widget.
class PaintProbe : public QObject {
public:
    // Borrowed; it has to be set before the filter is installed, as the first paint reads it.
    QElapsedTimer* clock = nullptr;
    qint64 paintedNs = -1;
    // Runs before the widget handles the event, so the time is that of the paint's start.
    // Returning false lets the widget still draw itself.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && paintedNs < 0)
            paintedNs = clock->nsecsElapsed();
        return false;
    }
};

} // namespace

// Sorts its own copy. With 9 runs the median is index 4, the fifth value; with 4 runs it is index
// 2, the upper of the middle two. The list must not be empty, which main ensures by making at
// least one run.
void report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, worst %.1f ms (%zu runs)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

int main(int argc, char** argv)
{
    // Declared ahead of the application, so the folder is removed only after the application
    // object is gone.
    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    QApplication app(argc, argv);
    // Text that is no number parses as 0 and is raised to 1, as are negative counts.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;

    bench::SeedOptions options;
    waitVoid(bench::seedLibrary(options));
    std::printf("books: %d, highlights: %d, sessions: %d\n", options.books, options.highlights, options.sessions);
    const QDate today = QDate::currentDate();

    // Each read of the snapshot on its own.
    {
        ReadingStatsRepository stats(sharedDatabase());
        QElapsedTimer t;
        t.start();
        wait(stats.allTimeSummary());
        std::printf("  allTimeSummary: %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        wait(stats.secondsPerDay(today.addDays(-181).startOfDay(), today.startOfDay()));
        std::printf("  secondsPerDay (half a year): %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        wait(stats.perBookSummaries());
        std::printf("  perBookSummaries: %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        wait(stats.readingStreak());
        std::printf("  readingStreak: %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        wait(BookRepository().loadShelfBooks());
        std::printf("  loadShelfBooks: %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        wait(HighlightRepository::instance().noteCountsByBook());
        std::printf("  noteCountsByBook: %.1f ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        wait(BookRepository().loadBooks());
        std::printf("  loadBooks (every highlight, not read by the page): %.1f ms\n", t.nsecsElapsed() / 1e6);
    }

    std::vector<double> alone;
    std::vector<double> loaded;
    std::vector<double> drawn;
    for (int run = 0; run < runs; ++run) {
        // The peer: the page's snapshot alone, without a window.
        {
            QElapsedTimer t;
            t.start();
            std::function<QCoro::Task<QList<Book>>()> books
                = []() -> QCoro::Task<QList<Book>> { co_return co_await BookRepository().loadShelfBooks(); };
            const ReadingStatsSnapshot s = wait(loadReadingStatsSnapshot(&sharedDatabase(), books));
            alone.push_back(t.nsecsElapsed() / 1e6);
            if (run == 0)
                std::printf("snapshot: %lld heat days, %lld books in the rows\n", qint64(s.heatDays.size()),
                    qint64(s.perBook.size()));
        }
        // A fresh window each round, so no page carries its content into the next; the screen is a
        // child of the window and is deleted with it.
        QWidget window;
        window.resize(1280, 820);
        ModalHost::install(&window);
        QElapsedTimer clock;
        clock.start();
        auto* screen = new ReadingStatsScreen(&window);
        screen->resize(window.size());
        window.show();
        // Construction and show() lie before this mark and are left out of both figures: shown at
        // 12 ms and loaded at 40 ms counts as 28 ms.
        const qint64 shownNs = clock.nsecsElapsed();
        // The page needs the event loop to leave its loading state. The limit of 60 seconds counts
        // from the clock's start and is shared with the paint loop below.
        while (screen->state() == ReadingStatsScreen::State::loading && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 loadedNs = clock.nsecsElapsed();
        // Declared after the window and the clock, so it is destroyed before them and its filter
        // is gone when the window is torn down.
        PaintProbe probe;
        probe.clock = &clock;
        // The heatmap is drawn with the rest of the column.
        QWidget* heatmap = screen->findChild<QWidget*>(QStringLiteral("ReadingHeatmap"));
        if (heatmap)
            heatmap->installEventFilter(&probe);
        while (probe.paintedNs < 0 && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        loaded.push_back((loadedNs - shownNs) / 1e6);
        drawn.push_back((probe.paintedNs - shownNs) / 1e6);
    }
    report("snapshot load alone (peer)", alone);
    report("page shown -> loaded", loaded);
    report("page shown -> content drawn", drawn);
    return 0;
}
