/*
 * Keeps one process-wide error handler and offers it escaped exceptions; setting another replaces
 * it, and an empty one uninstalls it.
 */
#include "PlatformDispatcher.h"

namespace veskly {

namespace {
PlatformDispatcher::ErrorHandler& handler()
{
    static PlatformDispatcher::ErrorHandler h;
    return h;
}
} // namespace

void PlatformDispatcher::setOnError(ErrorHandler h)
{
    handler() = std::move(h);
}

bool PlatformDispatcher::reportError(std::exception_ptr error)
{
    const ErrorHandler& h = handler();
    return error && h && h(std::move(error));
}

} // namespace veskly
