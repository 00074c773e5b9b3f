#include <QTest>

#include <algorithm>

#include "reader/support/PageTestSupport.h"
#include "platform/Clock.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/ReadingStatsRepository.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;

namespace {

qint64 localMs(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch();
}

} // namespace

class ReadingSessionTrackerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDatabase> m_db;
    std::unique_ptr<FakeClock> m_clock;

    std::unique_ptr<ReadingSessionTracker> makeTracker(
        std::optional<QString> cfi = QStringLiteral("epubcfi(/6/2)"), std::optional<double> percentage = 0.1)
    {
        return std::make_unique<ReadingSessionTracker>(
            **m_db, QStringLiteral("1700"), QStringLiteral("菜根谭"), ReadingClock {}, cfi, percentage);
    }

    QList<ReadingSession> rows()
    {
        QList<ReadingSession> all = await(ReadingStatsRepository(**m_db).allSessions());
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
        return all;
    }

    void advanceTo(qint64 ms) { m_clock->advance(ms - m_clock->nowMs()); }

private slots:
    void initTestCase() { test::useTimeZone("Asia/Shanghai"); }

    void init()
    {
        m_db = std::make_unique<test::ScratchDatabase>();
        m_clock = std::make_unique<FakeClock>(localMs(2024, 3, 10, 10, 0, 0));
        Clock::setCurrent(m_clock.get());
        ReadingSessionTracker::onSessionWritten = nullptr;
    }

    void cleanup()
    {
        ReadingSessionTracker::onSessionWritten = nullptr;
        Clock::setCurrent(nullptr);
    }

    void openAndCloseAtOnceWritesNothing()
    {
        auto t = makeTracker();
        t->start();
        m_clock->advance(800);
        QCOMPARE(await(t->close()), qint64(0));
        QCOMPARE(rows().size(), 0);
    }

    void idleTimeIsCapped_data()
    {
        QTest::addColumn<QList<int>>("activityAt"); // seconds after the start
        QTest::addColumn<int>("checkpointAt");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("endAt");
        QTest::newRow("no activity, within the limit") << QList<int> {} << 150 << 150 << 150;
        QTest::newRow("no activity, past the limit") << QList<int> {} << 240 << 180 << 180;
        QTest::newRow("activity after a long gap starts a new segment") << QList<int> { 300 } << 330 << 210 << 330;
        QTest::newRow("steady activity counts everything") << QList<int> { 60, 120, 170, 290 } << 400 << 400 << 400;
        QTest::newRow("gap at the end is cut at last activity + limit") << QList<int> { 100 } << 600 << 280 << 280;
    }
    void idleTimeIsCapped()
    {
        QFETCH(QList<int>, activityAt);
        QFETCH(int, checkpointAt);
        QFETCH(int, seconds);
        QFETCH(int, endAt);
        const qint64 start = m_clock->nowMs();
        auto t = makeTracker();
        t->start();
        for (int s : activityAt) {
            advanceTo(start + s * 1000);
            t->noteActivity();
        }
        advanceTo(start + checkpointAt * 1000);
        t->checkpoint();
        const auto all = rows();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].durationSeconds, qint64(seconds));
        QCOMPARE(all[0].endMs, start + endAt * 1000);
        QCOMPARE(all[0].startMs, start);
        QCOMPARE(all[0].id, QStringLiteral("rs_%1_0").arg(start * 1000));
        QCOMPARE(all[0].date, QStringLiteral("2024-03-10"));
    }

    void readingAcrossMidnightGivesTwoRows()
    {
        const qint64 start = localMs(2024, 3, 10, 23, 58, 0);
        const qint64 midnight = localMs(2024, 3, 11, 0, 0, 0);
        m_clock->setNowMs(start);
        auto t = makeTracker();
        t->start();
        for (qint64 now = start + 10000; now <= localMs(2024, 3, 11, 0, 3, 0); now += 10000) {
            advanceTo(now);
            t->notePageTurned(QStringLiteral("epubcfi(/6/%1)").arg(now / 10000 % 1000), 0.2);
        }
        QCOMPARE(await(t->close()), qint64(300));
        const auto all = rows();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].id, QStringLiteral("rs_%1_0").arg(start * 1000));
        QCOMPARE(all[0].date, QStringLiteral("2024-03-10"));
        QCOMPARE(all[0].durationSeconds, qint64(120));
        QCOMPARE(all[0].endMs, midnight);
        QCOMPARE(all[1].id, QStringLiteral("rs_%1_1").arg(midnight * 1000));
        QCOMPARE(all[1].date, QStringLiteral("2024-03-11"));
        QCOMPARE(all[1].startMs, midnight);
        QCOMPARE(all[1].durationSeconds, qint64(180));
        // The second row starts where the first one's reading had got to.
        QVERIFY(all[1].startCfi.has_value());
        QVERIFY(all[1].startCfi != std::optional<QString>(QStringLiteral("epubcfi(/6/2)")));
        QCOMPARE(all[0].pagesTurned + all[1].pagesTurned, qint64(30));
    }

    void idleOverMidnightStartsTheNewDayWithoutASegment()
    {
        m_clock->setNowMs(localMs(2024, 3, 10, 23, 50, 0));
        auto t = makeTracker();
        t->start();
        // Nothing happens for a long time, then reading resumes the next morning.
        advanceTo(localMs(2024, 3, 11, 8, 0, 0));
        t->checkpoint();
        advanceTo(localMs(2024, 3, 11, 8, 0, 30));
        t->noteActivity();
        advanceTo(localMs(2024, 3, 11, 8, 1, 0));
        QCOMPARE(await(t->close()), qint64(180 + 30));
        const auto all = rows();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].durationSeconds, qint64(180));
        QCOMPARE(all[1].date, QStringLiteral("2024-03-11"));
        QCOMPARE(all[1].startMs, localMs(2024, 3, 11, 0, 0, 0));
        QCOMPARE(all[1].durationSeconds, qint64(30));
    }

    void periodicCheckpointRewritesTheRow()
    {
        QStringList written;
        ReadingSessionTracker::onSessionWritten = [&](const QString& id) { written << id; };
        auto t = makeTracker();
        t->start();
        for (int i = 1; i <= 3; ++i) {
            m_clock->advance(30000);
            t->noteActivity();
            m_clock->advance(30000); // the 60 s checkpoint fires here
        }
        QVERIFY(test::waitUntil([&] { return written.size() == 3; }));
        QCOMPARE(QSet<QString>(written.begin(), written.end()).size(), 1);
        const auto all = rows();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].durationSeconds, qint64(180));
    }

    void pauseStopsCountingUntilResume()
    {
        auto t = makeTracker();
        t->start();
        m_clock->advance(30000);
        t->noteActivity();
        t->pause();
        m_clock->advance(600000); // ten minutes away: no timer, no time
        t->noteActivity(); // ignored while paused
        t->resume();
        m_clock->advance(20000);
        t->noteActivity();
        QCOMPARE(await(t->close()), qint64(50));
        QCOMPARE(rows().at(0).durationSeconds, qint64(50));
    }

    void resumeWithoutPauseChangesNothing()
    {
        auto t = makeTracker();
        t->start();
        m_clock->advance(50000);
        t->noteActivity();
        t->resume();
        m_clock->advance(10000);
        QCOMPARE(await(t->close()), qint64(60));
    }

    void closeTwiceWritesOnce()
    {
        int writes = 0;
        ReadingSessionTracker::onSessionWritten = [&](const QString&) { ++writes; };
        auto t = makeTracker();
        t->start();
        m_clock->advance(20000);
        QCOMPARE(await(t->close()), qint64(20));
        QCOMPARE(await(t->close()), qint64(0));
        t->noteActivity();
        t->checkpoint();
        QCOMPARE(writes, 1);
    }

    void positionsAndPagesReachTheRow()
    {
        auto t = makeTracker(QStringLiteral("epubcfi(/6/4)"), 0.25);
        t->start();
        m_clock->advance(5000);
        t->notePageTurned(QStringLiteral("epubcfi(/6/8)"), 0.3);
        m_clock->advance(5000);
        t->notePageTurned(QStringLiteral("epubcfi(/6/10)"), 0.31, 0); // scroll step that moved no page
        m_clock->advance(5000);
        t->updatePosition(QString(), 0.32); // empty position keeps the text, takes the percentage
        m_clock->advance(5000);
        QCOMPARE(await(t->close()), qint64(20));
        const auto row = rows().at(0);
        QCOMPARE(row.startCfi, std::optional<QString>(QStringLiteral("epubcfi(/6/4)")));
        QCOMPARE(row.startPercentage, std::optional<double>(0.25));
        QCOMPARE(row.endCfi, std::optional<QString>(QStringLiteral("epubcfi(/6/10)")));
        QCOMPARE(row.endPercentage, std::optional<double>(0.32));
        QCOMPARE(row.pagesTurned, qint64(1));
        QCOMPARE(row.bookTitle, QStringLiteral("菜根谭"));
    }

    void aFailedWriteIsRetriedWithFullSeconds()
    {
        // A database that cannot open: every write fails, is logged, and the counts survive.
        auto broken = std::make_unique<AppDatabase>([] { return QStringLiteral("/proc/no-such-dir/reader.sqlite"); });
        int writes = 0;
        ReadingSessionTracker::onSessionWritten = [&](const QString&) { ++writes; };
        ReadingSessionTracker t(
            *broken, QStringLiteral("1700"), QStringLiteral("x"), ReadingClock {}, std::nullopt, std::nullopt);
        t.start();
        m_clock->advance(90000);
        t.noteActivity();
        m_clock->advance(10000);
        QCOMPARE(await(t.close()), qint64(100));
        QCOMPARE(writes, 0);
    }
};

QTEST_GUILESS_MAIN(ReadingSessionTrackerTest)
#include "ReadingSessionTrackerTest.moc"
