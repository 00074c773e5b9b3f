/*
 * Builds the settings page and keeps its rows in step with the stored values. The constructor
 * creates the tiles, puts them into groups, and then fills them through refresh(), which runs
 * again whenever the controller reports a change. Most choices go to the settings controller, but
 * the two sync switches live in fields of the page, read from and saved to the sync switch store
 * by coroutines. Those coroutines can outlast the page, so they hold it through a QPointer and
 * test it after waiting.
 */
#include "reader/ui/settings/SettingsScreen.h"

#include <QPointer>
#include <QVBoxLayout>

#include "kit/Unawaited.h"
#include "reader/core/AppTheme.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/SyncSwitchStore.h"
#include "reader/ui/parts/Routes.h"
#include "reader/ui/parts/SettingsGroup.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/parts/SyncStatusViews.h"

namespace veskly {

namespace {

// The enum value travels as an int: the selection handler casts it back, and refresh() marks the
// current entry with the same int.
QList<SettingsSelectItem> themeItems()
{
    return {
        { int(ThemeModePreference::system), ThemeModePreference(ThemeModePreference::system).label(),
            QStringLiteral("随手机系统的深浅色模式自动切换") },
        { int(ThemeModePreference::light), ThemeModePreference(ThemeModePreference::light).label(),
            QStringLiteral("素纸白底，雅致清爽") },
        { int(ThemeModePreference::dark), ThemeModePreference(ThemeModePreference::dark).label(),
            QStringLiteral("暗夜黑底，柔和护眼") },
    };
}

QList<SettingsSelectItem> shelfViewItems()
{
    // The value is the answer to "grid view?", so it goes straight to setIsGridView() and matches
    // what refresh() selects.
    return {
        { true, QStringLiteral("网格卡片"), QStringLiteral("大封面视觉展示，适合精美书库") },
        { false, QStringLiteral("紧凑列表"), QStringLiteral("显示更多书籍信息与最后阅读进度") },
    };
}

SettingsTile* makeTile(
    TileType type, IconName icon, QColor color, const QString& title, std::optional<QString> subtitle = std::nullopt)
{
    auto* tile = new SettingsTile(type, icon, color, title);
    tile->setSubtitle(subtitle);
    return tile;
}

} // namespace

SettingsScreen::SettingsScreen(QWidget* parent)
    : SettingsPage(QStringLiteral("设置"), parent)
{
    setObjectName(QStringLiteral("SettingsScreen"));
    SettingsController& settings = settingsControllerProvider();

    SettingsTile* scroll = addTile(makeTile(TileType::switchTile, IconName::swapVert, tilehue::blue,
        QStringLiteral("上下翻页"), QStringLiteral("正文上下滚动阅读，关闭则左右翻页")));
    // The handler looks the controller up when it runs and does not wait for the store to finish.
    scroll->setOnChanged([](bool on) { runUnawaited(settingsControllerProvider().setScrollReadingMode(on)); });

    SettingsTile* awake = addTile(makeTile(TileType::switchTile, IconName::screen, tilehue::amber,
        QStringLiteral("屏幕常亮"), QStringLiteral("阅读时保持屏幕常亮，防止锁屏休眠")));
    awake->setOnChanged([](bool on) { runUnawaited(settingsControllerProvider().setKeepScreenAwake(on)); });

    SettingsTile* ai = addTile(makeTile(TileType::navigation, IconName::sparkle, tilehue::accent,
        QStringLiteral("AI 辅助阅读"), QStringLiteral("选词释义、诗词典故与长句白话解读")));
    ai->setOnTap([this] { runUnawaited(showAiSettingsSheet(this)); });

    SettingsTile* theme
        = addTile(makeTile(TileType::select, IconName::palette, tilehue::violet, QStringLiteral("主题外观")));
    theme->setItems(themeItems());
    theme->setOnSelected([](const QVariant& value) {
        runUnawaited(settingsControllerProvider().setThemeMode(ThemeModePreference::Value(value.toInt())));
    });

    SettingsTile* shelf
        = addTile(makeTile(TileType::select, IconName::gridView, tilehue::teal, QStringLiteral("书架默认视图")));
    shelf->setItems(shelfViewItems());
    shelf->setOnSelected(
        [](const QVariant& value) { runUnawaited(settingsControllerProvider().setIsGridView(value.toBool())); });

    // Kept out of m_tiles, so refresh() does not touch this row.
    m_syncStatus = new SyncStatusTile(QStringLiteral("同步状态"));
    SettingsTile* autoSync = addTile(makeTile(TileType::switchTile, IconName::refresh, tilehue::green,
        QStringLiteral("自动同步"), QStringLiteral("有阅读行为、退出阅读页时自动同步到云盘")));
    autoSync->setOnChanged([this](bool on) { runUnawaited(toggleAutoSync(on)); });
    SettingsTile* bookFiles
        = addTile(makeTile(TileType::switchTile, IconName::cloudUpload, tilehue::blue, QStringLiteral("备份书籍文件"),
            QStringLiteral("把书架书籍备份到云盘（单本限 100MB）；其他设备打开时按需下载")));
    bookFiles->setOnChanged([this](bool on) { runUnawaited(toggleSyncBookFiles(on)); });
    SettingsTile* exportRow
        = addTile(makeTile(TileType::navigation, IconName::share, tilehue::amber, QStringLiteral("导出划线与释义"),
            QStringLiteral("测试功能：全部划线、想法与 AI 释义对话导出为 Markdown 分享")));
    exportRow->setOnTap([this] { runUnawaited(exportHighlightsAndShare(this)); });

    // Groups appear on the page in the order of these calls, and the rows in the order of each
    // list.
    const auto group = [this](const QString& title, QList<QWidget*> rows) {
        auto* g = new SettingsGroup(title, std::move(rows), this);
        m_groups << g;
        column()->addWidget(g);
    };
    group(QStringLiteral("翻页"), { scroll });
    group(QStringLiteral("阅读体验"), { awake });
    group(QStringLiteral("AI 辅助"), { ai });
    group(QStringLiteral("外观与通用"), { theme, shelf });
    group(QStringLiteral("数据与同步"), { m_syncStatus, autoSync, bookFiles, exportRow });
    // Takes up the spare height, so the groups stay together at the top.
    column()->addStretch(1);

    // Connected with the page as context, so the connection ends with it. The first refresh() has
    // to come after all addTile() calls, because it looks the tiles up by title and uses them
    // without a null check.
    connect(&settings, &SettingsController::changed, this, [this] { refresh(); });
    refresh();
    loadFlags();
}

// The title is the key that refresh() uses, so a renamed row has to be renamed there too. A second
// tile with the same title would replace the first in the map.
SettingsTile* SettingsScreen::addTile(SettingsTile* tile)
{
    m_tiles.insert(tile->title(), tile);
    return tile;
}

void SettingsScreen::loadFlags()
{
    QPointer<SettingsScreen> self(this);
    // Read side by side; each is shown as soon as it arrives.
    const auto applyAutoSync = [](QPointer<SettingsScreen> page) -> QCoro::Task<> {
        // The page comes in as a parameter and not as a capture: parameters are copied into the
        // coroutine's frame, while captures would die with the lambda when loadFlags() returns.
        auto loading = syncSwitchStore().loadAutoSync();
        const bool on = co_await std::move(loading);
        // The page may have been closed during the read, and then there is nothing left to update.
        if (!page)
            co_return;
        page->m_autoSync = on;
        --page->m_pendingReads;
        page->refresh();
    };
    const auto applyBookFiles = [](QPointer<SettingsScreen> page) -> QCoro::Task<> {
        auto loading = syncSwitchStore().isBookFileBackupEnabled();
        const bool on = co_await std::move(loading);
        if (!page)
            co_return;
        page->m_syncBookFiles = on;
        --page->m_pendingReads;
        page->refresh();
    };
    // Neither call waits for the other, so a slow first read does not hold up the second switch.
    runUnawaited(applyAutoSync(self));
    runUnawaited(applyBookFiles(self));
}

QCoro::Task<> SettingsScreen::toggleAutoSync(bool on)
{
    // Shown before it is saved, so the switch answers at once.
    m_autoSync = on;
    refresh();
    QPointer<SettingsScreen> self(this);
    // A count and not a flag, because both switches can be saving at the same time: two quick
    // toggles take it from 0 to 2, and the first save to finish leaves 1.
    ++m_storingSwitches;
    // A local in the coroutine's frame, so the store object outlives the save even when the page
    // is closed meanwhile.
    SyncSwitchStore store = syncSwitchStore();
    auto saving = store.saveAutoSync(on);
    co_await std::move(saving);
    if (self)
        --self->m_storingSwitches;
}

// Saves the switch like toggleAutoSync(), then starts a sweep of the book files when it was turned
// on. The sweep begins after the setting is stored and is not counted in m_storingSwitches.
QCoro::Task<> SettingsScreen::toggleSyncBookFiles(bool on)
{
    m_syncBookFiles = on;
    refresh();
    QPointer<SettingsScreen> self(this);
    ++m_storingSwitches;
    SyncSwitchStore store = syncSwitchStore();
    auto storing = store.setBookFileBackupEnabled(on);
    co_await std::move(storing);
    if (self)
        --self->m_storingSwitches;
    // Turning it off only stops further uploads; nothing is deleted from the drive.
    if (on) {
        // Uses just the local store and not the page, so it goes ahead even if the page was closed
        // during the save.
        auto sweeping = store.sweepBookFiles();
        co_await std::move(sweeping);
    }
}

// Rewrites the shown values in full on every call, so callers need not say what changed.
void SettingsScreen::refresh()
{
    const AppSettings& s = settingsControllerProvider().value();
    m_tiles[QStringLiteral("上下翻页")]->setSwitchValue(s.scrollReadingMode);
    m_tiles[QStringLiteral("屏幕常亮")]->setSwitchValue(s.keepScreenAwake);
    // A key made up of spaces counts as not configured. The row shows this state and not the key
    // itself.
    m_tiles[QStringLiteral("AI 辅助阅读")]->setValueText(
        s.aiApiKey.trimmed().isEmpty() ? QStringLiteral("未配置") : QStringLiteral("已配置"));
    SettingsTile* theme = m_tiles[QStringLiteral("主题外观")];
    theme->setSelectValue(int(s.themeMode));
    theme->setValueText(s.themeMode.label());
    SettingsTile* shelf = m_tiles[QStringLiteral("书架默认视图")];
    shelf->setSelectValue(s.isGridView);
    // These words repeat the labels in shelfViewItems() and have to change together with them.
    shelf->setValueText(s.isGridView ? QStringLiteral("网格卡片") : QStringLiteral("紧凑列表"));
    // Until loadFlags() has its answers, these two rows show the initial values of the fields.
    m_tiles[QStringLiteral("自动同步")]->setSwitchValue(m_autoSync);
    m_tiles[QStringLiteral("备份书籍文件")]->setSwitchValue(m_syncBookFiles);
}

// The page is created without a parent, so the caller takes ownership.
QWidget* buildSettingsScreen()
{
    return new SettingsScreen;
}

} // namespace veskly
