/*
 * Fixes the geometry of the reading heatmap: the shade for a day's seconds, the kind and size of
 * its dot, the column and row it falls in, and the labels around the grid. A layout is worked out
 * from a run of consecutive days, the date of today and a width, so the cases need neither a clock
 * nor a window. Dot sizes are expected as shares of layout.cell(), which itself depends on the
 * width and has its own case.
 */
#include <QTest>

#include "reader/features/stats/ReadingHeatmapLayout.h"

using namespace veskly;

namespace {

// Consecutive days from first, with the given seconds (missing ones 0).
QList<DailyReadingSeconds> days(QDate first, int count, QList<qint64> seconds = {})
{
    QList<DailyReadingSeconds> out;
    // Steps by calendar date and asks for the start of that day, so a clock change cannot skip or
    // repeat a date as adding 24 hours could.
    for (int i = 0; i < count; ++i)
        out.append({ first.addDays(i).startOfDay(), i < seconds.size() ? seconds[i] : 0 });
    return out;
}

// Gives nullptr when no dot has the date. The layout must outlive the returned pointer.
const ReadingHeatmapLayout::Dot* dotOf(const ReadingHeatmapLayout& layout, QDate date)
{
    for (const auto& dot : layout.dots())
        if (dot.date == date)
            return &dot;
    return nullptr;
}

} // namespace

