/*
 * Compares the statistics page's Chinese texts with exact strings: durations, grouped numbers,
 * relative days, goal lines, the week comparison, the footer and the goal choices. The functions
 * take their figures and dates as arguments, so the cases need no database and no clock. Several
 * texts are built from the duration format, which is therefore checked on its own first. The
 * process time zone is the one thing set up beforehand, since the rows hold local times.
 */
#include <QTest>

#include <ctime>

#include "reader/features/stats/ReadingStatsTexts.h"

using namespace veskly;

// The statistics page's texts, worked out from plain figures.
class ReadingStatsTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A zone with a DST change, so calendar days and 24-hour blocks differ.
        qputenv("TZ", "Europe/Berlin");
        // Setting the variable alone changes just the environment; this makes the C library read
        // the zone from it again. It has to happen before the _data functions build their local
        // times.
        tzset();
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("nothing") << qint64(0) << "0"
                                 << "分钟";
        // Minutes are rounded up, so a single second already shows as one minute, and "0" is left
        // for no reading at all.
        QTest::newRow("one second rounds up") << qint64(1) << "1"
                                              << "分钟";
        QTest::newRow("59 minutes") << qint64(3540) << "59"
                                    << "分钟";
        // Rounded up this would be 60 minutes, so the unit changes to hours. 3541 / 3600 is about
        // 0.98, shown with one decimal as "1.0".
        QTest::newRow("one second past 59 minutes") << qint64(3541) << "1.0"
                                                    << "小时";
        // A whole number of hours has no decimal, while one second more gives "1.0" in the next
        // row.
        QTest::newRow("whole hour") << qint64(3600) << "1"
                                    << "小时";
        QTest::newRow("just past an hour") << qint64(3601) << "1.0"
                                           << "小时";
        QTest::newRow("hour and a half") << qint64(5400) << "1.5"
                                         << "小时";
        // 360,000 s are exactly 100 hours, so the decimal is missing here too.
        QTest::newRow("many hours") << qint64(36000 * 10) << "100"
                                    << "小时";
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        QCOMPARE(_splitDuration(seconds), (DurationParts { value, unit }));
        // The joined form must be the same two parts with one blank between them.
        QCOMPARE(_formatDuration(seconds), value + QLatin1Char(' ') + unit);
    }

    void thousands_data()
    {
        // 999 and 1000 lie on either side of the first comma; seven digits need two.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0";
        QTest::newRow("999") << qint64(999) << "999";
        QTest::newRow("1000") << qint64(1000) << "1,000";
        QTest::newRow("12345") << qint64(12345) << "12,345";
        QTest::newRow("1234567") << qint64(1234567) << "1,234,567";
    }
    void thousands()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(_groupThousands(value), text);
    }

    // Counted in calendar days: the day before a 23-hour day is still "昨天", though less than 24
    // hours of wall time separate their midnights.
    void relativeDays_data()
    {
        QTest::addColumn<QDateTime>("day");
        QTest::addColumn<QDateTime>("today");
        QTest::addColumn<QString>("text");
        const QDateTime today(QDate(2024, 4, 10), QTime(0, 0));
        // The time of day is ignored: 20 hours after the midnight passed as today is still today.
        QTest::newRow("today") << today.addSecs(3600 * 20) << today << "今天";
        // A day ahead of today is not given as a negative distance but treated as today.
        QTest::newRow("a later day") << today.addDays(2) << today << "今天";
        QTest::newRow("yesterday") << today.addDays(-1) << today << "昨天";
        QTest::newRow("6 days") << today.addDays(-6) << today << "6 天前";
        QTest::newRow("7 days") << today.addDays(-7) << today << "1 周前";
        // Weeks are rounded up: 8 days already make 2, and 29 days, a little over four weeks, make
        // 5.
        QTest::newRow("8 days") << today.addDays(-8) << today << "2 周前";
        QTest::newRow("29 days") << today.addDays(-29) << today << "5 周前";
        // 11 March is 30 days before 10 April. From that distance on the date is shown, without
        // the time.
        QTest::newRow("30 days gives the date") << QDateTime(QDate(2024, 3, 11), QTime(9, 0)) << today << "2024/3/11";
        QTest::newRow("no leading zeros") << QDateTime(QDate(2024, 3, 5), QTime(9, 0)) << today << "2024/3/5";
        // 31 March 2024 has 23 hours in Berlin.
        QTest::newRow("late yesterday across the change")
            << QDateTime(QDate(2024, 3, 30), QTime(23, 30)) << QDateTime(QDate(2024, 3, 31), QTime(0, 0)) << "昨天";
        // These midnights are seven calendar days but only 167 hours apart. Dividing by 24 hours
        // would give six days and the wrong text.
        QTest::newRow("a week across the change")
            << QDateTime(QDate(2024, 3, 27), QTime(0, 0)) << QDateTime(QDate(2024, 4, 3), QTime(0, 0)) << "1 周前";
        // 47 hours apart; whole 24-hour blocks would make this a single day.
        QTest::newRow("two days across the change")
            << QDateTime(QDate(2024, 3, 30), QTime(0, 0)) << QDateTime(QDate(2024, 4, 1), QTime(0, 0)) << "2 天前";
    }
    void relativeDays()
    {
        QFETCH(QDateTime, day);
        QFETCH(QDateTime, today);
        QFETCH(QString, text);
        QCOMPARE(_relativeDay(day, today), text);
    }

    void goalLines_data()
    {
        // The goal is in minutes, the reading in seconds.
        QTest::addColumn<int>("goal");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("line");
        QTest::newRow("met exactly") << 45 << qint64(2700) << "今日已达成";
        QTest::newRow("over") << 45 << qint64(9000) << "今日已达成";
        // What is missing is rounded up to whole minutes: 2700 - 2641 = 59 s gives 1. In the last
        // row 1800 - 1739 = 61 s gives 2. So the line does not say 0 minutes while the goal is
        // still unmet.
        QTest::newRow("59 s short") << 45 << qint64(2641) << "今日还差 1 分钟达标";
        QTest::newRow("nothing read") << 45 << qint64(0) << "今日还差 45 分钟达标";
        QTest::newRow("a minute and a second short") << 30 << qint64(1739) << "今日还差 2 分钟达标";
    }
    void goalLines()
    {
        QFETCH(int, goal);
        QFETCH(qint64, seconds);
        QFETCH(QString, line);
        QCOMPARE(todayGoalLine(goal, seconds), line);
    }

    void customGoalInput_data()
    {
        QTest::addColumn<QString>("input");
        // 0 can stand for a refusal because the accepted range starts at 1. It ends at 1440, the
        // minutes of a day.
        QTest::addColumn<int>("minutes"); // 0: refused
        QTest::newRow("blanks around") << " 90 " << 90;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "1440" << 1440;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("a day and a minute") << "1441" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("blank") << "   " << 0;
        QTest::newRow("negative") << "-5" << 0;
        // Text that merely begins with a number is refused as a whole, not read as 2 here or as 30
        // in the next row.
        QTest::newRow("fraction") << "2.5" << 0;
        QTest::newRow("letters") << "30m" << 0;
    }
    void customGoalInput()
    {
        QFETCH(QString, input);
        QFETCH(int, minutes);
        const std::optional<int> parsed = parseDailyGoalMinutesInput(input);
        QCOMPARE(parsed.value_or(0), minutes);
    }

    void weekComparison_data()
    {
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<QString>("whole");
        QTest::newRow("both nothing") << qint64(0) << qint64(0) << "近 7 日 0 分钟 · 较前 7 日 持平";
        QTest::newRow("equal") << qint64(600) << qint64(600) << "近 7 日 10 分钟 · 较前 7 日 持平";
        QTest::newRow("gain of an hour and a half")
            << qint64(5400) << qint64(0) << "近 7 日 1.5 小时 · 较前 7 日 +1.5 小时";
        // The difference uses the duration format behind a sign: 600 - 1800 = -1200 s gives "-20
        // 分钟". Equal weeks show a word instead of a signed zero.
        QTest::newRow("loss") << qint64(600) << qint64(1800) << "近 7 日 10 分钟 · 较前 7 日 -20 分钟";
    }
    void weekComparison()
    {
        QFETCH(qint64, last);
        QFETCH(qint64, previous);
        QFETCH(QString, whole);
        const WeekComparisonText t = weekComparisonText(last, previous);
        QCOMPARE(t.whole(), whole);
        QCOMPARE(t.last, _formatDuration(last)); // the part shown bold
    }

    void goalCardAndFooter()
    {
        // A goal of 0 means none is set. With a goal but no count of days reached, the second part
        // is left out.
        QCOMPARE(goalCardValueText(0, std::nullopt), QStringLiteral("未设置"));
        QCOMPARE(goalCardValueText(30, std::nullopt), QStringLiteral("30 分钟"));
        QCOMPARE(goalCardValueText(30, 12), QStringLiteral("30 分钟 · 近半年达成 12 天"));
        // With no reading on any day there is no longest day, so the result is nullopt rather than
        // a text with zero minutes.
        QCOMPARE(longestDayText({ 0, 0 }), std::optional<QString>());
        QCOMPARE(longestDayText({ 60, 5400, 0 }), std::optional<QString>(QStringLiteral("最长一日 1.5 小时")));
        QCOMPARE(statsFooterText(1234567, QDateTime(QDate(2024, 3, 5), QTime(8, 1))),
            QStringLiteral("共翻过 1,234,567 页 · 自 2024 年 3 月 5 日 · 印记仅存本机"));
        // A count of 0 drops its part: here the highlights are missing, in the next check the
        // thoughts. The null QTime stands for midnight, as QDateTime fills it in for a valid date.
        QCOMPARE(bookRowDetailText(
                     3, QDateTime(QDate(2024, 4, 9), QTime(22, 0)), QDateTime(QDate(2024, 4, 10), QTime()), 0, 2),
            QStringLiteral("3 次 · 昨天 · 2 想法"));
        QCOMPARE(bookRowDetailText(
                     1, QDateTime(QDate(2024, 4, 10), QTime(9, 0)), QDateTime(QDate(2024, 4, 10), QTime()), 4, 0),
            QStringLiteral("1 次 · 今天 · 4 划线"));
    }

    void goalChoices_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("customSubtitle"); // empty: none
        QTest::newRow("no goal") << 0 << "";
        QTest::newRow("a preset") << 45 << "";
        // 20 is not among the presets, so the custom entry names it; a preset such as 45 leaves
        // that entry without a subtitle.
        QTest::newRow("a custom goal") << 20 << "当前 20 分钟";
    }
    void goalChoices()
    {
        QFETCH(int, current);
        QFETCH(QString, customSubtitle);
        const QList<DailyGoalChoice> choices = dailyGoalChoices(current);
        QList<int> values;
        QStringList labels;
        for (const DailyGoalChoice& c : choices) {
            values << c.value;
            labels << c.label;
        }
        // The choices are the same whatever the current goal. kCustomGoalChoice marks the entry
        // that asks for a number, and 0 the one that removes the goal.
        QCOMPARE(values, (QList<int> { 15, 30, 45, 60, kCustomGoalChoice, 0 }));
        QCOMPARE(labels, (QStringList { "15 分钟", "30 分钟", "45 分钟", "60 分钟", "自定义…", "不设目标" }));
        // Index 4 is the custom entry, by the order checked just above.
        QCOMPARE(choices[4].subtitle.value_or(QString()), customSubtitle);
        // The number field starts from the current goal, preset or not, and from 30 when none is
        // set.
        QCOMPARE(customGoalInitialMinutes(current), current > 0 ? current : 30);
    }
};

QTEST_GUILESS_MAIN(ReadingStatsTextsTest)
#include "ReadingStatsTextsTest.moc"
