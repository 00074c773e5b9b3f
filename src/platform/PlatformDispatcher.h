#pragma once

#include <exception>
#include <functional>

namespace veskly {

// Errors that escape the program's own handlers on the event loop: an exception thrown out of an
// event handler or a slot. The runner's application object hands each one here before it would end
// the program; the account layer installs the handler that logs it.
class PlatformDispatcher {
public:
    // Returns true when the error is handled and the program may go on.
    using ErrorHandler = std::function<bool(std::exception_ptr error)>;

    static void setOnError(ErrorHandler handler);
    // False when no handler is installed or the handler did not take the error.
    static bool reportError(std::exception_ptr error);
};

} // namespace veskly
