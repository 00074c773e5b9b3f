#include <QtTest>

#include "support/TestSupport.h"
#include "account/log/UnifiedLog.h"
#include "account/services/FeedbackLogCollector.h"

using namespace veskly;
using Json = nlohmann::ordered_json;

// The log excerpt of a problem report, read from log files laid out by the test in the log folder.
class FeedbackLogCollectorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void errorsAndWarningsComeFirst_data();
    void errorsAndWarningsComeFirst();
    void entriesSortByTimeThenOrder();
    void longValuesAreCut();
    void theBudgetDropsTheOldestFirst();
    void nothingToSendGivesNothing_data();
    void nothingToSendGivesNothing();
    void damagedLinesAreSkippedAndTwoFilesRead();
    void secretsNeverLeave_data();
    void secretsNeverLeave();

private:
    QString folder() const { return *UnifiedLog::logDirPath(); }
    void writeFile(const QString& day, const QList<Json>& entries, const QByteArray& tail = {});
    // The entries of the excerpt after its device line.
    static QList<Json> entriesOf(const QString& excerpt, Json* device = nullptr);
};

void FeedbackLogCollectorTest::initTestCase()
{
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

void FeedbackLogCollectorTest::init()
{
    test::await(UnifiedLog::flush());
    QDir dir(folder());
    for (const QString& name : dir.entryList(QDir::Files))
        QVERIFY(dir.remove(name));
}

void FeedbackLogCollectorTest::writeFile(const QString& day, const QList<Json>& entries, const QByteArray& tail)
{
    QFile f(QDir(folder()).filePath(QStringLiteral("local-") + day + QStringLiteral(".jsonl")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (const Json& e : entries)
        f.write(QByteArray::fromStdString(e.dump()) + '\n');
    f.write(tail);
}

QList<Json> FeedbackLogCollectorTest::entriesOf(const QString& excerpt, Json* device)
{
    QList<Json> out;
    const QStringList lines = excerpt.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const Json j = Json::parse(lines[i].toStdString());
        if (i == 0) {
            if (device)
                *device = j;
            continue;
        }
        out << j;
    }
    return out;
}

void FeedbackLogCollectorTest::errorsAndWarningsComeFirst_data()
{
    // The newest 160 entries hold these many of each type, interleaved; the excerpt sends these.
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<int>("others");
    QTest::addColumn<int>("sentErrors");
    QTest::addColumn<int>("sentWarnings");
    QTest::addColumn<int>("sentOthers");
    QTest::newRow("30 errors, 30 warnings, 100 others") << 30 << 30 << 100 << 15 << 10 << 15;
    QTest::newRow("50 errors only") << 50 << 0 << 0 << 40 << 0 << 0;
    QTest::newRow("50 warnings only") << 0 << 50 << 0 << 0 << 40 << 0;
    QTest::newRow("few of each") << 5 << 3 << 10 << 5 << 3 << 10;
    // The rest of the errors and warnings fill up after the other entries.
    QTest::newRow("20 errors, 20 others") << 20 << 0 << 20 << 20 << 0 << 20;
    QTest::newRow("40 errors, 40 warnings, 5 others") << 40 << 40 << 5 << 15 << 20 << 5;
}

void FeedbackLogCollectorTest::errorsAndWarningsComeFirst()
{
    QFETCH(int, errors);
    QFETCH(int, warnings);
    QFETCH(int, others);
    QFETCH(int, sentErrors);
    QFETCH(int, sentWarnings);
    QFETCH(int, sentOthers);
    // Types dealt round-robin so every group is spread over the whole time span.
    QList<Json> entries;
    int left[3] = { errors, warnings, others };
    const char* types[3] = { "error", "warn", "info" };
    qint64 ts = 1767225600000LL;
    while (left[0] + left[1] + left[2] > 0) {
        for (int t = 0; t < 3; ++t) {
            if (left[t] <= 0)
                continue;
            --left[t];
            // "crash" is an error too.
            const char* type = t == 0 && left[t] % 7 == 3 ? "crash" : types[t];
            entries << Json { { "ts", ts }, { "type", type }, { "tag", "T" }, { "message", "m" }, { "n", ts } };
            ts += 1000;
        }
    }
    writeFile(QStringLiteral("29990101"), entries);

    const QList<Json> sent = entriesOf(FeedbackLogCollector::collect(QStringLiteral("1.0.0")));
    QCOMPARE(int(sent.size()), sentErrors + sentWarnings + sentOthers);
    int counts[3] = { 0, 0, 0 };
    qint64 last = 0;
    for (const Json& e : sent) {
        const std::string type = e["type"];
        counts[type == "error" || type == "crash" ? 0 : type == "warn" ? 1 : 2]++;
        QVERIFY(e["ts"].get<qint64>() > last); // time order
        last = e["ts"];
    }
    QCOMPARE(counts[0], sentErrors);
    QCOMPARE(counts[1], sentWarnings);
    QCOMPARE(counts[2], sentOthers);
    // Each group sends its newest entries.
    for (int t = 0; t < 3; ++t) {
        QList<qint64> all;
        for (const Json& e : entries) {
            const std::string type = e["type"];
            if ((type == "error" || type == "crash" ? 0 : type == "warn" ? 1 : 2) == t)
                all << e["n"].get<qint64>();
        }
        const QList<qint64> newest = all.mid(all.size() - counts[t]);
        QList<qint64> got;
        for (const Json& e : sent) {
            const std::string type = e["type"];
            if ((type == "error" || type == "crash" ? 0 : type == "warn" ? 1 : 2) == t)
                got << e["n"].get<qint64>();
        }
        QCOMPARE(got, newest);
    }
}

void FeedbackLogCollectorTest::entriesSortByTimeThenOrder()
{
    writeFile(QStringLiteral("29990101"),
        {
            Json { { "ts", 2000 }, { "type", "info" }, { "n", 1 } },
            Json { { "ts", 1000 }, { "type", "error" }, { "n", 2 } },
            Json { { "ts", 2000 }, { "type", "warn" }, { "n", 3 } },
            Json { { "ts", "late" }, { "type", "info" }, { "n", 4 } },
            Json { { "type", "info" }, { "n", 5 } },
        });
    QList<int> order;
    for (const Json& e : entriesOf(FeedbackLogCollector::collect(QString())))
        order << e["n"].get<int>();
    // Without a numeric "ts" an entry counts as 0; equal times keep the log's order.
    QCOMPARE(order, QList<int>({ 4, 5, 2, 1, 3 }));
}

void FeedbackLogCollectorTest::longValuesAreCut()
{
    const std::string exact(300, 'a');
    const std::string over = std::string(300, 'b') + "c";
    const Json nested = { { "inner", std::string(400, 'x') } };
    writeFile(QStringLiteral("29990101"),
        { Json { { "ts", 1 }, { "type", "info" }, { "message", exact }, { "detail", over }, { "input", nested } } });
    const QList<Json> sent = entriesOf(FeedbackLogCollector::collect(QString()));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0]["message"].get<std::string>(), exact);
    QCOMPARE(QString::fromStdString(sent[0]["detail"].get<std::string>()), QString(300, u'b') + QStringLiteral("…"));
    QCOMPARE(sent[0]["input"], nested);
    // Keys keep their order.
    QStringList keys;
    for (const auto& [key, value] : sent[0].items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, QStringList({ "ts", "type", "message", "detail", "input" }));
}

