/*
 * Takes the crash marker through simulated process lifetimes on a fake clock, checking the JSON
 * file left on disk and the entries in the unified log. startRun installs the sentinel and flushes
 * the log; dropRun discards the instance but leaves the marker file, so the next startRun meets
 * what a new process would find. Lifecycle changes go in through the AppLifecycle singleton and
 * are checked on disk once the sentinel's flush has been awaited. Marker file, clock and log are
 * shared between tests, so init puts them back to a known state each time.
 */
#include "account/log/UnifiedLog.h"
#include "platform/AppLifecycle.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/core/CrashSentinel.h"

#include "support/ProgramLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace veskly;
using Json = nlohmann::ordered_json;
using veskly::test::await;

namespace {

// The session details follow this text directly, with no space or separator, and the tests compare
// the whole message, so a change of wording or punctuation breaks them.
const QString kReportPrefix = QStringLiteral("上次会话疑似异常退出（前台终止，进程未能留下现场）");

// Resolving the data directory also creates it when it is missing, so writeMarker can open the
// file without making the folder first.
QString markerPath()
{
    return AppStoragePaths::resolveDataDirectory() + QStringLiteral("/crash_sentinel.json");
}

Json readMarker()
{
    QFile file(markerPath());
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    // Exceptions are turned off here, so broken JSON gives a discarded value and a missing file a
    // null one. Neither is an object, which is why callers check is_object() or go on to a typed
    // read.
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

QString text(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Names that match none of the four comparisons become Detached, so a misspelt state in a data row
// would act as a detach and remove the marker.
AppLifecycleState stateNamed(const QString& name)
{
    if (name == QLatin1String("resumed"))
        return AppLifecycleState::Resumed;
    if (name == QLatin1String("inactive"))
        return AppLifecycleState::Inactive;
    if (name == QLatin1String("hidden"))
        return AppLifecycleState::Hidden;
    if (name == QLatin1String("paused"))
        return AppLifecycleState::Paused;
    return AppLifecycleState::Detached;
}

} // namespace

class CrashSentinelTest : public QObject {
    Q_OBJECT

private:
    FakeClock m_clock { QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1)).toMSecsSinceEpoch() };

    // Entries of the log with this tag and type, by message.
    QStringList logged(const QString& type) { return test::loggedMessages(QStringLiteral("CrashSentinel"), type); }

    // The log flush comes after the install, so entries written while the previous marker was
    // examined can be queried as soon as this returns.
    CrashSentinel* startRun()
    {
        CrashSentinel* sentinel = await(CrashSentinel::install(QStringLiteral("9.9.9")));
        await(UnifiedLog::flush());
        return sentinel;
    }

    // Ends a run the way a crash does: no detach, the marker stays as it is.
    void dropRun()
    {
        // Queued marker writes are finished before the instance goes, otherwise a late one could
        // land after the next test has deleted or replaced the file. There is no instance before
        // the first run, hence the check.
        if (CrashSentinel* sentinel = CrashSentinel::instance())
            await(sentinel->flush());
        CrashSentinel::resetForTests();
    }

    void writeMarker(const QByteArray& content)
    {
        QFile file(markerPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private Q_SLOTS:
    void init()
    {
        // The old run is dropped before the marker is removed, so that no pending write can bring
        // the file back.
        dropRun();
        // Some tests advance the clock, while the data rows compute their expected times from this
        // same instant.
        m_clock.setNowMs(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1)).toMSecsSinceEpoch());
        Clock::setCurrent(&m_clock);
        QFile::remove(markerPath());
        // Log entries still pending are written before the log is reset and its folder deleted.
        // The new log then starts empty, and the crash and warning counts belong to the current
        // test alone.
        await(UnifiedLog::flush());
        UnifiedLog::resetForTests();
        QDir(AppPaths::applicationSupportDir() + QStringLiteral("/logs")).removeRecursively();
        await(UnifiedLog::init(QStringLiteral("9.9.9"), QStringLiteral("Veskly")));
    }

    void cleanup()
    {
        dropRun();
        await(UnifiedLog::flush());
        Clock::setCurrent(nullptr);
    }

