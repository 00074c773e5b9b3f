/*
 * Feeds made-up reading values to the shelf banner and checks its seal, its text, its height and
 * its answers to the mouse. Two local builders supply the day's summary and the activity cards.
 * The banner reports the rectangles of its parts, and clicks are aimed at their centres. The
 * second test is one long sequence on a single banner, so its counters and its list of opened
 * titles build up from step to step and the order of the steps matters.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "support/TestSupport.h"

#include "reader/ui/library/ReadingTrailBanner.h"

using namespace veskly;

namespace {

// Builds seven footprints, oldest first: i = 6 is six days ago and i = 0 is today. Only today has
// reading time, the same figure as todaySeconds.
DailyReadingSummary summary(qint64 today, int streak = 1)
{
    DailyReadingSummary s;
    s.hasAnyRecord = true;
    s.todaySeconds = today;
    s.streakDays = streak;
    const QDate last = QDate::currentDate();
    for (int i = 6; i >= 0; --i)
        s.footprints.append({ last.addDays(-i).startOfDay(), i == 0 ? today : 0 });
    return s;
}

// The label is set even when the action is an empty function, so whether a chip appears can be
// traced to the action alone.
ReadingTrailActivityItem card(const QString& title, std::function<void()> action)
{
    ReadingTrailActivityItem item;
    item.kind = UserActivityType::sparkHighlight;
    item.bookTitle = title;
    item.time = QDateTime::currentDateTime();
    item.mainText = QStringLiteral("一段划线");
    item.actionLabel = QStringLiteral("回到书中");
    item.action = std::move(action);
    return item;
}

void click(QWidget* w, QPointF at)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}

} // namespace

// The banner on the shelf: where taps lead, the pager, the seal on a newly met goal, and the place
// it keeps before its values arrive.
class ReadingTrailBannerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The seal animates only when the goal becomes met between two sets of values.
    void sealOnANewGoalHit_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("second");
        QTest::addColumn<bool>("animates");
        // The goal passed below is 30 minutes, or 1800 seconds, so this row crosses it by a single
        // second. The next row starts at the goal and has no earlier values to compare with. The
        // last row ends one second short.
        QTest::newRow("met between reloads") << qint64(1799) << qint64(1800) << true;
        QTest::newRow("met when first shown") << qint64(1800) << qint64(2400) << false;
        QTest::newRow("still short") << qint64(100) << qint64(1799) << false;
    }
    void sealOnANewGoalHit()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, second);
        QFETCH(bool, animates);
        ReadingTrailBanner banner;
        banner.resize(800, banner.height());
        banner.show();
        banner.setValues(summary(first), {}, 30);
        // The first values must not start the seal, even when they already meet the goal. At rest
        // its value is 1.0.
        QVERIFY(!banner.sealRunning());
        QCOMPARE(banner.sealValue(), 1.0);
        banner.setValues(summary(second), {}, 30);
        QCOMPARE(banner.sealRunning(), animates);
        if (animates) {
            // Read before any events are processed, while the animation is still at its beginning.
            QVERIFY(banner.sealValue() < 1.0);
            QVERIFY(test::waitUntil([&] { return !banner.sealRunning(); }, 2000));
        }
        QCOMPARE(banner.sealValue(), 1.0);
        // Whole minutes, rounded down: 1799 seconds give "今日 29 / 30 分钟". Once the goal is met it
        // is left out, so 2400 seconds give "今日 40 分钟".
        QCOMPARE(banner.todayLineText(),
            second >= 1800 ? QStringLiteral("今日 %1 分钟").arg(second / 60)
                           : QStringLiteral("今日 %1 / 30 分钟").arg(second / 60));
    }

    void tapsLeadWhereTheySay()
    {
        ReadingTrailBanner banner;
        int taps = 0;
        int links = 0;
        QStringList opened;
        banner.onTap = [&] { ++taps; };
        banner.onLink = [&] { ++links; };
        banner.resize(800, 300);
        banner.show();
        // Before its values the banner keeps the upper row's place and answers nothing.
        const int reserved = banner.height();
        click(&banner, banner.upperRowRect().center());
        QCOMPARE(taps, 0);
        banner.setValues(summary(600), {}, 0);
        // The arrival of values without cards must not change the height, or the shelf below would
        // jump.
        QCOMPARE(banner.height(), reserved);

        banner.setValues(summary(600),
            { card(QStringLiteral("甲"), [&] { opened << QStringLiteral("甲"); }),
                card(QStringLiteral("乙"), [&] { opened << QStringLiteral("乙"); }), card(QStringLiteral("丙"), {}) },
            0);
        QVERIFY(banner.height() > reserved);
        click(&banner, banner.upperRowRect().center());
        QCOMPARE(taps, 1);
        click(&banner, banner.linkRect().center());
        QCOMPARE(links, 1);
        QVERIFY(banner.chipRect());
        click(&banner, banner.chipRect()->center());
        click(&banner, banner.pagerRect().center()); // the card itself
        // The chip and the card around it run the same action, that of the current page.
        QCOMPARE(opened, (QStringList { "甲", "甲" }));

        // A drag to the left turns the page; the page stays across new values.
        const QPoint from = banner.pagerRect().center().toPoint();
        QTest::mousePress(&banner, Qt::LeftButton, Qt::NoModifier, from);
        // Ten moves from 20 to 380 pixels, with the release at 400. The events are built by hand
        // so that they report the left button as held, which marks them as a drag.
        for (int dx = 20; dx <= 400; dx += 40) {
            QMouseEvent move(QEvent::MouseMove, QPointF(from.x() - dx, from.y()),
                banner.mapToGlobal(QPointF(from.x() - dx, from.y())), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&banner, &move);
        }
        QTest::mouseRelease(&banner, Qt::LeftButton, Qt::NoModifier, QPoint(from.x() - 400, from.y()));
        QCOMPARE(banner.currentPage(), 1);
        // The page number changes on release, but the new card may still be sliding in, so its
        // chip is waited for.
        QVERIFY(test::waitUntil([&] { return banner.chipRect() && banner.chipRect()->left() < banner.width(); }, 2000));
        banner.setPage(2, false);
        QVERIFY(!banner.chipRect()); // the card without an action has no chip
        click(&banner, banner.pagerRect().center());
        // Still the two openings from before: neither the drag nor the tap on the card without an
        // action added one.
        QCOMPARE(opened.size(), 2);
        banner.setValues(summary(700), banner.items(), 0);
        QCOMPARE(banner.currentPage(), 2);
        banner.setValues(summary(700), { card(QStringLiteral("甲"), {}) }, 0);
        // Page 2 does not exist with a single card, so the pager goes back to the first page.
        QCOMPARE(banner.currentPage(), 0);
    }
};

QTEST_MAIN(ReadingTrailBannerTest)
#include "ReadingTrailBannerTest.moc"
