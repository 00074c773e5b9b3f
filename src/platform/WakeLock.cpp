/*
 * Holds one screen saver inhibition over the session D-Bus, with m_cookie as its whole state:
 * nonzero means held. setEnabled() obtains the cookie and later hands it back.
 */
#include "WakeLock.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace veskly {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
} // namespace

WakeLock::~WakeLock()
{
    setEnabled(false);
}

WakeLock& WakeLock::instance()
{
    static WakeLock* lock = new WakeLock;
    return *lock;
}

void WakeLock::setEnabled(bool enabled)
{
    // A second Inhibit would overwrite the cookie needed to release the first.
    if (enabled == isEnabled())
        return;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusInterface screenSaver(kService, kPath, kService, bus);
    if (!screenSaver.isValid())
        return;
    if (enabled) {
        QDBusReply<quint32> reply
            = screenSaver.call(QStringLiteral("Inhibit"), QStringLiteral("Veskly"), QStringLiteral("reading"));
        // A failed call leaves the cookie at 0, so a later setEnabled(true) asks again.
        if (reply.isValid())
            m_cookie = reply.value();
    } else {
        screenSaver.call(QStringLiteral("UnInhibit"), m_cookie);
        m_cookie = 0;
    }
}

} // namespace veskly
