/*
 * Lets one part of the program supply widgets that another part opens, through a table of
 * factories by pane and a single factory for the drive row. Both build functions try the
 * registered factory first and fall back to a built-in widget when there is none or it returns
 * null. A registration affects later builds only.
 */
#include "reader/ui/parts/SettingsPanes.h"

#include <QHash>

#include "kit/PageStack.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/parts/Routes.h"
#include "reader/ui/parts/SettingsTile.h"

namespace veskly {

namespace {

QHash<SettingsPane, SettingsPaneFactory>& factories()
{
    // Created on first use, so a registration made during static initialisation finds it ready.
    static QHash<SettingsPane, SettingsPaneFactory> registered;
    return registered;
}

CloudSyncEntryFactory& entryFactory()
{
    static CloudSyncEntryFactory factory;
    return factory;
}

} // namespace

void registerSettingsPane(SettingsPane pane, SettingsPaneFactory factory)
{
    // A second registration for the same pane replaces the first.
    factories().insert(pane, std::move(factory));
}

QWidget* buildSettingsPane(SettingsPane pane)
{
    // An unregistered pane yields an empty function, which is tested before the call.
    const SettingsPaneFactory factory = factories().value(pane);
    if (QWidget* page = factory ? factory() : nullptr)
        return page;
    switch (pane) {
    case SettingsPane::cloudSyncSettings:
        return buildCloudSyncSettingsScreen();
    case SettingsPane::agentAccess:
        return buildAgentAccessScreen();
    case SettingsPane::storageManagement:
        break;
    }
    return buildStorageManagementScreen();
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
    // The row owns this closure, so the captured pointer lives as long as the closure does. The
    // page is built at the click, so a pane registered after the row was made is still used.
    row->setOnTap([row] {
        if (PageStack* stack = PageStack::of(row))
            stack->push(buildSettingsPane(SettingsPane::cloudSyncSettings));
    });
    return row;
}

} // namespace veskly
