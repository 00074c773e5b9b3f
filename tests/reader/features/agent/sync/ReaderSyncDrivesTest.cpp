#include <QtTest>

#include "account/cloud/ContractDrives.h"
#include "ReaderSyncTestSupport.h"
#include "account/cloud/CloudBackendFactory.h"
#include "account/log/UnifiedLog.h"
#include "reader/data/sync/SyncMerge.h"
#include "support/FaultProxy.h"

using namespace veskly;
using test::Device;
using test::FaultProxy;
using test::highlight;

namespace {

const QString kBook = QStringLiteral("1700000000001");
const QString kPassage = QStringLiteral("epubcfi(/6/4!/4/10,/1:0,/1:8)");
constexpr qint64 kMade = 1700000000000;

Bookmark bookmark(const QString& id, qint64 madeAfterMs)
{
    return Bookmark { id, QStringLiteral("epubcfi(/6/%1)").arg(madeAfterMs), QStringLiteral("第一章"), 0.2,
        QDateTime::fromMSecsSinceEpoch(kMade + madeAfterMs) };
}

Highlight withThought(Highlight h, const QString& noteId, const QString& content)
{
    h.notes.append(HighlightNote { noteId, content, h.createdAt, std::nullopt });
    return h;
}

// What one manual round of a device moved, and the failures it reported.
struct Round {
    int moved = 0;
    QStringList errors;
};

Round syncRound(Device& device)
{
    const size_t before = device.history->recent().size();
    test::await(device.sync->syncNow(), 120000);
    const std::vector<Json> entries = device.history->recent();
    Round round;
    for (size_t i = 0; i + before < entries.size(); ++i) {
        round.moved += int(jsonInt(jsonField(entries[i], "pulled")) + jsonInt(jsonField(entries[i], "pushed")));
        if (!jsonField(entries[i], "ok").get<bool>())
            round.errors << jsonString(jsonField(entries[i], "error"));
    }
    return round;
}

QStringList bookmarkIds(const Book& book)
{
    QStringList ids;
    for (const Bookmark& b : book.bookmarks)
        ids << b.id;
    ids.sort();
    return ids;
}

} // namespace

// Two installations change the same library while offline, on a drive of every kind (WebDAV on
// Apache and rclone, S3 on s3rver, Baidu Netdisk on our fixture; WebDAV and S3 also without entity
// tags), then sync until nothing moves: every change either made survives, nothing deleted comes
// back, a record of the wrong shape skips only itself, and a further round lists and moves nothing.
class ReaderSyncDrivesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::await(UnifiedLog::init()); }
    void cleanup() { CloudBackendFactory::resetForTests(); }
    void offlineChangesOnTwoDevicesAllSurvive_data();
    void offlineChangesOnTwoDevicesAllSurvive();
};

void ReaderSyncDrivesTest::offlineChangesOnTwoDevicesAllSurvive_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("withoutTags");
    QTest::newRow("apache") << QStringLiteral("apache") << false;
    QTest::newRow("apache without entity tags") << QStringLiteral("apache") << true;
    QTest::newRow("rclone") << QStringLiteral("rclone") << false;
    QTest::newRow("s3rver") << QStringLiteral("s3rver") << false;
    QTest::newRow("s3rver without entity tags") << QStringLiteral("s3rver") << true;
    QTest::newRow("baidu-fixture") << QStringLiteral("baidu-fixture") << false;
}

