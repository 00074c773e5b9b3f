#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/AccountSession.h"
#include "account/models/AppServerConfig.h"
#include "account/providers/AsyncValue.h"

namespace veskly {

class ConfigService;
class SessionStorage;

// The server configuration for screens: the cached copy first, then a forced refresh with the
// session's e-mail and the device id. Made anew whenever the session value changes.
class AppConfigNotifier : public QObject {
    Q_OBJECT
public:
    AppConfigNotifier(ConfigService& service, SessionStorage& storage, std::optional<AccountSession> session,
        QObject* parent = nullptr);

    const AsyncValue<AppServerConfig>& value() const { return m_value; }
    // Never throws.
    QCoro::Task<> refresh();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> load(QPointer<AppConfigNotifier> self);
    void publish(AsyncValue<AppServerConfig> value);

    ConfigService& m_service;
    SessionStorage& m_storage;
    std::optional<AccountSession> m_session;
    AsyncValue<AppServerConfig> m_value;
    bool m_shown = false;
};

} // namespace veskly
