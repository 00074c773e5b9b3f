#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"

namespace veskly {

class AccountContainer;
class OrvellLifecycle;

// Starts the host's UI under the given container and completes once its first frame is shown.
using StartOrvellUi = std::function<QCoro::Task<>(AccountContainer& container)>;

// Starts the account layer once per process: routes framework and platform errors to the log, sets
// up the log, the configuration, the state container, the drive credential keeper and the session
// watcher, awaits the host's start hook, starts the UI, and after the first frame runs the
// home-ready hook and the credential restore. Until the user has consented to the privacy terms the
// start hook, home-ready and the restore are held back (the UI starts with the consent page) and run
// once the consent gate reports consent (OrvellAccount::consentGiven). A failure before the UI
// starts ends the launch and reaches the caller.
QCoro::Task<> runOrvellApp(OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, StartOrvellUi startUi);

// Routes framework errors (critical and fatal Qt messages) to the log; the console keeps them too.
// Installed by runOrvellApp; idempotent.
void installFrameworkErrorHandler();

// Logs errors that escape an event handler (PlatformDispatcher) or a coroutine nobody awaits
// (runUnawaited) and lets the program go on. Installed by runOrvellApp.
void installPlatformErrorHandler();

} // namespace veskly