void FeedbackLogCollectorTest::theBudgetDropsTheOldestFirst()
{
    QList<Json> entries;
    for (int i = 0; i < 40; ++i)
        entries << Json { { "ts", 1000 + i }, { "type", "info" }, { "a", std::string(290, 'a') },
            { "b", std::string(290, 'b') }, { "c", std::string(290, 'c') }, { "n", i } };
    writeFile(QStringLiteral("29990101"), entries);
    const QString excerpt = FeedbackLogCollector::collect(QStringLiteral("1.0.0"));
    QVERIFY(excerpt.endsWith(QLatin1Char('\n')));
    QVERIFY(excerpt.toUtf8().size() <= FeedbackLogCollector::kBudgetBytes);
    Json device;
    const QList<Json> sent = entriesOf(excerpt, &device);
    QCOMPARE(QString::fromStdString(device["tag"]), QStringLiteral("device"));
    QVERIFY(sent.size() < 40);
    // The newest stayed: the last one sent is the newest written, and they run without gaps.
    QCOMPARE(sent.last()["n"].get<int>(), 39);
    QCOMPARE(sent.first()["n"].get<int>(), 40 - int(sent.size()));
    // The last one dropped would not have fitted.
    const Json dropped = entries[40 - sent.size() - 1];
    QVERIFY(excerpt.toUtf8().size() + int(QByteArray::fromStdString(dropped.dump()).size()) + 1
        > FeedbackLogCollector::kBudgetBytes);
}

