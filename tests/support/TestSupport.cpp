#include "TestSupport.h"

#include <QDir>

#include <QThread>

namespace veskly::test {

QString sourceDir()
{
    return qEnvironmentVariable("VESKLY_SOURCE_DIR", QStringLiteral(VESKLY_SOURCE_DIR_FALLBACK));
}

QProcessEnvironment homeEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    QDir().mkpath(home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    return env;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // The condition is asked once per turn and its answer is the result: a condition that acts or
    // keeps state (a click, "the same place as last time") must not be asked again after it held.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (pred())
            return true;
        if (deadline.hasExpired())
            return false;
        // Sleeps until something happens (at most a few milliseconds) instead of spinning: a test
        // that spins takes a core from the program it waits for, which on a loaded machine is
        // the difference between a pass and a time-out.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(5);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // As QTest::qWait does: objects given to deleteLater() go too, so a condition can wait for
        // a closed sheet to be gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace veskly::test
