#pragma once

#include <QHash>

#include <qcoro/qcorotask.h>

#include "reader/ui/parts/SettingsPage.h"

namespace veskly {

class SettingsGroup;
class SettingsTile;
class SyncStatusTile;

// "设置": page turning, screen awake, the AI provider, theme and shelf view, and the sync switches
// with the highlight export. Every choice goes through the settings controller (or, for the two sync
// switches, the sync layer's store) and the page shows the new value at once.
class SettingsScreen : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget* parent = nullptr);

    // The row with this title.
    SettingsTile* tile(const QString& title) const { return m_tiles.value(title); }
    QList<SettingsGroup*> groups() const { return m_groups; }
    SyncStatusTile* syncStatusTile() const { return m_syncStatus; }
    bool autoSync() const { return m_autoSync; }
    bool syncBookFiles() const { return m_syncBookFiles; }
    // Both stored sync switches have been read.
    bool flagsLoaded() const { return m_pendingReads == 0; }
    // A sync switch's change is still being stored.
    bool isStoringSwitch() const { return m_storingSwitches > 0; }

    QCoro::Task<> toggleAutoSync(bool on);
    QCoro::Task<> toggleSyncBookFiles(bool on);

private:
    SettingsTile* addTile(SettingsTile* tile);
    void loadFlags();
    void refresh();

    QHash<QString, SettingsTile*> m_tiles;
    QList<SettingsGroup*> m_groups;
    SyncStatusTile* m_syncStatus = nullptr;
    // Until the stored values arrive: auto sync shows on, the book-file backup off.
    bool m_autoSync = true;
    bool m_syncBookFiles = false;
    int m_pendingReads = 2;
    int m_storingSwitches = 0;
};

} // namespace veskly
