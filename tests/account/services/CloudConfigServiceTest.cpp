/*
 * Checks the encrypted cloud configuration from the cipher up to a full push and pull.
 * CloudCryptoService is first tested alone, its bytes compared with a second implementation built
 * on OpenSSL; then canned answers go to CloudConfigApi; finally CloudConfigService runs against a
 * fixture server that keeps users, salts and documents. A push uploads the encrypted document and
 * also writes an unencrypted JSON copy to the secure store. Server, client, preferences and
 * service are built anew for each test and taken down in reverse order.
 */
#include <QtTest>

#include <openssl/evp.h>

#include "../AccountTestSupport.h"
#include "account/network/HttpHost.h"
#include "account/services/CloudConfigService.h"
#include "account/services/CloudCryptoService.h"
#include "platform/HttpClient.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "support/CloudConfigServerFixture.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// 32 ASCII characters, so 32 bytes in UTF-8. The salt is used as text: its digits are not decoded
// as hex, neither for the key nor in the stored document.
const QString kSalt = QStringLiteral("0123456789abcdef0123456789abcdef");

CloudCryptoService& crypto()
{
    return CloudCryptoService::instance();
}

// An independent reading of the layout with OpenSSL alone: Base64(salt ‖ IV ‖ AES-256-CBC), the key
// PBKDF2-HMAC-SHA256(password, salt text, 100000, 32 bytes).
QByteArray opensslCipher(
    bool encrypt, const QByteArray& password, const QByteArray& salt, const QByteArray& iv, const QByteArray& input)
{
    unsigned char key[32];
    // The iteration count, hash and key length must equal those of CloudCryptoService, or the two
    // sides derive different keys and neither can read the other's output.
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
        int(salt.size()), 100000, EVP_sha256(), 32, key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(
        ctx, EVP_aes_256_cbc(), nullptr, key, reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
    // CBC padding adds at most one block of 16 bytes, so 32 spare bytes are enough for both calls
    // that write here.
    QByteArray out(input.size() + 32, '\0');
    int n = 0, last = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
        reinterpret_cast<const unsigned char*>(input.data()), int(input.size()));
    // The final call writes behind the n bytes already there. For 7 bytes of plain text the update
    // gives n = 0 and the final block gives last = 16. When decrypting, this is also where wrong
    // padding shows, and the result is then an empty array.
    const bool ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out.left(n + last) : QByteArray();
}

} // namespace

class CloudConfigServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly"))); }

    // The order follows the dependencies: the fixture and the client need the running server, and
    // the service gets plain pointers to the client and the preferences, which stay owned by this
    // class.
    void init()
    {
        m_server = std::make_unique<test::FixtureHttpServer>();
        m_accounts = std::make_unique<test::CloudConfigServerFixture>(*m_server);
        m_accounts->addUser(QStringLiteral("u-1"), QStringLiteral("sess-1"));
        m_client = std::make_unique<HttpClient>(
            HttpHost::accountClientOptions(m_server->baseUrl() + QStringLiteral("/api/")));
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
        m_service = std::make_unique<CloudConfigService>(QStringLiteral("1023"), m_client.get(), m_prefs.get());
        // The secure store is not rebuilt with the other fixtures, so a local copy written by an
        // earlier test would still be found without this.
        test::await(SecureStore::remove(m_service->localConfigKey()));
    }

    // Users go before what they use: the service before the client and preferences, the fixture
    // before its server. Leaving the old objects to the next init would replace the server while
    // the old fixture and client still existed.
    void cleanup()
    {
        m_service.reset();
        m_prefs.reset();
        m_dir.reset();
        m_client.reset();
        m_accounts.reset();
        m_server.reset();
    }

    // Same password and salt: the text comes back, whatever its script; a new IV each time.
    void encryptionRoundTrips()
    {
        const QString plain = QStringLiteral("{\"cloud\":{\"type\":\"webdav\",\"username\":\"读者\"}}");
        const QString first = test::await(crypto().encrypt(plain, QStringLiteral("pw-1"), kSalt), 20000);
        const QString second = test::await(crypto().encrypt(plain, QStringLiteral("pw-1"), kSalt), 20000);
        // Password, salt and text are the same in both calls, so only the IV can make the results
        // differ.
        QVERIFY(first != second);
        // Decryption gets no salt: it takes salt and IV from the front of the encrypted text, so
        // the password is all that a reader has to supply.
        QCOMPARE(test::await(crypto().decrypt(first, QStringLiteral("pw-1")), 20000), std::optional<QString>(plain));
        QCOMPARE(test::await(crypto().decrypt(second, QStringLiteral("pw-1")), 20000), std::optional<QString>(plain));

        // A salt of 32 bytes in UTF-8 that is not 32 characters long is fine.
        const QString wideSalt = QStringLiteral("盐盐盐盐盐盐盐盐盐盐ab"); // 10 × 3 + 2 bytes
        const QString wide = test::await(crypto().encrypt(plain, QStringLiteral("pw-1"), wideSalt), 20000);
        QCOMPARE(test::await(crypto().decrypt(wide, QStringLiteral("pw-1")), 20000), std::optional<QString>(plain));
    }

    // Other programs of the account read and write the same bytes: checked against OpenSSL used
    // directly, both ways.
    void layoutMatchesAnIndependentReading()
    {
        const QByteArray plain = QByteArrayLiteral("{\"cloud\":{\"type\":\"s3\"},\"app.other\":{\"k\":1}}");
        // The 43 bytes of plain text are padded to 48. With 32 bytes of salt and 16 of IV in
        // front, the decoded document has 96 bytes.
        const QByteArray ours = QByteArray::fromBase64(
            test::await(crypto().encrypt(QString::fromUtf8(plain), QStringLiteral("密码pw"), kSalt), 20000).toLatin1());
        QCOMPARE(ours.left(32), kSalt.toUtf8());
        // 48 is the length of salt and IV together; what follows must be whole AES blocks.
        QCOMPARE((ours.size() - 48) % 16, 0);
        // The password has characters outside ASCII, so this also pins that its UTF-8 bytes go
        // into the key derivation.
        QCOMPARE(
            opensslCipher(false, QStringLiteral("密码pw").toUtf8(), kSalt.toUtf8(), ours.mid(32, 16), ours.mid(48)),
            plain);

        // Exactly 16 bytes, as CBC needs. The value is free, since the reader takes it from the
        // document.
        const QByteArray iv = QByteArrayLiteral("IV-sixteen-bytes");
        const QByteArray theirs = kSalt.toUtf8() + iv + opensslCipher(true, "pw-2", kSalt.toUtf8(), iv, plain);
        QCOMPARE(test::await(crypto().decrypt(QString::fromLatin1(theirs.toBase64()), QStringLiteral("pw-2")), 20000),
            std::optional<QString>(QString::fromUtf8(plain)));
    }

    void decryptionRefuses_data()
    {
        QTest::addColumn<QString>("encrypted");
        QTest::addColumn<QString>("password");
        const QByteArray iv(16, 'i');
        // A valid document of 32 + 16 + 16 = 64 bytes, which the rows below damage one way at a
        // time. Salt and IV are fixed so that a row gives the same result on each run; with random
        // ones a wrong key could now and then produce valid padding.
        const QByteArray good = kSalt.toUtf8() + iv + opensslCipher(true, "right", kSalt.toUtf8(), iv, "{\"a\":1}");
        QTest::newRow("wrong password") << QString::fromLatin1(good.toBase64()) << QStringLiteral("wrong");
        // One byte short of a full salt and IV.
        QTest::newRow("47 bytes") << QString::fromLatin1(good.left(47).toBase64()) << QStringLiteral("right");
        // Salt and IV are complete, but even an empty text would have one block of padding, so no
        // ciphertext at all is refused.
        QTest::newRow("48 bytes, no ciphertext")
            << QString::fromLatin1(good.left(48).toBase64()) << QStringLiteral("right");
        // 61 bytes are left, of which 13 are ciphertext, less than one block.
        QTest::newRow("cut ciphertext") << QString::fromLatin1(good.left(good.size() - 3).toBase64())
                                        << QStringLiteral("right");
        QTest::newRow("not base64") << QStringLiteral("@@not base64@@") << QStringLiteral("right");
        QByteArray badSalt = good;
        // The byte 0xff occurs nowhere in valid UTF-8, so the salt cannot be read back as text.
        badSalt[0] = char(0xff);
        QTest::newRow("salt not UTF-8") << QString::fromLatin1(badSalt.toBase64()) << QStringLiteral("right");
        // Key, blocks and padding are right here, so only the last step can refuse: 0xc3 opens a
        // sequence of two bytes, and 0x28 cannot continue it.
        const QByteArray notText
            = kSalt.toUtf8() + iv + opensslCipher(true, "right", kSalt.toUtf8(), iv, QByteArray("\xc3\x28", 2));
        QTest::newRow("plain text not UTF-8") << QString::fromLatin1(notText.toBase64()) << QStringLiteral("right");
    }

    void decryptionRefuses()
    {
        QFETCH(QString, encrypted);
        QFETCH(QString, password);
        // Bad input to decrypt comes back as an empty optional, while encrypt reports a bad salt
        // by throwing.
        QCOMPARE(test::await(crypto().decrypt(encrypted, password), 20000), std::optional<QString>());
    }

    // Decryption always reads 32 bytes of salt back, so any other length would make a document
    // that can never be opened again.
    void saltOfAnotherLengthIsRefused_data()
    {
        QTest::addColumn<QString>("salt");
        QTest::newRow("empty") << QString();
        QTest::newRow("31") << kSalt.left(31);
        QTest::newRow("33") << kSalt + QLatin1Char('x');
        QTest::newRow("32 characters, 34 bytes") << QStringLiteral("é") + kSalt.left(31);
        QTest::newRow("fixture session salt") << QStringLiteral("salt-1");
    }

    void saltOfAnotherLengthIsRefused()
    {
        QFETCH(QString, salt);
        try {
            test::await(crypto().encrypt(QStringLiteral("{}"), QStringLiteral("pw"), salt), 20000);
            // Reached only if encrypt accepts the salt; QFAIL then ends the test before the
            // handler matters.
            QFAIL("encrypted with a bad salt");
        } catch (const CloudCryptoException& e) {
            QCOMPARE(e.message(), QStringLiteral("加密失败"));
        }
    }

    // The loop goes on while the key is derived.
    void keyDerivationLeavesTheLoopFree()
    {
        int ticks = 0;
        QTimer timer;
        // With interval 0 the timer fires on each pass of the event loop, so ticks counts how
        // often the loop came round.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start();
        const QByteArray key = test::await(crypto()._deriveKey(QStringLiteral("pw"), kSalt), 20000);
        timer.stop();
        QCOMPARE(key.size(), 32);
        // A single tick could still come from a loop that was blocked for the whole derivation, so
        // more than one is asked for.
        QVERIFY2(ticks > 1, qPrintable(QString::number(ticks)));
    }

    void serverAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("save");
        // The start of the text that serverAnswers builds: "fetched:" with config, time and salt,
        // "saved:" with a time, or the text of the exception. Where it ends in a colon and a
        // space, the detail behind it is left open.
        QTest::addColumn<QString>("outcome");
        // The codes 0 and 600 both count as success, for fetching and for saving. Null data then
        // means that no document is stored, which is not an error.
        QTest::newRow("fetch, data null")
            << QByteArray("{\"code\":0,\"data\":null}") << 200 << false << QStringLiteral("fetched:none");
        QTest::newRow("fetch, document") << QByteArray(
            "{\"code\":600,\"data\":{\"encryptedConfig\":\"E\",\"updatedAt\":7,\"userSalt\":\"S\"}}")
                                         << 200 << false << QStringLiteral("fetched:E/7/S");
        // Without a time from the server, the save reports the current time of this machine.
        QTest::newRow("save, no data") << QByteArray("{\"code\":600}") << 200 << true << QStringLiteral("saved:now");
        QTest::newRow("save, updatedAt") << QByteArray("{\"code\":0,\"data\":{\"updatedAt\":42}}") << 200 << true
                                         << QStringLiteral("saved:42");
        // The code has to be a number. The text "600" is taken as no code, so the fetch fails and
        // the message shows null.
        QTest::newRow("code as text") << QByteArray("{\"code\":\"600\",\"data\":{}}") << 200 << false
                                      << QStringLiteral("CloudConfigApiException: 获取配置失败 (code: null)");
        // Without a msg the exception carries a general text for the operation; the 401 row shows
        // that a given msg replaces it.
        QTest::newRow("fetch refused, no msg") << QByteArray("{\"code\":500}") << 200 << false
                                               << QStringLiteral("CloudConfigApiException: 获取配置失败 (code: 500)");
        QTest::newRow("save refused, msg") << QByteArray("{\"code\":401,\"msg\":\"会话无效\"}") << 200 << true
                                           << QStringLiteral("CloudConfigApiException: 会话无效 (code: 401)");
        QTest::newRow("HTTP 502") << QByteArray("bad gateway") << 502 << true
                                  << QStringLiteral("CloudConfigApiException: 保存配置失败: ");
        QTest::newRow("not an object") << QByteArray("[1]") << 200 << false
                                       << QStringLiteral("CloudConfigApiException: 获取配置失败: ");
        // One field of the wrong type fails the whole fetch; the config beside it is not handed
        // out.
        QTest::newRow("updatedAt as text")
            << QByteArray("{\"code\":600,\"data\":{\"encryptedConfig\":\"E\",\"updatedAt\":\"7\"}}") << 200 << false
            << QStringLiteral("CloudConfigApiException: 获取配置失败: ");
    }

    void serverAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, save);
        QFETCH(QString, outcome);
        // Any method is matched because fetching and saving go to the same path.
        m_server->route("*", QStringLiteral("/api/account/userCloudConfig"), test::FixtureResponse::json(body, status));
        CloudConfigApi api(m_client.get());
        QString got;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        try {
            if (save) {
                const qint64 at = test::await(api.saveConfigByUser(QStringLiteral("u-1"), QStringLiteral("E")));
                // The range accepts a time taken during the call, with a minute to spare, and
                // turns it into "now" so that the row can name it. A server time of 42 lies before
                // the range and stays as "saved:42".
                got = QStringLiteral("saved:")
                    + (at >= before && at < before + 60000 && at != 42 ? QStringLiteral("now") : QString::number(at));
            } else {
                const CloudConfigResponse r = test::await(api.getConfigByUser(QStringLiteral("u-1")));
                // A missing time would show as -1 and a missing salt as nothing, so neither can
                // pass for the values 7 and S.
                got = r.encryptedConfig ? QStringLiteral("fetched:%1/%2/%3")
                                              .arg(*r.encryptedConfig)
                                              .arg(r.updatedAt.value_or(-1))
                                              .arg(r.userSalt.value_or(QString()))
                                        : QStringLiteral("fetched:none");
            }
        } catch (const CloudConfigApiException& e) {
            got = e.toString();
        }
        QVERIFY2(got.startsWith(outcome), qPrintable(got));
    }

    // A push stores what a pull by user or by session reads back; the local copy lives in the
    // secure store, and an old copy in the preferences goes.
    void pushAndPullThroughTheServer()
    {
        // Plants a copy where the preferences would hold one, for the push to clear away.
        test::await(
            m_prefs->setString(m_service->localConfigKey(), QStringLiteral("{\"cloud\":{\"password\":\"old\"}}")));
        // The second key stands for data of another program: it must come through push and pull
        // unchanged, as the comparisons of the whole dump check.
        const Json document
            = { { "cloud", { { "type", "webdav" }, { "password", "PW-secret" } } }, { "app.other", { { "k", 1 } } } };
        const QString salt = m_accounts->userSalts[QStringLiteral("u-1")];
        QVERIFY(test::await(
            m_service->pushToCloudByUser(document, QStringLiteral("login-pw"), salt, QStringLiteral("u-1")), 20000));
        // Had the document been uploaded as plain JSON, the password would be found in it.
        QVERIFY(!m_accounts->documents[QStringLiteral("u-1")].encryptedConfig.contains(QStringLiteral("PW-secret")));
        QVERIFY(!m_prefs->containsKey(m_service->localConfigKey()));
        QCOMPARE(test::await(SecureStore::read(m_service->localConfigKey())),
            std::optional<QString>(QString::fromStdString(document.dump())));

        const CloudPullResult byUser = test::await(
            m_service->pullFromCloudByUserDetailed(QStringLiteral("login-pw"), QStringLiteral("u-1")), 20000);
        QCOMPARE(byUser.status, CloudPullStatus::ok);
        QCOMPARE(byUser.config->dump(), document.dump());
        // A pull by user returns the salt along with the document, so the next push can use it;
        // the pull by session below leaves it empty.
        QCOMPARE(byUser.userSalt, salt);
        const CloudPullResult bySession = test::await(
            m_service->pullFromCloudDetailed(QStringLiteral("login-pw"), QStringLiteral("sess-1")), 20000);
        QCOMPARE(bySession.status, CloudPullStatus::ok);
        QCOMPARE(bySession.userSalt, QString());

        const CloudPullResult wrong = test::await(
            m_service->pullFromCloudByUserDetailed(QStringLiteral("other-pw"), QStringLiteral("u-1")), 20000);
        QCOMPARE(wrong.status, CloudPullStatus::failed);
        // The flag separates a document that the password does not open from other failures, which
        // have the same status.
        QVERIFY(wrong.undecryptable);
        QVERIFY(loggedLine(QStringLiteral("pullFromCloudByUserDetailed: status=decrypt_failed")));

        // Clearing must empty the secure store itself, since the push wrote its copy there.
        test::await(m_service->clearLocalConfig());
        QCOMPARE(test::await(SecureStore::read(m_service->localConfigKey())), std::optional<QString>());
    }

    void pullOutcomes()
    {
        // No document yet.
        const CloudPullResult empty
            = test::await(m_service->pullFromCloudByUserDetailed(QStringLiteral("pw"), QStringLiteral("u-1")));
        QCOMPARE(empty.status, CloudPullStatus::empty);
        // The server refuses: a failure that is not about the password.
        m_accounts->failWithCode = 500;
        // The failure code stays set for the push further down as well, and goes away with the
        // fixture in cleanup.
        const CloudPullResult refused
            = test::await(m_service->pullFromCloudDetailed(QStringLiteral("pw"), QStringLiteral("sess-1")));
        QCOMPARE(refused.status, CloudPullStatus::failed);
        // Nothing was decrypted here, so the password must not get the blame.
        QVERIFY(!refused.undecryptable);
        QVERIFY(loggedLine(QStringLiteral("pullFromCloudDetailed: status=error type=")));
        // A push that the server refuses still leaves the local copy written.
        QVERIFY(!test::await(m_service->pushToCloud(Json { { "cloud", Json::object() } }, QStringLiteral("pw"),
                                 m_accounts->userSalts[QStringLiteral("u-1")], QStringLiteral("sess-1")),
            20000));
        // The upload failed, yet the copy is there, so a refused push does not lose the
        // configuration on this machine.
        QVERIFY(test::await(SecureStore::read(m_service->localConfigKey())).has_value());
    }

private:
    // Only the start is compared, because the rest of a log line can hold details that vary.
    static bool loggedLine(const QString& start)
    {
        for (const QString& line : test::loggedMessages(QStringLiteral("CloudConfigService")))
            if (line.startsWith(start))
                return true;
        return false;
    }

    // Declared in the order in which init builds them, so the implicit destruction also runs from
    // the service back to the server.
    std::unique_ptr<test::FixtureHttpServer> m_server;
    std::unique_ptr<test::CloudConfigServerFixture> m_accounts;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<CloudConfigService> m_service;
};

QTEST_GUILESS_MAIN(CloudConfigServiceTest)
#include "CloudConfigServiceTest.moc"
