/*
 * Checks the text that hands a cloud drive's settings to an agent. Each test wraps JSON fields in
 * a CloudCredential, passes it through AgentCloudInfo::of to ReaderCloudCliPath::buildPrompt, and
 * inspects the string that comes back, or the empty optional when the drive can't be handed over.
 * The data-driven test compares the whole config command line by line, while the others look for
 * single properties such as masking, the pinned version and the request to confirm. No test needs
 * a server or a stored account.
 */
#include <QtTest>

#include <QTimeZone>

#include "account/network/JsonReaders.h"
#include "reader/features/agent/snapshot/AgentPrompt.h"

using namespace veskly;

namespace {

CloudCredential credential(const QString& type, const Json& fields)
{
    return CloudCredential(type, fields);
}

// Cuts the config command out of the prompt: from its first line, through each line ending in a
// backslash, up to and including the first line that doesn't. If the first line is absent, indexOf
// gives -1, the loop never starts and the empty list fails the comparison.
QStringList commandBlock(const QString& prompt)
{
    const QStringList lines = prompt.split(QLatin1Char('\n'));
    const qsizetype first = lines.indexOf(QStringLiteral("orvell-reader config init \\"));
    QStringList block;
    for (qsizetype i = first; first >= 0 && i < lines.size(); ++i) {
        block << lines[i];
        if (!lines[i].endsWith(QLatin1Char('\\')))
            break;
    }
    return block;
}

} // namespace

class AgentPromptTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandBlock_data();
    void commandBlock();
    void secretShownOnlyWhenCopied();
    void installsAPinnedToolAndAsksBeforeFetchedSteps();
    void onlyCompleteWebDavAndS3AreHandedOver();
};

void AgentPromptTest::commandBlock_data()
{
    // The expected zone is read from the machine running the test, so the rows hold in any time
    // zone.
    const QString tz = QStringLiteral("  --timezone '") + QString::fromLatin1(QTimeZone::systemTimeZoneId()) + '\'';
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QStringList>("block");
    // The address loses its outer blanks but the password keeps them. A single quote can't appear
    // inside a single-quoted shell word, so it closes the word, adds an escaped quote and reopens
    // it: it's becomes 'it'\''s'. With no workDir the root folder is QxReader.
    QTest::newRow("webdav, default folder, password blanks kept")
        << "webdav"
        << R"({"serverUrl":" https://dav.example.com/dav ","username":"it's me","password":" p w "})"
        << QStringList { "orvell-reader config init \\", "  --cloud-type webdav \\",
               "  --url 'https://dav.example.com/dav' \\", "  --username 'it'\\''s me' \\", "  --password ' p w ' \\",
               "  --root-dir 'QxReader' \\", tz };
    // Only the outer slashes go: /a/b/ becomes a/b.
    QTest::newRow("webdav, folder with slashes")
        << "webdav"
        << R"({"serverUrl":"https://d","username":"u","password":"p","workDir":"/a/b/"})"
        << QStringList { "orvell-reader config init \\", "  --cloud-type webdav \\", "  --url 'https://d' \\",
               "  --username 'u' \\", "  --password 'p' \\", "  --root-dir 'a/b' \\", tz };
    // A region of two blanks counts as none, so its line is left out entirely, while a missing
    // pathStyle is still written out as false.
    QTest::newRow("s3 without region or path style")
        << "s3"
        << R"({"endpoint":"https://s3.example","bucket":"b","accessKey":"AK","secretKey":"SK","region":"  "})"
        << QStringList { "orvell-reader config init \\", "  --cloud-type s3 \\", "  --endpoint 'https://s3.example' \\",
               "  --bucket 'b' \\", "  --access-key 'AK' \\", "  --secret-key 'SK' \\", "  --force-path-style false \\",
               "  --root-dir 'QxReader' \\", tz };
    // Here pathStyle is the JSON string "true", not a boolean.
    QTest::newRow("s3 with region and path style")
        << "s3"
        << R"({"endpoint":"https://s3.example","bucket":"b","accessKey":"AK","secretKey":"SK","region":"cn-1","pathStyle":"true"})"
        << QStringList { "orvell-reader config init \\", "  --cloud-type s3 \\", "  --endpoint 'https://s3.example' \\",
               "  --bucket 'b' \\", "  --access-key 'AK' \\", "  --secret-key 'SK' \\", "  --region 'cn-1' \\",
               "  --force-path-style true \\", "  --root-dir 'QxReader' \\", tz };
}

