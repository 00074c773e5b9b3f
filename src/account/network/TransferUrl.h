#pragma once

#include <QString>
#include <QUrl>

namespace veskly {

// Whether the host names this machine's own loopback interface ("localhost", 127.0.0.0/8, ::1).
bool isLoopbackHost(const QString& host);

// Whether an address that a server handed out may carry the user's files and pictures: https, or
// plain http to this machine's own loopback address (nothing leaves the machine then).
bool isTrustedTransferUrl(const QUrl& url);

} // namespace veskly
