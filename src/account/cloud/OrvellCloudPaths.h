#pragma once

#include <QString>

namespace veskly {

struct OrvellAccountConfig;

// The default drive folder names, derived from the app slug ("reader" gives "QxReader").
class OrvellCloudPaths {
public:
    // "Qx" + the slug reduced to ASCII letters and digits, its first character upper-cased.
    // Throws ArgumentError ("appCode") when nothing of the slug is left.
    static QString appDirName(const QString& appCode);
    static QString appDirName(const OrvellAccountConfig& config);
    // "/" + appDirName: the default work folder of every drive type.
    static QString webdavWorkDir(const QString& appCode);
    static QString webdavWorkDir(const OrvellAccountConfig& config);
};

} // namespace veskly
