#include "account/log/OrvellLog.h"
#include "account/log/UnifiedLog.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace veskly;
using Json = nlohmann::ordered_json;
using veskly::test::await;

namespace {

QStringList g_console;
QtMessageHandler g_testHandler = nullptr;

void captureConsole(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        g_console << message;
}

// Catches the console lines until the returned guard goes away.
struct ConsoleCapture {
    ConsoleCapture() { g_testHandler = qInstallMessageHandler(captureConsole); }
    ~ConsoleCapture() { qInstallMessageHandler(g_testHandler); }
};

QString logsDir()
{
    return AppPaths::applicationSupportDir() + QStringLiteral("/logs");
}

QString dayFile(const QDate& day)
{
    return logsDir() + QStringLiteral("/local-") + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".jsonl");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QList<QByteArray> fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray entryLine(qint64 ts, const QString& message)
{
    Json entry;
    entry["ts"] = ts;
    entry["sid"] = "0a0b0c";
    entry["type"] = "debug";
    entry["level"] = "info";
    entry["tag"] = "Test";
    entry["message"] = message.toStdString();
    entry["v"] = "1.0.0";
    return QByteArray::fromStdString(entry.dump());
}

QString text(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (const auto& item : object.items())
        keys << QString::fromStdString(item.key());
    return keys;
}

QString minuteOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString secondOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

// The calls the table tests make, by name.
void logCall(const QString& call)
{
    const LogError boom { QStringLiteral("std::runtime_error"), QStringLiteral("boom") };
    if (call == QLatin1String("info"))
        UnifiedLog::info(QStringLiteral("Reader"), QStringLiteral("opened"));
    else if (call == QLatin1String("warn"))
        UnifiedLog::warn(QStringLiteral("Reader"), QStringLiteral("slow"));
    else if (call == QLatin1String("debug"))
        UnifiedLog::debug(QStringLiteral("Reader"), QStringLiteral("detail"));
    else if (call == QLatin1String("error"))
        UnifiedLog::error(QStringLiteral("Reader"), QStringLiteral("failed"), boom, QStringLiteral("#0 main"));
    else if (call == QLatin1String("error, stack without error"))
        UnifiedLog::error(QStringLiteral("Reader"), QStringLiteral("failed"), std::nullopt, QStringLiteral("#0 main"));
    else if (call == QLatin1String("OrvellLog::e"))
        OrvellLog::e(QStringLiteral("AccountService"), QStringLiteral("login failed"), boom);
    else if (call == QLatin1String("behavior"))
        UnifiedLog::behavior(QStringLiteral("open_book"));
    else if (call == QLatin1String("behavior, everything"))
        UnifiedLog::behavior(QStringLiteral("open_book"),
            { Json { { "id", "b1" }, { "page", 3 } }, Json { { "ok", true } }, boom, std::nullopt, 12.0 });
    else if (call == QLatin1String("behavior, fractional ms"))
        UnifiedLog::behavior(QStringLiteral("render"), { .ms = 1.5 });
    else if (call == QLatin1String("crash"))
        UnifiedLog::crash(QStringLiteral("died"));
    else
        QFAIL(qPrintable(QStringLiteral("unknown call ") + call));
}

} // namespace

class UnifiedLogTest : public QObject {
    Q_OBJECT

private:
    FakeClock m_clock { QDateTime(QDate(2024, 3, 15), QTime(10, 0)).toMSecsSinceEpoch() };

    QDate today() const { return m_clock.now().date(); }

    void initLog(const QString& version = QStringLiteral("1.0.0"), const QString& appName = QStringLiteral("Veskly"))
    {
        await(UnifiedLog::init(version, appName));
        await(UnifiedLog::flush());
    }

    std::vector<Json> recent() { return await(UnifiedLog::readRecent()); }

