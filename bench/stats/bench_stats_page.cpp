// The reading statistics page over a heavy reader's history: time from the page being shown to its
// first drawn frame with content, next to the snapshot's load alone measured in the same run.
//   bench_stats_page [sessions=100000] [books=2000]
// Run with a throw-away HOME (it writes that many sessions and books there).
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <cstdio>

#include "platform/Clock.h"
#include "platform/widgets/ModalHost.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/features/library/BookRepository.h"
#include "reader/features/library/BooksStorage.h"
#include "reader/features/stats/ReadingStatsRepository.h"
#include "reader/features/stats/ReadingStatsSnapshot.h"
#include "reader/features/stats/ui/ReadingStatsScreen.h"

using namespace veskly;

namespace {

template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>* o, bool* d) -> QCoro::Task<> {
        *o = co_await std::move(t);
        *d = true;
    }(std::move(task), &out, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::move(*out);
}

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
    QElapsedTimer* clock = nullptr;
    qint64 paintedNs = -1;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && paintedNs < 0)
            paintedNs = clock->nsecsElapsed();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int sessions = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int bookCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2000;

    // 2,000 books, each with a few highlights, and the sessions spread over two years.
    const QString data = AppStoragePaths::resolveDataDirectory();
    std::vector<Json> list;
    for (int i = 0; i < bookCount; ++i) {
        Book book;
        book.id = QString::number(1700000000000LL + i);
        book.title = QStringLiteral("第 %1 本书").arg(i + 1);
        book.filePath = data + QStringLiteral("/books/") + book.id + QStringLiteral(".epub");
        book.addedAt = QDateTime::currentDateTime().addDays(-i % 700);
        list.push_back(book.toJson());
    }
    waitVoid(BooksStorage::writeRaw(list));
    const QDate today = QDate::currentDate();
    std::function<void(db::Connection&)> seed = [sessions, bookCount, today](db::Connection& c) {
        c.execute(QStringLiteral("BEGIN"));
        for (int i = 0; i < sessions; ++i) {
            const QDate day = today.addDays(-(i % 730));
            const qint64 start = QDateTime(day, QTime(8 + i % 12, 0)).toMSecsSinceEpoch();
            const qint64 seconds = 60 + (i * 37) % 1800;
            auto row = ReadingSessionsCompanion::insert(QStringLiteral("s%1").arg(i),
                QString::number(1700000000000LL + (i % bookCount)), QStringLiteral("第 %1 本书").arg(i % bookCount + 1),
                ReadingStatsRepository::_dateKey(day), start, start + seconds * 1000, seconds);
            row.pagesTurned = i % 9;
            c.upsert(row.toCompanion());
        }
        c.execute(QStringLiteral("COMMIT"));
    };
    waitVoid(sharedDatabase().run<void>(std::move(seed)));
    std::printf("sessions: %d, books: %d\n", sessions, bookCount);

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
        wait(BookRepository().loadBooks());
        std::printf("  loadBooks: %.1f ms\n", t.nsecsElapsed() / 1e6);
    }
    // The peer: the page's snapshot alone, without a window.
    {
        QElapsedTimer t;
        t.start();
        std::function<QCoro::Task<QList<Book>>()> books
            = []() -> QCoro::Task<QList<Book>> { co_return co_await BookRepository().loadBooks(); };
        const ReadingStatsSnapshot s = wait(loadReadingStatsSnapshot(&sharedDatabase(), books));
        std::printf("snapshot load alone: %.1f ms (%lld heat days, %lld books in the rows)\n", t.nsecsElapsed() / 1e6,
            qint64(s.heatDays.size()), qint64(s.perBook.size()));
    }

    for (int run = 0; run < 3; ++run) {
        QWidget window;
        window.resize(1280, 820);
        ModalHost::install(&window);
        QElapsedTimer clock;
        clock.start();
        auto* screen = new ReadingStatsScreen(&window);
        screen->resize(window.size());
        window.show();
        const qint64 shownNs = clock.nsecsElapsed();
        while (screen->state() == ReadingStatsScreen::State::loading && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 loadedNs = clock.nsecsElapsed();
        PaintProbe probe;
        probe.clock = &clock;
        // The heatmap is drawn with the rest of the column.
        QWidget* heatmap = screen->findChild<QWidget*>(QStringLiteral("ReadingHeatmap"));
        if (heatmap)
            heatmap->installEventFilter(&probe);
        while (probe.paintedNs < 0 && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        std::printf("run %d: shown → loaded %.1f ms, shown → content drawn %.1f ms\n", run + 1,
            (loadedNs - shownNs) / 1e6, (probe.paintedNs - shownNs) / 1e6);
    }
    return 0;
}
