#pragma once

#include <QString>
#include <QUrl>

#include "account/network/JsonReaders.h"
#include "account/network/TransferUrl.h"

namespace veskly {

// Whether a secret may travel to this URL: https, or plain http to this machine only.
bool maySendSecretsTo(const QUrl& url);
// An answer as error texts may show it: every URL without its query, user info and fragment, and
// every secret masked as the log masks it (LogRedaction).
QString redactedAnswer(const Json& answer);

} // namespace veskly
