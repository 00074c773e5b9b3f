// Seeds a large library into a private data folder and times the loads that screens wait for.
//   data_bench [rounds] [--filled-records]
// --filled-records also puts the highlights into the book records (a library last written by an
// earlier version, before the program's start empties them).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/HighlightRows.h"
#include "reader/data/ReadingStatsRepository.h"

#include "LibrarySeed.h"

using namespace veskly;

namespace {

// CPU time of the whole process (every thread), in ms. On a shared machine the wall time also
// holds the time other programs had the cores; the CPU time shows the work itself.
double processCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
    double wallMs = 0;
    double cpuMs = 0;
};

QCoro::Task<Timing> timed(std::function<QCoro::Task<>()> op)
{
    const double cpuBefore = processCpuMs();
    QElapsedTimer t;
    t.start();
    co_await op();
    Timing timing { t.nsecsElapsed() / 1e6, processCpuMs() - cpuBefore };
    co_return timing;
}

QCoro::Task<int> runBench(int rounds, bench::SeedOptions options)
{
    QElapsedTimer seeding;
    seeding.start();
    co_await bench::seedLibrary(options);
    std::printf("seeded %d books, %d highlights with thoughts, %d reading sessions in %.0f ms; highlights %s\n",
        options.books, options.highlights, options.sessions, double(seeding.elapsed()),
        options.highlightsInRecords ? "also in the book records, as earlier versions left them"
                                    : "in the database only");

    BookRepository books;
    ReadingStatsRepository stats(sharedDatabase());
    std::size_t sink = 0;
    // Results are kept until the round is timed, as a screen keeps what it shows; freeing them is
    // not part of the load.
    QList<Book> heldBooks;
    HighlightsByBook heldHighlights;
    const auto release = [&] {
        heldBooks = {};
        heldHighlights = {};
    };
    std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>> ops = {
        { "loadBooks",
            [&]() -> QCoro::Task<> {
                heldBooks = co_await books.loadBooks();
                sink += heldBooks.size();
            } },
        { "loadShelfBooks",
            [&]() -> QCoro::Task<> {
                heldBooks = co_await books.loadShelfBooks();
                sink += heldBooks.size();
            } },
        { "loadBook (one book)",
            [&]() -> QCoro::Task<> {
                const std::optional<Book> book = co_await books.loadBook(bench::seededBookId(7));
                sink += book ? book->highlights.size() : 0;
            } },
        { "loadAllGroupedByBook",
            [&]() -> QCoro::Task<> {
                heldHighlights = co_await HighlightRepository::instance().loadAllGroupedByBook();
                sink += heldHighlights.size();
            } },
        { "secondsPerDay (182 days)",
            [&]() -> QCoro::Task<> {
                const QDateTime now = QDateTime::currentDateTime();
                sink += (co_await stats.secondsPerDay(now.addDays(-181), now)).size();
            } },
        { "perBookSummaries", [&]() -> QCoro::Task<> { sink += (co_await stats.perBookSummaries()).size(); } },
        { "readingStreak", [&]() -> QCoro::Task<> { sink += co_await stats.readingStreak(); } },
        // What the shelf's reading trail waits for.
        { "dailySummary", [&]() -> QCoro::Task<> { sink += (co_await stats.dailySummary()).streakDays; } },
        { "loadChangedSince (today)",
            [&]() -> QCoro::Task<> {
                const QDateTime today = Clock::current().now().date().startOfDay();
                heldHighlights = co_await HighlightRepository::instance().loadChangedSince(today);
                sink += heldHighlights.size();
            } },
    };
    std::printf("%-26s %10s %10s %10s %10s  (%d rounds, first round included in max)\n", "operation", "min ms",
        "median ms", "max ms", "cpu ms", rounds);
    bool allUnder = true;
    // VESKLY_BENCH_ONLY=<name prefix> times that operation alone (for a profiler).
    const QByteArray only = qgetenv("VESKLY_BENCH_ONLY");
    for (auto& [name, op] : ops) {
        if (!only.isEmpty() && !QByteArray(name).startsWith(only))
            continue;
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int r = 0; r < rounds; ++r) {
            const Timing timing = co_await timed(op);
            wall.push_back(timing.wallMs);
            cpu.push_back(timing.cpuMs);
            release();
        }
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        const double median = wall[wall.size() / 2];
        allUnder = allUnder && median < 100;
        // cpu ms: the median CPU time of all threads together (the database worker included).
        std::printf("%-26s %10.1f %10.1f %10.1f %10.1f%s\n", name, wall.front(), median, wall.back(),
            cpu[cpu.size() / 2], median < 100 ? "" : "  <-- over 100 ms");
    }
    std::printf("(checksum %zu)\n", sink);
    co_return allUnder ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A private home, so the real library is never touched.
    QTemporaryDir home;
    // VESKLY_BENCH_KEEP=1 leaves the seeded folder behind for a look at the query plans.
    if (qEnvironmentVariableIsSet("VESKLY_BENCH_KEEP")) {
        home.setAutoRemove(false);
        std::printf("data kept in %s\n", qPrintable(home.path()));
    }
    bench::usePrivateHome(home.path());
    // As the program does at start.
    veskly::nameSystemTimeZoneWhenUnset();
    QCoreApplication app(argc, argv);
    int rounds = 7;
    bench::SeedOptions options;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--filled-records")
            options.highlightsInRecords = true;
        else
            rounds = std::max(1, atoi(argv[i]));
    }
    return QCoro::waitFor(runBench(rounds, options));
}
