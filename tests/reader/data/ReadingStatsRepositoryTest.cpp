/*
 * Checks what ReadingStatsRepository works out from session rows: streaks, seconds per day, goal
 * days and totals per book. A test fills a fresh TempDatabase through insertRows, awaits the
 * repository's queries and compares plain values. The expected days hang on the time zone and the
 * fake clock, so both are set before a test body runs. The fixed day has only 23 hours, which
 * shows up code that counts a day as 24.
 */
#include <QTest>

#include "reader/support/DataTestSupport.h"
#include "support/TestSupport.h"

#include "platform/Clock.h"
#include "reader/data/ReadingStatsRepository.h"

using namespace veskly;
using veskly::test::await;

namespace {

qint64 localMs(const QDate& d, int h = 12)
{
    return QDateTime(d, QTime(h, 0)).toMSecsSinceEpoch();
}

// seconds is independent of the start and end times: a default row runs from 12:00 to 13:00
// whatever seconds says, so a test can tell which of them a total is built from.
struct Row {
    QString id;
    QString bookId;
    QString title;
    QDate date;
    qint64 seconds;
    qint64 pages = 0;
    int endHour = 13;
};

void insertRows(AppDatabase& db, const QList<Row>& rows)
{
    std::function<void(db::Connection&)> job = [rows](db::Connection& c) {
        for (const Row& r : rows) {
            auto s = ReadingSessionsCompanion::insert(r.id, r.bookId, r.title, ReadingStatsRepository::_dateKey(r.date),
                localMs(r.date, 12), localMs(r.date, r.endHour), r.seconds);
            s.pagesTurned = r.pages;
            c.upsert(s.toCompanion());
        }
    };
    await(db.run<void>(std::move(job)));
}

} // namespace

class ReadingStatsRepositoryTest : public QObject {
    Q_OBJECT

    FakeClock m_clock { 0 };
    // The day clocks in Berlin jump from 02:00 to 03:00.
    const QDate dstDay { 2024, 3, 31 };

private Q_SLOTS:
    void initTestCase()
    {
        test::setTimeZone("Europe/Berlin");
        Clock::setCurrent(&m_clock);
    }
    // The clock is a member of this object, so the global pointer to it is dropped before the
    // object goes.
    void cleanupTestCase() { Clock::setCurrent(nullptr); }
    void init() { m_clock.setNowMs(localMs(dstDay, 12)); }

    void streakCountsCalendarDays_data()
    {
        QTest::addColumn<QList<int>>("daysAgo");
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<int>("streak");
        QTest::newRow("yesterday and the day before") << QList<int> { 1, 2 } << QList<int> { 60, 60 } << 2;
        QTest::newRow("and today") << QList<int> { 0, 1, 2 } << QList<int> { 60, 60, 60 } << 3;
        QTest::newRow("today only") << QList<int> { 0 } << QList<int> { 60 } << 1;
        // Today may still be unread, so a streak may end yesterday, but not two days ago.
        QTest::newRow("two days ago only") << QList<int> { 2 } << QList<int> { 60 } << 0;
        QTest::newRow("zero seconds today") << QList<int> { 0 } << QList<int> { 0 } << 0;
        QTest::newRow("zero seconds breaks the chain") << QList<int> { 1, 2, 3 } << QList<int> { 60, 0, 60 } << 1;
        QTest::newRow("gap") << QList<int> { 0, 1, 3, 4 } << QList<int> { 60, 60, 60, 60 } << 2;
        // Rows of one day are judged together: 0 + 60 seconds today and 60 + 0 yesterday make two
        // read days.
        QTest::newRow("zero seconds beside a counted row")
            << QList<int> { 0, 0, 1, 1 } << QList<int> { 0, 60, 60, 0 } << 2;
    }
    void streakCountsCalendarDays()
    {
        QFETCH(QList<int>, daysAgo);
        QFETCH(QList<int>, seconds);
        QFETCH(int, streak);
        test::TempDatabase t;
        QList<Row> rows;
        for (int i = 0; i < daysAgo.size(); ++i)
            rows.append({ QStringLiteral("rs_%1").arg(i), "b", "T", dstDay.addDays(-daysAgo[i]), seconds[i] });
        insertRows(*t, rows);
        ReadingStatsRepository repo(*t);
        QCOMPARE(await(repo.readingStreak()), streak);
        // Just after midnight the streak is measured from the new day.
        bool readToday = false;
        for (int i = 0; i < daysAgo.size(); ++i)
            readToday |= daysAgo[i] == 0 && seconds[i] > 0;
        // One second into 1 April, dstDay is yesterday. If it was read, the chain holds at the
        // same length; if not, the last read day is at least two days back and the result is 0.
        // Going back 24 hours from here would land on 30 March at 23:00:01 and miss dstDay.
        QCOMPARE(await(repo.readingStreak(QDateTime(dstDay.addDays(1), QTime(0, 0, 1)))), readToday ? streak : 0);
    }

