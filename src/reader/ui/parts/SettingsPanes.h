#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace veskly {

// Pages that the settings pages open but other parts of the program build: the drive page of the
// account layer, the agent page and the storage page. A test may register its own stand-ins.
enum class SettingsPane {
    cloudSyncSettings, // the drive configuration page
    agentAccess, // "AI Agent 接入"
    storageManagement, // "存储管理"
};

using SettingsPaneFactory = std::function<QWidget*()>;
void registerSettingsPane(SettingsPane pane, SettingsPaneFactory factory);
QWidget* buildSettingsPane(SettingsPane pane);

// The drive row ("配置同步网盘" in the hub, "云盘同步" on the mine page), which shows the configured
// drive when the drive part registers its own row; the default is a plain row that opens the drive
// configuration page.
using CloudSyncEntryFactory = std::function<QWidget*(const QString& title)>;
void registerCloudSyncEntryTile(CloudSyncEntryFactory factory);
QWidget* buildCloudSyncEntryTile(const QString& title);

} // namespace veskly