void FeedbackLogCollectorTest::nothingToSendGivesNothing_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("empty folder") << QString();
    QTest::newRow("only other files") << QStringLiteral("other");
    QTest::newRow("only blank and broken lines") << QStringLiteral("broken");
}

void FeedbackLogCollectorTest::nothingToSendGivesNothing()
{
    QFETCH(QString, layout);
    const QDir dir(folder());
    if (layout == QLatin1String("other")) {
        for (const QString& name : { QStringLiteral("local-2026010.jsonl"), QStringLiteral("local-20260101.json"),
                 QStringLiteral("notes.txt"), QStringLiteral("xlocal-20260101.jsonl.bak") }) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"ts":1,"type":"error","message":"not a log file"})"
                    "\n");
        }
    } else if (layout == QLatin1String("broken")) {
        writeFile(QStringLiteral("29990101"), {}, "\n   \n{}\n[1,2]\n{\"ts\":1,\"type\"");
    }
    QCOMPARE(FeedbackLogCollector::collect(QStringLiteral("1.0.0")), QString());
}

void FeedbackLogCollectorTest::damagedLinesAreSkippedAndTwoFilesRead()
{
    QList<Json> older, newer, oldest;
    for (int i = 0; i < 100; ++i) {
        oldest << Json { { "ts", i }, { "type", "error" }, { "file", "oldest" } };
        // The 40 oldest of this file are errors: read, they would be sent first.
        older << Json { { "ts", 1000 + i }, { "type", i < 40 ? "error" : "info" }, { "file", "older" }, { "i", i } };
        newer << Json { { "ts", 5000 + i }, { "type", "warn" }, { "file", "newer" } };
    }
    writeFile(QStringLiteral("29980101"), oldest);
    writeFile(QStringLiteral("29990101"), older);
    // A corrupt line in the middle and a half-written last line.
    QFile f(QDir(folder()).filePath(QStringLiteral("local-29991231.jsonl")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < newer.size(); ++i) {
        f.write(QByteArray::fromStdString(newer[i].dump()) + '\n');
        if (i == 50)
            f.write("{\"ts\": 99, oops\n\xff\xfe\n");
    }
    f.write("{\"ts\":6000,\"type\":\"err");
    f.close();

    // 100 entries of the newest file and the 60 newest of the next make the 160 read; the errors
    // further back and the oldest file stay unread.
    const QList<Json> sent = entriesOf(FeedbackLogCollector::collect(QString()));
    QCOMPARE(sent.size(), 40);
    int warnings = 0;
    for (const Json& e : sent) {
        QVERIFY(e["file"] != "oldest");
        QVERIFY(e["type"] != "error");
        if (e["type"] == "warn")
            ++warnings;
        else
            QVERIFY(e["i"].get<int>() >= 70);
    }
    QCOMPARE(warnings, 10);
}

void FeedbackLogCollectorTest::secretsNeverLeave_data()
{
    // A log entry that carries a secret, and the secret that must not show in the excerpt.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("secret");
    QTest::newRow("password field") << QByteArray(R"({"ts":1,"type":"info","password":"hunter2-pass"})")
                                    << QStringLiteral("hunter2-pass");
    QTest::newRow("nested token") << QByteArray(
        R"({"ts":1,"type":"behavior","input":{"session":{"token":"TOKEN-abc-77"}}})")
                                  << QStringLiteral("TOKEN-abc-77");
    QTest::newRow("session id field") << QByteArray(R"({"ts":1,"type":"info","sessionId":"sess-998877"})")
                                      << QStringLiteral("sess-998877");
    QTest::newRow("object id") << QByteArray(R"({"ts":1,"type":"info","objectId":"obj-5566aa"})")
                               << QStringLiteral("obj-5566aa");
    QTest::newRow("ticket field") << QByteArray(R"({"ts":1,"type":"info","upload_ticket":"tkt-31415926"})")
                                  << QStringLiteral("tkt-31415926");
    QTest::newRow("api key") << QByteArray(R"({"ts":1,"type":"info","apiKey":"k-1234567890"})")
                             << QStringLiteral("k-1234567890");
    QTest::newRow("verification code") << QByteArray(R"({"ts":1,"type":"info","captcha":"482913"})")
                                       << QStringLiteral("482913");
    QTest::newRow("code in a message") << QByteArray(
        R"({"ts":1,"type":"warn","message":"verify code=CODE482913X failed"})")
                                       << QStringLiteral("482913");
    QTest::newRow("password in a message")
        << QByteArray(R"({"ts":1,"type":"error","message":"login form: email=a@b.cn&password=s3cr3t!pw&appid=1"})")
        << QStringLiteral("s3cr3t!pw");
    QTest::newRow("bearer header") << QByteArray(
        R"({"ts":1,"type":"info","message":"Authorization: Bearer abcDEF123456xyz"})")
                                   << QStringLiteral("abcDEF123456xyz");
    QTest::newRow("address with credentials")
        << QByteArray(R"({"ts":1,"type":"info","message":"PROPFIND https://alice:dav-pass-9@dav.example/x"})")
        << QStringLiteral("dav-pass-9");
    QTest::newRow("ai key by its shape") << QByteArray(
        R"({"ts":1,"type":"info","message":"using sk-proj-AbCdEf123456"})")
                                         << QStringLiteral("AbCdEf123456");
    QTest::newRow("json web token") << QByteArray(
        R"({"ts":1,"type":"info","message":"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig123"})")
                                    << QStringLiteral("eyJzdWIiOiIxIn0");
    QTest::newRow("e-mail address") << QByteArray(
        R"({"ts":1,"type":"info","message":"login for reader.one@example.com"})")
                                    << QStringLiteral("reader.one@example.com");
    QTest::newRow("e-mail as a field") << QByteArray(R"({"ts":1,"type":"info","email":"zhang.san@example.cn"})")
                                       << QStringLiteral("zhang.san@");
}

void FeedbackLogCollectorTest::secretsNeverLeave()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, secret);
    // The entry passes through a real log file among ordinary ones.
    QFile f(QDir(folder()).filePath(QStringLiteral("local-29990101.jsonl")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"ts":0,"type":"info","tag":"Http","message":"status=200 code=600"})"
            "\n");
    f.write(entry + '\n');
    f.close();
    const QString excerpt = FeedbackLogCollector::collect(QStringLiteral("1.0.0"));
    QVERIFY(!excerpt.isEmpty());
    QVERIFY2(!excerpt.contains(secret), qPrintable(excerpt));
    // Answer codes and statuses stay readable.
    QVERIFY2(excerpt.contains(QStringLiteral("status=200 code=600")), qPrintable(excerpt));
    if (secret.contains(QLatin1Char('@')) || secret.endsWith(QLatin1String(".com")))
        QVERIFY(excerpt.contains(QStringLiteral("***@example.")));
}

QTEST_GUILESS_MAIN(FeedbackLogCollectorTest)
#include "FeedbackLogCollectorTest.moc"
