/*
 * Loads the statistics page's snapshot from a temporary database and checks its totals, seven-day
 * sums, streak, heatmap days and highlight counts. Sessions are written through a database job and
 * highlights through their repository, while the shelf comes from a coroutine handed to the
 * loader. What counts as today is read from a fake clock, so a case that depends on the date sets
 * it before loading. The time zone and the current clock are shared by the whole process and are
 * set once, ahead of the data rows.
 */
#include <QTest>

#include "reader/support/DataTestSupport.h"
#include "support/TestSupport.h"

#include "platform/Clock.h"
#include "reader/features/stats/ReadingStatsSnapshot.h"

using namespace veskly;
using veskly::test::await;

namespace {

// One reading session, placed by its calendar day; insertRows() works out the start and end times
// from it.
struct Row {
    QString bookId;
    QDate date;
    qint64 seconds;
    qint64 pages = 0;
};

// Session ids start again at "s1" with each call, so a case passes all its rows in one go.
void insertRows(AppDatabase& db, const QList<Row>& rows)
{
    // The rows are copied into the job, which therefore does not depend on the caller's list when
    // the database runs it.
    std::function<void(db::Connection&)> job = [rows](db::Connection& c) {
        int n = 0;
        for (const Row& r : rows) {
            // Half past one exists on every day used here: on 31 March the Berlin clock skips from
            // two to three.
            const qint64 start = QDateTime(r.date, QTime(1, 30)).toMSecsSinceEpoch();
            auto s = ReadingSessionsCompanion::insert(QStringLiteral("s%1").arg(++n), r.bookId,
                QStringLiteral("title of ") + r.bookId, ReadingStatsRepository::_dateKey(r.date), start,
                start + r.seconds * 1000, r.seconds);
            s.pagesTurned = r.pages;
            c.upsert(s.toCompanion());
        }
    };
    await(db.run<void>(std::move(job)));
}

// Expects an id of one letter and a number. The number becomes the end of the range, so "h1" and
// "h2" cover different text, and the note ids are built from the id too: "h1" with two notes gives
// "h10" and "h11".
Highlight highlight(const QString& id, HighlightOrigin origin, int notes)
{
    Highlight h;
    h.id = id;
    h.origin = origin;
    h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:%1)").arg(id.mid(1));
    h.createdAt = QDateTime::currentDateTime();
    for (int i = 0; i < notes; ++i)
        h.notes.append(
            HighlightNote { id + QString::number(i), QStringLiteral("thought"), QDateTime::currentDateTime(), {} });
    return h;
}

// Books A and C on the shelf, as the shelf loads them: without highlights.
QList<Book> shelf()
{
    Book a;
    a.id = QStringLiteral("A");
    a.title = QStringLiteral("Book A");
    Book c;
    c.id = QStringLiteral("C");
    c.title = QStringLiteral("Book C");
    return { a, c };
}

// Their highlights, and those of B, which is no longer on the shelf and counts nowhere.
void storeHighlights(AppDatabase& db)
{
    HighlightRepository repository(db);
    // A has one manual highlight and 2 + 1 thoughts, C one manual highlight and none, so the
    // totals are 2 and 3. Counting B as well would make them 3 and 7.
    const QList<std::pair<QString, Highlight>> rows { { "A",
                                                          highlight(QStringLiteral("h1"), HighlightOrigin::manual, 2) },
        { "A", highlight(QStringLiteral("h2"), HighlightOrigin::query, 1) },
        { "C", highlight(QStringLiteral("h3"), HighlightOrigin::manual, 0) },
        { "B", highlight(QStringLiteral("h4"), HighlightOrigin::manual, 4) } };
    for (const auto& [bookId, h] : rows)
        await(repository.upsertSilent(bookId, h));
}

} // namespace

// The statistics page's snapshot over a real database, in a zone with a DST change, with the clock
// put where each case needs it.
class ReadingStatsSnapshotTest : public QObject {
    Q_OBJECT

    FakeClock m_clock { 0 };

    static QDateTime at(QDate d, QTime t) { return QDateTime(d, t); }

private Q_SLOTS:
    // Qt Test runs this before the _data functions, so the local times built there are already
    // Berlin times.
    void initTestCase()
    {
        test::setTimeZone("Europe/Berlin"); // 31 March 2024 has 23 hours
        Clock::setCurrent(&m_clock);
    }
    // The clock was registered by address and is a member of this object, so it is taken out
    // before the object goes away.
    void cleanupTestCase() { Clock::setCurrent(nullptr); }

