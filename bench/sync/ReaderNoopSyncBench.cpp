// A library of 2,000 books, 50,000 highlights and 100,000 reading sessions, all synced, and a drive
// (in memory) that holds exactly that: a sync then lists the three folders and does nothing else.
// Prints the listings and other drive calls, the time of the whole run, and that time less the
// memory drive's own listing work: the local work. Then the first read of the stored state after
// a start, and, for scale, the state file's JSON parsed on its own.
//   reader_noop_sync_bench [books=2000] [highlights=50000] [sessions=100000] [rounds=3]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "BenchLibrary.h"

using namespace veskly;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::LibrarySize size(app.arguments(), 100000);
    const int books = size.books;
    const int highlights = size.highlights;
    const int sessions = size.sessions;
    const int rounds = size.rounds;

    test::Device device(QStringLiteral("bench"));
    auto drive = std::make_shared<test::MemoryDrive>();
    std::vector<test::MemoryBackend*> backends;
    device.sync->setBackendFactory([&](const CloudCredential&) {
        auto backend = std::make_unique<test::MemoryBackend>(drive);
        backends.push_back(backend.get());
        return backend;
    });
    device.sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(0); });

    bench::fillLibrary(device, books, highlights, sessions);

    // Every record synced, and the drive holding each under the tag the state records.
    for (SyncTable table : { SyncTable::books, SyncTable::highlights, SyncTable::sessions }) {
        const QString folder = syncTableKey(table);
        const int count = size.of(table);
        bench::markSynced(device, table, count, [&](const QString& id) {
            test::MemoryDrive::File& file = drive->files[folder + QLatin1Char('/') + id + QStringLiteral(".json")];
            file.version = drive->nextVersion++;
            return QStringLiteral("v%1").arg(file.version);
        });
    }
    const CloudCredential credential = test::webdavCredential(QStringLiteral("http://127.0.0.1:1/dav"));
    bench::markDriveKnown(device, credential, QStringLiteral("/QxReader"));

    device.sync->setAutomaticRuns(false);
    test::await(device.sync->applyCredential(credential), 600000);
    test::waitUntil([&] { return !device.sync->isBusy(); }, 600000);

    std::printf("library: %d books, %d highlights, %d sessions\n", books, highlights, sessions);
    for (int round = 0; round < rounds; ++round) {
        for (test::MemoryBackend* b : backends) {
            b->calls.clear();
            b->listingNanos = 0;
        }
        const int writesBefore = device.state->writeCount();
        QElapsedTimer timer;
        timer.start();
        test::await(device.sync->syncNow(), 600000);
        const qint64 ms = timer.elapsed();
        int lists = 0;
        int others = 0;
        qint64 listingMs = 0;
        for (test::MemoryBackend* b : backends) {
            listingMs += b->listingNanos / 1000000;
            lists += b->count(QStringLiteral("list"));
            others += int(b->calls.size()) - b->count(QStringLiteral("list"));
        }
        const SyncUiState& status = device.sync->status();
        std::printf("round %d: %lld ms (local work %lld ms, the in-memory drive's listings %lld ms), %d listings, %d "
                    "other drive calls, %d state writes, phase %d%s\n",
            round + 1, qlonglong(ms), qlonglong(ms - listingMs), qlonglong(listingMs), lists, others,
            device.state->writeCount() - writesBefore, int(status.phase),
            status.result && status.result->error ? qPrintable(QStringLiteral(" error ") + *status.result->error) : "");
    }

    // The state as a program that starts reads it: once, from its file.
    device.state->flush();
    // A timer on the window's thread shows how long the read holds that thread at most.
    QElapsedTimer cold;
    cold.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestHold = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { longestHold = std::max(longestHold, sinceTick.restart()); });
    ticks.start(2);
    SyncStateStore fresh(device.prefs.get());
    qsizetype entries = 0;
    for (SyncTable table : { SyncTable::books, SyncTable::highlights, SyncTable::sessions })
        entries += test::await(fresh.readTable(table), 600000).size();
    ticks.stop();
    longestHold = std::max(longestHold, sinceTick.elapsed());
    std::printf("first read of the stored state after a start (%lld entries): %lld ms, the window's thread held at "
                "most %lld ms\n",
        qlonglong(entries), qlonglong(cold.elapsed()), qlonglong(longestHold));

    // For scale: parsing the state file's text alone, into plain (unordered) JSON.
    QFile file(device.state->filePath());
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray text = file.readAll();
    QElapsedTimer parse;
    parse.start();
    const nlohmann::json state = nlohmann::json::parse(text.constBegin(), text.constEnd());
    std::printf("peer: parsing the state file (%lld bytes) alone: %lld ms\n", qlonglong(text.size()),
        qlonglong(parse.elapsed()));
    return state.is_object() ? 0 : 1;
}