    // The range runs from 29 March 23:00 to 2 April 01:00, but only its dates matter: the 5
    // seconds read at noon on the 29th count although they lie before the start. Days without rows
    // appear with 0, and the row of 3 April stays out.
    void secondsPerDayGivesOneEntryPerCalendarDay()
    {
        test::TempDatabase t;
        insertRows(*t,
            { { "rs_1", "b", "T", dstDay, 100 }, { "rs_2", "b", "T", dstDay, 20 },
                { "rs_3", "b", "T", dstDay.addDays(-2), 5 }, { "rs_4", "b", "T", dstDay.addDays(3), 7 } });
        ReadingStatsRepository repo(*t);
        const auto days = await(
            repo.secondsPerDay(QDateTime(dstDay.addDays(-2), QTime(23, 0)), QDateTime(dstDay.addDays(2), QTime(1, 0))));
        QCOMPARE(days.size(), 5);
        QStringList keys;
        QList<qint64> secs;
        for (const auto& d : days) {
            keys << ReadingStatsRepository::_dateKey(d.date);
            secs << d.seconds;
            // Adding 24 hours would drift here: midnight of 31 March plus 24 hours is 01:00 on 1
            // April.
            QCOMPARE(d.date.time(), QTime(0, 0));
        }
        QCOMPARE(keys, QStringList({ "2024-03-29", "2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02" }));
        QCOMPARE(secs, QList<qint64>({ 5, 0, 120, 0, 0 }));
        QVERIFY(await(repo.secondsPerDay(QDateTime(dstDay, QTime(1, 0)), QDateTime(dstDay.addDays(-1), QTime(1, 0))))
                    .isEmpty());

        // The footprints run oldest first and end today: 25 to 31 March. The streak is 1 because
        // 30 March has no row, and today's 120 is 100 + 20.
        const auto summary = await(repo.dailySummary());
        QCOMPARE(summary.footprints.size(), 7);
        QCOMPARE(summary.footprints.last().date.date(), dstDay);
        QCOMPARE(summary.footprints.first().date.date(), dstDay.addDays(-6));
        QCOMPARE(summary.todaySeconds, qint64(120));
        QCOMPARE(summary.streakDays, 1);
        QVERIFY(summary.hasAnyRecord);
    }

    // The goal is in minutes. With 30, that is 1800 seconds: today just makes it, yesterday's 1799
    // doesn't, and 1000 + 800 on day 181 do together, so 2. With 1, yesterday counts too, so 3.
    // Day 182 has 3600 seconds but stays out: the window is today and the 181 days before it.
    void goalDaysOverHalfAYear()
    {
        test::TempDatabase t;
        insertRows(*t,
            { { "rs_1", "b", "T", dstDay, 1800 }, { "rs_2", "b", "T", dstDay.addDays(-1), 1799 },
                { "rs_3", "b", "T", dstDay.addDays(-181), 1000 }, { "rs_4", "b", "T", dstDay.addDays(-181), 800 },
                { "rs_5", "b", "T", dstDay.addDays(-182), 3600 } });
        ReadingStatsRepository repo(*t);
        // A goal of 0 counts no day rather than every day.
        QCOMPARE(await(repo.countGoalHitDays(0)), 0);
        QCOMPARE(await(repo.countGoalHitDays(30)), 2);
        QCOMPARE(await(repo.countGoalHitDays(1)), 3);
    }