    // Rows of book A on the days around the change, of a removed book B the week before, and one on
    // the heatmap's first day.
    void snapshotAcrossTheChange_data()
    {
        // The heatmap begins on the Monday 25 weeks before the current week's Monday. For the week
        // of 1 April 2024 that is 9 October 2023, and the number of days grows from 176 on Monday
        // to 182 on Sunday.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDate>("firstHeatDay");
        QTest::addColumn<int>("heatDays");
        QTest::addColumn<qint64>("today");
        QTest::addColumn<qint64>("lastSeven");
        QTest::addColumn<qint64>("previousSeven");
        QTest::addColumn<int>("streak");
        // The last seven days are 28 March to 3 April: 600 + 60 + 60 + 1200 + 60 + 300 = 2280. The
        // seven before, 21 to 27 March, hold 1800 + 120 = 1920; the 5000 s of 20 March fall just
        // outside. The streak runs from 30 March to 3 April.
        QTest::newRow("Wednesday after the change") << at(QDate(2024, 4, 3), QTime(9, 0)) << QDate(2023, 10, 9) << 178
                                                    << qint64(600) << qint64(2280) << qint64(1920) << 5;
        QTest::newRow("a second before midnight") << at(QDate(2024, 4, 3), QTime(23, 59, 59)) << QDate(2023, 10, 9)
                                                  << 178 << qint64(600) << qint64(2280) << qint64(1920) << 5;
        // Past midnight: a new day without reading; the streak still counts yesterday and before.
        QTest::newRow("just after midnight") << at(QDate(2024, 4, 4), QTime(0, 0, 1)) << QDate(2023, 10, 9) << 179
                                             << qint64(0) << qint64(1980) << qint64(1800 + 300) << 5;
        // The sessions of 2 and 3 April lie after this "now" and count in neither sum. The streak
        // is 30 and 31 March and 1 April.
        QTest::newRow("on the Monday") << at(QDate(2024, 4, 1), QTime(12, 0)) << QDate(2023, 10, 9) << 176 << qint64(60)
                                       << qint64(60 + 1200 + 60 + 300) << qint64(1800 + 120 + 5000) << 3;
        // Neither today nor yesterday has reading, so the streak is 0 although the week has three
        // days with some.
        QTest::newRow("on the Sunday") << at(QDate(2024, 4, 7), QTime(12, 0)) << QDate(2023, 10, 9) << 182 << qint64(0)
                                       << qint64(600 + 60 + 60) << qint64(1200 + 60 + 300 + 1800) << 0;
    }
    void snapshotAcrossTheChange()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDate, firstHeatDay);
        QFETCH(int, heatDays);
        QFETCH(qint64, today);
        QFETCH(qint64, lastSeven);
        QFETCH(qint64, previousSeven);
        QFETCH(int, streak);
        m_clock.setNowMs(now.toMSecsSinceEpoch());

        test::TempDatabase t;
        // The last two rows sit on either side of the heatmap's first day. Its first entry must
        // show the 100 s of 9 October, while the 7 s of the day before still count in the totals.
        insertRows(*t,
            {
                { "A", QDate(2024, 4, 3), 600, 12 },
                { "A", QDate(2024, 4, 2), 60 },
                { "A", QDate(2024, 4, 1), 60 },
                { "A", QDate(2024, 3, 31), 1200, 30 },
                { "A", QDate(2024, 3, 30), 60 },
                { "A", QDate(2024, 3, 28), 300 },
                { "B", QDate(2024, 3, 25), 1800, 1000 },
                { "A", QDate(2024, 3, 21), 120 },
                { "A", QDate(2024, 3, 20), 5000 },
                { "A", QDate(2023, 10, 9), 100 },
                { "A", QDate(2023, 10, 8), 7 },
            });
        storeHighlights(*t);
        // The lambda captures nothing. Captures would live in the lambda object and not in the
        // coroutine's own frame, so they would have to outlast each suspension.
        std::function<QCoro::Task<QList<Book>>()> books = []() -> QCoro::Task<QList<Book>> { co_return shelf(); };
        const ReadingStatsSnapshot s = await(loadReadingStatsSnapshot(t.db.get(), books));

        // Today is the start of the local day, whatever the time of "now", so one second before
        // midnight still gives 3 April.
        QCOMPARE(s.today, now.date().startOfDay());
        QCOMPARE(s.heatDays.size(), heatDays);
        QCOMPARE(s.heatDays.first().date.date(), firstHeatDay);
        QCOMPARE(s.heatDays.first().date.date().dayOfWeek(), 1);
        QCOMPARE(s.heatDays.first().seconds, qint64(100));
        QCOMPARE(s.heatDays.last().date.date(), now.date());
        QCOMPARE(s.todaySeconds(), today);
        QCOMPARE(s.lastSeven, lastSeven);
        QCOMPARE(s.previousSeven, previousSeven);
        QCOMPARE(s.streak, streak);
        // Every heat day is one calendar day after the one before, the 23-hour day included.
        for (int i = 1; i < s.heatDays.size(); ++i)
            QCOMPARE(s.heatDays[i - 1].date.date().addDays(1), s.heatDays[i].date.date());

        // The summary covers all stored sessions, whatever "now" is, and includes the removed
        // book: two books, and 12 + 30 + 1000 pages.
        QCOMPARE(s.summary.sessionCount, qint64(11));
        QCOMPARE(s.summary.bookCount, qint64(2));
        QCOMPARE(s.summary.totalSeconds, qint64(600 + 60 + 60 + 1200 + 60 + 300 + 1800 + 120 + 5000 + 100 + 7));
        QCOMPARE(s.summary.pagesTurned, qint64(1042));
        QCOMPARE(s.summary.firstReadAt->date(), QDate(2023, 10, 8));
        // Per book, most seconds first; B is no longer on the shelf.
        QCOMPARE(s.perBook.size(), 2);
        // A comes to 7507 s and B to 1800. B keeps its place here because its sessions remain, but
        // has no entry in booksById.
        QCOMPARE(s.perBook[0].bookId, QStringLiteral("A"));
        QCOMPARE(s.perBook[1].bookId, QStringLiteral("B"));
        QVERIFY(s.booksById.contains(QStringLiteral("A")));
        QVERIFY(!s.booksById.contains(QStringLiteral("B")));
        // Manual highlights only; thoughts on every highlight.
        QCOMPARE(s.highlightCount, qint64(2));
        QCOMPARE(s.thoughtCount, qint64(3));
        QCOMPARE(s.countsById.value(QStringLiteral("A")).highlights, 1);
        QCOMPARE(s.countsById.value(QStringLiteral("A")).thoughts, 3);
        QCOMPARE(s.countsById.value(QStringLiteral("C")).highlights, 1);
        QCOMPARE(s.countsById.value(QStringLiteral("C")).thoughts, 0);
        QVERIFY(!s.isEmpty());
    }

    void noRowsIsEmpty()
    {
        m_clock.setNowMs(at(QDate(2024, 4, 3), QTime(9, 0)).toMSecsSinceEpoch());
        test::TempDatabase t;
        storeHighlights(*t);
        std::function<QCoro::Task<QList<Book>>()> books = []() -> QCoro::Task<QList<Book>> { co_return shelf(); };
        const ReadingStatsSnapshot s = await(loadReadingStatsSnapshot(t.db.get(), books));
        // Emptiness goes by reading sessions: none are stored here, so the stored highlights and
        // their thoughts do not change the answer.
        QVERIFY(s.isEmpty());
        QCOMPARE(s.thoughtCount, qint64(3)); // books with highlights do not make a page
    }

    // An error from the book list has to come out of the awaited load, rather than end in a
    // snapshot with no books.
    void failingBookListFailsTheLoad()
    {
        test::TempDatabase t;
        insertRows(*t, { { "A", QDate(2024, 4, 3), 600 } });
        std::function<QCoro::Task<QList<Book>>()> books = []() -> QCoro::Task<QList<Book>> {
            throw std::runtime_error("no books");
            // Not reached, but it makes the lambda a coroutine. The exception is then kept in the
            // task and thrown where that is awaited, not at the call of books().
            co_return QList<Book> {};
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(loadReadingStatsSnapshot(t.db.get(), books)));
    }
};

QTEST_GUILESS_MAIN(ReadingStatsSnapshotTest)
#include "ReadingStatsSnapshotTest.moc"