void AgentPromptTest::commandBlock()
{
    QFETCH(QString, type);
    QFETCH(QString, fields);
    QFETCH(QStringList, block);
    const CloudCredential c = credential(type, Json::parse(fields.toStdString()));
    const std::optional<QString> prompt = ReaderCloudCliPath::buildPrompt(AgentCloudInfo::of(c));
    QVERIFY(prompt);
    // The leading :: is needed because the test method of the same name hides the free function.
    QCOMPARE(::commandBlock(*prompt), block);
    QVERIFY(prompt->endsWith(QLatin1Char('\n')));
}

void AgentPromptTest::secretShownOnlyWhenCopied()
{
    const CloudCredential dav = credential(QStringLiteral("webdav"),
        Json { { "serverUrl", "https://d" }, { "username", "u" }, { "password", "s3cr3t-pw" } });
    const CloudCredential s3 = credential(QStringLiteral("s3"),
        Json { { "endpoint", "https://s" }, { "bucket", "b" }, { "accessKey", "AK" }, { "secretKey", "s3cr3t-key" } });
    for (const auto& [c, secret] :
        { std::pair { dav, QStringLiteral("s3cr3t-pw") }, std::pair { s3, QStringLiteral("s3cr3t-key") } }) {
        // The second argument asks for the version to display; without it the prompt carries the
        // real secret.
        const QString shown = *ReaderCloudCliPath::buildPrompt(AgentCloudInfo::of(c), true);
        const QString copied = *ReaderCloudCliPath::buildPrompt(AgentCloudInfo::of(c));
        QVERIFY(!shown.contains(secret));
        QVERIFY(shown.contains(ReaderCloudCliPath::mask));
        QVERIFY(copied.contains(secret));
    }
}

void AgentPromptTest::installsAPinnedToolAndAsksBeforeFetchedSteps()
{
    const CloudCredential dav = credential(
        QStringLiteral("webdav"), Json { { "serverUrl", "https://d" }, { "username", "u" }, { "password", "p" } });
    const QString prompt = *ReaderCloudCliPath::buildPrompt(AgentCloudInfo::of(dav));
    // The line break right after the third number makes the match strict: 1.2.3 passes, while 1.2
    // or 1.2.3-beta doesn't.
    static const QRegularExpression pinned(QStringLiteral("npm install -g orvell-reader-cli@\\d+\\.\\d+\\.\\d+\n"));
    QVERIFY(pinned.match(prompt).hasMatch());
    QVERIFY(!prompt.contains(QStringLiteral("@latest")));
    // value(0) yields an empty string when no line has the guide's path, so the checks below fail
    // instead of reading past the list.
    const QString guideLine = prompt.split(QLatin1Char('\n')).filter(QStringLiteral("/install/skillhub.md")).value(0);
    QVERIFY(guideLine.startsWith(QStringLiteral("请先检查是否已安装 SkillHub 商店")));
    QVERIFY(guideLine.contains(QStringLiteral("https://")));
    // The link and the wait for the user's confirmation must stand on the same line.
    QVERIFY(guideLine.contains(QStringLiteral("等我确认后")));
}

void AgentPromptTest::onlyCompleteWebDavAndS3AreHandedOver()
{
    const CloudCredential noPassword
        = credential(QStringLiteral("webdav"), Json { { "serverUrl", "https://d" }, { "username", "u" } });
    // These fields are filled in, so it is the drive type that rules this one out.
    const CloudCredential baidu = credential(QStringLiteral("baidu"),
        Json { { "accessToken", "a" }, { "refreshToken", "r" }, { "expiresAt", "2099-01-01T00:00:00.000Z" } });
    QVERIFY(!ReaderCloudCliPath::buildPrompt(AgentCloudInfo::of(noPassword)));
    QVERIFY(!ReaderCloudCliPath::buildPrompt(AgentCloudInfo::of(baidu)));
}

QTEST_GUILESS_MAIN(AgentPromptTest)
#include "AgentPromptTest.moc"
