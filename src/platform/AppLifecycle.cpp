/*
 * Translates Qt's application state and quit signals into one shared lifecycle state that
 * observers can read or follow.
 */
#include "AppLifecycle.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace veskly {

AppLifecycle& AppLifecycle::instance()
{
    // Never deleted, so it stays valid during static destruction.
    static AppLifecycle* lifecycle = new AppLifecycle;
    return *lifecycle;
}

AppLifecycle::AppLifecycle()
{
    // Connections are made only here, so the application object must exist before the first
    // instance() call. Without a GUI application, only quitting is reported.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            switch (s) {
            case Qt::ApplicationActive:
                setState(AppLifecycleState::Resumed);
                break;
            case Qt::ApplicationInactive:
                setState(AppLifecycleState::Inactive);
                break;
            case Qt::ApplicationHidden:
                setState(AppLifecycleState::Hidden);
                break;
            case Qt::ApplicationSuspended:
                setState(AppLifecycleState::Paused);
                break;
            }
        });
    }
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { setState(AppLifecycleState::Detached); });
}

void AppLifecycle::setState(AppLifecycleState state)
{
    // Stored before the signal, so slots reading state() see the new value; setting the same state
    // again still emits.
    m_state = state;
    emit stateChanged(state);
}

} // namespace veskly
