/*
 * Runs a random mix of creates, edits, deletions and syncs on three devices, and keeps a model of
 * which version of each record should win. `change` alters one device's store and enters the
 * result in `latest`; the step loop then syncs that device through the fault proxy and checks that
 * a fault the engine must report did fail the run. Once faults stop, quiet rounds let the devices
 * settle and their stores are compared with the model. The model is filled only while steps run,
 * so the random changes must end before the comparison.
 */
#include <QtTest>

#include <QRandomGenerator>

#include <array>

#include "../CloudTestSupport.h"
#include "account/cloud/engine/SyncRules.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "support/FaultProxy.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::FaultProxy;
using test::SyncDevice;
using test::TestRecord;
using test::WebDavServer;

// Makes the enum a metatype, which the data table needs to carry it from addColumn to QFETCH.
Q_DECLARE_METATYPE(WebDavServer::Kind)

namespace {

constexpr quint32 kDefaultSeed = 20260526;
constexpr int kSteps = 45;
constexpr double kFaultRate = 0.07;
constexpr qint64 kSkewMs = 10 * 60 * 1000;

// The latest version of a record that any device made.
struct Version {
    QString updatedAt;
    qint64 revision = 0;
    bool removed = false;
    QString body;
    std::string file; // the record's file content

    // Later by time, then revision; two changes stamped alike are ordered by their content.
    bool isAfter(const Version& other) const
    {
        // Only a tie in both time and revision reaches the file comparison. The order is strict: a
        // version is not after an identical one, so recording the same version twice changes
        // nothing.
        const int order = compareSyncVersions(updatedAt, revision, other.updatedAt, other.revision);
        return order != 0 ? order > 0 : file > other.file;
    }
};

// With `listingOnly` the rule matches only a PROPFIND of depth 1; otherwise method and header keep
// the defaults of Rule.
FaultProxy::Rule fault(FaultProxy::Fault kind, int status = 0, bool listingOnly = false)
{
    FaultProxy::Rule rule;
    rule.fault = kind;
    rule.status = status;
    if (listingOnly) {
        rule.method = "PROPFIND";
        rule.header = "Depth: 1";
    }
    return rule;
}

// A fault the run cannot absorb: one that met a request whose failure the engine must report.
// (A folder request, the tag look-up after an upload, passing failures, which the backend tries
// again, and a listing short of one file that nobody needed are absorbed.)
bool mustFailTheRun(const FaultProxy::Injected& injected, const test::RecordedRequest& request)
{
    using Fault = FaultProxy::Fault;
    const bool listing = request.method == "PROPFIND" && request.header("Depth") == "1";
    // A PROPFIND of another depth is left out, so a failed folder request or tag look-up does not
    // demand a failed run.
    const bool counted = request.method == "GET" || request.method == "PUT" || listing;
    switch (injected.fault) {
    case Fault::Status:
        // 500, 502 and 429 on a counted request must surface. 503 and 504 are the passing
        // failures, which a repeat may cure.
        return counted && injected.status != 503 && injected.status != 504;
    case Fault::HtmlPage:
    case Fault::EmptyMultistatus:
        return listing;
    // Resets, cut bodies, hangs and dropped listing entries may or may not end a run, so nothing
    // is demanded of them.
    default:
        return false;
    }
}

} // namespace

// Three installations, each with its own records, preferences and state, one of them ten minutes
// ahead, share one WebDAV folder through a proxy that injects faults; they change records at random,
// also while their runs are under way.
class MultiDeviceSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threeDevicesConverge_data();
    void threeDevicesConverge();
};

void MultiDeviceSyncTest::threeDevicesConverge_data()
{
    QTest::addColumn<WebDavServer::Kind>("kind");
    QTest::newRow("apache") << WebDavServer::Kind::Apache;
    QTest::newRow("rclone") << WebDavServer::Kind::Rclone;
}

