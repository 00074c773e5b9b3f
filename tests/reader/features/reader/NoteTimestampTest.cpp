/*
 * Checks the label that formatNoteTimestamp gives a moment as seen from a given now. Rows built in
 * labels_data carry now, the moment and the expected text, and labels runs once per row. Both
 * times are passed in, so the system clock has no say in the result. The time zone does, which is
 * why it is set before any row is built.
 */
#include "reader/features/reader/NoteTimestamp.h"

#include <QTest>

#include <ctime>

using veskly::formatNoteTimestamp;

class NoteTimestampTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Shanghai is UTC+8, so the row given in UTC (01:00) must read 09:00 on every machine.
        // tzset makes the C library take up the changed variable.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

    void labels_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("label");

        const QDateTime now(QDate(2024, 5, 20), QTime(15, 30, 0));
        QTest::newRow("30 s ago") << now << now.addSecs(-30) << QStringLiteral("刚刚");
        QTest::newRow("44.9 s ago") << now << now.addMSecs(-44900) << QStringLiteral("刚刚");
        QTest::newRow("45 s ago: never \"0分钟前\"") << now << now.addSecs(-45) << QStringLiteral("1分钟前");
        QTest::newRow("in the future") << now << now.addSecs(3600) << QStringLiteral("刚刚");
        QTest::newRow("59 min ago") << now << now.addSecs(-59 * 60) << QStringLiteral("59分钟前");
        // 3599 seconds are 59.98 minutes; the count is cut to 59, never rounded up to 60.
        QTest::newRow("59 min 59 s ago") << now << now.addSecs(-59 * 60 - 59) << QStringLiteral("59分钟前");
        QTest::newRow("today 08:05") << now << QDateTime(QDate(2024, 5, 20), QTime(8, 5))
                                     << QStringLiteral("今天 08:05");
        QTest::newRow("yesterday evening, under 24 h")
            << now << QDateTime(QDate(2024, 5, 19), QTime(22, 0)) << QStringLiteral("5月19日 22:00");
        QTest::newRow("same day of an earlier month")
            << now << QDateTime(QDate(2024, 4, 20), QTime(15, 0)) << QStringLiteral("4月20日 15:00");
        QTest::newRow("7 March this year")
            << now << QDateTime(QDate(2024, 3, 7), QTime(8, 5)) << QStringLiteral("3月7日 08:05");
        QTest::newRow("7 March 2023") << now << QDateTime(QDate(2023, 3, 7), QTime(8, 5))
                                      << QStringLiteral("2023年3月7日");

        // The two moments are only 90 minutes apart, yet the year differs, so the label shows the
        // year and drops the time.
        const QDateTime newYear(QDate(2024, 1, 1), QTime(0, 30));
        QTest::newRow("an hour before new year")
            << newYear << QDateTime(QDate(2023, 12, 31), QTime(23, 0)) << QStringLiteral("2023年12月31日");
        // Local calendar days decide, not UTC ones (23:00 in Shanghai is 15:00 UTC of the same day).
        QTest::newRow("given in UTC") << now << QDateTime(QDate(2024, 5, 20), QTime(1, 0), Qt::UTC)
                                      << QStringLiteral("今天 09:00");
    }
    void labels()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, time);
        QFETCH(QString, label);
        QCOMPARE(formatNoteTimestamp(time, now), label);
    }
};

QTEST_GUILESS_MAIN(NoteTimestampTest)
#include "NoteTimestampTest.moc"
