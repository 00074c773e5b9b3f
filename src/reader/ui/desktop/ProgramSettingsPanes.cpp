/*
 * Connects the settings pages to the sync code by wrapping the config store and the book file
 * service in small coroutines and registering them as one set of callbacks.
 */
#include "reader/ui/desktop/ProgramSettingsPanes.h"

#include "reader/features/agent/snapshot/ReaderCloudSync.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/features/settings/SyncSwitchStore.h"
#include "reader/ui/parts/Routes.h"
#include "reader/ui/parts/SettingsPanes.h"

namespace veskly {

namespace {

QCoro::Task<bool> loadAutoSync()
{
    ReaderSyncConfigStore store;
    const ReaderSyncConfig config = co_await store.load();
    co_return config.autoSync;
}

QCoro::Task<> saveAutoSync(bool on)
{
    ReaderSyncConfigStore store;
    // Starts from the stored config and changes a copy, so that saving the switch does not begin
    // from a default config.
    const ReaderSyncConfig config = co_await store.load();
    co_await store.save(config.copyWith(on));
}

QCoro::Task<bool> isBookFileBackupEnabled()
{
    // The value is read without waiting; co_return only gives it the Task form that the other
    // callbacks have.
    co_return BookFileSyncService::instance().isEnabled();
}

QCoro::Task<> setBookFileBackupEnabled(bool on)
{
    co_await BookFileSyncService::instance().setEnabled(on);
}

QCoro::Task<> sweepBookFiles()
{
    co_await BookFileSyncService::instance().sweep();
}

} // namespace

void registerProgramSettingsPanes()
{
    registerCloudSyncEntryTile(buildAccountCloudSyncEntryTile);
    SyncSwitchStore store;
    store.loadAutoSync = loadAutoSync;
    store.saveAutoSync = saveAutoSync;
    store.isBookFileBackupEnabled = isBookFileBackupEnabled;
    store.setBookFileBackupEnabled = setBookFileBackupEnabled;
    store.sweepBookFiles = sweepBookFiles;
    // The store is moved away here, so every callback must be set before this line.
    registerSyncSwitchStore(std::move(store));
}

} // namespace veskly
