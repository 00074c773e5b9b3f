#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "account/models/AccountSession.h"
#include "account/models/AppVersionConfig.h"

namespace veskly {

// One of the maker's other apps.
struct AppRecommend {
    QString name;
    QString icon;
    QString link;
    QString desc;

    // Throws RecordFormatError when one of its text entries holds another kind of value.
    static AppRecommend fromJson(const Json& object);
};

// The server's configuration for this app.
struct AppServerConfig {
    QList<AppRecommend> otherApps;
    std::optional<AppVersionConfig> version;
    std::optional<AccountSession> session;
    int statusCode = 600;
    QString statusMsg;

    // From the answer's "data" object; throws RecordFormatError when it cannot be read.
    static AppServerConfig fromData(const Json& data, int statusCode, const QString& statusMsg);
};

} // namespace veskly