    void dataFolderLivesUnderApplicationSupport()
    {
        const QString expected = AppPaths::applicationSupportDir() + QStringLiteral("/VeskBook");
        // The folder is removed first, so finding it afterwards shows that resolving the path
        // created it.
        QDir(expected).removeRecursively();
        QCOMPARE(AppStoragePaths::resolveDataDirectory(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        QCOMPARE(AppStoragePaths::desktopDataPath(QStringLiteral("/base")), QStringLiteral("/base/VeskBook"));
        QCOMPARE(AppStoragePaths::desktopDataPath(QStringLiteral("/base/")), QStringLiteral("/base/VeskBook"));
    }

    void previousMarkerAtStart_data()
    {
        QTest::addColumn<QByteArray>("marker"); // null: no file
        QTest::addColumn<QString>("report"); // empty: nothing reported
        QTest::addColumn<bool>("warned");

        // One hour before the clock's start, so the foreground row expects at=2024-03-07 08:05:01,
        // which cannot be mistaken for the new run's own time.
        const qint64 ts = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1)).toMSecsSinceEpoch() - 3600000;
        const QString at = QDateTime::fromMSecsSinceEpoch(ts).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QByteArray tsText = QByteArray::number(ts);

        QTest::newRow("no marker") << QByteArray() << QString() << false;
        QTest::newRow("background") << QByteArray(
            "{\"sid\":\"18e1\",\"ts\":" + tsText + ",\"state\":\"background\",\"v\":\"1.0\"}")
                                    << QString() << false;
        QTest::newRow("foreground") << QByteArray(
            "{\"sid\":\"18e1\",\"ts\":" + tsText + ",\"state\":\"foreground\",\"v\":\"1.0\"}")
                                    << kReportPrefix + QStringLiteral("sid=18e1 at=") + at + QStringLiteral(" v=1.0")
                                    << false;
        // A field that is absent or unusable is printed as a question mark while the rest of the
        // report stays. Here ts is negative and v is missing, giving "at=? v=?".
        QTest::newRow("negative ts, no version") << QByteArray("{\"sid\":\"18e1\",\"ts\":-5,\"state\":\"foreground\"}")
                                                 << kReportPrefix + QStringLiteral("sid=18e1 at=? v=?") << false;
        // A marker without a state is still reported as a crash, and a fractional ts counts as
        // unknown.
        QTest::newRow("fractional ts, no state") << QByteArray("{\"sid\":\"18e1\",\"ts\":1.5,\"v\":\"1.0\"}")
                                                 << kReportPrefix + QStringLiteral("sid=18e1 at=? v=1.0") << false;
        // An empty array is not a null one, so this row does create a file of zero bytes. It
        // counts as a crash with nothing known, unlike the malformed contents below, which give a
        // warning and no crash entry.
        QTest::newRow("empty file") << QByteArray("") << kReportPrefix + QStringLiteral("sid=? at=? v=?") << false;
        QTest::newRow("JSON list") << QByteArray("[1,2]") << QString() << true;
        QTest::newRow("torn JSON") << QByteArray("{\"sid\":\"18e1\",\"st") << QString() << true;
        QTest::newRow("state not text") << QByteArray("{\"state\":3}") << QString() << true;
    }

    void previousMarkerAtStart()
    {
        QFETCH(QByteArray, marker);
        QFETCH(QString, report);
        QFETCH(bool, warned);
        if (!marker.isNull())
            writeMarker(marker);

        CrashSentinel* sentinel = startRun();

        QCOMPARE(logged(QStringLiteral("crash")), report.isEmpty() ? QStringList() : QStringList { report });
        const QStringList warnings = logged(QStringLiteral("warn"));
        QCOMPARE(warnings.size(), warned ? 1 : 0);
        if (warned)
            QVERIFY2(warnings[0].startsWith(QStringLiteral("read previous marker failed: ")), qPrintable(warnings[0]));

        // Whatever was there, this run's marker replaces it.
        const Json now = readMarker();
        QVERIFY(now.is_object());
        QStringList keys;
        for (const auto& item : now.items())
            keys << QString::fromStdString(item.key());
        // The ordered JSON type keeps keys as they stand in the file, so this checks their order
        // as well as their names.
        QCOMPARE(keys, (QStringList { "sid", "ts", "state", "v" }));
        QCOMPARE(text(now["sid"]), sentinel->sessionId());
        // The session id is the start time in milliseconds written in hexadecimal. The fake clock
        // has not moved since the install, so the match is exact.
        QCOMPARE(sentinel->sessionId(), QString::number(m_clock.nowMs(), 16));
        QCOMPARE(now["ts"].get<qint64>(), m_clock.nowMs());
        QCOMPARE(text(now["state"]), QStringLiteral("foreground"));
        QCOMPARE(text(now["v"]), QStringLiteral("9.9.9"));
    }

