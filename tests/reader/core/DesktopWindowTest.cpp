/*
 * Runs the desktop window set-up against a real QWidget, with fake displays and a message channel
 * whose handler records the brightness values it receives. For each test, init resets the
 * bootstrap singleton, builds new collaborators and passes them in through configure. The tests
 * then set up, focus, blur or close the window and look at the widget, the recorded values or
 * their own counters. Since the singleton outlives each test, cleanup resets it before the objects
 * it was given are deleted.
 */
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "platform/MethodChannel.h"
#include "platform/widgets/WidgetWindowManager.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

class FakeScreens : public ScreenInfo {
public:
    QList<veskly::Display> displays;
    QPointF cursor;
    // With an empty list value(0) gives a default Display, where first() would be invalid.
    veskly::Display primaryDisplay() const override { return displays.value(0); }
    QList<veskly::Display> allDisplays() const override { return displays; }
    QPointF cursorScreenPoint() const override { return cursor; }
};

// Takes the visible position before the visible size, the reverse of the order in Display itself,
// so the arguments cannot be passed straight through.
veskly::Display display(QSizeF size, QPointF visiblePos, QSizeF visibleSize)
{
    return veskly::Display { QStringLiteral("d"), size, visibleSize, visiblePos };
}

// A flush that finishes only when told to.
using Gate = AsyncEvent;

} // namespace

class DesktopWindowTest : public QObject {
    Q_OBJECT

    QWidget* m_window = nullptr;
    WindowManager* m_manager = nullptr;
    FakeScreens* m_screens = nullptr;
    BinaryMessenger* m_messenger = nullptr;
    QStringList m_brightnessCalls;

private Q_SLOTS:
    void init()
    {
        DesktopWindowBootstrap::instance().resetForTests();
        m_window = new QWidget;
        m_manager = new WidgetWindowManager(m_window, m_window);
        m_screens = new FakeScreens;
        m_screens->displays = { display({ 1920, 1080 }, { 0, 24 }, { 1920, 1056 }) };
        m_messenger = new BinaryMessenger;
        m_brightnessCalls.clear();
        MethodChannel(m_messenger, QStringLiteral("reader/desktop_appearance"))
            .setMethodCallHandler([this](const MethodCall& call, const MethodReply& reply) {
                // A call without a brightness entry would add an empty string, so it would still
                // show up in the comparison. The success reply lets the awaiting sender finish.
                m_brightnessCalls << call.arguments.toMap().value(QStringLiteral("brightness")).toString();
                reply(MethodResult::success());
            });
        DesktopWindowBootstrap::instance().configure(m_manager, m_screens, m_messenger);
    }

    void cleanup()
    {
        DesktopWindowBootstrap::instance().resetForTests();
        Clock::setCurrent(nullptr);
        delete m_window;
        delete m_screens;
        delete m_messenger;
    }

    void centring_data()
    {
        QTest::addColumn<QList<veskly::Display>>("displays");
        QTest::addColumn<QPointF>("cursor");
        QTest::addColumn<QPoint>("expected");
        const QList<veskly::Display> two = { display({ 1920, 1080 }, { 0, 24 }, { 1920, 1056 }),
            display({ 2560, 1440 }, { 1920, 0 }, { 2560, 1400 }) };
        // The window is 1280 by 820 and is centred in the visible area: x is (1920 - 1280) / 2 =
        // 320, and y is 24 + 118 = 142, where 24 is the strip above that area.
        QTest::newRow("cursor on primary") << two << QPointF(100, 100) << QPoint(320, 24 + (1056 - 820) / 2);
        // The second display starts at x 1920, so its offset is added: 1920 + 640 = 2560, with y =
        // 290.
        QTest::newRow("cursor on second")
            << two << QPointF(2000, 500) << QPoint(1920 + (2560 - 1280) / 2, (1400 - 820) / 2);
        // A cursor that lies on no display falls back to the primary one, giving the same point as
        // the first row.
        QTest::newRow("cursor outside every display")
            << two << QPointF(-500, -500) << QPoint(320, 24 + (1056 - 820) / 2);
        // Without a visible area the full 1600 by 900 is used from the origin: (1600 - 1280) / 2 =
        // 160 and (900 - 820) / 2 = 40.
        QTest::newRow("no visible area uses full size at 0,0") << QList<veskly::Display> {
            veskly::Display { QStringLiteral("x"), { 1600, 900 }, std::nullopt, std::nullopt }
        } << QPointF(10, 10) << QPoint(160, 40);
    }

    void centring()
    {
        QFETCH(QList<veskly::Display>, displays);
        QFETCH(QPointF, cursor);
        QFETCH(QPoint, expected);
        QCOMPARE(
            DesktopWindowBootstrap::centredPosition(displays, displays.first(), cursor, QSize(1280, 820)), expected);
    }

    void initSetsWindowUpOnce()
    {
        auto& b = DesktopWindowBootstrap::instance();
        // Starting maximised shows that set-up itself brings the window back to its normal state.
        m_window->setWindowState(Qt::WindowMaximized);
        test::await(b.init());
        QCOMPARE(m_window->size(), QSize(1280, 820));
        QCOMPARE(m_window->minimumSize(), QSize(840, 600));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Veskly"));
        QVERIFY(!m_window->isMaximized());
        QVERIFY(m_window->isVisible());
        QVERIFY(!b.initError());

        // This size is above the 840 by 600 minimum, so the window can hold it, and a repeated
        // set-up would show by going back to 1280 by 820.
        m_window->resize(900, 700);
        test::await(b.init()); // only the first call does anything
        QCOMPARE(m_window->size(), QSize(900, 700));
    }