void ReaderSyncDrivesTest::offlineChangesOnTwoDevicesAllSurvive()
{
    QFETCH(QString, drive);
    QFETCH(bool, withoutTags);
    const std::unique_ptr<test::ContractDrive> cloud = test::startDrive(drive);
    std::unique_ptr<FaultProxy> proxy;
    CloudCredential credential = cloud->credential();
    const auto baidu = dynamic_cast<test::BaiduDrive*>(cloud.get());
    if (!baidu) {
        proxy = std::make_unique<FaultProxy>(cloud->origin());
        proxy->setKeepsHost(drive == QLatin1String("s3rver"));
        proxy->setStripsEntityTags(withoutTags);
        credential = cloud->credential(proxy->baseUrl());
    }
    const QString workDir = cloudWorkDir(credential);
    Device a(QStringLiteral("A"));
    Device b(QStringLiteral("B"));
    for (Device* d : { &a, &b }) {
        d->sync->setBackendFactory([&](const CloudCredential& c) { return cloud->makeBackend(c); });
        d->sync->setThrottleFactory([] { return std::make_shared<SyncThrottle>(0); });
    }

    // A's library reaches the drive, and B gets it.
    a.addBook(kBook, QStringLiteral("菜根谭"));
    a.editBook(kBook, [](Book& book) { book.bookmarks = { bookmark(QStringLiteral("bm-x"), 0) }; });
    a.putHighlight(withThought(
        highlight(QStringLiteral("hl-1"), kBook, QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:5)"), kMade + 100),
        QStringLiteral("note-1"), QStringLiteral("初稿")));
    a.putHighlight(
        highlight(QStringLiteral("hl-2"), kBook, QStringLiteral("epubcfi(/6/4!/4/4,/1:0,/1:5)"), kMade + 200));
    a.writeSession(QStringLiteral("a-s1"), kBook, 120);
    for (Device* d : { &a, &b }) {
        test::await(d->sync->applyCredential(credential));
        QVERIFY(test::waitUntil([&] { return !d->sync->isBusy(); }, 60000));
    }
    QCOMPARE(b.highlightRecords(), a.highlightRecords());

    // Offline on both (changes are recorded, no run starts).
    a.editBook(kBook, [](Book& book) { book.bookmarks = { bookmark(QStringLiteral("bm-a"), 1000) }; });
    b.editBook(kBook, [](Book& book) { book.bookmarks.prepend(bookmark(QStringLiteral("bm-b"), 2000)); });
    for (Device* d : { &a, &b }) {
        Highlight edited = *test::await(d->highlights->loadById(QStringLiteral("hl-1")));
        const bool isA = d == &a;
        edited.notes[0] = edited.notes[0].copyWith(isA ? QStringLiteral("甲的改动") : QStringLiteral("乙的改动"),
            QDateTime::fromMSecsSinceEpoch(kMade + (isA ? 3000 : 4000)));
        d->putHighlight(edited);
    }
    a.putHighlight(withThought(highlight(QStringLiteral("hl-a"), kBook, kPassage, kMade + 5000),
        QStringLiteral("note-a"), QStringLiteral("甲的想法")));
    b.putHighlight(withThought(highlight(QStringLiteral("hl-b"), kBook, kPassage, kMade + 6000),
        QStringLiteral("note-b"), QStringLiteral("乙的想法")));
    const Highlight doomed = *test::await(a.highlights->loadById(QStringLiteral("hl-2")));
    test::await(a.highlights->removeSilent(kBook, doomed.id));
    a.sync->highlightRemoved(kBook, doomed);
    a.settle();
    a.writeSession(QStringLiteral("a-s2"), kBook, 60);
    b.writeSession(QStringLiteral("b-s1"), kBook, 300);
    // A record another program wrote with members of the wrong types.
    Json bad = HighlightSyncCodec().encode(snapshotRow(QStringLiteral("hl-bad"), doomed));
    bad["id"] = "hl-bad";
    bad["bookId"] = 5;
    bad["notes"] = "x";
    const std::unique_ptr<CloudBackend> direct = cloud->backend(workDir);
    test::await(direct->uploadBytes(QByteArray::fromStdString(bad.dump()), QStringLiteral("highlights/hl-bad.json")));

    // Sync until nothing moves.
    int rounds = 0;
    Round last { 1, {} };
    while (last.moved > 0 && rounds < 5) {
        ++rounds;
        last = Round {};
        for (Device* d : { &a, &b }) {
            const Round round = syncRound(*d);
            last.moved += round.moved;
            last.errors += round.errors;
        }
    }
    QVERIFY2(last.moved == 0, "the devices still moved records after five rounds");
    // A's changes go up, B merges them with its own and sends the merge in the same run, A takes
    // it: two rounds that move, and a quiet one.
    QVERIFY2(rounds <= 3, qPrintable(QStringLiteral("%1 rounds to quiet").arg(rounds)));
    // The record of the wrong shape is skipped and reported in every run, and nothing else fails.
    QCOMPARE(last.errors.size(), 2);
    for (const QString& error : last.errors)
        QVERIFY2(error.startsWith(QStringLiteral("1 条记录未能同步")) && error.contains(QStringLiteral("hl-bad")),
            qPrintable(error));

    // Nothing lost, nothing back, and both devices alike.
    QCOMPARE(a.bookFields(), b.bookFields());
    QCOMPARE(a.highlightRecords(), b.highlightRecords());
    QCOMPARE(a.sessionRows(), b.sessionRows());
    QCOMPARE(bookmarkIds(a.book(kBook)), QStringList({ QStringLiteral("bm-a"), QStringLiteral("bm-b") }));
    const QMap<QString, QString> marks = a.highlightRecords();
    QCOMPARE(marks.keys(), QStringList({ QStringLiteral("hl-1"), QStringLiteral("hl-b") }));
    QStringList thoughts = test::await(a.highlights->loadById(QStringLiteral("hl-1")))->noteContents();
    thoughts.sort();
    QStringList expected { QStringLiteral("乙的改动"), syncmerge::otherDeviceMark + QStringLiteral("甲的改动") };
    expected.sort();
    QCOMPARE(thoughts, expected);
    thoughts = test::await(a.highlights->loadById(QStringLiteral("hl-b")))->noteContents();
    thoughts.sort();
    QCOMPARE(thoughts, QStringList({ QStringLiteral("乙的想法"), QStringLiteral("甲的想法") }));
    QCOMPARE(a.sessionRows().keys(),
        QStringList({ QStringLiteral("a-s1"), QStringLiteral("a-s2"), QStringLiteral("b-s1") }));

    // Once the odd record is mended, a further round on each device lists and does nothing else.
    test::await(direct->deleteFile(QStringLiteral("highlights/hl-bad.json")));
    if (withoutTags) {
        // A file's version (its time and length) shows once its time lies behind the server's clock.
        const std::unique_ptr<CloudBackend> viaProxy = cloud->backend(workDir, credential);
        QVERIFY(test::waitUntil(
            [&] {
                for (const QString& folder :
                    { QStringLiteral("books"), QStringLiteral("highlights"), QStringLiteral("sessions") }) {
                    const QList<CloudFile> files = test::await(viaProxy->listFiles(folder));
                    if (!std::all_of(files.begin(), files.end(),
                            [](const CloudFile& f) { return f.etag && f.etag->startsWith(QLatin1String("mtime-")); }))
                        return false;
                }
                return true;
            },
            15000));
    }
    for (Device* d : { &a, &b }) {
        const Round settle = syncRound(*d);
        QCOMPARE(settle.moved, 0);
        QVERIFY2(settle.errors.isEmpty(), qPrintable(settle.errors.join(u'\n')));
    }
    const auto requests = [&]() -> QList<test::RecordedRequest> {
        return proxy ? proxy->requests() : baidu->fixture().server().requests();
    };
    const auto clearRequests = [&] {
        if (proxy)
            proxy->clearRequests();
        else
            baidu->fixture().server().clearRequests();
    };
    clearRequests();
    for (Device* d : { &a, &b }) {
        const Round idle = syncRound(*d);
        QCOMPARE(idle.moved, 0);
        QVERIFY(idle.errors.isEmpty());
    }
    QStringList seen;
    for (const test::RecordedRequest& request : requests())
        seen << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
    QCOMPARE(seen.size(), 6); // one listing per engine and device
    for (const test::RecordedRequest& request : requests()) {
        const bool listing = request.method == "PROPFIND"
            || (request.method == "GET" && request.query.hasQueryItem(QStringLiteral("list-type")))
            || request.queryValue(QStringLiteral("method")) == QLatin1String("list");
        QVERIFY2(listing, qPrintable(seen.join(u'\n')));
    }
}

QTEST_GUILESS_MAIN(ReaderSyncDrivesTest)
#include "ReaderSyncDrivesTest.moc"