// Where the heatmap puts its dots and labels.
class ReadingHeatmapLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each bound belongs to the level above it: 899 s is level 1 and 900 s level 2, and likewise
    // at 1800 and 3600. One second is enough to leave level 0, and level 4 has no upper bound.
    void levels_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("level");
        QTest::newRow("none") << qint64(0) << 0;
        QTest::newRow("a second") << qint64(1) << 1;
        QTest::newRow("899") << qint64(899) << 1;
        QTest::newRow("900") << qint64(900) << 2;
        QTest::newRow("1799") << qint64(1799) << 2;
        QTest::newRow("1800") << qint64(1800) << 3;
        QTest::newRow("3599") << qint64(3599) << 3;
        QTest::newRow("3600") << qint64(3600) << 4;
        QTest::newRow("a long day") << qint64(20000) << 4;
    }
    void levels()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, level);
        QCOMPARE(ReadingHeatmapLayout::level(seconds), level);
        // Another day's dot: faint at 0, else the level's strength at one size.
        const QDate monday(2024, 4, 1);
        // The seconds go to Monday while today is Wednesday, because today's dot follows other
        // rules and would not show the level.
        const ReadingHeatmapLayout layout(days(monday, 3, { seconds }), monday.addDays(2), 400);
        const auto* dot = dotOf(layout, monday);
        QCOMPARE(dot->level, level);
        if (level == 0) {
            QCOMPARE(dot->kind, ReadingHeatmapLayout::DotKind::faint);
            QCOMPARE(dot->diameter, 0.36 * layout.cell());
        } else {
            QCOMPARE(dot->kind, ReadingHeatmapLayout::DotKind::shaded);
            QCOMPARE(dot->diameter, 0.72 * layout.cell());
            // Indexed by level, so 1800 s, level 3, expects 0.7. The leading 0 only fills the
            // place of level 0, which takes the other branch.
            QCOMPARE(dot->opacity, (QList<double> { 0, 0.2, 0.45, 0.7, 0.95 })[level]);
        }
    }

    // Today shows whether, not how long: a ring without reading, a larger accent dot with any.
    void todayMark()
    {
        const QDate monday(2024, 4, 1);
        const QDate today = monday.addDays(2);
        // Monday's 4000 s must not colour today's mark; today itself has none and stays a ring.
        const ReadingHeatmapLayout unread(days(monday, 3, { 4000, 0, 0 }), today, 400);
        QCOMPARE(dotOf(unread, today)->kind, ReadingHeatmapLayout::DotKind::todayRing);
        QCOMPARE(dotOf(unread, today)->diameter, 0.92 * unread.cell());
        const ReadingHeatmapLayout read(days(monday, 3, { 4000, 0, 1 }), today, 400);
        const auto* dot = dotOf(read, today);
        QCOMPARE(dot->kind, ReadingHeatmapLayout::DotKind::todayFilled);
        // Monday has the highest level and today a single second, yet today's dot is the larger
        // one.
        QVERIFY(dot->diameter > dotOf(read, monday)->diameter);
    }

    // On a Wednesday the last column holds Monday to Wednesday and nothing below.
    void grid()
    {
        const QDate first(2024, 1, 1); // a Monday
        // 25 full weeks and three days make 178. The last day has index 177, and 177 = 25 * 7 + 2
        // puts it in column 25, row 2.
        const int count = 25 * 7 + 3;
        // 484 wide: 16 for the weekday labels and 18 for each of the 26 columns.
        const ReadingHeatmapLayout layout(days(first, count), first.addDays(count - 1), 26 * 18 + 16);
        QCOMPARE(layout.weeks(), 26);
        QCOMPARE(layout.dots().size(), count);
        const auto& last = layout.dots().last();
        QCOMPARE(last.column, 25);
        QCOMPARE(last.row, 2);
        QCOMPARE(last.date.dayOfWeek(), 3);
        // Row r of column k is day k*7 + r, Monday on top; every dot is centred in its cell.
        const auto& d = layout.dots()[7 * 4 + 5];
        // Index 33 is 3 February 2024, a Saturday. Its centre lies half a cell past four columns
        // and five rows, hence 4.5 and 5.5 below.
        QCOMPARE(d.column, 4);
        QCOMPARE(d.row, 5);
        QCOMPARE(d.date.dayOfWeek(), 6);
        QCOMPARE(d.rect.center().x(), ReadingHeatmapLayout::kLabelColumn + 4.5 * layout.columnWidth());
        QCOMPARE(d.rect.center().y(), layout.gridTop() + 5.5 * layout.rowHeight());
        // The height worked out from the day count and width alone has to agree with that of a
        // finished layout.
        QCOMPARE(layout.height(), ReadingHeatmapLayout::heightFor(count, 26 * 18 + 16));
    }

    // The rows fit a cell 3 smaller than its column, held between 6 and 12. A width of 328 leaves
    // 312 for 26 columns, so 12 each and a cell of 9; a width of 100 gives columns of about 3.2,
    // and the cell stays at 6.
    void cellSize_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("cell");
        QTest::newRow("very wide: cells stop at 12") << 2000.0 << 12.0;
        QTest::newRow("in between") << double(16 + 26 * 12) << 9.0;
        QTest::newRow("narrow: never below 6") << 100.0 << 6.0;
    }
    void cellSize()
    {
        QFETCH(double, width);
        QFETCH(double, cell);
        const QDate first(2024, 1, 1);
        // 182 days from a Monday are exactly 26 weeks, which is the divisor in the column width
        // below.
        const ReadingHeatmapLayout layout(days(first, 182), first.addDays(181), width);
        QCOMPARE(layout.cell(), cell);
        QCOMPARE(layout.columnWidth(), (width - 16) / 26); // columns keep widening
        QCOMPARE(layout.rowHeight(), cell + 3);
    }

    // A month is named over the first column whose Monday is its 1st to 7th.
    void monthLabels_data()
    {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QStringList>("texts");
        // Counted from Monday 3 June, 1 July is four weeks on and 5 August nine, hence columns 4
        // and 9. Starting on the 10th, no column begins in the first week of June, so June gets no
        // label and the others move one column left.
        QTest::newRow("start on the 3rd")
            << QDate(2024, 6, 3) << QList<int> { 0, 4, 9 } << QStringList { "6月", "7月", "8月" };
        QTest::newRow("start on the 10th") << QDate(2024, 6, 10) << QList<int> { 3, 8 } << QStringList { "7月", "8月" };
    }
    void monthLabels()
    {
        QFETCH(QDate, first);
        QFETCH(QList<int>, columns);
        QFETCH(QStringList, texts);
        const ReadingHeatmapLayout layout(days(first, 11 * 7), first.addDays(11 * 7 - 1), 600);
        QList<int> gotColumns;
        QStringList gotTexts;
        for (const auto& m : layout.monthLabels()) {
            gotColumns << m.column;
            gotTexts << m.text;
        }
        QCOMPARE(gotColumns, columns);
        QCOMPARE(gotTexts, texts);
    }

    void weekdayLabels()
    {
        const QDate first(2024, 1, 1);
        const ReadingHeatmapLayout layout(days(first, 14), first.addDays(13), 400);
        QStringList texts;
        QList<int> rows;
        for (const auto& w : layout.weekdayLabels()) {
            texts << w.text;
            rows << w.row;
        }
        // Three of the seven rows are named, Monday, Thursday and Sunday, with row 0 as Monday.
        QCOMPARE(texts, (QStringList { "一", "四", "日" }));
        QCOMPARE(rows, (QList<int> { 0, 3, 6 }));
    }
};

QTEST_GUILESS_MAIN(ReadingHeatmapLayoutTest)
#include "ReadingHeatmapLayoutTest.moc"
