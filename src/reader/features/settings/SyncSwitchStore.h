#pragma once

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

namespace veskly {

class PreferenceStore;

// The stores behind the settings page's two sync switches: the automatic push of the reading
// snapshot ("自动同步") and the backup of book files ("备份书籍文件"). Both belong to the sync layer,
// which registers its own; until it does, the flags are kept in the very preferences it reads, so
// nothing the user chose is lost when it takes over.
struct SyncSwitchStore {
    std::function<QCoro::Task<bool>()> loadAutoSync;
    std::function<QCoro::Task<>(bool)> saveAutoSync;
    std::function<QCoro::Task<bool>()> isBookFileBackupEnabled;
    std::function<QCoro::Task<>(bool)> setBookFileBackupEnabled;
    // Uploads the book files not yet in the drive; catches and logs its own failures.
    std::function<QCoro::Task<>()> sweepBookFiles;

    static inline const QString agentSettingsKey = QStringLiteral("agent_cloud_sync_config_v1");
    static inline const QString bookFilesKey = QStringLiteral("reader_vesk.cloudsync.sync_book_files");

    // Flags in the given preferences (the process's when none is given), no sweep.
    static SyncSwitchStore preferenceBacked(PreferenceStore* preferences = nullptr);
};

SyncSwitchStore& syncSwitchStore();
void registerSyncSwitchStore(SyncSwitchStore store);

} // namespace veskly
