#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

#include "account/lifecycle/CloudConfigSync.h"
#include "account/lifecycle/OrvellLifecycle.h"

namespace veskly::test {

// Hooks that write down when they run; any of them can be told to fail.
class RecordingLifecycle : public OrvellLifecycle {
public:
    explicit RecordingLifecycle(std::shared_ptr<QStringList> events)
        : m_events(std::move(events))
    {
    }

    QStringList failing;

    QCoro::Task<> onAppStart() override { return record(QStringLiteral("onAppStart")); }
    QCoro::Task<> onHomeReady() override { return record(QStringLiteral("onHomeReady")); }
    QCoro::Task<> onLoginSuccess() override { return record(QStringLiteral("onLoginSuccess")); }
    QCoro::Task<> onLogout() override { return record(QStringLiteral("onLogout")); }

private:
    QCoro::Task<> record(QString hook)
    {
        m_events->append(hook);
        if (failing.contains(hook))
            throw std::runtime_error(hook.toStdString() + " failed");
        co_return;
    }

    std::shared_ptr<QStringList> m_events;
};

// The drive credential keeper's session steps, written down.
class RecordingCloudConfigSync : public CloudConfigSync {
public:
    RecordingCloudConfigSync(
        OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, std::shared_ptr<QStringList> events)
        : CloudConfigSync(std::move(config), std::move(hooks))
        , m_events(std::move(events))
    {
    }

    QStringList failing;
    QString lastPassword;

    QCoro::Task<> onLoginSuccess(AccountSession session, QString password) override
    {
        lastPassword = password;
        return record(QStringLiteral("cloud.onLoginSuccess:") + session.userid);
    }
    QCoro::Task<> onLogout() override { return record(QStringLiteral("cloud.onLogout")); }

private:
    QCoro::Task<> record(QString step)
    {
        m_events->append(step);
        if (failing.contains(step))
            throw std::runtime_error(step.toStdString() + " failed");
        co_return;
    }

    std::shared_ptr<QStringList> m_events;
};

} // namespace veskly::test
