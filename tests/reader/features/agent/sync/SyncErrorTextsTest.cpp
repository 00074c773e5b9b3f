/*
 * Real sync rounds run against a local WebDAV server through a proxy that breaks chosen requests,
 * and the outcome is read from the history, the status texts and the program log. Each data row
 * names a fault, the text the user must see and the text the log must hold. The shared test body
 * first syncs two devices without faults, so that there is something to list, download and upload
 * when the fault is injected. A separate test replaces the server with a closed port.
 */
#include <QtTest>

#include <QTcpServer>

#include "ReaderSyncTestSupport.h"
#include "account/log/UnifiedLog.h"
#include "reader/features/agent/sync/SyncStatusTexts.h"
#include "support/FaultProxy.h"
#include "support/ProgramLog.h"
#include "support/WebDavServer.h"

using namespace veskly;
using test::Device;
using test::FaultProxy;
using test::WebDavServer;

// A drive that fails shows the user what went wrong in Chinese, in the history and the status,
// while the log keeps the HTTP layer's own account of it.
class SyncErrorTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void driveFailuresReadAsChinese_data();
    void driveFailuresReadAsChinese();
    void unreachableDriveReadsAsNetwork();

private:
    std::unique_ptr<WebDavServer> m_server;
};

namespace {

// With times at 100, repeated requests with the same method keep meeting the fault instead of
// getting through on a later try.
FaultProxy::Rule rule(QByteArray method, FaultProxy::Fault fault, int status = 503, int times = 100)
{
    FaultProxy::Rule r;
    r.method = std::move(method);
    r.fault = fault;
    r.status = status;
    r.times = times;
    return r;
}

// The error of the newest failed history entry, once it is seen free of the HTTP layer's words.
QString shownError(Device& device)
{
    const std::vector<Json> entries = device.history->recent();
    // The history is newest first, so the first failed entry found is the latest one. No failed
    // entry gives an empty string, which the tests also use as proof of clean runs.
    const auto failed
        = std::find_if(entries.begin(), entries.end(), [](const Json& e) { return !synctext::entryOk(e); });
    if (failed == entries.end())
        return QString();
    const QString error = jsonString(jsonField(*failed, "error"));
    // Traces of addresses and of the HTTP layer's English wording. A match in any letter case
    // returns the error with a prefix, which makes an exact comparison fail and shows the
    // offending text in the output.
    for (const QString& technical : { QStringLiteral(" from "), QStringLiteral("http://"),
             QStringLiteral("connection failed"), QStringLiteral("nothing received"), QStringLiteral("127.0.0.1") }) {
        if (error.contains(technical, Qt::CaseInsensitive))
            return QStringLiteral("technical text shown: ") + error;
    }
    return error;
}

} // namespace

void SyncErrorTextsTest::initTestCase()
{
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
    // One server is shared by all rows. They stay apart because each works in its own folder.
    m_server = std::make_unique<WebDavServer>(WebDavServer::Kind::Apache);
}

void SyncErrorTextsTest::driveFailuresReadAsChinese_data()
{
    using Fault = FaultProxy::Fault;
    QTest::addColumn<FaultProxy::Rule>("fault");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("logged"); // what the log keeps of the HTTP layer's text
    QTest::newRow("server error") << rule("PROPFIND", Fault::Status, 500)
                                  << QStringLiteral("云盘服务器出错（HTTP 500）") << QStringLiteral("HTTP 500");
    QTest::newRow("sign-in refused") << rule("PROPFIND", Fault::Status, 401)
                                     << QStringLiteral("云盘登录验证失败，请检查账号、密码或密钥")
                                     << QStringLiteral("HTTP 401");
    // This fault needs a download to hit, which the other device's edit provides.
    QTest::newRow("folder gone") << rule("GET", Fault::Status, 410) << QStringLiteral("云盘上找不到文件或目录")
                                 << QStringLiteral("HTTP 410");
    // This one needs an upload, which the second book provides.
    QTest::newRow("drive full") << rule("PUT", Fault::Status, 507) << QStringLiteral("云盘空间不足，请清理或扩容后重试")
                                << QStringLiteral("HTTP 507");
    // A hanging request gets no HTTP status, so the log is searched for the transport's wording
    // instead of a code.
    QTest::newRow("no answer in time") << rule("PROPFIND", Fault::Hang) << QStringLiteral("连接云盘超时")
                                       << QStringLiteral("nothing received");
}

