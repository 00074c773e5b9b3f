/*
 * Loads the server configuration in two steps: a cached copy is published if there is one, then a
 * fresh answer replaces it. The constructor starts one load and refresh() awaits another. Once
 * m_shown is set, later failures are only logged and the last good value stays.
 */
#include "account/providers/AppConfigNotifier.h"

#include "account/log/UnifiedLog.h"
#include "account/services/ConfigService.h"
#include "account/services/SessionStorage.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("AppConfigProvider");
}

AppConfigNotifier::AppConfigNotifier(
    ConfigService& service, SessionStorage& storage, std::optional<AccountSession> session, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_storage(storage)
    , m_session(std::move(session))
{
    // QCoro tasks start at once, so a cached copy is published before anyone can connect to
    // changed(); users must read value() first.
    load(this);
}

void AppConfigNotifier::publish(AsyncValue<AppServerConfig> value)
{
    m_value = std::move(value);
    Q_EMIT changed();
}

QCoro::Task<> AppConfigNotifier::refresh()
{
    // Only a load that has shown nothing yet, such as one that failed, goes back to loading; shown
    // data stays up during a refresh.
    if (!m_shown && !m_value.isLoading())
        publish(AsyncValue<AppServerConfig>::loading());
    co_await load(this);
}

QCoro::Task<> AppConfigNotifier::load(QPointer<AppConfigNotifier> self)
{
    // Copied into the coroutine's frame, because the notifier may be deleted while this is
    // suspended.
    const std::optional<AccountSession> session = self->m_session;
    const bool hasEmail = session && !session->email.isEmpty();
    UnifiedLog::info(kTag,
        QStringLiteral("load start email=")
            + (hasEmail ? UnifiedLog::maskEmail(session->email) : QStringLiteral("null"))
            + QStringLiteral(", deviceId=")
            + (session && !session->deviceId.isEmpty() ? QStringLiteral("present") : QStringLiteral("null")));
    ConfigService& service = self->m_service;
    SessionStorage& storage = self->m_storage;
    try {
        if (auto cached = service.getCachedConfig()) {
            // Set before publishing, so a slot that calls refresh() does not put the value back to
            // loading.
            self->m_shown = true;
            self->publish(AsyncValue<AppServerConfig>::data(std::move(*cached)));
        }
        ConfigService::Request request;
        request.deviceId = co_await storage.getDeviceId();
        // The container (and the service with it) may have gone meanwhile.
        if (!self)
            co_return;
        if (hasEmail)
            request.email = session->email;
        request.forceRefresh = true;
        // Kept out of the co_await expression: GCC 12 mishandles temporaries there.
        auto fresh = co_await service.getConfig(std::move(request));
        if (!self)
            co_return;
        self->m_shown = true;
        self->publish(AsyncValue<AppServerConfig>::data(std::move(fresh)));
        UnifiedLog::info(kTag, QStringLiteral("load success"));
    } catch (...) {
        const auto failure = std::current_exception();
        UnifiedLog::info(kTag, QStringLiteral("load error ") + describeCurrentException());
        // With a cached copy on screen an offline start ends here silently, apart from the log
        // line.
        if (self && !self->m_shown)
            self->publish(AsyncValue<AppServerConfig>::failed(currentLogError().message, failure));
    }
}

} // namespace veskly