    void failedInitIsKeptAndNotRetried()
    {
        auto& b = DesktopWindowBootstrap::instance();
        // The missing window manager makes set-up fail. The error is kept in initError and does
        // not come out of the await.
        b.configure(nullptr, m_screens, m_messenger);
        test::await(b.init());
        QVERIFY(b.initError());
        // Even with a working manager the window stays hidden, because the failed attempt counts
        // as the one attempt.
        b.configure(m_manager, m_screens, m_messenger);
        test::await(b.init());
        QVERIFY(!m_window->isVisible());
        // Brightness reports still go out after a failed set-up.
        test::await(b.applyBrightness(Brightness::Dark));
        QCOMPARE(m_brightnessCalls, QStringList { QStringLiteral("dark") });
    }

    void brightnessReports()
    {
        auto& b = DesktopWindowBootstrap::instance();
        test::await(b.applyBrightness(Brightness::Dark));
        QVERIFY(m_brightnessCalls.isEmpty()); // nothing before set-up
        test::await(b.init());
        test::await(b.applyBrightness(Brightness::Dark));
        test::await(b.applyBrightness(Brightness::Light));
        test::await(b.restoreAppThemeBrightness(Brightness::Dark));
        QCOMPARE(m_brightnessCalls,
            (QStringList { QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("dark") }));

        // A runner without a handler: the report fails quietly.
        BinaryMessenger silent;
        b.configure(m_manager, m_screens, &silent);
        test::await(b.applyBrightness(Brightness::Light));
    }

    void blurRunsEveryCallbackDespiteFailures()
    {
        auto& b = DesktopWindowBootstrap::instance();
        QStringList ran;
        DesktopWindowBootstrap::FlushId selfId = 0;
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore stored in the task and does not escape from the call that starts
        // it.
        b.registerBlurFlush([&]() -> QCoro::Task<> {
            ran << QStringLiteral("a");
            throw std::runtime_error("boom");
            co_return;
        });
        // The callback captures selfId by reference and reads it only when blur runs, by which
        // time the registration has returned and filled it in.
        selfId = b.registerBlurFlush([&]() -> QCoro::Task<> {
            ran << QStringLiteral("self");
            b.unregisterBlurFlush(selfId); // may unregister itself while they run
            co_return;
        });
        b.registerBlurFlush([&]() -> QCoro::Task<> {
            ran << QStringLiteral("c");
            co_return;
        });
        int structural = 0;
        // The hooks are, in order, the test for engines, the sync on focus and the sync on blur.
        // Only the last is counted here.
        b.setSyncHooks({ [] { return true; }, [] {}, [&] { ++structural; } });
        b.onWindowBlur();
        QCOMPARE(ran, (QStringList { QStringLiteral("a"), QStringLiteral("self"), QStringLiteral("c") }));
        QCOMPARE(structural, 1);
        b.onWindowBlur();
        // Three callbacks ran on the first blur and two on the second, as "self" had removed
        // itself: 3 + 2 = 5.
        QCOMPARE(ran.size(), 5);
    }

    void focusSyncsOnlyWithEngines()
    {
        auto& b = DesktopWindowBootstrap::instance();
        int focusSyncs = 0;
        bool engines = false;
        // The first hook reads the variable through a reference, so each focus sees its current
        // value and no new registration is needed when engines appear.
        b.setSyncHooks({ [&] { return engines; }, [&] { ++focusSyncs; }, [] {} });
        b.onWindowFocus();
        QCOMPARE(focusSyncs, 0);
        engines = true;
        b.onWindowFocus();
        QCOMPARE(focusSyncs, 1);
    }

    void closeWaitsForFlushesThenCloses()
    {
        auto& b = DesktopWindowBootstrap::instance();
        test::await(b.init());
        Gate gate;
        bool saved = false;
        b.registerBlurFlush([&]() -> QCoro::Task<> {
            co_await gate.wait();
            saved = true;
        });
        // The spy has to exist before the close, or it could miss the signal.
        QSignalSpy flushed(&b, &DesktopWindowBootstrap::closeFlushed);
        m_window->close(); // the close request is held for the flushes
        QVERIFY(m_window->isVisible());
        // The timer fires inside the event loop that the spy's wait runs. Until then the flush is
        // suspended, so the visibility check above sees a window that is being held open.
        QTimer::singleShot(100, &gate, [&] { gate.set(); });
        QVERIFY(flushed.wait(3000));
        QVERIFY(saved);
        QVERIFY(!m_window->isVisible());
    }

    void closeDoesNotWaitForeverForAStuckFlush()
    {
        FakeClock clock;
        // The fake clock is in place before the close starts, so the time limit is measured on it
        // and the test need not wait in real time.
        Clock::setCurrent(&clock);
        auto& b = DesktopWindowBootstrap::instance();
        test::await(b.init());
        Gate never;
        b.registerBlurFlush([&]() -> QCoro::Task<> { co_await never.wait(); });
        QSignalSpy flushed(&b, &DesktopWindowBootstrap::closeFlushed);
        m_window->close();
        // Lets the close reach its wait before time moves. With the clock standing still, the
        // stuck flush must not have been given up yet.
        QCoreApplication::processEvents();
        QCOMPARE(flushed.count(), 0);
        // Advancing by exactly the limit has to be enough, though the waiting code may need
        // further turns of the event loop to resume, hence waitUntil.
        clock.advance(DesktopWindowBootstrap::kCloseFlushLimitMs);
        QVERIFY(test::waitUntil([&] { return flushed.count() == 1; }));
        QVERIFY(!m_window->isVisible());
    }
};

QTEST_MAIN(DesktopWindowTest)
#include "DesktopWindowTest.moc"
