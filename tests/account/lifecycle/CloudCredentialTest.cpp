#include <QtTest>

#include <QSet>

#include "account/lifecycle/CloudCredential.h"

using namespace veskly;

namespace {
CloudCredential credential(const Json& json)
{
    return CloudCredential::fromJson(json);
}
} // namespace

class CloudCredentialTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jsonKeepsTypeFirstAndDropsNulls()
    {
        const CloudCredential c
            = credential({ { "serverUrl", "https://dav.example.com" }, { "type", "webdav" }, { "username", nullptr } });
        QCOMPARE(c.type(), QStringLiteral("webdav"));
        QCOMPARE(c.fields().size(), size_t(1));
        const QString expected = QString::fromUtf8("{\"type\":\"webdav\",\"serverUrl\":\"https://dav.example.com\"}");
        QCOMPARE(QString::fromStdString(c.toJson().dump()), expected);

        const CloudCredential typeless = credential({ { "serverUrl", "x" } });
        QCOMPARE(typeless.type(), QString());
        QVERIFY(!typeless.isComplete());
        QCOMPARE(typeless.fingerprint(), QStringLiteral("||"));
        QCOMPARE(typeless.displaySummary(), QString());

        QCOMPARE(credential({ { "type", "s3" }, { "pathStyle", true } })[QStringLiteral("pathStyle")],
            std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(credential({ { "type", "s3" } })[QStringLiteral("bucket")], std::optional<QString>());
    }

    void completeness_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("complete");
        QTest::newRow("webdav") << QByteArray(
            "{\"type\":\"webdav\",\"serverUrl\":\"https://d\",\"username\":\"u\",\"password\":\"p\"}")
                                << true;
        QTest::newRow("webdav without password")
            << QByteArray("{\"type\":\"webdav\",\"serverUrl\":\"https://d\",\"username\":\"u\"}") << false;
        QTest::newRow("webdav blank password counts")
            << QByteArray("{\"type\":\"webdav\",\"serverUrl\":\"https://d\",\"username\":\"u\",\"password\":\" \"}")
            << true;
        QTest::newRow("s3") << QByteArray(
            "{\"type\":\"s3\",\"endpoint\":\"e\",\"accessKey\":\"a\",\"secretKey\":\"s\",\"bucket\":\"b\"}")
                            << true;
        QTest::newRow("s3 without bucket")
            << QByteArray("{\"type\":\"s3\",\"endpoint\":\"e\",\"accessKey\":\"a\",\"secretKey\":\"s\"}") << false;
        QTest::newRow("baidu") << QByteArray("{\"type\":\"baidu\",\"accessToken\":\"a\",\"refreshToken\":\"r\"}")
                               << true;
        QTest::newRow("baidu without refresh token")
            << QByteArray("{\"type\":\"baidu\",\"accessToken\":\"a\"}") << false;
        QTest::newRow("other type") << QByteArray(
            "{\"type\":\"ftp\",\"serverUrl\":\"x\",\"username\":\"u\",\"password\":\"p\"}")
                                    << false;
    }

    void completeness()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, complete);
        QCOMPARE(credential(Json::parse(json.toStdString())).isComplete(), complete);
    }

    void summaryMasksTheAccountAndNeverShowsSecrets_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("summary");
        QTest::newRow("short account whole")
            << QByteArray("{\"type\":\"webdav\",\"serverUrl\":\"https://dav.example.com/dav\",\"username\":\"abcd\"}")
            << QStringLiteral("WebDAV · https://dav.example.com/dav · abcd");
        QTest::newRow("longer account masked")
            << QByteArray("{\"type\":\"webdav\",\"serverUrl\":\"https://d.example.com\",\"username\":\"abcde\"}")
            << QStringLiteral("WebDAV · https://d.example.com · ab***de");
        QTest::newRow("password in the address")
            << QByteArray("{\"type\":\"webdav\",\"serverUrl\":\"https://me:hunter2@d.example.com/"
                          "dav?token=t0k\",\"username\":\"me\"}")
            << QStringLiteral("WebDAV · https://d.example.com/dav · me");
        QTest::newRow("s3 without bucket")
            << QByteArray("{\"type\":\"s3\",\"endpoint\":\"e\",\"accessKey\":\"AKIA1234\"}")
            << QStringLiteral("S3 ·  · AK***34");
        QTest::newRow("baidu") << QByteArray("{\"type\":\"baidu\",\"accessToken\":\"t\"}")
                               << QStringLiteral("百度网盘 · 已授权");
        QTest::newRow("other") << QByteArray("{\"type\":\"ftp\"}") << QStringLiteral("ftp");
    }

    void summaryMasksTheAccountAndNeverShowsSecrets()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, summary);
        const CloudCredential c = credential(Json::parse(json.toStdString()));
        QCOMPARE(c.displaySummary(), summary);
        QVERIFY(!c.fingerprint().contains(QStringLiteral("hunter2")));
        QVERIFY(!c.fingerprint().contains(QStringLiteral("t0k")));
    }

    void fingerprintNamesTheDriveNotTheSecret_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("trailing slash") << "https://dav.example.com/dav"
                                        << "https://dav.example.com/dav/" << true;
        QTest::newRow("host case") << "https://dav.example.com/dav"
                                   << "https://DAV.Example.com/dav" << true;
        QTest::newRow("scheme case and blanks") << "https://dav.example.com"
                                                << " HTTPS://dav.example.com/ " << true;
        QTest::newRow("path case") << "https://dav.example.com/dav"
                                   << "https://dav.example.com/DAV" << false;
        QTest::newRow("other port") << "https://dav.example.com"
                                    << "https://dav.example.com:8443" << false;
        QTest::newRow("other host") << "https://dav.example.com"
                                    << "https://dav.example.org" << false;
    }

    void fingerprintNamesTheDriveNotTheSecret()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        const CloudCredential first = credential(
            { { "type", "webdav" }, { "serverUrl", toStd(a) }, { "username", "u" }, { "password", "one" } });
        const CloudCredential second = credential(
            { { "type", "webdav" }, { "serverUrl", toStd(b) }, { "username", "u" }, { "password", "two" } });
        QCOMPARE(first == second, same);
        QCOMPARE(qHash(first) == qHash(second), same);
        QVERIFY(!first.fingerprint().contains(QStringLiteral("one")));
        // The address the user typed is kept as typed.
        QCOMPARE(second.host(), b);
    }

    void derivedValuesByType()
    {
        const CloudCredential s3 = credential({ { "type", "s3" }, { "endpoint", "https://s3.example.com" },
            { "accessKey", "AK" }, { "secretKey", "SK" } });
        QCOMPARE(s3.host(), QStringLiteral("https://s3.example.com"));
        QCOMPARE(s3.account(), QStringLiteral("AK"));
        QCOMPARE(s3.fingerprint(), QStringLiteral("s3|https://s3.example.com|AK"));
        const CloudCredential baidu = credential({ { "type", "baidu" }, { "accessToken", "t" } });
        QCOMPARE(baidu.host(), CloudCredential::baiduApiHost());
        QCOMPARE(baidu.account(), QString());
        QSet<CloudCredential> set { s3, baidu, s3 };
        QCOMPARE(set.size(), 2);
    }
};

QTEST_GUILESS_MAIN(CloudCredentialTest)
#include "CloudCredentialTest.moc"
