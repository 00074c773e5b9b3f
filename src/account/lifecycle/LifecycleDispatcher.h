#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/AccountSession.h"
#include "account/providers/AsyncValue.h"

namespace veskly {

class AccountContainer;
class CloudConfigSync;
class OrvellLifecycle;

// Watches the session and turns logins and logouts into the host's hooks and the drive credential work.
class LifecycleDispatcher : public QObject {
    Q_OBJECT
public:
    LifecycleDispatcher(AccountContainer& container, std::shared_ptr<OrvellLifecycle> hooks, CloudConfigSync& cloud,
        QObject* parent = nullptr);

    // Starts watching, with a first call for the current value. Creates the session holder.
    void attach();
    void _onSessionChanged(const AsyncValue<AccountSession>& value);

    // None before the first value, empty while signed out or loading.
    const std::optional<QString>& lastUserId() const { return m_lastUserId; }

private:
    static QCoro::Task<> runLoginSteps(std::shared_ptr<OrvellLifecycle> hooks, QPointer<CloudConfigSync> cloud,
        AccountSession session, QString password);
    static QCoro::Task<> runPasswordSteps(QPointer<CloudConfigSync> cloud, AccountSession session,
        std::optional<QString> oldPassword, QString newPassword);
    static QCoro::Task<> runLogoutSteps(std::shared_ptr<OrvellLifecycle> hooks, QPointer<CloudConfigSync> cloud);

    AccountContainer& m_container;
    std::shared_ptr<OrvellLifecycle> m_hooks;
    CloudConfigSync& m_cloud;
    std::optional<QString> m_lastUserId;
};

} // namespace veskly
