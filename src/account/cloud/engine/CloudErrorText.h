#pragma once

#include <QString>

#include <exception>

namespace veskly {

// What the user is told about a failed drive operation: the kind of failure in plain Chinese
// (network, time-out, sign-in, space, missing, server), never the HTTP layer's English or an
// address. The technical text stays for the log (exceptionText).
QString cloudErrorText(const std::exception& error);

// Whether the drive answered and refused the request (HTTP 401 or 403): its login or rights are
// wrong, where other failures are the way to it.
bool cloudErrorIsRefusal(const std::exception& error);

} // namespace veskly
