#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "account/ui/AccountUiSupport.h"
#include "reader/support/ShellTestSupport.h"
#include "platform/AsyncEvent.h"
#include "platform/PreferenceStore.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/SyncSwitchStore.h"
#include "reader/ui/ai/AiSettingsBottomSheet.h"
#include "reader/ui/parts/SettingsGroup.h"
#include "reader/ui/parts/SettingsSelectBottomSheet.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/parts/SyncStatusViews.h"
#include "reader/ui/settings/SettingsScreen.h"

using namespace veskly;

namespace {

// What a row shows: a switch's state, or the value text of the others.
QString shown(SettingsTile* tile)
{
    if (tile->type() == TileType::switchTile)
        return tile->switchButton()->isOn() ? QStringLiteral("on") : QStringLiteral("off");
    return tile->valueText();
}

SettingsSelectBottomSheet* openSheet(test::TestWindow& window)
{
    SettingsSelectBottomSheet* sheet = nullptr;
    test::waitUntil(
        [&] { return window.topRoute() && (sheet = window.topRoute()->findChild<SettingsSelectBottomSheet*>()); });
    return sheet;
}

int indexOf(SettingsSelectBottomSheet* sheet, const QString& label)
{
    for (int i = 0; i < sheet->items().size(); ++i)
        if (sheet->items()[i].label == label)
            return i;
    return -1;
}

} // namespace

// The settings page: each row shows its stored value, changes it through its own control and keeps
// it across a restart of the program (a fresh preference store, controller and page read from the
// same files and the same secure store).
class SettingsScreenTest : public QObject {
    Q_OBJECT

    // The program's preferences file, read afresh at every start.
    std::unique_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<SettingsRepository> m_repository;
    std::unique_ptr<SettingsController> m_controller;

    void stop()
    {
        // A change queues behind every save before it: once it is done, nothing is left to write.
        if (m_controller)
            test::await(m_controller->setDailyGoalMinutes(m_controller->value().dailyGoalMinutes));
        overrideSettingsControllerProvider(nullptr);
        registerSyncSwitchStore(SyncSwitchStore::preferenceBacked());
        m_controller.reset();
        m_repository.reset();
        m_preferences.reset();
    }

    // What a new start of the program has: the preferences read again from disk.
    void restart()
    {
        stop();
        m_preferences = std::make_unique<PreferenceStore>(preferencesFile());
        m_repository = std::make_unique<SettingsRepository>(m_preferences.get());
        m_controller = std::make_unique<SettingsController>(*m_repository);
        overrideSettingsControllerProvider(m_controller.get());
        registerSyncSwitchStore(SyncSwitchStore::preferenceBacked(m_preferences.get()));
        test::await(m_controller->ready());
    }

    static QString preferencesFile() { return QDir::home().filePath(QStringLiteral("settings-screen-prefs.json")); }