void SyncErrorTextsTest::driveFailuresReadAsChinese()
{
    QFETCH(FaultProxy::Rule, fault);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    // A fresh proxy per row keeps one row's faults from reaching the next.
    FaultProxy proxy(m_server->origin());
    // The time in milliseconds makes the folder name new for each row, so the drive starts without
    // books from earlier rows.
    const QString folder = QStringLiteral("errors-%1").arg(QDateTime::currentMSecsSinceEpoch());
    // The address combines the proxy's host with the server's path, so every request passes the
    // point where faults are injected.
    Json fields { { "serverUrl", toStd(proxy.baseUrl() + m_server->basePath()) },
        { "username", toStd(m_server->user()) }, { "password", toStd(m_server->password()) },
        { "workDir", toStd(folder) } };
    const CloudCredential credential(QStringLiteral("webdav"), fields);

    // Synced once: the drive holds a book, whose record a download fault then meets.
    Device device(QStringLiteral("A"));
    device.addBook(QStringLiteral("1700000000001"), QStringLiteral("第一本"));
    test::await(device.sync->applyCredential(credential));
    // Applying the credential sets off a first round that may still be running when the await
    // returns, so the test waits for it to end.
    QVERIFY(test::waitUntil([&] { return !device.sync->isBusy(); }, 60000));
    Device other(QStringLiteral("B"));
    test::await(other.sync->applyCredential(credential));
    QVERIFY(test::waitUntil([&] { return !other.sync->isBusy(); }, 60000));
    // The edit on the second device puts a newer record on the drive, which the first device must
    // then fetch.
    other.editBook(QStringLiteral("1700000000001"), [](Book& b) { b.title = QStringLiteral("改过的书名"); });
    QVERIFY(other.syncOnce());
    device.addBook(QStringLiteral("1700000000002"), QStringLiteral("第二本")); // to upload
    // shownError() looks through the whole history, so an earlier failure could later be mistaken
    // for the injected one.
    QVERIFY2(shownError(device).isEmpty() && shownError(other).isEmpty(), "the runs before the fault failed");

    // Injected only now, because all the preparation above needs a working drive.
    proxy.inject(fault);
    QVERIFY(device.syncOnce()); // the round that failed shows failed
    // Proves that the fault was really met, so the failure isn't due to something else.
    QVERIFY(!proxy.injected().isEmpty());
    QVERIFY2(shownError(device).contains(shown), qPrintable(shownError(device)));
    QCOMPARE(device.sync->status().phase, SyncPhase::failed);
    // The card has its own prefix and shortens long errors, so only the first six characters are
    // looked for: "云盘服务器出" in the HTTP 500 row.
    QVERIFY2(synctext::cardStatus(device.sync->status(), true).contains(shown.left(6)),
        qPrintable(synctext::cardStatus(device.sync->status(), true)));

    const QList<Json> log = test::recentLog();
    // Each log line is searched as whole JSON text, so it doesn't matter which field holds the
    // wording.
    const bool kept = std::any_of(
        log.begin(), log.end(), [&](const Json& line) { return QString::fromStdString(line.dump()).contains(logged); });
    QVERIFY2(kept, qPrintable(logged));
}

void SyncErrorTextsTest::unreachableDriveReadsAsNetwork()
{
    // A port nobody listens on.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // The system picked a free port on listening. It has to be read before close(), after which
    // serverPort() returns 0.
    const quint16 port = closed.serverPort();
    closed.close();
    Device device(QStringLiteral("A"));
    device.addBook(QStringLiteral("1700000000001"), QStringLiteral("第一本"));
    // The user name and password are arbitrary, as no server is there to check them.
    test::await(device.sync->applyCredential(test::webdavCredential(
        QStringLiteral("http://127.0.0.1:%1/dav").arg(port), QStringLiteral("u"), QStringLiteral("p"))));
    QVERIFY(test::waitUntil([&] { return !device.sync->isBusy(); }, 60000));
    QVERIFY(device.syncOnce());
    // Compared exactly, so a technical text, which shownError() would prefix, fails here too.
    QCOMPARE(shownError(device), QStringLiteral("无法连接云盘，请检查网络连接"));
    // The message has 14 characters and so stays whole in the strip, which shortens longer ones.
    QCOMPARE(synctext::stripStatus(device.sync->status()), QStringLiteral("同步失败：无法连接云盘，请检查网络连接"));
}

QTEST_GUILESS_MAIN(SyncErrorTextsTest)
#include "SyncErrorTextsTest.moc"
