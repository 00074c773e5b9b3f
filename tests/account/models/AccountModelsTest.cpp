/*
 * Checks how account records are read from and written to JSON, and when an app update should be
 * offered. Qt Test calls the private slots one after another; a slot whose name ends in _data
 * fills a table first, and the slot it is named after then runs once per row. The tests share no
 * fixture state: each parses its own JSON text and passes the result to the model under test. Two
 * kinds of bad input are kept apart: some values fall back to a default, others make the whole
 * read throw RecordFormatError.
 */
#include <QtTest>

#include "account/models/AccountSession.h"
#include "account/models/AppServerConfig.h"
#include "account/models/AppVersionConfig.h"

using namespace veskly;

// Test table columns are stored by meta-type, so addColumn<Json> and QFETCH(Json, ...) need this
// declaration. It has to stand outside any namespace.
Q_DECLARE_METATYPE(veskly::Json)

namespace {
Json j(const char* text)
{
    return Json::parse(text);
}
} // namespace

// Q_OBJECT in a .cpp file requires the generated .moc to be included at the end, and a new test
// must be declared under the private slots to be run.
class AccountModelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionReadRules_data();
    void sessionReadRules();
    void sessionWithNonTextFieldIsUnreadable_data();
    void sessionWithNonTextFieldIsUnreadable();
    void sessionWritesAllElevenKeysInOrder();
    void versionReadRules();
    void updatePrompt_data();
    void updatePrompt();
    void serverConfigFromData();
    void serverConfigWithBadAppEntryIsUnreadable();
};

void AccountModelsTest::sessionReadRules_data()
{
    QTest::addColumn<Json>("stored");
    QTest::addColumn<QString>("objectId");
    QTest::addColumn<QString>("userid");
    QTest::addColumn<qint64>("state");
    QTest::addColumn<qint64>("createdAt");
    QTest::addColumn<qint64>("updatedAt");

    // Numeric ids become text, so 123 is read as "123". The three integer fields are absent here
    // and read as -1.
    QTest::newRow("_id as number") << j(R"({"_id":123,"userid":7})") << "123"
                                   << "7" << qint64(-1) << qint64(-1) << qint64(-1);
    QTest::newRow("objectId wins over _id") << j(R"({"objectId":"s","_id":"t","userid":"u"})") << "s"
                                            << "u" << qint64(-1) << qint64(-1) << qint64(-1);
    // A real with a whole value is accepted: 1.9e3 gives 1900. Integer texts may carry a minus
    // sign.
    QTest::newRow("integer texts and reals") << j(R"({"state":"2","createdAt":1.9e3,"updatedAt":"-5"})") << ""
                                             << "" << qint64(2) << qint64(1900) << qint64(-5);
    // The leading space in " 2" and the fraction in "1.5" each rule the text out, giving the same
    // -1 as an absent field rather than an error.
    QTest::newRow("texts that are no integer") << j(R"({"state":" 2","createdAt":"soon","updatedAt":"1.5"})") << ""
                                               << "" << qint64(-1) << qint64(-1) << qint64(-1);
    // true is not taken as 1.
    QTest::newRow("booleans") << j(R"({"state":true})") << ""
                              << "" << qint64(-1) << qint64(-1) << qint64(-1);
}

void AccountModelsTest::sessionReadRules()
{
    QFETCH(Json, stored);
    QFETCH(QString, objectId);
    QFETCH(QString, userid);
    QFETCH(qint64, state);
    QFETCH(qint64, createdAt);
    QFETCH(qint64, updatedAt);
    const AccountSession session = AccountSession::fromJson(stored);
    QCOMPARE(session.objectId, objectId);
    QCOMPARE(session.userid, userid);
    QCOMPARE(session.state, state);
    QCOMPARE(session.createdAt, createdAt);
    QCOMPARE(session.updatedAt, updatedAt);
    QVERIFY(session.email.isEmpty());
}

void AccountModelsTest::sessionWithNonTextFieldIsUnreadable_data()
{
    QTest::addColumn<Json>("stored");
    // Unlike userid, which accepts the number 7, email rejects a number instead of converting it.
    QTest::newRow("email number") << j(R"({"userid":"u","email":5})");
    QTest::newRow("nickname list") << j(R"({"nickname":["a"]})");
    QTest::newRow("token object") << j(R"({"token":{}})");
    QTest::newRow("salt boolean") << j(R"({"encryptionSalt":false})");
}

void AccountModelsTest::sessionWithNonTextFieldIsUnreadable()
{
    QFETCH(Json, stored);
    QVERIFY_THROWS_EXCEPTION(RecordFormatError, AccountSession::fromJson(stored));
}

void AccountModelsTest::sessionWritesAllElevenKeysInOrder()
{
    AccountSession session;
    session.objectId = QStringLiteral("s");
    session.userid = QStringLiteral("u");
    session.createdAt = 10;
    const Json written = session.toJson();
    std::vector<std::string> keys;
    // Keys are gathered in iteration order, so the comparison below pins the order as well as the
    // set. Alphabetical order would put appid first and fail.
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    // The extra parentheses stop the macro from splitting the braced list at its commas.
    QCOMPARE(keys,
        (std::vector<std::string> { "objectId", "userid", "appid", "email", "nickname", "token", "deviceId", "state",
            "encryptionSalt", "createdAt", "updatedAt" }));
    QVERIFY(written["createdAt"].is_number_integer());
    // Most fields were left unset, so their defaults must also survive being written and read
    // back.
    QCOMPARE(AccountSession::fromJson(written), session);
}

