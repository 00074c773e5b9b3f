/*
 * Launches the account layer: error handlers and log first, then the records and the session
 * watcher, then the host's hooks and UI. The stored consent flag decides the order of the rest.
 * With consent, the start hook runs before the UI and the home-ready work after it; without it,
 * the UI starts at once and both wait in OrvellAccount until the consent gate releases them.
 * Failures of these hooks are logged and do not stop the launch.
 */
#include "account/lifecycle/RunOrvellApp.h"

#include <QCoreApplication>
#include <QTimer>

#include "account/lifecycle/CloudConfigSync.h"
#include "account/lifecycle/LifecycleDispatcher.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/lifecycle/OrvellLifecycle.h"
#include "account/log/UnifiedLog.h"
#include "account/providers/AccountContainer.h"
#include "account/services/SessionStorage.h"
#include "account/utils/AccountErrors.h"
#include "platform/BackgroundWork.h"
#include "platform/PlatformDispatcher.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("OrvellAccount");

QtMessageHandler g_previousHandler = nullptr;
// Kept per thread, so one thread busy logging does not suppress the errors of another.
thread_local bool t_inHandler = false;

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The console first, as the toolkit would show it.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    // A message printed while this thread is writing to the log has reached the previous handler
    // above and goes no further.
    if ((type != QtCriticalMsg && type != QtFatalMsg) || t_inHandler)
        return;
    // The log may itself print; never loop back into the log.
    t_inHandler = true;
    const QString typeName = type == QtFatalMsg ? QStringLiteral("QtFatalMsg") : QStringLiteral("QtCriticalMsg");
    // Stays none when Qt supplies no source position, as in release builds that do not enable the
    // message context.
    std::optional<QString> where;
    if (context.file)
        where = QString::fromUtf8(context.file) + QLatin1Char(':') + QString::number(context.line)
            + (context.function ? QStringLiteral(" ") + QString::fromUtf8(context.function) : QString());
    UnifiedLog::error(kTag, QStringLiteral("framework error: ") + typeName, LogError { typeName, message }, where);
    t_inHandler = false;
}

QCoro::Task<> runStartHook(std::shared_ptr<OrvellLifecycle> hooks)
{
    try {
        co_await hooks->onAppStart();
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("onAppStart hook error"), currentLogError());
    }
}

// Callers do not await this, so the by-value pointer keeps the hooks alive until it ends. The
// credential is restored even when onHomeReady fails.
QCoro::Task<> afterFirstFrame(std::shared_ptr<OrvellLifecycle> hooks)
{
    try {
        co_await hooks->onHomeReady();
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("onHomeReady hook error"), currentLogError());
    }
    try {
        if (CloudConfigSync* cloud = OrvellAccount::cloudConfigSync())
            co_await cloud->restoreCachedCredential();
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("restore credential error"), currentLogError());
    }
}
} // namespace

void installFrameworkErrorHandler()
{
    // A second installation would return frameworkMessageHandler as its own previous handler, and
    // the first message would then recurse without end.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_previousHandler = qInstallMessageHandler(frameworkMessageHandler);
}

void installPlatformErrorHandler()
{
    PlatformDispatcher::setOnError([](std::exception_ptr error) {
        try {
            // An exception_ptr cannot be inspected directly; rethrowing makes it the current
            // exception, which the log helpers read.
            std::rethrow_exception(error);
        } catch (...) {
            const LogError logged = LogError::fromCurrentException();
            UnifiedLog::error(kTag, QStringLiteral("platform error: ") + logged.type, logged);
        }
        return true;
    });
    setUnawaitedErrorLog([](const QString& tag, const QString& message, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            UnifiedLog::error(tag, message, currentLogError());
        }
    });
}

QCoro::Task<> runOrvellApp(OrvellAccountConfig config, std::shared_ptr<OrvellLifecycle> hooks, StartOrvellUi startUi)
{
    installFrameworkErrorHandler();
    installPlatformErrorHandler();

    if (!QCoreApplication::instance())
        throw StateError(QStringLiteral("runOrvellApp needs a running application object"));
    // The base class's hooks do nothing, so the code below can call them without testing for null.
    if (!hooks)
        hooks = std::make_shared<OrvellLifecycle>();

    co_await UnifiedLog::init(config.appVersion, config.appName);

    OrvellAccount::recordConfig(config);

    auto container = std::make_unique<AccountContainer>();
    container->overrideAccountConfig(config);

    auto cloud = std::make_unique<CloudConfigSync>(config, hooks);
    auto dispatcher = std::make_unique<LifecycleDispatcher>(*container, hooks, *cloud);
    // Taken before the owners are moved into the records, which leaves the local unique_ptrs null.
    // The objects themselves stay where they are, so these pointers and the dispatcher's
    // references remain valid.
    LifecycleDispatcher* watcher = dispatcher.get();
    AccountContainer* state = container.get();
    OrvellAccount::recordRuntime(std::move(container), std::move(cloud), std::move(dispatcher), hooks);

    // Attached only after recordRuntime: a session with a held password starts the login hook from
    // within this call, and a host hook that uses OrvellAccount must find the records in place.
    watcher->attach();

    UnifiedLog::info(kTag, QStringLiteral("bootstrap: appId=") + config.appId + QStringLiteral(", account=on"));

    // Stays false when the flag cannot be read, so a storage failure leads to the consent path.
    bool consented = false;
    try {
        consented = state->sessionStorageProvider().getFlag(OrvellAccount::consentFlagKey(config));
    } catch (...) {
        UnifiedLog::warn(kTag, QStringLiteral("read consent flag failed: ") + describeCurrentException());
    }

    if (consented) {
        co_await runStartHook(hooks);
        co_await startUi(*state);
        // Not awaited: the launch is done once the UI shows; these run on after it.
        afterFirstFrame(hooks);
        co_return;
    }

    // Nothing of the host's start work (which may reach a server or a drive) runs before the user
    // has consented: the UI starts with the consent page, and the work waits for the gate.
    UnifiedLog::info(kTag, QStringLiteral("waiting for privacy consent"));
    // Captures the hooks by value, because it may run long after this coroutine has finished.
    std::function<QCoro::Task<>()> held = [hooks]() -> QCoro::Task<> {
        co_await runStartHook(hooks);
        // After the frame that shows the home view the consent uncovered.
        QTimer::singleShot(0, qApp, [hooks] { afterFirstFrame(hooks); });
    };
    // Stored before the UI starts, so a consent given while startUi is still running finds the
    // work to release.
    OrvellAccount::holdUntilConsent(std::move(held));
    co_await startUi(*state);
}

} // namespace veskly
