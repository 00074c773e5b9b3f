/*
 * Follows a cloud credential between devices and the account server: saving, offering after login,
 * confirming, declining, logging out and changing the password. The server is a fixture that keeps
 * one encrypted document per user; the helpers at the end write and decrypt it directly, which
 * plays the part of another device. Hooks record what the host app would be told, so a case can
 * compare both the stored document and the exact calls. init() builds server, client, hooks and
 * first device anew for each case, and cleanup() removes them with the device first.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "account/lifecycle/CloudConfigSync.h"
#include "account/lifecycle/OrvellLifecycle.h"
#include "account/network/HttpHost.h"
#include "account/services/CloudCryptoService.h"
#include "platform/HttpClient.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "support/CloudConfigServerFixture.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Serves as login password and as encryption password of the account document. A document
// encrypted with anything else is one the device cannot read.
const QString kPassword = QStringLiteral("login-pw-1");

// Turns each callback into one string in call order, so a whole history, or the absence of calls,
// is checked with a single list comparison.
class DriveHooks : public OrvellLifecycle {
public:
    QStringList events; // "applied:<fingerprint>", "cleared"
    QCoro::Task<> onCloudCredentialApplied(CloudCredential credential) override
    {
        events.append(QStringLiteral("applied:") + credential.fingerprint());
        co_return;
    }
    QCoro::Task<> onCloudCredentialCleared() override
    {
        events.append(QStringLiteral("cleared"));
        co_return;
    }
};

// Only the user name varies, which gives two credentials for the same drive that must still count
// as different.
CloudCredential webdav(const QString& user = QStringLiteral("reader@example.com"))
{
    return CloudCredential(QStringLiteral("webdav"),
        Json { { "serverUrl", "https://dav.example.com/dav/" }, { "username", toStd(user) },
            { "password", "PW-secret" } });
}

// The uk value plays the part the user name has in webdav(): everything else stays equal between
// two Baidu credentials.
CloudCredential baidu(const QString& uk)
{
    return CloudCredential(QStringLiteral("baidu"),
        Json { { "accessToken", "AT-secret" }, { "refreshToken", "RT-secret" }, { "expiresAt", "9999999999999" },
            { "sandboxRoot", "/apps/Veskly" }, { "app", "reader" }, { "uk", toStd(uk) } });
}

AccountSession session()
{
    AccountSession s;
    // Both ids must match the user that init() adds to the fixture.
    s.objectId = QStringLiteral("sess-1");
    s.userid = QStringLiteral("u-1");
    s.email = QStringLiteral("reader@example.com");
    s.encryptionSalt = QStringLiteral("session-salt-of-32-characters-xx");
    return s;
}

} // namespace

// One device is one CloudConfigSync with its own preferences; the account server is shared.
class CloudConfigSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Once for the whole run, as several cases read log lines back.
    void initTestCase() { test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly"))); }

    void init()
    {
        m_server = std::make_unique<test::FixtureHttpServer>();
        m_accounts = std::make_unique<test::CloudConfigServerFixture>(*m_server);
        m_accounts->addUser(QStringLiteral("u-1"), QStringLiteral("sess-1"));
        m_client = std::make_unique<HttpClient>(
            HttpHost::accountClientOptions(m_server->baseUrl() + QStringLiteral("/api/")));
        m_dir = std::make_unique<QTemporaryDir>();
        // The hooks and the temporary folder must exist before device(), which passes the hooks to
        // the new object and puts its preference file in the folder.
        m_hooks = std::make_shared<DriveHooks>();
        m_sync = device(QStringLiteral("a"));
    }

    void cleanup()
    {
        // Goes first because it was given plain pointers to the client and the preferences, which
        // are destroyed next.
        m_sync.reset();
        m_prefs.clear();
        m_client.reset();
        m_accounts.reset();
        m_server.reset();
        m_dir.reset();
    }

    // Saved on one device, offered on the second after its login, applied only once confirmed; a
    // logout there is not undone by the next login.
    void secondDeviceConfirmsBeforeUse()
    {
        // True means the account copy was written too. A save that stays on this device returns
        // false, as saveWithServerDownStaysLocal() shows.
        QVERIFY(test::await(m_sync->saveCloudCredential(webdav(), kPassword, session()), 30000));
        // The saving device gets its credential at once, with no question.
        QCOMPARE(m_hooks->events, QStringList { QStringLiteral("applied:") + webdav().fingerprint() });
        QCOMPARE(stored().value("cloud", Json()).value("password", ""), "PW-secret");

        auto hooksB = std::make_shared<DriveHooks>();
        // Swapped before device() is called, since a device gets whatever hooks are current when
        // it is built.
        m_hooks = hooksB;
        auto second = device(QStringLiteral("b"));
        test::await(second->onLoginSuccess(session(), kPassword), 30000);
        QVERIFY(second->pending().has_value());
        QCOMPARE(second->pending()->fingerprint(), webdav().fingerprint());
        // A waiting credential must not reach the host before the user agrees.
        QVERIFY(hooksB->events.isEmpty());

        test::await(second->confirmPending());
        QVERIFY(!second->pending());
        QCOMPARE(hooksB->events, QStringList { QStringLiteral("applied:") + webdav().fingerprint() });
        QCOMPARE(test::await(second->currentCredential())->fingerprint(), webdav().fingerprint());

        // Logging out removes the credential from this device and takes back the earlier
        // confirmation, so the login below has to ask again.
        test::await(second->onLogout());
        QCOMPARE(hooksB->events.last(), QStringLiteral("cleared"));
        QVERIFY(!test::await(second->currentCredential()));
        test::await(second->onLoginSuccess(session(), kPassword), 30000);
        QVERIFY(second->pending().has_value());
        // Still just "applied" and "cleared". A third event would mean that the login had switched
        // the drive back on unasked.
        QCOMPARE(hooksB->events.size(), 2);
    }

    // Closing sync keeps the account's copy, but the next login asks instead of switching sync back on.
    void closedSyncStaysClosedAfterLogin()
    {
        QVERIFY(test::await(m_sync->saveCloudCredential(webdav(), kPassword, session()), 30000));
        test::await(m_sync->clearLocalCredential());
        QCOMPARE(m_hooks->events.last(), QStringLiteral("cleared"));
        // The account's copy survives, as clearing is local.
        QVERIFY(stored().contains("cloud"));
        // Emptied so that the check after the login sees only what the login adds.
        m_hooks->events.clear();
        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        // This credential was saved on this very device, which normally lets it return silently.
        // Closing sync takes that away.
        QVERIFY(m_sync->pending().has_value());
        QVERIFY(m_hooks->events.isEmpty());
        // "暂不使用": nothing applied, the same credential asks again at the next login.
        test::await(m_sync->rejectPending());
        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        QVERIFY(m_sync->pending().has_value());
    }

    // A credential confirmed (saved) on this device comes back silently; another account on the
    // same drive, or another Baidu user, asks.
    void arrivingCredentials_data()
    {
        // Credentials travel through the table as JSON text, so the column needs no metatype of
        // its own.
        QTest::addColumn<QString>("savedJson");
        QTest::addColumn<QString>("accountJson");
        QTest::addColumn<bool>("silent");
        // The same JSON form is parsed back in the test body by fromJson().
        const auto text = [](const CloudCredential& c) { return toQString(c.toJson().dump()); };
        QTest::newRow("same drive and account") << text(webdav()) << text(webdav()) << true;
        // The server address is equal in both, so comparing addresses alone would wrongly let the
        // second account in.
        QTest::newRow("same drive, other account")
            << text(webdav()) << text(webdav(QStringLiteral("other@example.com"))) << false;
        QTest::newRow("same Baidu user") << text(baidu(QStringLiteral("1001"))) << text(baidu(QStringLiteral("1001")))
                                         << true;
        // Only uk differs, 1001 against 2002; the tokens and the folder are the same.
        QTest::newRow("other Baidu user")
            << text(baidu(QStringLiteral("1001"))) << text(baidu(QStringLiteral("2002"))) << false;
    }

    void arrivingCredentials()
    {
        QFETCH(QString, savedJson);
        QFETCH(QString, accountJson);
        QFETCH(bool, silent);
        // Saved while signed out: stays on this device, and counts as confirmed here.
        const CloudCredential saved = CloudCredential::fromJson(Json::parse(toStd(savedJson)));
        QVERIFY(!test::await(m_sync->saveCloudCredential(saved, std::nullopt, std::nullopt)));
        QVERIFY(test::loggedMessages(QStringLiteral("CloudConfigSync"))
                    .contains(QStringLiteral("credential saved local only (offline degrade)")));
        const CloudCredential arriving = CloudCredential::fromJson(Json::parse(toStd(accountJson)));
        // Replaces the account document as if another device had saved it.
        putDocument(Json { { "cloud", arriving.toJson() } }, kPassword);
        // The local save has already added an "applied" event, which would spoil the comparison
        // below.
        m_hooks->events.clear();

        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        // The two outcomes exclude each other: a silent credential leaves nothing waiting, and one
        // that asks has not been applied.
        QCOMPARE(m_sync->pending().has_value(), !silent);
        QCOMPARE(m_hooks->events,
            silent ? QStringList { QStringLiteral("applied:") + arriving.fingerprint() } : QStringList());
        if (silent)
            QVERIFY(test::loggedMessages(QStringLiteral("CloudConfigSync"))
                        .last()
                        .startsWith(QStringLiteral("credential applied(silent): ")));
    }

    // The save merges into the account document: other sections come back unchanged.
    void saveKeepsOtherSections()
    {
        // The old cloud section is of another type, so the save has to replace that section
        // completely and leave its neighbour alone.
        putDocument(Json { { "app.other", { { "theme", "dark" } } }, { "cloud", baidu(QStringLiteral("1")).toJson() } },
            kPassword);
        QVERIFY(test::await(m_sync->saveCloudCredential(webdav(), kPassword, session()), 30000));
        const Json document = stored();
        QCOMPARE(document.value("app.other", Json()).dump(), std::string("{\"theme\":\"dark\"}"));
        QCOMPARE(CloudCredential::fromJson(document["cloud"]).fingerprint(), webdav().fingerprint());
    }

    // A server that cannot be read is never overwritten: the save stays on this device.
    void saveWithServerDownStaysLocal()
    {
        putDocument(Json { { "app.other", 1 } }, kPassword);
        // The encrypted text itself is kept for comparison, so nothing has to be decrypted to see
        // whether the document was touched.
        const QString before = m_accounts->documents[QStringLiteral("u-1")].encryptedConfig;
        m_accounts->failWithCode = 500;
        QVERIFY(!test::await(m_sync->saveCloudCredential(webdav(), kPassword, session()), 30000));
        // The credential still works here: it was applied although the account was out of reach.
        QCOMPARE(m_hooks->events.size(), 1);
        QCOMPARE(m_accounts->documents[QStringLiteral("u-1")].encryptedConfig, before);
        // A server that fails is not the same as a copy that cannot be decrypted, so the user must
        // not be asked to overwrite anything.
        QVERIFY(!m_sync->overwritePending());
    }

    // After a password change here the account copy is encrypted again with the new password.
    void passwordChangeReencrypts()
    {
        QVERIFY(test::await(m_sync->saveCloudCredential(webdav(), kPassword, session()), 30000));
        // Both passwords are needed: the old one opens the existing copy and the new one encrypts
        // it again.
        test::await(m_sync->onPasswordChanged(session(), kPassword, QStringLiteral("new-pw-2")), 30000);
        QVERIFY(decrypted(QStringLiteral("new-pw-2")).has_value());
        // A wrong password gives an empty result, so this shows that the old one no longer opens
        // the copy.
        QVERIFY(!decrypted(kPassword).has_value());
        QVERIFY(!m_sync->overwritePending());
    }

    // A copy encrypted with a password this device does not know (reset elsewhere): the user is
    // asked before this device's credential replaces it; declining leaves it alone.
    void undecryptableCopyAsksFirst_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("declined") << false;
    }

    void undecryptableCopyAsksFirst()
    {
        QFETCH(bool, allow);
        // Saved without password or session, so it stays local. The device now has a credential
        // that could replace the account's copy.
        QVERIFY(!test::await(m_sync->saveCloudCredential(webdav(), std::nullopt, std::nullopt)));
        // Encrypted with a password other than the one used to log in below, which makes it
        // unreadable for this device.
        putDocument(Json { { "cloud", baidu(QStringLiteral("7")).toJson() } }, QStringLiteral("reset-elsewhere"));
        const QString before = m_accounts->documents[QStringLiteral("u-1")].encryptedConfig;
        // Attached before the login, or the signal sent during it would be missed.
        QSignalSpy asked(m_sync.get(), &CloudConfigSync::overwritePendingChanged);

        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        QVERIFY(m_sync->overwritePending());
        // One login asks once.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(m_accounts->documents[QStringLiteral("u-1")].encryptedConfig, before);
        // A save meanwhile does not overwrite it either.
        QVERIFY(!test::await(m_sync->saveCloudCredential(webdav(), kPassword, session()), 30000));
        QCOMPARE(m_accounts->documents[QStringLiteral("u-1")].encryptedConfig, before);

        if (allow) {
            // Takes no password, so it works with what the device kept from the calls before. True
            // means the new copy is on the server.
            QVERIFY(test::await(m_sync->confirmOverwrite(), 30000));
            QCOMPARE(
                CloudCredential::fromJson(decrypted(kPassword)->at("cloud")).fingerprint(), webdav().fingerprint());
        } else {
            m_sync->rejectOverwrite();
            QCOMPARE(m_accounts->documents[QStringLiteral("u-1")].encryptedConfig, before);
        }
        // Either answer ends the question.
        QVERIFY(!m_sync->overwritePending());
    }

    void accountDocumentsThatApplyNothing_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("logLine");
        // Has a type and a server address but no user name or password. Such a section is not
        // offered to the user, and the log names just its type.
        QTest::newRow("incomplete cloud")
            << QString::fromUtf8("{\"cloud\":{\"type\":\"webdav\",\"serverUrl\":\"https://d\"}}")
            << QStringLiteral("cloud section incomplete: type=webdav");
        // A document holding only other apps' sections is normal; the log lists its keys.
        QTest::newRow("no cloud") << QString::fromUtf8("{\"app.reader\":{\"x\":1}}")
                                  << QStringLiteral("no cloud section in root, keys=[app.reader]");
        // The address sits at the top level and not inside a cloud section, which marks the older
        // layout. It is recognised and left alone.
        QTest::newRow("legacy whole config") << QString::fromUtf8("{\"webdavUrl\":\"https://d\"}")
                                             << QStringLiteral("legacy whole-config detected, pass through");
    }

    void accountDocumentsThatApplyNothing()
    {
        QFETCH(QString, document);
        QFETCH(QString, logLine);
        putDocument(Json::parse(toStd(document)), kPassword);
        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        QVERIFY(!m_sync->pending());
        QVERIFY(m_hooks->events.isEmpty());
        // Each document applies nothing for a different reason, and only the log line tells which
        // branch was taken.
        QVERIFY(test::loggedMessages(QStringLiteral("CloudConfigSync")).contains(logLine));
    }

    // One credential waits at a time; a second arrival is dropped.
    void secondArrivalWhilePendingIsDropped()
    {
        putDocument(Json { { "cloud", webdav().toJson() } }, kPassword);
        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        // The account now holds another credential while the first is still waiting for an answer.
        putDocument(Json { { "cloud", webdav(QStringLiteral("other@example.com")).toJson() } }, kPassword);
        test::await(m_sync->onLoginSuccess(session(), kPassword), 30000);
        // The first arrival stays, so the question the user is looking at does not change
        // underneath them.
        QCOMPARE(m_sync->pending()->fingerprint(), webdav().fingerprint());
    }

    // At start only a complete cached credential reaches the host.
    void restoreHandsOnlyCompleteCredentials()
    {
        // The store of device "a", the only one that exists in this case.
        PreferenceStore& prefs = *m_prefs.last();
        // Written under the device's own credential key, as if left by an earlier run.
        SharedPrefsCredentialStore store(&prefs);
        test::await(store.write(
            m_sync->credentialKey(), QString::fromUtf8("{\"type\":\"webdav\",\"serverUrl\":\"https://d\"}")));
        // This entry lacks user name and password, so the host must not be told about it.
        test::await(m_sync->restoreCachedCredential());
        QVERIFY(m_hooks->events.isEmpty());
        test::await(store.write(m_sync->credentialKey(), toQString(webdav().toJson().dump())));
        test::await(m_sync->restoreCachedCredential());
        // A cached credential is applied without a question, unlike one that arrives from the
        // account.
        QCOMPARE(m_hooks->events, QStringList { QStringLiteral("applied:") + webdav().fingerprint() });
    }

private:
    // Builds a device with a preference file named after it: "a" uses a.json. The store is kept in
    // m_prefs because the device gets a plain pointer to it and does not own it.
    std::unique_ptr<CloudConfigSync> device(const QString& name)
    {
        m_prefs.append(std::make_shared<PreferenceStore>(m_dir->filePath(name + QStringLiteral(".json"))));
        auto sync = std::make_unique<CloudConfigSync>(
            test::readerConfig(), m_hooks, nullptr, m_client.get(), m_prefs.last().get());
        // The secure store is shared by the test's devices: start each clean.
        test::await(SecureStore::remove(sync->credentialKey()));
        return sync;
    }

    // Writes the user's whole document past CloudConfigSync, replacing any earlier one. Choosing
    // the password decides whether the device under test can read it.
    void putDocument(const Json& document, const QString& password)
    {
        // Encrypting and decrypting get 20 seconds each, and device calls that include them 30.
        const QString encrypted = test::await(CloudCryptoService::instance().encrypt(toQString(document.dump()),
                                                  password, m_accounts->userSalts[QStringLiteral("u-1")]),
            20000);
        m_accounts->documents[QStringLiteral("u-1")] = { encrypted, 1 };
    }

    // Gives nothing when the password does not fit, which lets the cases test for a wrong password
    // without catching an error.
    std::optional<Json> decrypted(const QString& password)
    {
        // No salt is passed, though encrypt() was given one, so decrypting depends on the stored
        // text and the password alone.
        const auto plain
            = test::await(CloudCryptoService::instance().decrypt(
                              m_accounts->documents.value(QStringLiteral("u-1")).encryptedConfig, password),
                20000);
        if (!plain)
            return std::nullopt;
        return Json::parse(toStd(*plain));
    }

    // Reads with the login password only. An unreadable document gives a null Json, on which
    // contains() is false.
    Json stored()
    {
        const auto document = decrypted(kPassword);
        return document.value_or(Json());
    }

    std::unique_ptr<test::FixtureHttpServer> m_server;
    std::unique_ptr<test::CloudConfigServerFixture> m_accounts;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the stores of all devices in a case; last() is the one made most recently.
    QList<std::shared_ptr<PreferenceStore>> m_prefs;
    std::shared_ptr<DriveHooks> m_hooks;
    // Device "a" of the current case. Declared last, so it is also destroyed before the things it
    // points to.
    std::unique_ptr<CloudConfigSync> m_sync;
};

QTEST_GUILESS_MAIN(CloudConfigSyncTest)
#include "CloudConfigSyncTest.moc"
