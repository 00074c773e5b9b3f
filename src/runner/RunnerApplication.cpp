#include "RunnerApplication.h"

#include "platform/PlatformDispatcher.h"

namespace veskly::runner {

RunnerApplication::RunnerApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool RunnerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!PlatformDispatcher::reportError(std::current_exception()))
            throw;
        return false;
    }
}

} // namespace veskly::runner
