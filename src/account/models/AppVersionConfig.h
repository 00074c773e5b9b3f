#pragma once

#include <QString>

#include "account/network/JsonReaders.h"

namespace veskly {

// The newest version the server offers, with its update fields.
struct AppVersionConfig {
    QString name;
    qint64 code = 0;
    QString changelog;
    QString apkUrl;
    bool enable = true;
    bool forceUpdate = false;
    qint64 minSupportedCode = 0;
    QString marketUrl;
    QString urlType = QStringLiteral("landing");

    static AppVersionConfig fromJson(const Json& object);

    QString downloadUrl() const;
    bool isLandingUrl() const;
    bool shouldPrompt(qint64 localBuild) const;
    // Whether a prompted update may not be dismissed.
    bool isForced(qint64 localBuild) const;
};

} // namespace veskly