    void totalsAndBooks()
    {
        test::TempDatabase t;
        ReadingStatsRepository repo(*t);
        const auto empty = await(repo.allTimeSummary());
        QCOMPARE(empty.sessionCount, qint64(0));
        QCOMPARE(empty.firstReadAt, std::nullopt);
        QVERIFY(!await(repo.hasAnyRecord()));
        QVERIFY(await(repo.perBookSummaries()).isEmpty());
        QVERIFY(await(repo.dailyRollups()).isEmpty());

        // Neither the insertion order nor the id order is the order by time, so a sorted result
        // can't come about by chance.
        insertRows(*t,
            { { "rs_3", "b2", "Other", dstDay, 50, 2, 14 },
                { "rs_1", "b1", "Old title", dstDay.addDays(-3), 100, 5, 13 },
                { "rs_2", "b1", "Newest title", dstDay.addDays(-1), 200, 1, 13 },
                { "rs_0", "b3", "Zero", dstDay.addDays(-2), 0, 0, 13 } });
        const auto all = await(repo.allTimeSummary());
        QCOMPARE(all.totalSeconds, qint64(350));
        QCOMPARE(all.sessionCount, qint64(4));
        QCOMPARE(all.bookCount, qint64(3));
        QCOMPARE(all.pagesTurned, qint64(8));
        QCOMPARE(all.firstReadAt, std::optional<QDateTime>(QDateTime(dstDay.addDays(-3), QTime(12, 0))));

        auto books = await(repo.perBookSummaries());
        QCOMPARE(books.size(), 3);
        // b1 leads with 100 + 200 seconds although b2 was read later, and its title is the one of
        // its later session.
        QCOMPARE(books[0].bookId, QStringLiteral("b1"));
        QCOMPARE(books[0].bookTitle, QStringLiteral("Newest title"));
        QCOMPARE(books[0].seconds, qint64(300));
        QCOMPARE(books[0].sessionCount, qint64(2));
        QCOMPARE(books[0].lastReadAt, QDateTime(dstDay.addDays(-1), QTime(13, 0)));
        QCOMPARE(books[2].bookId, QStringLiteral("b3"));

        await(repo.updateBookTitle("b1", "Renamed"));
        books = await(repo.perBookSummaries());
        QCOMPARE(books[0].bookTitle, QStringLiteral("Renamed"));
        QCOMPARE(books[1].bookTitle, QStringLiteral("Other"));

        const auto one = await(repo.summaryOfBook("b1"));
        QVERIFY(one.has_value());
        QCOMPARE(one->sessionCount, qint64(2));
        QCOMPARE(one->totalSeconds, qint64(300));
        QCOMPARE(await(repo.summaryOfBook("none")).has_value(), false);

        const auto rollups = await(repo.dailyRollups());
        QStringList dates;
        for (const auto& r : rollups)
            dates << r.date;
        QCOMPARE(dates, QStringList({ "2024-03-28", "2024-03-29", "2024-03-30", "2024-03-31" }));
        // Compared as text, so the order of the members counts as well.
        QCOMPARE(QString::fromStdString(rollups[0].toJson().dump()),
            QStringLiteral(R"({"date":"2024-03-28","seconds":100,"pages":5})"));

        QStringList order;
        for (const auto& s : await(repo.allSessions()))
            order << s.id;
        QCOMPARE(order, QStringList({ "rs_1", "rs_0", "rs_2", "rs_3" }));
    }
};

QTEST_GUILESS_MAIN(ReadingStatsRepositoryTest)
#include "ReadingStatsRepositoryTest.moc"
