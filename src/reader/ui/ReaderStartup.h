#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "platform/DeepLinkReceiver.h"

namespace veskly {

class DeepLinkReceiver;
class ReaderHooks;
class ReaderVeskApp;

// What the start-up body works with; the entry fills it from the engine, tests with their own.
struct ReaderStartupContext {
    QPointer<QWidget> host; // where the root view goes
    QPointer<DeepLinkReceiver> links; // app links, when the runner has them
    std::shared_ptr<ReaderHooks> hooks; // readerHooks() when empty
    std::function<QCoro::Task<>()> initWindow; // window set-up; never fails
    std::function<void()> logReady; // the window's readiness line
    QString version; // package version
    QString buildNumber; // package build number, as text
};

// The build number as an integer: 1 when it is empty or not a number.
int parseBuildNumber(const QString& text);

// The account layer's configuration for this program.
OrvellAccountConfig buildReaderAccountConfig(const QString& version, int buildNumber);

// Takes the account server and the pages host from their preferences (kAccountServerKey,
// kAccountPagesKey) when they are https, or plain http to this machine.
void applyAccountServerSetting();

// The start-up body: window, package information, app links, resume book, hooks, configuration,
// root view through runOrvellApp, readiness. Runs inside the guarded scope: an error that escapes
// is logged under "ReaderVesk" as "uncaught async error" and the program stays up.
QCoro::Task<> runReaderStartup(ReaderStartupContext context);

// The root view built by the last start-up (none before its UI step).
ReaderVeskApp* startedRootView();

} // namespace veskly