    void lifecycleChangesRewriteTheMarker_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("expected"); // "gone" when the marker is removed
        QTest::newRow("inactive, resumed, inactive") << "inactive,resumed,inactive"
                                                     << "background";
        QTest::newRow("hidden") << "hidden"
                                << "background";
        QTest::newRow("paused") << "paused"
                                << "background";
        QTest::newRow("inactive, resumed") << "inactive,resumed"
                                           << "foreground";
        QTest::newRow("detached") << "detached"
                                  << "gone";
        QTest::newRow("inactive, detached") << "inactive,detached"
                                            << "gone";
    }

    void lifecycleChangesRewriteTheMarker()
    {
        QFETCH(QString, states);
        QFETCH(QString, expected);
        CrashSentinel* sentinel = startRun();
        // Moving time on makes the ts check below meaningful: after "inactive,resumed" the state
        // is foreground again, as at the start, and only the new ts shows that the marker was
        // rewritten.
        m_clock.advance(5000);
        // All at once, without waiting in between: the chain keeps them in order.
        for (const QString& name : states.split(QLatin1Char(',')))
            AppLifecycle::instance().setState(stateNamed(name));
        await(sentinel->flush());

        if (expected == QLatin1String("gone")) {
            QVERIFY(!QFile::exists(markerPath()));
            return;
        }
        const Json marker = readMarker();
        QCOMPARE(text(marker["state"]), expected);
        QCOMPARE(marker["ts"].get<qint64>(), m_clock.nowMs());
        QCOMPARE(text(marker["sid"]), sentinel->sessionId());
    }

    void runEndingWhileActiveIsReportedAtTheNextStart()
    {
        CrashSentinel* first = startRun();
        // Id and time are copied while the first run still exists, because dropRun discards the
        // sentinel and the clock then moves on.
        const QString firstSid = first->sessionId();
        const QString firstAt = m_clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        dropRun();

        // Session ids come from the clock, so without this step both runs would have the same one.
        m_clock.advance(60000);
        CrashSentinel* second = startRun();
        QVERIFY(second->sessionId() != firstSid);
        QCOMPARE(logged(QStringLiteral("crash")),
            QStringList { kReportPrefix + QStringLiteral("sid=") + firstSid + QStringLiteral(" at=") + firstAt
                + QStringLiteral(" v=9.9.9") });
    }

    void detachedRunIsNotReportedAtTheNextStart()
    {
        CrashSentinel* first = startRun();
        AppLifecycle::instance().setState(AppLifecycleState::Detached);
        await(first->flush());
        QVERIFY(!QFile::exists(markerPath()));
        dropRun();

        m_clock.advance(60000);
        startRun();
        QCOMPARE(logged(QStringLiteral("crash")), QStringList());
        // The second run's own marker shows that it did start, so the empty crash list is not the
        // result of a sentinel that never ran.
        QCOMPARE(text(readMarker()["state"]), QStringLiteral("foreground"));
    }

    void installIsOncePerProcess()
    {
        CrashSentinel* first = startRun();
        // No dropRun lies between the two starts, so the second install has to hand back the
        // existing instance.
        QCOMPARE(startRun(), first);
        QCOMPARE(CrashSentinel::instance(), first);
    }
};

QTEST_GUILESS_MAIN(CrashSentinelTest)
#include "CrashSentinelTest.moc"