    SettingsScreen* openPage(test::TestWindow& window)
    {
        auto* page = new SettingsScreen;
        window.pages->push(page);
        test::waitUntil([&] { return page->flagsLoaded(); });
        return page;
    }

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(); }

    void init()
    {
        // Each case starts from a first start: no preference file, nothing in the secure store.
        stop();
        QFile::remove(preferencesFile());
        restart();
        test::await(m_controller->setAiConfig(QString(), AppSettings::defaultAiBaseUrl, AppSettings::defaultAiModel));
    }

    void cleanup() { stop(); }

    void rowChangesWhatItSaysAndSurvivesARestart_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("pick"); // the sheet's label to choose, or the key to save
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("page turning") << "上下翻页"
                                      << ""
                                      << "off"
                                      << "on";
        QTest::newRow("screen awake") << "屏幕常亮"
                                      << ""
                                      << "on"
                                      << "off";
        QTest::newRow("AI key") << "AI 辅助阅读"
                                << " sk-test-key "
                                << "未配置"
                                << "已配置";
        QTest::newRow("theme") << "主题外观"
                               << "深色夜墨"
                               << "跟随系统"
                               << "深色夜墨";
        QTest::newRow("shelf view") << "书架默认视图"
                                    << "紧凑列表"
                                    << "网格卡片"
                                    << "紧凑列表";
        QTest::newRow("auto sync") << "自动同步"
                                   << ""
                                   << "on"
                                   << "off";
        QTest::newRow("book file backup") << "备份书籍文件"
                                          << ""
                                          << "on"
                                          << "off";
    }
    void rowChangesWhatItSaysAndSurvivesARestart()
    {
        QFETCH(QString, row);
        QFETCH(QString, pick);
        QFETCH(QString, before);
        QFETCH(QString, after);
        {
            test::TestWindow window(nullptr, QSize(900, 760));
            SettingsScreen* page = openPage(window);
            SettingsTile* tile = page->tile(row);
            QVERIFY(tile);
            QCOMPARE(shown(tile), before);
            test::click(tile);
            if (tile->type() == TileType::select) {
                SettingsSelectBottomSheet* sheet = openSheet(window);
                QVERIFY(sheet);
                QCOMPARE(sheet->items().value(sheet->currentIndex()).label, before);
                sheet->choose(indexOf(sheet, pick));
            } else if (tile->type() == TileType::navigation) {
                AiSettingsBottomSheet* sheet = nullptr;
                QVERIFY(test::waitUntil([&] {
                    return window.topRoute() && (sheet = window.topRoute()->findChild<AiSettingsBottomSheet*>());
                }));
                test::typeInto(sheet->keyField(), pick);
                test::click(sheet->saveButton());
            }
            QVERIFY(test::waitUntil([&] { return shown(tile) == after; }));
            QVERIFY(test::waitUntil([&] { return !window.topRoute(); }));
            QVERIFY(test::waitUntil([&] { return !page->isStoringSwitch(); }));
        }
        restart();
        test::TestWindow window(nullptr, QSize(900, 760));
        SettingsScreen* page = openPage(window);
        QCOMPARE(shown(page->tile(row)), after);
    }

    // The stored sync switches arrive after the page is shown; until then it shows the defaults,
    // auto sync on and the backup off, even when the stored values say otherwise.
    void syncSwitchesShowDefaultsUntilStoredValuesArrive()
    {
        const QString stored = QString::fromUtf8(
            "{\"url\":\"https://dav.example.com\",\"username\":\"me\",\"rootDir\":\"/QxReader\",\"autoSync\":false}");
        test::await(m_preferences->setString(SyncSwitchStore::agentSettingsKey, stored));
        test::await(m_preferences->setBool(SyncSwitchStore::bookFilesKey, true));
        // A store that answers only when let, as a store across the network would.
        AsyncEvent answer;
        SyncSwitchStore slow = syncSwitchStore();
        const SyncSwitchStore real = slow;
        slow.loadAutoSync = [&answer, real]() -> QCoro::Task<bool> {
            co_await answer.wait();
            auto loading = real.loadAutoSync();
            co_return co_await std::move(loading);
        };
        slow.isBookFileBackupEnabled = [&answer, real]() -> QCoro::Task<bool> {
            co_await answer.wait();
            auto loading = real.isBookFileBackupEnabled();
            co_return co_await std::move(loading);
        };
        registerSyncSwitchStore(slow);
        test::TestWindow window;
        auto* page = new SettingsScreen;
        window.pages->push(page);
        QVERIFY(!page->flagsLoaded());
        QCOMPARE(shown(page->tile(QStringLiteral("自动同步"))), QStringLiteral("on"));
        QCOMPARE(shown(page->tile(QStringLiteral("备份书籍文件"))), QStringLiteral("off"));
        answer.set();
        QVERIFY(test::waitUntil([&] { return page->flagsLoaded(); }));
        QCOMPARE(shown(page->tile(QStringLiteral("自动同步"))), QStringLiteral("off"));
        QCOMPARE(shown(page->tile(QStringLiteral("备份书籍文件"))), QStringLiteral("on"));

        // Switching auto sync keeps the drive fields of the stored agent settings.
        test::click(page->tile(QStringLiteral("自动同步")));
        QString expected = stored;
        expected.replace(QStringLiteral("false"), QStringLiteral("true"));
        QVERIFY(
            test::waitUntil([&] { return m_preferences->getString(SyncSwitchStore::agentSettingsKey) == expected; }));
    }

    void unreadableAgentSettingsShowAutoSyncOn_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << "{autoSync:false";
        QTest::newRow("not an object") << "[false]";
        QTest::newRow("a field of another type") << "{\"url\":5,\"autoSync\":false}";
    }
    void unreadableAgentSettingsShowAutoSyncOn()
    {
        QFETCH(QString, stored);
        test::await(m_preferences->setString(SyncSwitchStore::agentSettingsKey, stored));
        QVERIFY(test::await(syncSwitchStore().loadAutoSync()));
    }

    void aiKeyOfSpacesIsNotConfigured()
    {
        test::await(m_controller->setAiConfig(QStringLiteral("   "), QString(), QString()));
        test::TestWindow window;
        SettingsScreen* page = openPage(window);
        QCOMPARE(page->tile(QStringLiteral("AI 辅助阅读"))->valueText(), QStringLiteral("未配置"));
    }

    // A choice sheet passes on the value that is already current too; dismissed, it passes nothing.
    void selectRowPassesRepeatsAndIgnoresDismissal()
    {
        test::TestWindow window;
        QList<QVariant> picked;
        auto* tile = new SettingsTile(TileType::select, IconName::palette, Qt::red, QStringLiteral("选择"));
        tile->setItems(
            { { 1, QStringLiteral("一"), std::nullopt }, { 2, QStringLiteral("二"), QStringLiteral("副") } });
        tile->setSelectValue(2);
        tile->setOnSelected([&](const QVariant& v) { picked << v; });
        window.pages->push(tile);
        test::click(tile);
        SettingsSelectBottomSheet* sheet = openSheet(window);
        QVERIFY(sheet);
        QCOMPARE(sheet->currentIndex(), 1);
        sheet->choose(1);
        QVERIFY(test::waitUntil([&] { return picked == QList<QVariant> { 2 }; }));
        QVERIFY(test::waitUntil([&] { return !window.topRoute(); }));

        test::click(tile);
        QVERIFY(openSheet(window));
        QTest::keyClick(window.topRoute(), Qt::Key_Escape);
        QVERIFY(test::waitUntil([&] { return !window.topRoute(); }));
        QCOMPARE(picked, QList<QVariant> { 2 });
    }

    // A row without its action reacts to nothing; a switch without one is drawn disabled.
    void rowsWithoutActionsDoNothing()
    {
        test::TestWindow window;
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        auto* toggle = new SettingsTile(TileType::switchTile, IconName::screen, Qt::red, QStringLiteral("开关"));
        auto* choice = new SettingsTile(TileType::select, IconName::palette, Qt::red, QStringLiteral("选择"));
        choice->setItems({ { 1, QStringLiteral("一"), std::nullopt } }); // but nobody to tell
        column->addWidget(toggle);
        column->addWidget(choice);
        window.pages->push(holder);
        QVERIFY(!toggle->switchButton()->isEnabled());
        test::click(toggle);
        test::click(toggle->switchButton());
        test::click(choice);
        QTest::qWait(50);
        QVERIFY(!toggle->switchValue());
        QVERIFY(!window.topRoute());

        // With an action both the row and the switch ask for the other value, and the row shows
        // only what it is then given.
        QList<bool> asked;
        toggle->setOnChanged([&](bool v) { asked << v; });
        QVERIFY(toggle->switchButton()->isEnabled());
        test::click(toggle);
        test::click(toggle->switchButton());
        QCOMPARE(asked, (QList<bool> { true, true }));
        QVERIFY(!toggle->switchButton()->isOn());
    }

    // Without cloud sync the status row takes no space, and the divider under it goes with it.
    void syncStatusRowTakesNoSpaceWithoutSync()
    {
        test::TestWindow window;
        SettingsScreen* page = openPage(window);
        QVERIFY(!page->syncStatusTile()->isVisible());
        SettingsGroup* data = page->groups().last();
        QCOMPARE(data->title(), QStringLiteral("数据与同步"));
        int visibleDividers = 0;
        for (QFrame* f : data->findChildren<QFrame*>())
            if (f->height() == 1 && f->isVisible())
                ++visibleDividers;
        QCOMPARE(visibleDividers, 2); // between the three rows that show
    }
};

QTEST_MAIN(SettingsScreenTest)
#include "SettingsScreenTest.moc"
