#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "account/cloud/CloudTestSupport.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/agent/sync/SyncSessionLog.h"
#include "reader/ui/parts/SyncStatusViews.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::await;
using test::MemoryBackend;
using test::MemoryDrive;

namespace {

SyncUiState state(SyncPhase phase, int pushed = 0, int pulled = 0)
{
    SyncUiState s;
    s.phase = phase;
    if (phase == SyncPhase::ok || phase == SyncPhase::failed) {
        SyncResult r;
        r.pushed = pushed;
        r.pulled = pulled;
        if (phase == SyncPhase::failed)
            r.error = QStringLiteral("HTTP 503");
        s.result = r;
    }
    return s;
}

SyncSessionRecord run(const QString& trigger, bool ok)
{
    SyncSessionRecord r;
    r.at = QDateTime::currentDateTime();
    r.trigger = trigger;
    r.backend = QStringLiteral("webdav · dav.example.org");
    r.ok = ok;
    r.pushed = 2;
    r.ms = 1500;
    if (!ok)
        r.error = QStringLiteral("HTTP 503");
    return r;
}

} // namespace

// The three sync views as the user sees them: the shelf's strip, the settings row and the history
// page, each following the controller's status.
class SyncStatusViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> m_clock;
    std::shared_ptr<MemoryDrive> m_drive = std::make_shared<MemoryDrive>();

    ReaderSyncController& sync() { return ReaderSyncController::instance(); }

    void configure(bool on)
    {
        if (on) {
            sync().setBackendFactory(
                [this](const CloudCredential&) { return std::make_unique<MemoryBackend>(m_drive); });
            await(sync().applyCredential(CloudCredential(QStringLiteral("webdav"),
                Json { { "serverUrl", "https://dav.example.org/" }, { "username", "u" }, { "password", "p" } })));
            QTRY_VERIFY(!sync().isBusy());
        } else {
            await(sync().applyCredential(std::nullopt));
        }
        QCOMPARE(sync().hasEngines(), on);
    }

