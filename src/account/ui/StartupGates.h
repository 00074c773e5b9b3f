#pragma once

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "account/lifecycle/CloudCredential.h"

namespace veskly {

// A wrapper around the program's home view. It builds its child only once its own condition is
// met, so nothing of the program exists before that.
class StartupGate : public QWidget {
    Q_OBJECT
public:
    using ChildBuilder = std::function<QWidget*()>;

    QWidget* child() const { return m_child; }

protected:
    StartupGate(const char* name, ChildBuilder childBuilder, QWidget* parent);
    // Builds and shows the child (once).
    void showChild();

    ChildBuilder m_childBuilder;
    QWidget* m_child = nullptr;
};

// Shows its child and asks, in a sheet, whether a drive credential that arrived with the account
// may be used on this device; also whether an account copy that no longer decrypts may be
// overwritten with this device's credential.
class CloudCredentialConfirmGate : public StartupGate {
    Q_OBJECT
public:
    explicit CloudCredentialConfirmGate(ChildBuilder childBuilder, QWidget* parent = nullptr);

    bool isShowingSheet() const { return m_showing; }
    // Opens the sheet when a credential waits and none is open.
    void check();

private:
    QCoro::Task<> askToUse(CloudCredential credential);
    QCoro::Task<> askToOverwrite();

    bool m_showing = false;
};

} // namespace veskly
