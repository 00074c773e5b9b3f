/*
 * Follows highlights and thoughts on their way to the notebook timeline and checks the texts shown
 * beside them. ReadingSpark::fromBooks flattens books into a list sorted by time, filterToday
 * narrows it, and Timeline::build groups it under day headers; the remaining tests check the
 * labels for single highlights and books. What counts as a day depends on the process time zone,
 * which is state shared by the tests: it is set once at the start, and dayHeaders changes it for
 * each row and puts it back.
 */
#include <QTest>

#include <ctime>

#include "reader/features/library/NotebookTexts.h"
#include "reader/features/library/NotebookTimeline.h"
#include "reader/features/library/ReadingSpark.h"

using namespace veskly;

namespace {

// Changes the zone of the whole process: tzset makes the C library read the TZ variable again.
// Dates built afterwards are resolved in the new zone, so call this before building them.
void useTimeZone(const char* tz)
{
    qputenv("TZ", tz);
    tzset();
}

// The default hour is noon, so adding 30 or 60 seconds in a test can't slip into another day.
QDateTime local(int y, int mo, int d, int h = 12, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

HighlightNote note(const QString& id, const QString& content, const QDateTime& created,
    std::optional<QDateTime> updated = std::nullopt)
{
    return HighlightNote { id, content, created, updated };
}

// The text is derived from the id, "passage h1" for h1, and bookEntryLines relies on that wording.
Highlight highlight(const QString& id, const QDateTime& created, QList<HighlightNote> notes = {},
    std::optional<QDateTime> updated = std::nullopt)
{
    Highlight h;
    h.id = id;
    h.text = QStringLiteral("passage ") + id;
    h.createdAt = created;
    h.updatedAt = updated;
    h.notes = std::move(notes);
    return h;
}

// The author stays empty, which bookEntryLines needs for its first check.
Book book(const QString& id, QList<Highlight> highlights)
{
    Book b;
    b.id = id;
    b.title = QStringLiteral("book ") + id;
    b.highlights = std::move(highlights);
    return b;
}

// "highlight id" for a highlight spark, "highlight id/note id" for a thought spark.
QStringList describe(const std::vector<ReadingSpark>& sparks)
{
    QStringList out;
    // The note is null when the spark stands for the highlight itself, so it is tested before its
    // id is read.
    for (const ReadingSpark& s : sparks)
        out << (s.note ? s.highlight->id + QLatin1Char('/') + s.note->id : s.highlight->id);
    return out;
}

} // namespace

class ReadingSparkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTimeZone("Asia/Shanghai"); }

    // Thoughts give one spark each (blank ones too) and replace their highlight's own spark;
    // highlights without thoughts give one unless only thoughts are asked for; newest first, by
    // update time where there is one.
    void sparksFromBooks()
    {
        // Noon on 10 May is the reference point. Thoughts and highlights are listed out of time
        // order on purpose, so the sort has work to do.
        const QDateTime base = local(2024, 5, 10);
        const QList<Book> books {
            book(QStringLiteral("a"),
                {
                    highlight(QStringLiteral("h1"), base.addDays(-7),
                        { note(QStringLiteral("n1"), QStringLiteral("first"), base.addDays(-7)),
                            // Written last week, edited today: a spark of today.
                            note(QStringLiteral("n2"), QStringLiteral("second"), base.addDays(-6), base.addSecs(60)),
                            note(QStringLiteral("n3"), QStringLiteral("   "), base.addDays(-5)) }),
                    highlight(QStringLiteral("h2"), base.addDays(-2), {}, base.addSecs(30)),
                }),
            book(QStringLiteral("empty"), {}),
            book(QStringLiteral("b"), { highlight(QStringLiteral("h3"), base.addDays(-1)) }),
        };

        // The times are n2 at +60 s (edited), h2 at +30 s (edited), h3 at -1 day, n3 at -5 days
        // and n1 at -7 days. h1 has thoughts, so its own time gives no entry.
        const std::vector<ReadingSpark> all = ReadingSpark::fromBooks(books);
        QCOMPARE(describe(all),
            (QStringList { QStringLiteral("h1/n2"), QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h1/n3"),
                QStringLiteral("h1/n1") }));
        QCOMPARE(all[0].time(), base.addSecs(60));
        QCOMPARE(all[0].book->id, QStringLiteral("a"));
        // hasNote() looks at the content and not at the pointer: the spark of n3 does carry a
        // note, but its three blanks don't count.
        QVERIFY(all[0].hasNote());
        QVERIFY(!all[3].hasNote()); // blanks only
        QVERIFY(!all[1].hasNote()); // no thought at all

        // With the flag set, h2 and h3 drop out because they have no thoughts; the order of the
        // rest is unchanged.
        QCOMPARE(describe(ReadingSpark::fromBooks(books, true)),
            (QStringList { QStringLiteral("h1/n2"), QStringLiteral("h1/n3"), QStringLiteral("h1/n1") }));
        QVERIFY(ReadingSpark::fromBooks({}).empty());
    }

    void filterTodayKeepsTheLocalDate()
    {
        // The highlights sit on both edges of the day: 23:59 the evening before is out, 00:00 is
        // in, and 00:00 of the next day is out again. A mere test for "since midnight" would let
        // the last one through.
        const QDateTime now = local(2024, 5, 10, 15);
        const QList<Book> books { book(QStringLiteral("a"),
            { highlight(QStringLiteral("late"), local(2024, 5, 9, 23, 59)),
                highlight(QStringLiteral("midnight"), local(2024, 5, 10, 0, 0)),
                highlight(QStringLiteral("tomorrow"), local(2024, 5, 11, 0, 0)) }) };
        const std::vector<ReadingSpark> today = ReadingSpark::filterToday(ReadingSpark::fromBooks(books), now);
        QCOMPARE(describe(today), QStringList { QStringLiteral("midnight") });
    }

    void dayHeaders_data()
    {
        // The dates in these rows are built while Shanghai is in force, even for the New York
        // rows. They serve as carriers of a date and a clock reading, which dayHeaders builds anew
        // in the row's own zone.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("header");

        const QByteArray shanghai("Asia/Shanghai");
        QTest::newRow("today") << shanghai << local(2024, 5, 10, 9) << local(2024, 5, 10, 0, 1)
                               << QStringLiteral("今天 · 5月10日");
        // Six minutes apart, but midnight lies between them, so this is already yesterday.
        QTest::newRow("yesterday late") << shanghai << local(2024, 5, 10, 0, 5) << local(2024, 5, 9, 23, 59)
                                        << QStringLiteral("昨天 · 5月9日");
        // 71 hours apart, nearly three times 24, yet two calendar days back.
        QTest::newRow("day before") << shanghai << local(2024, 5, 10, 23) << local(2024, 5, 8, 0, 0)
                                    << QStringLiteral("前天 · 5月8日");
        QTest::newRow("this year") << shanghai << local(2024, 5, 10) << local(2024, 1, 2) << QStringLiteral("1月2日");
        // Four days back, but in another year, so the year is written out.
        QTest::newRow("earlier year") << shanghai << local(2024, 1, 1, 8) << local(2023, 12, 28)
                                      << QStringLiteral("2023年12月28日");
        // A day ahead gets the plain date, without a word such as the ones for today and
        // yesterday.
        QTest::newRow("future") << shanghai << local(2024, 5, 10) << local(2024, 5, 11, 8) << QStringLiteral("5月11日");
        // Calendar days, not 24-hour steps: the 23-hour day of a spring clock change still ends
        // one day before, and two days back stays "前天".
        const QByteArray newYork("America/New_York");
        // The clocks go forward on 10 March, so just 23 h 20 min really pass between these two
        // times; counting whole 24-hour steps would give 0 days.
        QTest::newRow("after spring forward")
            << newYork << local(2024, 3, 11, 0, 30) << local(2024, 3, 10, 0, 10) << QStringLiteral("昨天 · 3月10日");
        // From midnight on 9 March to midnight on 11 March it is 47 hours, which divided by 24
        // would give one whole day instead of two.
        QTest::newRow("two days over spring forward")
            << newYork << local(2024, 3, 11, 0, 30) << local(2024, 3, 9, 23, 0) << QStringLiteral("前天 · 3月9日");
        // 3 November has 25 hours in this zone, the opposite case.
        QTest::newRow("after fall back") << newYork << local(2024, 11, 4, 23, 30) << local(2024, 11, 3, 23, 50)
                                         << QStringLiteral("昨天 · 11月3日");
    }

    void dayHeaders()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, time);
        QFETCH(QString, header);
        useTimeZone(zone.constData());
        // Built after the zone is set: the wall-clock times are of that zone.
        const QDateTime nowHere = QDateTime(now.date(), now.time());
        const QDateTime timeHere = QDateTime(time.date(), time.time());
        QCOMPARE(notebook::dayHeader(timeHere, nowHere), header);
        // The tests that follow build their dates for this zone again.
        useTimeZone("Asia/Shanghai");
    }

    // Sparks grouped under one header per day, in the sparks' order, with each day's count; the
    // filter row first; the counts of both filters.
    void timelineGroupsByDay()
    {
        const QDateTime now = local(2024, 5, 10, 20);
        // The thought of 10:00 stands in for h1, so today has two entries, n1 and h2. h3 falls to
        // yesterday by one minute, and h4 lies in an earlier year.
        const QList<Book> books {
            book(QStringLiteral("a"),
                { highlight(QStringLiteral("h1"), local(2024, 5, 10, 9),
                      { note(QStringLiteral("n1"), QStringLiteral("x"), local(2024, 5, 10, 10)) }),
                    highlight(QStringLiteral("h2"), local(2024, 5, 10, 8)),
                    highlight(QStringLiteral("h3"), local(2024, 5, 9, 23, 59)),
                    highlight(QStringLiteral("h4"), local(2023, 7, 1)) }),
        };
        const notebook::Timeline t = notebook::Timeline::build(books, false, now);
        QCOMPARE(t.allCount, 4);
        QCOMPARE(t.thoughtCount, 1);
        QCOMPARE(int(t.groups.size()), 3);
        QCOMPARE(t.groups[0].header, QStringLiteral("今天 · 5月10日"));
        QCOMPARE(t.groups[0].count, 2);
        QCOMPARE(t.groups[1].header, QStringLiteral("昨天 · 5月9日"));
        QCOMPARE(t.groups[2].header, QStringLiteral("2023年7月1日"));
        QStringList kinds;
        for (const notebook::TimelineRow& r : t.rows)
            kinds << QString::number(int(r.kind));
        // Each digit is the kind of one row: 0 the filter row, 1 a day header, 2 a spark. That
        // reads as the filter, today with two sparks, yesterday with one and 2023 with one.
        QCOMPARE(kinds.join(QString()), QStringLiteral("01221212"));

        // The filter narrows the sparks to one, but allCount stays 4, because the counts cover
        // both filters whichever is chosen.
        const notebook::Timeline thoughts = notebook::Timeline::build(books, true, now);
        QCOMPARE(int(thoughts.sparks.size()), 1);
        QCOMPARE(thoughts.allCount, 4);
        // When the filter leaves no spark, even the filter row is gone and the list of rows is
        // empty.
        QVERIFY(
            notebook::Timeline::build({ book(QStringLiteral("a"), { highlight(QStringLiteral("h"), now) }) }, true, now)
                .rows.empty());
    }

    void cardTexts_data()
    {
        QTest::addColumn<QString>("chapter");
        // The origin travels as an int, and cardTexts turns it back into the enum value.
        QTest::addColumn<int>("origin");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("dialogQuote");
        QTest::addColumn<QString>("location");

        QTest::newRow("manual") << QStringLiteral("第一章") << int(HighlightOrigin::manual) << 0.125
                                << QStringLiteral("原文") << QStringLiteral("原文") << QStringLiteral("第一章 · 12.5%");
        // Without a chapter title the separator goes as well, and a full percentage keeps its
        // decimal.
        QTest::newRow("no chapter") << QString() << int(HighlightOrigin::manual) << 1.0 << QStringLiteral("原文")
                                    << QStringLiteral("原文") << QStringLiteral("100.0%");
        QTest::newRow("chapter thought") << QStringLiteral("第二章") << int(HighlightOrigin::chapter) << 0.0
                                         << QStringLiteral("本章想法") << QStringLiteral("本章想法 · 第二章")
                                         << QStringLiteral("第二章 · 0.0%");
        // The dialog puts 正文 in place of the missing title, while the location just leaves the
        // chapter out.
        QTest::newRow("chapter thought, no title")
            << QString() << int(HighlightOrigin::chapter) << 0.5 << QStringLiteral("本章想法")
            << QStringLiteral("本章想法 · 正文") << QStringLiteral("50.0%");
    }

    void cardTexts()
    {
        QFETCH(QString, chapter);
        QFETCH(int, origin);
        QFETCH(double, percentage);
        Highlight h;
        // A thought on a chapter has no passage of its own, so the quote expected for it has to
        // come from a fixed label.
        h.text = origin == int(HighlightOrigin::chapter) ? QString() : QStringLiteral("原文");
        h.chapterTitle = chapter;
        h.origin = HighlightOrigin::Value(origin);
        h.percentage = percentage;
        // QTEST compares with the named column of the current row, which is why the three expected
        // texts are not fetched above.
        QTEST(notebook::quoteOf(h), "quote");
        QTEST(notebook::noteDialogQuote(h), "dialogQuote");
        QTEST(notebook::locationLabel(h), "location");
    }

    void timeLabels()
    {
        const QDateTime now = local(2024, 5, 10, 20);
        Highlight h;
        h.createdAt = local(2024, 3, 2, 7, 5);
        QCOMPARE(notebook::timeLabel(h, now), QStringLiteral("03-02 07:05"));
        // Once there is an update time it replaces the creation time and adds the edited mark;
        // 2024 is the year of now, so no year is shown.
        h.updatedAt = local(2024, 5, 9, 21, 30);
        QCOMPARE(notebook::timeLabel(h, now), QStringLiteral("05-09 21:30 (已编辑)"));
        // Without the update the creation time counts again, and the mark must go with it. The
        // other year brings the full date back.
        h.updatedAt.reset();
        h.createdAt = local(2022, 12, 31, 23, 59);
        QCOMPARE(notebook::timeLabel(h, now), QStringLiteral("2022-12-31 23:59"));
        QCOMPARE(notebook::clock(local(2024, 5, 10, 7, 3)), QStringLiteral("07:03"));
    }

    void bookEntryLines()
    {
        Book b = book(QStringLiteral("a"),
            { highlight(QStringLiteral("h1"), local(2024, 5, 10),
                  { note(QStringLiteral("n"), QString(), local(2024, 5, 10)) }),
                highlight(QStringLiteral("h2"), local(2024, 5, 9)) });
        // A missing author is shown as 佚名, and the thought counts although its content is empty.
        QCOMPARE(notebook::bookEntryMeta(b), QStringLiteral("佚名 · 2 处划线 · 1 条想法"));
        QCOMPARE(notebook::bookEntryLatest(b), QStringLiteral("最新：“passage h1”"));
        b.author = QStringLiteral("洪应明");
        // With no thoughts left their part is dropped instead of being shown as 0. h1 becomes a
        // chapter thought but is still counted among the 2 highlights, unlike in the export's
        // count line, which counts manual ones.
        b.highlights[0].notes.clear();
        b.highlights[0].origin = HighlightOrigin::chapter;
        b.highlights[0].text.clear();
        QCOMPARE(notebook::bookEntryMeta(b), QStringLiteral("洪应明 · 2 处划线"));
        // h1 stays the latest entry though its text is empty, so the quotes are left empty instead
        // of moving on to h2.
        QCOMPARE(notebook::bookEntryLatest(b), QStringLiteral("最新：“”"));
    }
};

QTEST_GUILESS_MAIN(ReadingSparkTest)
#include "ReadingSparkTest.moc"
