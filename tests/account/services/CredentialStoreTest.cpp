#include <QtTest>

#include "account/network/JsonReaders.h"
#include "account/services/SharedPrefsCredentialStore.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {
const QString kKey = QStringLiteral("orvell_account_cloud_credential_1023");

Json parsed(const std::optional<QString>& text)
{
    return text ? Json::parse(toStd(*text), nullptr, false) : Json();
}
} // namespace

// The drive credential keeps its secrets in the Secret Service and nowhere else.
class CredentialStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
        m_store = std::make_unique<SharedPrefsCredentialStore>(m_prefs.get());
        test::await(SecureStore::remove(kKey));
    }
    void cleanup()
    {
        m_store.reset();
        m_prefs.reset();
        m_dir.reset();
    }

    void secretsGoOnlyToTheSecureStore_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("secrets");
        QTest::newRow("webdav") << QByteArray(
            "{\"type\":\"webdav\",\"serverUrl\":\"https://d\",\"username\":\"u\",\"password\":\"PW-secret-1\"}")
                                << QStringList { QStringLiteral("PW-secret-1") };
        QTest::newRow("s3") << QByteArray("{\"type\":\"s3\",\"endpoint\":\"e\",\"accessKey\":\"AK\",\"secretKey\":\"SK-"
                                          "secret-2\",\"bucket\":\"b\",\"pathStyle\":true}")
                            << QStringList { QStringLiteral("SK-secret-2") };
        QTest::newRow("baidu") << QByteArray(
            "{\"type\":\"baidu\",\"accessToken\":\"AT-secret-3\",\"refreshToken\":\"RT-secret-4\",\"expiresAt\":\"1\"}")
                               << QStringList { QStringLiteral("AT-secret-3"), QStringLiteral("RT-secret-4") };
    }

    void secretsGoOnlyToTheSecureStore()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, secrets);
        test::await(m_store->write(kKey, QString::fromUtf8(json)));
        QVERIFY(m_prefs->flush());

        QFile file(m_prefs->filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray onDisk = file.readAll();
        for (const QString& secret : secrets)
            QVERIFY2(!onDisk.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY(test::await(SecureStore::read(kKey)).has_value());

        // Read back whole: the stored order, then the secrets.
        const Json original = Json::parse(json.toStdString());
        const Json back = parsed(test::await(m_store->read(kKey)));
        QCOMPARE(back.size(), original.size());
        for (const auto& [name, value] : original.items())
            QCOMPARE(QString::fromStdString(back.at(name).dump()), QString::fromStdString(value.dump()));
        QCOMPARE(QString::fromStdString(back.begin().key()), QStringLiteral("type"));
    }

    void writingWithoutSecretsRemovesTheOldOnes()
    {
        test::await(m_store->write(kKey, QString::fromUtf8("{\"type\":\"webdav\",\"password\":\"old\"}")));
        test::await(m_store->write(kKey, QString::fromUtf8("{\"type\":\"webdav\",\"username\":\"u\"}")));
        QVERIFY(!test::await(SecureStore::read(kKey)).has_value());
        const QString expected = QString::fromUtf8("{\"type\":\"webdav\",\"username\":\"u\"}");
        QCOMPARE(QString::fromStdString(parsed(test::await(m_store->read(kKey))).dump()), expected);
    }

    void secretLeftInTheClearIsMovedOnRead()
    {
        const QString legacy = QString::fromUtf8(
            "{\"type\":\"webdav\",\"serverUrl\":\"https://d\",\"username\":\"u\",\"password\":\"PW-legacy\"}");
        QVERIFY(test::await(m_prefs->setString(kKey, legacy)));

        const Json back = parsed(test::await(m_store->read(kKey)));
        QCOMPARE(QString::fromStdString(back.at("password").dump()), QStringLiteral("\"PW-legacy\""));
        QVERIFY(!m_prefs->getString(kKey)->contains(QStringLiteral("PW-legacy")));
        QCOMPARE(QString::fromStdString(parsed(test::await(SecureStore::read(kKey))).at("password").dump()),
            QStringLiteral("\"PW-legacy\""));
        // And it is still whole on the next read.
        QCOMPARE(QString::fromStdString(parsed(test::await(m_store->read(kKey))).dump()),
            QString::fromStdString(back.dump()));
    }

    void unreadableValuesAreReturnedAsTheyAre()
    {
        QVERIFY(!test::await(m_store->read(kKey)).has_value());
        QVERIFY(test::await(m_prefs->setString(kKey, QStringLiteral("[1,2]"))));
        QCOMPARE(test::await(m_store->read(kKey)), std::optional<QString>(QStringLiteral("[1,2]")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, test::await(m_store->write(kKey, QStringLiteral("not json"))));
    }

    void removeForgetsBoth()
    {
        test::await(m_store->write(kKey, QString::fromUtf8("{\"type\":\"webdav\",\"password\":\"p\"}")));
        test::await(m_store->remove(kKey));
        QVERIFY(!m_prefs->getString(kKey).has_value());
        QVERIFY(!test::await(SecureStore::read(kKey)).has_value());
        QVERIFY(!test::await(m_store->read(kKey)).has_value());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SharedPrefsCredentialStore> m_store;
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "CredentialStoreTest.moc"
