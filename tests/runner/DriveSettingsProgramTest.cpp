#include <QDir>
#include <QFile>
#include <QTest>

#include "support/RealProgram.h"
#include "support/TestSupport.h"
#include "support/WebDavServer.h"

using namespace veskly;
using namespace veskly::test;

namespace {

// For a look by eye: the screen as it is, when VESKLY_DRIVE_SHOTS names a folder.
void shot(const QString& name)
{
    const QString folder = qEnvironmentVariable("VESKLY_DRIVE_SHOTS");
    if (!folder.isEmpty())
        RealProgram::grabScreen().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// The real program on a display, driven by real input: the settings hub's "账号与云盘" tab, the
// drive row, the drive settings screen, a WebDAV drive typed in, tested against Apache and saved.
class DriveSettingsProgramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void webDavConfiguredByHand()
    {
        WebDavServer dav(WebDavServer::Kind::Apache);
        RealProgram app { QStringLiteral(VESKLY_BIN) };
        QVERIFY(app.storeReturningUser());
        QVERIFY(!app.startShown().isEmpty());

        // Ctrl+, opens the hub once the shelf takes the keys; "账号与云盘", its drive row, then WebDAV
        // among the provider cards.
        QVERIFY(app.waitForShown({ QStringLiteral("LibraryScreen") }));
        app.key(QStringLiteral("ctrl+comma"));
        QVERIFY2(app.click(QStringLiteral("HubTabAccount")), "the settings hub did not open");
        QVERIFY2(
            app.click({ QStringLiteral("CloudSyncEntryTile"), QStringLiteral("AccountAndCloudPane") }), "no drive row");
        shot(QStringLiteral("program-1-account-tab"));
        QVERIFY2(app.click(QStringLiteral("CloudProviderCard_webdav")), "the drive settings screen did not open");

        // The address field comes filled with a public drive's: it is replaced, never tried.
        QVERIFY(app.fill(QStringLiteral("CloudField_serverUrl"), dav.baseUrl()));
        QVERIFY(app.fill(QStringLiteral("CloudField_username"), dav.user()));
        QVERIFY(app.fill(QStringLiteral("CloudField_password"), dav.password()));
        shot(QStringLiteral("program-2-form"));
        QVERIFY(app.click(QStringLiteral("CloudTestButton"))); // "测试连接"
        QVERIFY2(waitUntil([&] { return QDir(dav.dataDir() + QStringLiteral("/QxReader")).exists(); }, 30000),
            "the connection test never reached the drive");
        // The probe is written, read back and deleted.
        QVERIFY(
            waitUntil([&] { return !QFile::exists(dav.dataDir() + QStringLiteral("/QxReader/.sync_test")); }, 10000));
        QVERIFY(app.waitForShown({ QStringLiteral("CloudTestResult") }));
        shot(QStringLiteral("program-3-tested"));
        QVERIFY(app.click(QStringLiteral("CloudSaveButton"))); // "保存并启用WebDAV"

        // Kept on this machine (nobody is signed in): the address and user in the preferences, the
        // password only in the secure store; the sync starts with it.
        QVERIFY2(waitUntil(
                     [&] {
                         const RealProgram::Json prefs = app.preferences();
                         const auto it = prefs.find("orvell_account_cloud_credential_1023");
                         return it != prefs.end() && it->is_string()
                             && QString::fromStdString(it->get<std::string>()).contains(dav.baseUrl());
                     },
                     20000),
            "the credential was not stored");
        QFile prefs(app.preferencesPath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY(!prefs.readAll().contains(dav.password().toUtf8()));
        QVERIFY2(waitUntil([&] { return QDir(dav.dataDir() + QStringLiteral("/QxReader/books")).exists(); }, 60000),
            "no sync reached the drive");
        shot(QStringLiteral("program-4-saved"));
        app.kill9();
    }
};

QTEST_MAIN(DriveSettingsProgramTest)
#include "DriveSettingsProgramTest.moc"
