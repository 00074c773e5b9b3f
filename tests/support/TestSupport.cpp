#include "TestSupport.h"

#include <QThread>

namespace veskly::test {

QString sourceDir()
{
    return qEnvironmentVariable("VESKLY_SOURCE_DIR", QStringLiteral(VESKLY_SOURCE_DIR_FALLBACK));
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // As QTest::qWait does: objects given to deleteLater() go too, so a condition can wait for
        // a closed sheet to be gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return pred();
}

} // namespace veskly::test
