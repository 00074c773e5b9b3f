#pragma once

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"

namespace veskly {

// A wrapper around the program's home view. It builds its child only once its own condition is
// met, so nothing of the program exists before that.
class StartupGate : public QWidget
{
    Q_OBJECT
public:
    using ChildBuilder = std::function<QWidget *()>;

    QWidget *child() const { return m_child; }

protected:
    StartupGate(const char *name, ChildBuilder childBuilder, QWidget *parent);
    // Builds and shows the child (once).
    void showChild();

    ChildBuilder m_childBuilder;
    QWidget *m_child = nullptr;
};

// Asks the user to confirm a drive credential that arrived with the account. Until drive
// credentials exist it only shows its child.
class CloudCredentialConfirmGate : public StartupGate
{
    Q_OBJECT
public:
    explicit CloudCredentialConfirmGate(ChildBuilder childBuilder, QWidget *parent = nullptr);
};

// Shows the child only once consent to the current consent version is stored. Until the consent
// page exists the gate lets the child through at once.
class PrivacyConsentGate : public StartupGate
{
    Q_OBJECT
public:
    explicit PrivacyConsentGate(ChildBuilder childBuilder, QWidget *parent = nullptr);
};

// Shows its child and, after the first frame, would refresh the server configuration and run the
// start-up prompts; until those prompts exist it only shows its child.
class AccountStartupGate : public StartupGate
{
    Q_OBJECT
public:
    struct Switches
    {
        bool forceUpdate = true;
        bool changelog = true;
        bool updateBar = true;
        bool adoptSession = true;
        int durationMs = 1800;
        int barSpacing = 16;
    };
    AccountStartupGate(ChildBuilder childBuilder, Switches switches, QWidget *parent = nullptr);

private:
    Switches m_switches;
};

// The changelog of a new build, at most once per build number. Until the changelog sheet exists
// it shows nothing.
QCoro::Task<> showChangelogOnUpgrade(QWidget *context, OrvellAccountConfig config);

} // namespace veskly
