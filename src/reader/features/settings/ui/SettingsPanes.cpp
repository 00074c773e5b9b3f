/*
 * Builds the widgets behind the settings panes and the cloud sync row, letting other parts of the
 * program supply their own through factories. Registration stores a factory in a process-wide
 * slot; building asks that factory first and falls back to a built-in widget when none is set or
 * it returns null. Registering again replaces the earlier factory.
 */
#include "reader/features/settings/ui/SettingsPanes.h"

#include <QHash>

#include "platform/widgets/PageStack.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/ui/AgentAccessScreen.h"
#include "reader/features/library/ui/StorageManagementScreen.h"
#include "reader/features/settings/ui/SettingsPage.h"
#include "reader/features/settings/ui/SettingsTile.h"

namespace veskly {

namespace {

QHash<SettingsPane, SettingsPaneFactory>& factories()
{
    static QHash<SettingsPane, SettingsPaneFactory> registered;
    return registered;
}

CloudSyncEntryFactory& entryFactory()
{
    static CloudSyncEntryFactory factory;
    return factory;
}

QString paneTitle(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::cloudSyncSettings:
        return QStringLiteral("云盘同步");
    case SettingsPane::agentAccess:
        return QStringLiteral("AI Agent 接入");
    case SettingsPane::storageManagement:
        return QStringLiteral("存储管理");
    }
    return {};
}

} // namespace

void registerSettingsPane(SettingsPane pane, SettingsPaneFactory factory)
{
    factories().insert(pane, std::move(factory));
}

QWidget* buildSettingsPane(SettingsPane pane)
{
    // An unregistered pane yields an empty function, and calling an empty std::function throws,
    // hence the test before the call.
    const SettingsPaneFactory factory = factories().value(pane);
    if (QWidget* page = factory ? factory() : nullptr)
        return page;
    if (pane == SettingsPane::storageManagement)
        return createStorageManagementScreen();
    if (pane == SettingsPane::agentAccess)
        return new AgentAccessScreen;
    // Reached for cloudSyncSettings when no factory delivers a page, so the caller still gets a
    // widget to show.
    return new SettingsPendingPage(paneTitle(pane));
}

void registerCloudSyncEntryTile(CloudSyncEntryFactory factory)
{
    entryFactory() = std::move(factory);
}

QWidget* buildCloudSyncEntryTile(const QString& title)
{
    if (entryFactory())
        if (QWidget* row = entryFactory()(title))
            return row;
    auto* row = new SettingsTile(TileType::navigation, IconName::cloudSync, ActiveTheme::colors().primary, title);
    row->setObjectName(QStringLiteral("CloudSyncEntryTile"));
    row->setSubtitle(QStringLiteral("WebDAV / S3 / 百度网盘，同步书籍、划线与阅读记录"));
    // The stack is looked up at the tap, because the row is not yet placed inside one while it is
    // being built.
    row->setOnTap([row] {
        if (PageStack* stack = PageStack::of(row))
            stack->push(buildSettingsPane(SettingsPane::cloudSyncSettings));
    });
    return row;
}

} // namespace veskly