void MultiDeviceSyncTest::threeDevicesConverge()
{
    QFETCH(WebDavServer::Kind, kind);
    bool given = false;
    // `given` stays false when the variable is unset or is not a number that fits an int, and the
    // default seed is used.
    const quint32 seed = quint32(qEnvironmentVariableIntValue("VESKLY_SYNC_SEED", &given));
    const quint32 used = given ? seed : kDefaultSeed;
    qInfo("multi-device seed %u (replay with VESKLY_SYNC_SEED=%u)", used, used);
    QRandomGenerator random(used);

    WebDavServer server(kind);
    FaultProxy proxy(server.origin());
    const CloudCredential credential
        = test::webdavCredential(proxy.baseUrl() + server.basePath(), server.user(), server.password());

    std::array<std::unique_ptr<SyncDevice>, 3> devices;
    for (int i = 0; i < 3; ++i) {
        // Names end in A, B and C. That last letter prefixes the record ids, as in A-1, so an id
        // shows which device made it.
        devices[i] = std::make_unique<SyncDevice>(QStringLiteral("device-%1").arg(QChar(u'A' + i)));
        devices[i]->build(std::make_unique<WebDavBackend>(test::quickWebDav()), credential, QStringLiteral("/QxReader"),
            MissingRemotePolicy::tombstone, std::make_shared<SyncThrottle>(2));
    }
    // Stamps of the third device run ahead, so its edit can outrank one made later elsewhere. The
    // model therefore has to go by stamps and not by the order in which changes happen.
    devices[2]->store->skewMs = kSkewMs;

    QHash<QString, Version> latest;
    int created = 0;
    const auto change = [&](SyncDevice& device) {
        // With nothing live the choice is forced to 0, a create. Otherwise 0 to 34 creates, 35 to
        // 79 edits and 80 to 99 deletes: 35, 45 and 20 percent.
        const QMap<QString, QString> live = device.store->liveBodies();
        const int choice = live.isEmpty() ? 0 : random.bounded(100);
        QString id;
        if (choice < 35) {
            id = QStringLiteral("%1-%2").arg(device.name.right(1)).arg(++created);
            device.store->put(id, QStringLiteral("%1 made %2").arg(device.name, id));
        } else {
            // QMap returns its keys sorted, so the same random number picks the same record again
            // in a replay.
            id = live.keys().at(random.bounded(int(live.size())));
            if (choice < 80)
                device.store->put(id, QStringLiteral("%1 edit %2").arg(device.name).arg(random.generate()));
            else
                device.store->remove(id);
        }
        // Reads the record back because the store sets its time and revision. This also relies on
        // a removed record still being found, marked as removed.
        const TestRecord& r = *device.store->find(id);
        const Version made { r.updatedAt, r.revision, r.removed, r.body, test::TestRecordCodec().encode(r).dump() };
        const auto it = latest.constFind(id);
        // A device may change a record without having seen a later version from another device;
        // such a change loses here, as it must in the sync.
        if (it == latest.cend() || made.isAfter(*it))
            latest.insert(id, made);
    };

    proxy.setRandomFaults(used, kFaultRate,
        { fault(FaultProxy::Fault::Status, 500), fault(FaultProxy::Fault::Status, 502),
            fault(FaultProxy::Fault::Status, 503), fault(FaultProxy::Fault::Status, 504),
            fault(FaultProxy::Fault::Status, 429), fault(FaultProxy::Fault::ResetBeforeAnswer),
            fault(FaultProxy::Fault::CutBody), fault(FaultProxy::Fault::Hang),
            fault(FaultProxy::Fault::HtmlPage, 0, true), fault(FaultProxy::Fault::EmptyMultistatus, 0, true),
            fault(FaultProxy::Fault::DropListingEntry, 0, true) });

    // Changes while a run is under way, made as the drive hears the run's requests.
    SyncDevice* running = nullptr;
    // `running` is tested first, so requests outside a run neither change a record nor use up a
    // random number. During a run, each request has a 12 percent chance of changing the syncing
    // device's own store.
    const QMetaObject::Connection during
        = connect(&proxy.server(), &test::FixtureHttpServer::requestReceived, this, [&] {
              if (running && random.bounded(100) < 12)
                  change(*running);
          });

    int failedRuns = 0;
    for (int step = 0; step < kSteps; ++step) {
        SyncDevice& device = *devices[random.bounded(3)];
        // Makes zero to three changes before the run.
        for (int n = int(random.bounded(4)); n > 0; --n)
            change(device);
        // Marks where this run's faults begin, so that earlier faults are not held against it.
        const qsizetype faultsBefore = proxy.injected().size();
        running = &device;
        const SyncResult result = device.sync();
        running = nullptr;
        failedRuns += result.ok() ? 0 : 1;
        for (qsizetype i = faultsBefore; i < proxy.injected().size(); ++i) {
            const FaultProxy::Injected& injected = proxy.injected()[i];
            // `injected.request` is an index into the proxy's request list, so that list must not
            // be cleared while steps are still running.
            if (mustFailTheRun(injected, proxy.requests()[injected.request]))
                QVERIFY2(!result.ok(),
                    qPrintable(QStringLiteral("step %1: %2 %3 met %4 %5 and the run reported success")
                                   .arg(step)
                                   .arg(QString::fromLatin1(injected.method), injected.path,
                                       FaultProxy::faultName(injected.fault))
                                   .arg(injected.status)));
        }
    }
    disconnect(during);
    // Must come before the quiet rounds, where every run has to succeed.
    proxy.clearFaults();
    qInfo("%lld faults injected, %d of %d runs failed, %d records made", qlonglong(proxy.injected().size()), failedRuns,
        kSteps, created);
    // Without a single fault the steps would have proved nothing about recovery.
    QVERIFY(!proxy.injected().isEmpty());

    // Quiet again: rounds until nothing moves, three at the most.
    int rounds = 0;
    // Starts at 1 only to enter the loop. In round one the first device syncs before the others
    // have pushed, so it may need round two to fetch their records; round three must then find
    // nothing to move.
    int moved = 1;
    while (moved > 0 && rounds < 3) {
        moved = 0;
        ++rounds;
        for (auto& device : devices) {
            const SyncResult result = device->sync();
            QVERIFY2(result.ok(), qPrintable(device->name + QStringLiteral(": ") + result.error.value_or(QString())));
            moved += result.pulled + result.pushed + result.removed;
        }
    }
    QVERIFY2(moved == 0, "the devices still moved records in the third quiet round");

    // Every change survives unless a later change or deletion replaced it; nothing deleted is back.
    QMap<QString, QString> expected;
    for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
        if (!it->removed)
            expected.insert(it.key(), it->body);
    }
    for (auto& device : devices) {
        const QMap<QString, QString> live = device->store->liveBodies();
        QStringList wrong;
        for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
            const QString want = it->removed ? QStringLiteral("<deleted>") : it->body;
            // A record missing from the live ones counts as deleted, so a tombstone and an absent
            // record compare alike.
            const QString have = live.value(it.key(), QStringLiteral("<deleted>"));
            if (want != have)
                wrong << QStringLiteral("%1: %2 instead of %3 (%4 rev %5)")
                             .arg(it.key(), have, want, it->updatedAt)
                             .arg(it->revision);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(device->name + QStringLiteral(": ") + wrong.join(QStringLiteral("; "))));
        // The loop above names the records that differ; this also catches a live record that the
        // model has never heard of.
        QCOMPARE(live, expected);
    }

    // A further round moves nothing and costs one listing per device.
    QCOMPARE(proxy.countOf("DELETE"), 0);
    proxy.clearRequests();
    for (auto& device : devices) {
        const SyncResult result = device->sync();
        QVERIFY(result.ok());
        QCOMPARE(result.pulled + result.pushed + result.removed, 0);
    }
    // Three requests in total, all of them PROPFIND, leave no room for a download, an upload or a
    // second listing.
    QCOMPARE(proxy.requestCount(), 3);
    QCOMPARE(proxy.countOf("PROPFIND"), 3);
}

QTEST_GUILESS_MAIN(MultiDeviceSyncTest)
#include "MultiDeviceSyncTest.moc"
