/*
 * Sends made-up wheel events to a scroll area's viewport and checks whether the refresh coroutine
 * starts, how often it runs and when the indicator goes. Fixture keeps that coroutine waiting on
 * an AsyncEvent, so a test can inspect the running state and then end it with done.set().
 */
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "kit/PullToRefresh.h"
#include "platform/AsyncEvent.h"

using namespace veskly;

namespace {

// One scroll gesture on the viewport: wheel notches (positive: up, towards the top) or touchpad
// pixels, each as its own event.
struct Step {
    int notches = 0;
    int pixels = 0;
};

void wheel(QWidget* viewport, const Step& step)
{
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    const QPoint pixel(0, step.pixels);
    // Qt counts 120 angle units to a wheel notch. One notch gives angle 120 and pixel delta 0; a
    // touchpad step of 10 pixels gives angle 20 and pixel delta 10.
    const QPoint angle(0, step.notches ? step.notches * 120 : step.pixels * 2);
    QWheelEvent event(at, viewport->mapToGlobal(at), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
        false, Qt::MouseEventSynthesizedByApplication);
    // sendEvent() delivers before it returns and takes no ownership, so the event can live on the
    // stack.
    QApplication::sendEvent(viewport, &event);
}

} // namespace

class PullToRefreshTest : public QObject {
    Q_OBJECT

    struct Fixture {
        QScrollArea area;
        // Owned by the area once setWidget() has taken it.
        QWidget* content = new QWidget;
        AsyncEvent done;
        int runs = 0;
        PullToRefresh* pull = nullptr;

        Fixture()
        {
            // Much taller than the 400 pixel area, so there is a range to scroll; without one the
            // bar would clamp each start value to 0.
            content->setFixedSize(300, 2000);
            area.setWidget(content);
            area.resize(320, 400);
            pull = new PullToRefresh(&area, [this]() -> QCoro::Task<> {
                // Counts starts, not completed refreshes: the body then stays suspended until a
                // test sets done.
                ++runs;
                co_await done.wait();
            });
            area.show();
        }
        QWidget* viewport() { return area.viewport(); }
        QScrollBar* bar() { return area.verticalScrollBar(); }
    };

private Q_SLOTS:
    void pullingPastTheTopRefreshes_data()
    {
        QTest::addColumn<int>("startScroll");
        QTest::addColumn<QList<int>>("notches");
        QTest::addColumn<int>("touchpadPixels");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("three notches at the top") << 0 << QList<int> { 1, 1, 1 } << 0 << true;
        QTest::newRow("two notches are short of the mark") << 0 << QList<int> { 1, 1 } << 0 << false;
        QTest::newRow("pulled, then pushed back") << 0 << QList<int> { 1, 1, 1, -1, -1 } << 0 << false;
        // As many as six notches, yet no refresh: the gesture began at 90, away from the top, and
        // arriving there does not turn it into a pull.
        QTest::newRow("scrolled up to the top in one go") << 90 << QList<int> { 1, 1, 1, 1, 1, 1 } << 0 << false;
        QTest::newRow("down first") << 0 << QList<int> { -1, 1, 1, 1 } << 0 << false;
        QTest::newRow("touchpad far enough") << 0 << QList<int>() << 120 << true;
        QTest::newRow("touchpad a little") << 0 << QList<int>() << 40 << false;
    }
    void pullingPastTheTopRefreshes()
    {
        QFETCH(int, startScroll);
        QFETCH(QList<int>, notches);
        QFETCH(int, touchpadPixels);
        QFETCH(bool, refreshes);
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.area));
        f.bar()->setValue(startScroll);
        // The events go out back to back without a return to the event loop, so they count as one
        // gesture.
        for (int n : notches)
            wheel(f.viewport(), { .notches = n });
        // 120 pixels become twelve events of 10, 40 become four, and 0 sends none.
        for (int sent = 0; sent < touchpadPixels; sent += 10)
            wheel(f.viewport(), { .pixels = 10 });
        // The gesture ends with the pause after it; the indicator then runs or slides back.
        QTRY_VERIFY(f.pull->isRefreshing() || f.pull->pull() == 0);
        QCOMPARE(f.runs, refreshes ? 1 : 0);
        QCOMPARE(f.pull->isRefreshing(), refreshes);
        QCOMPARE(f.pull->isVisible(), refreshes);
        if (!refreshes) {
            QVERIFY(f.bar()->value() >= 0);
            return;
        }
        // Nothing pulled while it runs starts a second one; it goes once the refresh is done.
        for (int i = 0; i < 4; ++i)
            wheel(f.viewport(), { .notches = 1 });
        f.done.set();
        QTRY_VERIFY(!f.pull->isRefreshing());
        QTRY_VERIFY(!f.pull->isVisible());
        // Three notches are enough when idle, so a count of 1 after four more shows that they were
        // ignored.
        QCOMPARE(f.runs, 1);
    }

    // Wheel notches that find the view scrolled still scroll it.
    void scrollingAwayFromTheTopStillScrolls()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.area));
        f.bar()->setValue(300);
        wheel(f.viewport(), { .notches = 1 });
        // How far a notch scrolls depends on the style and settings, so only the direction is
        // checked.
        QVERIFY(f.bar()->value() < 300);
        QCOMPARE(f.pull->pull(), 0.0);
    }
};

QTEST_MAIN(PullToRefreshTest)
#include "PullToRefreshTest.moc"