void AccountModelsTest::versionReadRules()
{
    const AppVersionConfig defaults = AppVersionConfig::fromJson(j("{}"));
    QVERIFY(defaults.enable);
    QVERIFY(!defaults.forceUpdate);
    QCOMPARE(defaults.urlType, QStringLiteral("landing"));
    QVERIFY(defaults.isLandingUrl());

    const AppVersionConfig loose = AppVersionConfig::fromJson(
        j(R"({"name":1.2,"code":"7","enable":"FALSE","forceUpdate":1,"minSupportedCode":" 3","urlType":"direct",
              "apkUrl":"https://x/a.apk"})"));
    // A numeric name is turned into text, while the text code "7" is turned into a number.
    QCOMPARE(loose.name, QStringLiteral("1.2"));
    QCOMPARE(loose.code, qint64(7));
    // Boolean texts are matched regardless of case, and the number 1 counts as true.
    QVERIFY(!loose.enable);
    QVERIFY(loose.forceUpdate);
    QCOMPARE(loose.minSupportedCode, qint64(0)); // an integer text is read without trimming
    QVERIFY(!loose.isLandingUrl());
    QCOMPARE(loose.downloadUrl(), QStringLiteral("https://x/a.apk"));

    // Unrecognised boolean texts keep the field's default.
    QVERIFY(AppVersionConfig::fromJson(j(R"({"enable":"yes"})")).enable);
}

void AccountModelsTest::updatePrompt_data()
{
    QTest::addColumn<Json>("version");
    QTest::addColumn<qint64>("local");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<bool>("forced");
    const Json plain = j(R"({"code":7,"apkUrl":"https://x/a"})");
    QTest::newRow("newer with only apkUrl") << plain << qint64(5) << true << false;
    // A local build of 0 means unknown, so there is no prompt even though 7 is greater than 0.
    QTest::newRow("no local build number") << plain << qint64(0) << false << false;
    QTest::newRow("same build") << plain << qint64(7) << false << false;
    QTest::newRow("disabled") << j(R"({"code":7,"apkUrl":"https://x/a","enable":false})") << qint64(5) << false
                              << false;
    QTest::newRow("no download URL") << j(R"({"code":7})") << qint64(5) << false << false;
    // Local build 5 is below the minimum of 6, so the update is forced without a forceUpdate flag.
    QTest::newRow("below the oldest supported")
        << j(R"({"code":7,"marketUrl":"https://m","minSupportedCode":6})") << qint64(5) << true << true;
    QTest::newRow("oldest supported unset")
        << j(R"({"code":7,"marketUrl":"https://m","minSupportedCode":0})") << qint64(5) << true << false;
    QTest::newRow("forced flag") << j(R"({"code":7,"marketUrl":"https://m","forceUpdate":true})") << qint64(6) << true
                                 << true;
}

void AccountModelsTest::updatePrompt()
{
    QFETCH(Json, version);
    QFETCH(qint64, local);
    QFETCH(bool, prompt);
    QFETCH(bool, forced);
    const AppVersionConfig config = AppVersionConfig::fromJson(version);
    QCOMPARE(config.shouldPrompt(local), prompt);
    // The forced column is compared only for rows that prompt; in the others its value has no
    // effect.
    if (prompt)
        QCOMPARE(config.isForced(local), forced);
}

void AccountModelsTest::serverConfigFromData()
{
    const AppServerConfig config = AppServerConfig::fromData(
        j(R"({"otherApps":{"data":[{"id":"a","packageName":"p","name":"记账","icon":"i","link":"l","desc":"d"},
                                    {"name":"天气"}]},
              "version":{"name":"1.1","code":8},
              "session":{"objectId":"s","userid":"u"}})"),
        500, QStringLiteral("partial"));
    QCOMPARE(config.otherApps.size(), 2);
    QCOMPARE(config.otherApps[0].name, QStringLiteral("记账"));
    // The second entry gives only a name, so its other fields stay empty and the entry is still
    // kept.
    QCOMPARE(config.otherApps[1].link, QString());
    QCOMPARE(config.version->code, qint64(8));
    QCOMPARE(config.session->userid, QStringLiteral("u"));
    QCOMPARE(config.statusCode, 500);
    QCOMPARE(config.statusMsg, QStringLiteral("partial"));

    // A version or session that is not an object is treated as absent and does not throw.
    const AppServerConfig bare = AppServerConfig::fromData(j(R"({"version":"8","session":[]})"), 600, {});
    QVERIFY(bare.otherApps.isEmpty());
    QVERIFY(!bare.version);
    QVERIFY(!bare.session);
}

void AccountModelsTest::serverConfigWithBadAppEntryIsUnreadable()
{
    // One malformed entry fails the whole read. A numeric id is refused here, although a session
    // accepts one.
    QVERIFY_THROWS_EXCEPTION(
        RecordFormatError, AppServerConfig::fromData(j(R"({"otherApps":{"data":[{"id":5}]}})"), 600, {}));
    QVERIFY_THROWS_EXCEPTION(
        RecordFormatError, AppServerConfig::fromData(j(R"({"otherApps":{"data":[{"name":"a","desc":[]}]}})"), 600, {}));
}

QTEST_GUILESS_MAIN(AccountModelsTest)
#include "AccountModelsTest.moc"
