#pragma once

#include <QString>

namespace veskly {

// Where the program keeps its files.
class AppPaths
{
public:
    // The application-support folder (created when missing).
    static QString applicationSupportDir();
    // A private temporary folder (mode 0700, owned by this user, never a link). Every temporary file
    // of the program goes here, never into the shared temporary folder itself.
    static QString temporaryDir();
    // The folder of the application's bundled assets (starter books, kernel, changelogs).
    static QString assetsDir();
    static void setAssetsDirOverride(const QString &dir);
};

} // namespace veskly
