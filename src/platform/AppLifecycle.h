#pragma once

#include <QObject>

namespace veskly {

enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// The application's lifecycle as observers expect it: resumed while active, inactive, hidden or
// paused otherwise, and detached when the program is about to end.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle& instance();
    AppLifecycleState state() const { return m_state; }

    // Tests and the runner may drive it directly.
    void setState(AppLifecycleState state);

Q_SIGNALS:
    void stateChanged(veskly::AppLifecycleState state);

private:
    AppLifecycle();
    AppLifecycleState m_state = AppLifecycleState::Resumed;
};

} // namespace veskly
