#pragma once

#include <QString>

namespace veskly {

// The one folder in which the reader keeps its own data ("VeskBook" under the application-support
// folder). Callers ask every time; nobody caches the path.
class AppStoragePaths {
public:
    // The data folder, created with any missing parents.
    static QString resolveDataDirectory();
    static QString desktopDataPath(const QString& base);
};

} // namespace veskly

using veskly::AppStoragePaths;
