// A library of 2,000 books and 50,000 highlights, all synced, on a real WebDAV server (Apache)
// behind the fault proxy with every entity tag stripped, as some servers never send one: an idle
// sync then lists the three folders and does nothing else. Prints the size of each listing as the
// server sends it, then for each round the requests the drive received by kind and the round's
// time (the proxy's own work on the listings included).
//   reader_untagged_idle_sync_bench [books=2000] [highlights=50000] [sessions=10000] [rounds=3]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include "BenchLibrary.h"
#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "support/FaultProxy.h"
#include "support/WebDavServer.h"

using namespace veskly;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::LibrarySize size(app.arguments(), 10000);
    const int books = size.books;
    const int highlights = size.highlights;
    const int sessions = size.sessions;
    const int rounds = size.rounds;
    const auto countOf = [&](SyncTable table) { return size.of(table); };
    const std::initializer_list<SyncTable> tables { SyncTable::books, SyncTable::highlights, SyncTable::sessions };

    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    test::FaultProxy proxy(server.origin());
    proxy.setStripsEntityTags(true);
    const CloudCredential credential
        = test::webdavCredential(proxy.baseUrl() + server.basePath(), server.user(), server.password());
    const QString workDir = cloudWorkDir(credential);

    test::Device device(QStringLiteral("bench"));
    device.sync->setBackendFactory([](const CloudCredential&) { return std::make_unique<WebDavBackend>(); });
    device.sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(); });
    bench::fillLibrary(device, books, highlights, sessions);

    // The drive's record files, written straight into the server's folder.
    for (SyncTable table : tables) {
        const QString folder = syncTableKey(table);
        QDir dir(server.dataDir() + workDir + QLatin1Char('/') + folder);
        dir.mkpath(QStringLiteral("."));
        for (int i = 0; i < countOf(table); ++i) {
            const QString id = bench::recordId(table, i);
            QFile file(dir.filePath(id + QStringLiteral(".json")));
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            file.write(QByteArray::fromStdString(Json { { "id", toStd(id) },
                { "updatedAt", toStd(syncTimeText((bench::kBase + i) * 1000)) }, { "revision", 1 },
                { "removed", false } }.dump()));
        }
    }

    // Once the files' times lie behind the server's clock, the listing gives their versions; the
    // state records them, as a finished sync would have.
    WebDavBackend lister;
    test::await(lister.init(credential, workDir));
    std::map<SyncTable, QHash<QString, QString>> versions;
    const bool settled = test::waitUntil(
        [&] {
            versions.clear();
            for (SyncTable table : tables) {
                const QList<CloudFile> files = test::await(lister.listFiles(syncTableKey(table)), 600000);
                for (const CloudFile& f : files) {
                    if (!f.etag || !f.etag->startsWith(QLatin1String("mtime-")))
                        return false;
                    versions[table].insert(f.name.chopped(5), *f.etag);
                }
            }
            return true;
        },
        120000);
    if (!settled)
        return 1;
    for (SyncTable table : tables)
        bench::markSynced(device, table, countOf(table), [&](const QString& id) { return versions[table].value(id); });
    bench::markDriveKnown(device, credential, workDir);

    // The listings' size as the server sends them, entity tags and all.
    HttpClientOptions direct;
    direct.headers.append(
        { "Authorization", "Basic " + (server.user() + QLatin1Char(':') + server.password()).toUtf8().toBase64() });
    HttpClient client(direct);
    std::printf("library: %d books, %d highlights, %d sessions\n", books, highlights, sessions);
    for (SyncTable table : tables) {
        HttpRequest request;
        request.method = "PROPFIND";
        request.path = server.baseUrl() + workDir + QLatin1Char('/') + syncTableKey(table) + QLatin1Char('/');
        request.headers.append(qMakePair(QByteArray("Depth"), QByteArray("1")));
        const HttpResponse listing = test::await(client.send(request), 600000);
        std::printf("listing of %s: %lld bytes\n", qPrintable(syncTableKey(table)), qlonglong(listing.body.size()));
    }

    device.sync->setAutomaticRuns(false);
    test::await(device.sync->applyCredential(credential), 600000);
    test::waitUntil([&] { return !device.sync->isBusy(); }, 600000);
    for (int round = 0; round < rounds; ++round) {
        proxy.clearRequests();
        QElapsedTimer timer;
        timer.start();
        test::await(device.sync->syncNow(), 600000);
        const qint64 ms = timer.elapsed();
        int listings = 0;
        QStringList others;
        for (const test::RecordedRequest& r : proxy.requests()) {
            if (r.method == "PROPFIND" && r.header("Depth") == "1")
                ++listings;
            else
                others << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        }
        const SyncUiState& status = device.sync->status();
        std::printf("round %d: %lld ms, %d listings, %lld other requests%s, phase %d%s\n", round + 1, qlonglong(ms),
            listings, qlonglong(others.size()),
            others.isEmpty() ? ""
                             : qPrintable(QStringLiteral(" (") + others.mid(0, 5).join(QStringLiteral(", ")) + ')'),
            int(status.phase),
            status.result && status.result->error ? qPrintable(QStringLiteral(" error ") + *status.result->error) : "");
    }
    return 0;
}