    // Leaves the log set up but with exactly these lines on disk.
    void replaceLogWith(const QList<QByteArray>& lines)
    {
        await(UnifiedLog::flush());
        QDir dir(logsDir());
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
        if (!lines.isEmpty())
            writeFile(dayFile(today()), lines.join('\n') + '\n');
    }

private Q_SLOTS:
    void init()
    {
        await(UnifiedLog::flush());
        UnifiedLog::resetForTests();
        m_clock.setNowMs(QDateTime(QDate(2024, 3, 15), QTime(10, 0)).toMSecsSinceEpoch());
        Clock::setCurrent(&m_clock);
        QDir(logsDir()).removeRecursively();
        QFile::remove(logsDir());
        g_console.clear();
    }

    void cleanup()
    {
        await(UnifiedLog::flush());
        Clock::setCurrent(nullptr);
    }

    void entryShapeAndConsoleLine_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("errKeys");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("console");

        const QStringList base { "ts", "sid", "type", "level", "tag", "message", "v" };
        QTest::newRow("info") << "info" << base << QStringList() << "debug"
                              << "info"
                              << "Reader"
                              << "opened"
                              << "[debug/Reader] opened";
        QTest::newRow("warn") << "warn" << base << QStringList() << "warn"
                              << "warn"
                              << "Reader"
                              << "slow"
                              << "[warn/Reader] slow";
        QTest::newRow("debug") << "debug" << base << QStringList() << "debug"
                               << "debug"
                               << "Reader"
                               << "detail"
                               << "[debug/Reader] detail";
        QTest::newRow("error") << "error" << base + QStringList { "err" } << QStringList { "type", "msg", "stack" }
                               << "error"
                               << "error"
                               << "Reader"
                               << "failed"
                               << "[error/Reader] failed err=boom";
        QTest::newRow("error, stack without error") << "error, stack without error" << base << QStringList() << "error"
                                                    << "error"
                                                    << "Reader"
                                                    << "failed"
                                                    << "[error/Reader] failed";
        QTest::newRow("OrvellLog::e") << "OrvellLog::e" << base + QStringList { "err" } << QStringList { "type", "msg" }
                                      << "error"
                                      << "error"
                                      << "AccountService"
                                      << "login failed"
                                      << "[error/AccountService] login failed err=boom";
        QTest::newRow("behavior") << "behavior" << base + QStringList { "op" } << QStringList() << "behavior"
                                  << "info"
                                  << "behavior"
                                  << "open_book"
                                  << "[behavior/behavior] open_book";
        QTest::newRow("behavior, everything")
            << "behavior, everything" << base + QStringList { "op", "input", "output", "err", "ms" }
            << QStringList { "type", "msg" } << "behavior"
            << "error"
            << "behavior"
            << "open_book"
            << "[behavior/behavior] open_book input=id=\"b1\",page=3 output=ok=true err=boom costMs=12";
        QTest::newRow("behavior, fractional ms")
            << "behavior, fractional ms" << base + QStringList { "op", "ms" } << QStringList() << "behavior"
            << "info"
            << "behavior"
            << "render"
            << "[behavior/behavior] render costMs=1.5";
        QTest::newRow("crash") << "crash" << base << QStringList() << "crash"
                               << "error"
                               << "CrashSentinel"
                               << "died"
                               << "[crash/CrashSentinel] died";
    }

    void entryShapeAndConsoleLine()
    {
        QFETCH(QString, call);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, errKeys);
        QFETCH(QString, type);
        QFETCH(QString, level);
        QFETCH(QString, tag);
        QFETCH(QString, message);
        QFETCH(QString, console);

        initLog();
        {
            ConsoleCapture capture;
            logCall(call);
        }
        QCOMPARE(g_console, QStringList { console });

        const Json entry = recent().back();
        QCOMPARE(keysOf(entry), keys);
        QCOMPARE(entry["ts"].get<qint64>(), m_clock.nowMs());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{6}$")).match(text(entry["sid"])).hasMatch());
        QCOMPARE(text(entry["type"]), type);
        QCOMPARE(text(entry["level"]), level);
        QCOMPARE(text(entry["tag"]), tag);
        QCOMPARE(text(entry["message"]), message);
        QCOMPARE(text(entry["v"]), QStringLiteral("1.0.0"));
        if (entry.contains("op"))
            QCOMPARE(text(entry["op"]), message);
        if (!errKeys.isEmpty()) {
            QCOMPARE(keysOf(entry["err"]), errKeys);
            QCOMPARE(text(entry["err"]["type"]), QStringLiteral("std::runtime_error"));
            QCOMPARE(text(entry["err"]["msg"]), QStringLiteral("boom"));
        }
        if (entry.contains("ms") && call == QLatin1String("behavior, everything"))
            QVERIFY(entry["ms"].is_number_integer());
    }

    void stackIsCutTo1500Characters_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("stored");
        QTest::newRow("long") << 2000 << 1500;
        QTest::newRow("exactly the limit") << 1500 << 1500;
        QTest::newRow("short") << 40 << 40;
    }

    void stackIsCutTo1500Characters()
    {
        QFETCH(int, length);
        QFETCH(int, stored);
        initLog();
        QString stack;
        for (int i = 0; i < length; ++i)
            stack += QChar(u'a' + i % 26);
        UnifiedLog::error(
            QStringLiteral("Reader"), QStringLiteral("failed"), LogError::from(std::runtime_error("boom")), stack);
        const QString kept = text(recent().back()["err"]["stack"]);
        QCOMPARE(kept.size(), stored);
        QCOMPARE(kept, stack.left(stored));
    }

    void errorsCarryTheirTypeAndText()
    {
        const LogError plain = LogError::from(std::out_of_range("index 7"));
        QCOMPARE(plain.type, QStringLiteral("std::out_of_range"));
        QCOMPARE(plain.message, QStringLiteral("index 7"));
        try {
            throw std::invalid_argument("bad id");
        } catch (...) {
            const LogError current = LogError::fromCurrentException();
            QCOMPARE(current.type, QStringLiteral("std::invalid_argument"));
            QCOMPARE(current.message, QStringLiteral("bad id"));
        }
        try {
            throw 42;
        } catch (...) {
            QCOMPARE(LogError::fromCurrentException().type, QStringLiteral("unknown"));
        }
    }

    void callBeforeInitReachesOnlyTheConsoleAndSetsUpOnce()
    {
        QVERIFY(!UnifiedLog::logDirPath());
        {
            ConsoleCapture capture;
            UnifiedLog::info(QStringLiteral("Early"), QStringLiteral("first"));
        }
        QVERIFY(g_console.contains(QStringLiteral("[debug/Early] first")));
        QCOMPARE(UnifiedLog::logDirPath(), std::optional<QString>(logsDir()));

        UnifiedLog::info(QStringLiteral("Early"), QStringLiteral("second"));
        // The program's own start-up arrives later and shares the set-up already done.
        await(UnifiedLog::init(QStringLiteral("2.0.0"), QStringLiteral("Veskly")));
        UnifiedLog::info(QStringLiteral("Early"), QStringLiteral("third"));

        QStringList messages;
        QStringList versions;
        for (const Json& entry : recent()) {
            messages << text(entry["message"]);
            versions << text(entry["v"]);
        }
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0], QStringLiteral("init dir=") + logsDir() + QStringLiteral(" version="));
        QCOMPARE(messages.mid(1), (QStringList { "second", "third" }));
        QCOMPARE(versions, (QStringList { "", "", "2.0.0" }));
    }

    void failedSetUpIsRethrownAndRetried()
    {
        // A plain file where the folder should be makes the set-up fail.
        writeFile(logsDir(), "not a folder");
        bool threw = false;
        try {
            await(UnifiedLog::init(QStringLiteral("1.0.0")));
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!UnifiedLog::logDirPath());
        UnifiedLog::warn(QStringLiteral("Reader"), QStringLiteral("still only on the console"));
        QVERIFY(!UnifiedLog::logDirPath());

        QFile::remove(logsDir());
        initLog();
        QCOMPARE(UnifiedLog::logDirPath(), std::optional<QString>(logsDir()));
        QCOMPARE(recent().size(), size_t(1));
    }

    void fullFileLosesItsFirst150Lines_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("expectedLines");
        QTest::addColumn<QByteArray>("expectedFirst");
        QTest::newRow("501st line") << 500 << 351 << QByteArray("line 150");
        QTest::newRow("500th line") << 499 << 500 << QByteArray("line 0");
    }

    void fullFileLosesItsFirst150Lines()
    {
        QFETCH(int, existing);
        QFETCH(int, expectedLines);
        QFETCH(QByteArray, expectedFirst);
        QVERIFY(QDir().mkpath(logsDir()));
        QByteArray content;
        for (int i = 0; i < existing; ++i)
            content += "line " + QByteArray::number(i) + '\n';
        writeFile(dayFile(today()), content);

        initLog(); // appends its own line
        const QList<QByteArray> lines = fileLines(dayFile(today()));
        QCOMPARE(lines.size(), expectedLines);
        QCOMPARE(lines.first(), expectedFirst);
        QVERIFY(lines.last().contains("init dir="));
        QFile raw(dayFile(today()));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().endsWith("\"}\n"));
    }

    void filesOlderThanSevenDaysAreDeleted_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<int>("oldestKept");
        QTest::newRow("mid-morning") << QTime(10, 0) << 6;
        QTest::newRow("exactly midnight") << QTime(0, 0) << 7;
    }

    void filesOlderThanSevenDaysAreDeleted()
    {
        QFETCH(QTime, now);
        QFETCH(int, oldestKept);
        m_clock.setNowMs(QDateTime(QDate(2024, 3, 15), now).toMSecsSinceEpoch());
        QVERIFY(QDir().mkpath(logsDir()));
        for (int back = 0; back < 10; ++back)
            writeFile(dayFile(today().addDays(-back)), entryLine(1, QStringLiteral("old")) + '\n');
        const QStringList strangers { "local-abcdefgh.jsonl", "local-20231301.jsonl", "local-2020010.jsonl",
            "notes.txt" };
        for (const QString& name : strangers)
            writeFile(logsDir() + QLatin1Char('/') + name, "x\n");

        initLog();
        for (int back = 0; back < 10; ++back)
            QCOMPARE(QFile::exists(dayFile(today().addDays(-back))), back <= oldestKept);
        for (const QString& name : strangers)
            QVERIFY2(QFile::exists(logsDir() + QLatin1Char('/') + name), qPrintable(name));

        // Retention also runs after every later append.
        writeFile(dayFile(today().addDays(-20)), "x\n");
        UnifiedLog::warn(QStringLiteral("Reader"), QStringLiteral("later"));
        await(UnifiedLog::flush());
        QVERIFY(!QFile::exists(dayFile(today().addDays(-20))));
    }

    void readRecentTakesTheNewest200OldestFirst()
    {
        initLog();
        const qint64 base = m_clock.nowMs() - 86400000LL;
        QList<QByteArray> yesterday;
        for (int i = 0; i < 100; ++i)
            yesterday << entryLine(base + i, QStringLiteral("yesterday %1").arg(i));
        QList<QByteArray> todays;
        for (int i = 0; i < 150; ++i) {
            todays << entryLine(base + 86400000LL + i, QStringLiteral("today %1").arg(i));
            if (i == 20)
                todays << QByteArray("{\"ts\":17,\"mess") << QByteArray("[1,2]") << QByteArray("\"text\"")
                       << QByteArray() << QByteArray("{\"message\":\"\xff\xfe\"}");
        }
        replaceLogWith(todays);
        writeFile(dayFile(today().addDays(-1)), yesterday.join('\n') + '\n');
        writeFile(dayFile(today().addDays(-2)), entryLine(1, QStringLiteral("two days ago")) + '\n');
        writeFile(logsDir() + QStringLiteral("/other.jsonl"), entryLine(1, QStringLiteral("stranger")) + '\n');

        const std::vector<Json> entries = recent();
        QCOMPARE(entries.size(), size_t(200));
        QCOMPARE(text(entries.front()["message"]), QStringLiteral("yesterday 50"));
        QCOMPARE(text(entries[49]["message"]), QStringLiteral("yesterday 99"));
        QCOMPARE(text(entries[50]["message"]), QStringLiteral("today 0"));
        QCOMPARE(text(entries.back()["message"]), QStringLiteral("today 149"));
        for (size_t i = 1; i < entries.size(); ++i)
            QVERIFY(entries[i - 1]["ts"].get<qint64>() < entries[i]["ts"].get<qint64>());
    }

    void readRecentWaitsForQueuedWrites()
    {
        initLog();
        for (int i = 0; i < 40; ++i)
            UnifiedLog::info(QStringLiteral("Burst"), QString::number(i));
        const std::vector<Json> entries = recent();
        QCOMPARE(entries.size(), size_t(41));
        QCOMPARE(text(entries.back()["message"]), QStringLiteral("39"));
    }

    void entriesFromAWorkerThreadReachTheFile()
    {
        initLog();
        const qint64 calledAt = m_clock.nowMs();
        QThread* worker = QThread::create([] { UnifiedLog::warn(QStringLiteral("Sqlite"), QStringLiteral("busy")); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        m_clock.advance(1000);
        QVERIFY(veskly::test::waitUntil([] { return fileLines(dayFile(QDate(2024, 3, 15))).size() == 2; }));
        const Json entry = recent().back();
        QCOMPARE(text(entry["message"]), QStringLiteral("busy"));
        QCOMPARE(entry["ts"].get<qint64>(), calledAt);
    }

    void sessionIdIsSixHexDigitsOfTheStartTime_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<QString>("sid");
        QTest::newRow("five digits, padded") << qint64(0x12345) << "012345";
        QTest::newRow("six digits") << qint64(0xabcdef) << "abcdef";
        QTest::newRow("eleven digits, last six") << qint64(0x1234567890a) << "67890a";
    }

    void sessionIdIsSixHexDigitsOfTheStartTime()
    {
        QFETCH(qint64, startMs);
        QFETCH(QString, sid);
        m_clock.setNowMs(startMs);
        initLog();
        QCOMPARE(text(recent().back()["sid"]), sid);
    }

    void recentReadable_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QString>("expected");

        const qint64 t1 = QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7)).toMSecsSinceEpoch();
        const qint64 t2 = QDateTime(QDate(2024, 3, 15), QTime(9, 41, 30)).toMSecsSinceEpoch();

        QTest::newRow("one entry, time shown once")
            << "Veskly"
            << QList<QByteArray> { QByteArray("{\"ts\":") + QByteArray::number(t1)
                   + ",\"sid\":\"abc123\",\"type\":\"behavior\",\"level\":\"error\",\"tag\":\"behavior\","
                     "\"message\":\"open\",\"v\":\"1.2\",\"op\":\"open\",\"input\":{\"id\":\"b1\",\"n\":2},"
                     "\"output\":{\"ok\":true},\"err\":{\"type\":\"E\",\"msg\":\"boom\"},\"ms\":7}" }
            << QStringLiteral("Veskly 本地日志\n版本: 1.2  会话: abc123  时间: %1  共 1 条\n---\n"
                              "[%2] behavior/behavior open open id=\"b1\",n=2 ok=true err=boom costMs=7\n")
                   .arg(minuteOf(t1), secondOf(t1));

        QTest::newRow("two entries, time range, no app name")
            << ""
            << QList<QByteArray> { QByteArray("{\"ts\":") + QByteArray::number(t1)
                       + ",\"sid\":\"000001\",\"type\":\"debug\",\"level\":\"info\",\"tag\":\"Reader\","
                         "\"message\":\"opened\",\"v\":\"1.0\"}",
                   QByteArray("{\"ts\":") + QByteArray::number(t2)
                       + ",\"sid\":\"000002\",\"type\":\"error\",\"level\":\"error\",\"tag\":\"Sync\","
                         "\"message\":\"upload failed\",\"v\":\"1.1\"}" }
            << QStringLiteral("本地日志\n版本: 1.1  会话: 000002  时间: %1 ~ %2  共 2 条\n---\n"
                              "[%3] debug/Reader opened\n[%4] error/Sync upload failed\n")
                   .arg(minuteOf(t1), minuteOf(t2), secondOf(t1), secondOf(t2));

        QTest::newRow("missing and odd fields")
            << "Veskly"
            << QList<QByteArray> { QByteArray("{\"ts\":1.5,\"message\":\"\",\"op\":\"\",\"ms\":-3,\"err\":\"flat\"}") }
            << QStringLiteral("Veskly 本地日志\n版本:   会话:   时间: %1  共 1 条\n---\n[%2] /\n")
                   .arg(minuteOf(-1), secondOf(-1));
    }

    void recentReadable()
    {
        QFETCH(QString, appName);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, expected);
        initLog(QStringLiteral("1.0.0"), appName);
        replaceLogWith(lines);
        QCOMPARE(await(UnifiedLog::recentReadable()), expected);
    }

    void emptyLogExportsNothing()
    {
        const QString exported = AppPaths::temporaryDir() + QStringLiteral("/local-logs.txt");
        QFile::remove(exported);
        initLog();
        replaceLogWith({});
        QCOMPARE(await(UnifiedLog::recentReadable()), QStringLiteral("（暂无本地日志）"));
        QVERIFY(!await(UnifiedLog::exportFile({ { QStringLiteral("账号"), QStringLiteral("x") } })));
        QVERIFY(!QFile::exists(exported));
    }

    void exportFileWritesTheEnvironmentHeaderAndTheLog()
    {
        const QString exported = AppPaths::temporaryDir() + QStringLiteral("/local-logs.txt");
        writeFile(exported, "an older export that is much longer than the new one would be\n");
        initLog();
        replaceLogWith({ entryLine(m_clock.nowMs(), QStringLiteral("opened")) });

        const std::optional<QString> path
            = await(UnifiedLog::exportFile({ { QStringLiteral("账号"), QStringLiteral("a***@x.com") },
                { QStringLiteral(" "), QStringLiteral("hidden") }, { QString(), QStringLiteral("hidden") },
                { QStringLiteral("设备"), QStringLiteral("desk") } }));
        QCOMPARE(path, std::optional<QString>(exported));
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

        QCOMPARE(lines[0], QStringLiteral("========== 环境信息 =========="));
        QCOMPARE(lines[1], QStringLiteral("导出时间：2024-03-15 10:00:00"));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^系统：linux \\S+")).match(lines[2]).hasMatch(), qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral("账号：a***@x.com"));
        QCOMPARE(lines[4], QStringLiteral("设备：desk"));
        QCOMPARE(lines[5], QString(30, QLatin1Char('=')));
        QCOMPARE(lines[6], QString());
        QCOMPARE(lines.mid(7).join(QLatin1Char('\n')), await(UnifiedLog::recentReadable()));
    }

    void maskEmail_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << ""
                               << "null";
        QTest::newRow("no at sign") << "alice"
                                    << "***";
        QTest::newRow("at sign first") << "@example.com"
                                       << "***";
        QTest::newRow("one-character local part") << "a@example.com"
                                                  << "***";
        QTest::newRow("two characters") << "ab@example.com"
                                        << "a***@example.com";
        QTest::newRow("long") << "alice.wang@example.com"
                              << "a***@example.com";
    }

    void maskEmail()
    {
        QFETCH(QString, email);
        QFETCH(QString, masked);
        QCOMPARE(UnifiedLog::maskEmail(email), masked);
    }
};

QTEST_GUILESS_MAIN(UnifiedLogTest)
#include "UnifiedLogTest.moc"
