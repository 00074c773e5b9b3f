// Uploads a fresh set of records through the sync engine (throttle off) to a local Apache WebDAV
// server, then copies the very same files to the same server with rclone, and prints both times.
//   webdav_upload_bench [records=2000] [rounds=3]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "account/cloud/transport/WebDavBackend.h"
#include "account/cloud/CloudTestSupport.h"
#include "platform/Clock.h"
#include "support/WebDavServer.h"
#include "../support/RcloneCopy.h"

using namespace veskly;

namespace {

// The index goes into the text, so no two records of a round hold the same passage.
QString passage(int i)
{
    return QStringLiteral("第%1条：这是一段被划下来的文字，长度和真实的书摘差不多，附带一条想法，用来估计同步的开销。")
        .arg(i);
}

// Takes a copy, so sorting leaves the caller's round order alone. An even count gives the upper
// middle value: 10, 40, 20, 30 yields 30. The list must not be empty; main asks for at least one
// round.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<int> runBench(int records, int rounds)
{
    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    QTemporaryDir work;
    const QString config = work.filePath(QStringLiteral("rclone.conf"));
    QFile(config).open(QIODevice::WriteOnly);
    const QString obscured = bench::rcloneObscured(server.password());

    std::vector<qint64> engineMs, rcloneMs, rcloneSerialMs;
    for (int round = 0; round < rounds; ++round) {
        // A new device and a new remote folder each round, so every sync has all the records to
        // push.
        test::SyncDevice device;
        const QString workDir = QStringLiteral("/bench-%1").arg(round);
        device.build(std::make_unique<WebDavBackend>(),
            test::webdavCredential(server.baseUrl(), server.user(), server.password()), workDir,
            MissingRemotePolicy::tombstone, std::make_shared<SyncThrottle>(0));
        // The ids repeat from round to round (hl-1700000000000, hl-1700000000001, ...). Filling
        // the store happens before the timer starts.
        for (int i = 0; i < records; ++i)
            device.store->put(QStringLiteral("hl-%1").arg(1700000000000LL + i), passage(i));

        QElapsedTimer timer;
        timer.start();
        const SyncResult result = co_await device.engine->sync(QStringLiteral("手动"));
        engineMs.push_back(timer.elapsed());
        // A sync without an error that pushed fewer records also ends the run, since its time
        // would cover less work.
        if (!result.ok() || result.pushed != records) {
            std::fprintf(stderr, "sync failed: %s\n", qPrintable(result.error.value_or(QStringLiteral("short"))));
            co_return 1;
        }

        // The same files, as the engine wrote them, copied by rclone to folders of their own.
        const QString files = server.dataDir() + workDir + QStringLiteral("/books");
        // The source is read straight from the server's data folder, so this must follow the
        // finished sync. Each copy gets its own target, because rclone skips files that are
        // already there.
        const qint64 parallel
            = bench::rcloneCopy(files, server, obscured, QStringLiteral("/rclone-%1").arg(round), config, {});
        const qint64 serial = bench::rcloneCopy(files, server, obscured, QStringLiteral("/rclone-serial-%1").arg(round),
            config,
            { QStringLiteral("--transfers"), QStringLiteral("1"), QStringLiteral("--checkers"), QStringLiteral("1") });
        if (parallel < 0 || serial < 0)
            co_return 1;
        rcloneMs.push_back(parallel);
        rcloneSerialMs.push_back(serial);
        std::printf("round %d: engine %lld ms, rclone copy %lld ms, rclone copy --transfers 1 %lld ms\n", round + 1,
            qlonglong(engineMs.back()), qlonglong(parallel), qlonglong(serial));
    }
    const qint64 engine = median(engineMs);
    const qint64 rclone = median(rcloneMs);
    const qint64 serial = median(rcloneSerialMs);
    // A ratio above 1 means the engine was slower: 3000 ms against 2000 ms prints 1.50.
    std::printf("%d records, median of %d rounds: engine %lld ms, rclone copy %lld ms (engine/rclone %.2f), "
                "rclone copy --transfers 1 %lld ms (engine/rclone %.2f)\n",
        records, rounds, qlonglong(engine), qlonglong(rclone), double(engine) / double(rclone), qlonglong(serial),
        double(engine) / double(serial));
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A private home, so the program's real log and preferences are never touched.
    QTemporaryDir home;
    // Set before the application object exists, so later path lookups see it. The XDG variables
    // are set as well because they take precedence over HOME.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    nameSystemTimeZoneWhenUnset();
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so "abc" runs 1 record, not the default 2000.
    const int records = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    return QCoro::waitFor(runBench(records, rounds));
}
