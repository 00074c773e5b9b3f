/*
 * Puts a keeper through app state changes, a window blur, a release and a closed session. Its
 * hooks append their names to one shared list, so a comparison checks which hooks ran, how often
 * and in what order. The app state is a process-wide singleton, so init() resets it along with the
 * list before each test.
 */
#include <QTest>

#include "platform/AppLifecycle.h"
#include "reader/features/reader/ReadingSessionKeeper.h"

using namespace veskly;

// The reading page's session part: what it does when the app goes to the background and comes
// back, and that nothing reaches a page that is gone.
class ReadingSessionKeeperTest : public QObject {
    Q_OBJECT

    QStringList m_events;

    // The hooks capture this test object, so a keeper must not outlive it; each test keeps its own
    // as a local.
    ReadingSessionKeeper::Hooks recordingHooks()
    {
        return { .saveProgress = [this] { m_events << QStringLiteral("save"); },
            .pausing = [this] { m_events << QStringLiteral("pausing"); },
            .keepScreenAwake =
                [this] {
                    m_events << QStringLiteral("awake?");
                    return true;
                } };
    }

private Q_SLOTS:
    void init()
    {
        m_events.clear();
        // A failed QCOMPARE returns at once and can leave the state at Paused, so the next row
        // cannot count on the previous one's last step.
        AppLifecycle::instance().setState(AppLifecycleState::Resumed);
    }

    void backgroundSavesAfterThePageLetsGoAndResumeAsksForTheScreen_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("paused") << int(AppLifecycleState::Paused) << QStringList { "pausing", "save" };
        QTest::newRow("inactive") << int(AppLifecycleState::Inactive) << QStringList { "pausing", "save" };
        // Hidden alone calls no hook, yet the return to Resumed must still ask about the screen.
        QTest::newRow("hidden") << int(AppLifecycleState::Hidden) << QStringList {};
    }
    void backgroundSavesAfterThePageLetsGoAndResumeAsksForTheScreen()
    {
        QFETCH(int, state);
        QFETCH(QStringList, events);
        ReadingSessionKeeper keeper(QStringLiteral("b1"), QStringLiteral("书"), 0.2, recordingHooks());
        keeper.watchLifecycle();
        AppLifecycle::instance().setState(AppLifecycleState(state));
        QCOMPARE(m_events, events);
        // Emptied so that the second comparison sees the resume step alone.
        m_events.clear();
        AppLifecycle::instance().setState(AppLifecycleState::Resumed);
        QCOMPARE(m_events, QStringList { QStringLiteral("awake?") });
    }

    void aReleasedKeeperIgnoresTheApp()
    {
        ReadingSessionKeeper keeper(QStringLiteral("b1"), QStringLiteral("书"), 0.2, recordingHooks());
        keeper.watchLifecycle();
        keeper.release();
        AppLifecycle::instance().setState(AppLifecycleState::Paused);
        AppLifecycle::instance().setState(AppLifecycleState::Resumed);
        // Called directly, without a state change, this must not reach the hook either.
        keeper.applyWakeLock();
        QCOMPARE(m_events, QStringList());
    }

    void windowBlurSavesTheProgress()
    {
        ReadingSessionKeeper keeper(QStringLiteral("b1"), QStringLiteral("书"), 0.2, recordingHooks());
        // Works without watchLifecycle(), and saves without the pausing hook.
        keeper.onWindowBlur();
        QCOMPARE(m_events, QStringList { QStringLiteral("save") });
    }

    void aClosedSessionNeverStartsAgain()
    {
        ReadingSessionKeeper keeper(QStringLiteral("b1"), QStringLiteral("书"), 0.2, recordingHooks());
        keeper.closeSession();
        keeper.startSession();
        // The start after the close must leave no tracker.
        QVERIFY(!keeper.tracker());
        // Positions without a session change nothing.
        keeper.notePosition(QStringLiteral("epubcfi(/6/2!/4)"), 0.3, 2, false);
        QVERIFY(!keeper.positionSeen());
    }
};

QTEST_MAIN(ReadingSessionKeeperTest)
#include "ReadingSessionKeeperTest.moc"
