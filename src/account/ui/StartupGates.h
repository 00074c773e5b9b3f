#pragma once

#include <QWidget>

#include <functional>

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

// Asks the user to confirm a drive credential that arrived with the account. Until drive
// credentials exist it only shows its child.
class CloudCredentialConfirmGate : public StartupGate {
    Q_OBJECT
public:
    explicit CloudCredentialConfirmGate(ChildBuilder childBuilder, QWidget* parent = nullptr);
};

} // namespace veskly