private Q_SLOTS:
    void initTestCase()
    {
        sync().setAutomaticRuns(false);
        // The engines share one pacing of drive calls, read from the clock the tests hold still.
        sync().setThrottleFactory([] { return std::make_shared<SyncThrottle>(0); });
    }

    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        Clock::setCurrent(m_clock.get());
        configure(false);
        sync().setStatusForTests(state(SyncPhase::idle));
    }
    void cleanup() { Clock::setCurrent(nullptr); }

    // Never without a drive. With one: shown while a run goes and for 4 s after it ends, a new
    // change in those 4 s starting them again; a run that ends in idle hides it at once.
    void homeStripHoldsFourSecondsAfterARun()
    {
        HomeSyncIndicator strip;
        sync().setStatusForTests(state(SyncPhase::syncing));
        QVERIFY(!strip.isShown());

        configure(true);
        sync().setStatusForTests(state(SyncPhase::syncing));
        QVERIFY(strip.isShown());
        sync().setStatusForTests(state(SyncPhase::ok, 1, 2));
        m_clock->advance(HomeSyncIndicator::holdMs - 1000);
        QVERIFY(strip.isShown());
        sync().setStatusForTests(state(SyncPhase::syncing));
        m_clock->advance(2000);
        QVERIFY(strip.isShown());
        sync().setStatusForTests(state(SyncPhase::failed));
        m_clock->advance(HomeSyncIndicator::holdMs - 1);
        QVERIFY(strip.isShown());
        m_clock->advance(1);
        QVERIFY(!strip.isShown());

        sync().setStatusForTests(state(SyncPhase::syncing));
        QVERIFY(strip.isShown());
        sync().setStatusForTests(state(SyncPhase::idle));
        QVERIFY(!strip.isShown());

        // A strip made while the last run's outcome stands shows it for 4 s.
        sync().setStatusForTests(state(SyncPhase::ok));
        HomeSyncIndicator later;
        QVERIFY(later.isShown());
        m_clock->advance(HomeSyncIndicator::holdMs);
        QVERIFY(!later.isShown());
    }

    // The row reads the later of the books' and highlights' last sync times, skips what does not
    // parse, and reads them again when a run ends.
    void statusRowShowsTheLastSyncTime_data()
    {
        QTest::addColumn<QString>("books");
        QTest::addColumn<QString>("highlights");
        QTest::addColumn<QString>("text");
        QTest::newRow("highlights later") << "2024-03-07T08:00:00.000"
                                          << "2024-03-07T09:05:00.000"
                                          << "上次同步：3 月 7 日 09:05";
        QTest::newRow("books later") << "2024-11-20T21:30:00"
                                     << "2024-03-07T09:05:00.000"
                                     << "上次同步：11 月 20 日 21:30";
        QTest::newRow("one unreadable") << "昨天"
                                        << "2024-03-07T09:05:00.000"
                                        << "上次同步：3 月 7 日 09:05";
        QTest::newRow("none") << ""
                              << ""
                              << "等待首次同步";
    }
    void statusRowShowsTheLastSyncTime()
    {
        QFETCH(QString, books);
        QFETCH(QString, highlights);
        QFETCH(QString, text);
        PreferenceStore& prefs = PreferenceStore::instance();
        await(prefs.setString(QStringLiteral("books_last_sync_at"), books));
        await(prefs.setString(QStringLiteral("highlights_last_sync_at"), highlights));
        SyncStatusTile hidden(QStringLiteral("同步状态"));
        QVERIFY(hidden.isHidden()); // no drive: no row

        configure(true);
        await(prefs.setString(QStringLiteral("books_last_sync_at"), books));
        await(prefs.setString(QStringLiteral("highlights_last_sync_at"), highlights));
        SyncStatusTile tile(QStringLiteral("同步状态"));
        QVERIFY(!tile.isHidden());
        QCOMPARE(tile.statusText(), text);

        // A later run: the time is read again when it ends.
        sync().setStatusForTests(state(SyncPhase::syncing));
        QCOMPARE(tile.statusText(), QStringLiteral("正在同步…"));
        await(prefs.setString(QStringLiteral("books_last_sync_at"), QStringLiteral("2025-01-02T03:04:00")));
        sync().setStatusForTests(state(SyncPhase::ok, 3, 4));
        QCOMPARE(tile.statusText(), QStringLiteral("已同步 · 上传 3 / 下载 4 条"));
        sync().setStatusForTests(state(SyncPhase::idle));
        QCOMPARE(tile.statusText(), QStringLiteral("上次同步：1 月 2 日 03:04"));
    }

    // The page lists this device's runs, refreshes after each run ends, and its button waits
    // while a run goes.
    void historyPageFollowsTheRuns()
    {
        await(PreferenceStore::instance().remove(SyncSessionLog::prefsKey));
        {
            SyncHistoryPage empty;
            QCOMPARE(empty.findChild<QLabel*>("SyncCardText")->text(), QStringLiteral("尚未配置云盘"));
            QCOMPARE(empty.findChild<QLabel*>("SyncHistoryCaption")->text(),
                QStringLiteral("还没有同步记录。配置好云盘后，每次同步的来龙去脉都会留在这里"));
            QVERIFY(empty.findChild<QPushButton*>("SyncNowButton")->isEnabled());
        }
        configure(true);
        await(PreferenceStore::instance().remove(SyncSessionLog::prefsKey));
        await(SyncSessionLog::instance().append(run(QStringLiteral("凭据生效"), true)));
        sync().setStatusForTests(state(SyncPhase::idle));
        SyncHistoryPage page;
        auto* caption = page.findChild<QLabel*>("SyncHistoryCaption");
        auto* button = page.findChild<QPushButton*>("SyncNowButton");
        QCOMPARE(page.findChild<QLabel*>("SyncCardText")->text(), QStringLiteral("云盘已连接，等待同步"));
        QCOMPARE(caption->text(), QStringLiteral("最近 1 次 · 保留 30 天 · 只存本机，不上云"));

        sync().setStatusForTests(state(SyncPhase::syncing));
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("正在同步…"));
        await(SyncSessionLog::instance().append(run(QStringLiteral("手动"), false)));
        QCOMPARE(caption->text(), QStringLiteral("最近 1 次 · 保留 30 天 · 只存本机，不上云"));
        sync().setStatusForTests(state(SyncPhase::failed));
        QCOMPARE(caption->text(), QStringLiteral("最近 2 次 · 保留 30 天 · 只存本机，不上云"));
        QVERIFY(button->isEnabled());
        QCOMPARE(page.findChild<QLabel*>("SyncCardText")->text(), QStringLiteral("上次同步失败：HTTP 503"));
        // The newest run first, in red with its error.
        QStringList texts;
        for (QLabel* label : page.findChildren<QLabel*>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("失败：HTTP 503")), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains(QStringLiteral("↑2 ↓0 · 跳过 0 · 1.5s")), qPrintable(texts.join('|')));
    }
};

QTEST_MAIN(SyncStatusViewsTest)
#include "SyncStatusViewsTest.moc"
