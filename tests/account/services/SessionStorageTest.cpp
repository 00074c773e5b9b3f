/*
 * Checks that a stored session is split in two: its JSON without the token goes to the
 * preferences, and the token goes to the secure store under a key of its own. getSession() joins
 * the two again, moves a token still found in the JSON, and reports no session when the JSON
 * cannot be read. The device id and the flags live in the preferences alone. Every test starts
 * with a new preference file and no stored token.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "support/TestSupport.h"
#include "account/services/SessionStorage.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"

using namespace veskly;

namespace {
QString tokenKey()
{
    return QString::fromLatin1(SessionStorage::tokenSecretKey);
}
QString sessionKey()
{
    return QString::fromLatin1(SessionStorage::sessionKey);
}
} // namespace

class SessionStorageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void tokenGoesOnlyToTheSecureStore();
    void clearTextTokenIsMovedOnce();
    void unreadableStoredSessionCountsAsNone_data();
    void unreadableStoredSessionCountsAsNone();
    void clearRemovesSessionAndToken();
    void deviceIdIsMadeOnceAndKept();
    void flags();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<SessionStorage> m_storage;
};

void SessionStorageTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    m_storage = std::make_unique<SessionStorage>(m_prefs.get());
    // The secure store is reached through static calls and does not go away with the temporary
    // directory, so a token from an earlier test has to be removed by hand.
    test::await(SecureStore::remove(tokenKey()));
}

void SessionStorageTest::cleanup()
{
    m_storage.reset();
    m_prefs.reset();
    m_dir.reset();
}

void SessionStorageTest::tokenGoesOnlyToTheSecureStore()
{
    const AccountSession session = AccountSession::fromJson(test::sessionJson());
    test::await(m_storage->saveSession(session));

    const Json stored = Json::parse(m_prefs->getString(sessionKey())->toStdString());
    QVERIFY(!stored.contains("token"));
    // Ten fields remain once the token is taken out; the count also notices a field that gets lost
    // or added.
    QCOMPARE(stored.size(), size_t(10));
    QCOMPARE(test::await(SecureStore::read(tokenKey())), std::optional<QString>(session.token));

    // The file on disk never holds the token.
    QVERIFY(m_prefs->flush());
    QFile file(m_prefs->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(session.token.toUtf8()));

    // Comparing the whole session shows that the token was put back from the secure store, as the
    // JSON no longer has it.
    QCOMPARE(test::await(m_storage->getSession()), std::optional<AccountSession>(session));
}

void SessionStorageTest::clearTextTokenIsMovedOnce()
{
    // Written straight to the preferences, past saveSession, to get a record that still has its
    // token in clear text.
    Json legacy = test::sessionJson(QStringLiteral("u-legacy"), QStringLiteral("tok-CLEAR"));
    test::await(m_prefs->setString(sessionKey(), QString::fromStdString(legacy.dump())));

    // This read does the move: it returns the token, rewrites the record without it and fills the
    // secure store.
    const auto first = test::await(m_storage->getSession());
    QVERIFY(first);
    QCOMPARE(first->token, QStringLiteral("tok-CLEAR"));
    QVERIFY(!m_prefs->getString(sessionKey())->contains(QStringLiteral("tok-CLEAR")));
    QCOMPARE(test::await(SecureStore::read(tokenKey())), std::optional<QString>(QStringLiteral("tok-CLEAR")));

    // Read again, the token now comes from the secure store.
    const auto second = test::await(m_storage->getSession());
    QCOMPARE(second->token, QStringLiteral("tok-CLEAR"));
    QCOMPARE(second->userid, QStringLiteral("u-legacy"));
}

// The last row is valid JSON with the expected names, but a number where text belongs; a wrong
// type also counts as no session and does not throw.
void SessionStorageTest::unreadableStoredSessionCountsAsNone_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << "";
    QTest::newRow("not JSON") << "{oops";
    QTest::newRow("a list") << "[1,2]";
    QTest::newRow("email is a number") << R"({"objectId":"s","userid":"u","email":5})";
}

void SessionStorageTest::unreadableStoredSessionCountsAsNone()
{
    QFETCH(QString, stored);
    test::await(m_prefs->setString(sessionKey(), stored));
    QVERIFY(!test::await(m_storage->getSession()));
}

void SessionStorageTest::clearRemovesSessionAndToken()
{
    test::await(m_storage->saveSession(AccountSession::fromJson(test::sessionJson())));
    test::await(m_storage->clearSession());
    QVERIFY(!m_prefs->containsKey(sessionKey()));
    // Both places are checked, since a token left behind would survive the sign-out.
    QVERIFY(!test::await(SecureStore::read(tokenKey())));
    QVERIFY(!test::await(m_storage->getSession()));
}

void SessionStorageTest::deviceIdIsMadeOnceAndKept()
{
    const QString first = test::await(m_storage->getDeviceId());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first).hasMatch());
    // Without dashes the version digit of a UUID follows the first 8 + 4 digits, so it stands at
    // index 12.
    QCOMPARE(first[12], QLatin1Char('4')); // version 4
    QCOMPARE(test::await(m_storage->getDeviceId()), first);
    QCOMPARE(*m_prefs->getString(QString::fromLatin1(SessionStorage::deviceIdKey)), first);

    // A second storage over the same file finds it.
    SessionStorage again(m_prefs.get());
    QCOMPARE(test::await(again.getDeviceId()), first);
}

void SessionStorageTest::flags()
{
    const QString key = QStringLiteral("orvell_account_privacy_agreed_1023_v1");
    // A flag that was never set reads as false.
    QVERIFY(!m_storage->getFlag(key));
    test::await(m_storage->setFlag(key));
    QVERIFY(m_storage->getFlag(key));
    // The key is used as given, without a prefix, and the value is stored as a plain bool.
    QCOMPARE(m_prefs->getBool(key), std::optional<bool>(true));
}

QTEST_GUILESS_MAIN(SessionStorageTest)
#include "SessionStorageTest.moc"
