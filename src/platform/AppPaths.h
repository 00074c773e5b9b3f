#pragma once

#include <QString>

namespace veskly {

// Where the program keeps its files.
class AppPaths {
public:
    // The application-support folder (created when missing).
    static QString applicationSupportDir();
    // This process's private temporary folder (mode 0700, owned by this user, never a link, a fresh
    // name per run, held by a lock while the process lives). Every temporary file of the program
    // goes here, never into the shared temporary folder itself.
    static QString temporaryDir();
    // Removes the private temporary folders that earlier runs left behind: only folders of this
    // user under our naming, and only once the process that held them is gone.
    static void removeStaleTemporaryDirs();
    // The user's private runtime folder for sockets: XDG_RUNTIME_DIR when it is a folder of this
    // user with mode 0700, else a folder of that kind made in the temporary location. Empty when
    // neither can be had.
    static QString runtimeDir();
    // The folder of the application's bundled assets (starter books, kernel, changelogs).
    static QString assetsDir();
    static void setAssetsDirOverride(const QString& dir);
};

} // namespace veskly
