/*
 * Obtains the app's server configuration with a form POST and hands it out from memory, disk or
 * network. getConfig tries the cached copy unless a refresh is forced, then a request already
 * under way, then the last answer if it is recent, and only then starts fetch. fetch parses the
 * answer, fills the memory copy, writes the disk copy without its session and last of all stamps
 * the time that opens the window for repeated refreshes. Both coroutines keep their own copy of
 * the alive flag and test it after waiting, before they touch members again.
 */
#include "account/services/ConfigService.h"

#include <QElapsedTimer>

#include "account/log/UnifiedLog.h"
#include "account/network/ApiError.h"
#include "account/network/HttpHost.h"
#include "account/services/StatsPolicy.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/AccountPlatform.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/OutsideJson.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("ConfigService");

// A null and an empty address both read "null" in the log; any other passes through
// UnifiedLog::maskEmail first.
QString maskedEmail(const std::optional<QString>& email)
{
    if (!email || email->isEmpty())
        return QStringLiteral("null");
    return UnifiedLog::maskEmail(*email);
}

bool given(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

// Tells the log whether a download address is present, not the address itself.
QString versionSummary(const AppServerConfig& config)
{
    if (!config.version)
        return QStringLiteral("version=none");
    return QStringLiteral("version=") + config.version->name + QLatin1Char('/') + QString::number(config.version->code)
        + QStringLiteral(", updateUrl=")
        + (config.version->downloadUrl().isEmpty() ? QStringLiteral("empty") : QStringLiteral("present"));
}
} // namespace

// The client and a given stats policy are held by reference and must outlive the service. A null
// preferences pointer stays null and is resolved by preferences() at each use.
ConfigService::ConfigService(
    OrvellAccountConfig config, HttpClient& client, PreferenceStore* preferences, const StatsPolicy* statsPolicy)
    : m_config(std::move(config))
    , m_client(client)
    , m_preferences(preferences)
    , m_statsPolicy(statsPolicy ? *statsPolicy : StatsPolicy::process())
{
}

PreferenceStore& ConfigService::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

QString ConfigService::cacheKey() const
{
    return QStringLiteral("orvell_account_app_config_") + m_config.appId;
}

QCoro::Task<AppServerConfig> ConfigService::refresh(std::optional<QString> deviceId, std::optional<QString> email)
{
    return getConfig(Request { std::move(deviceId), std::move(email), true });
}

QCoro::Task<AppServerConfig> ConfigService::getConfig(Request request)
{
    if (!request.forceRefresh) {
        if (auto cached = getCachedConfig())
            co_return *cached;
    }
    // An absent and an empty device id share one key, so such callers join each other's requests
    // and share one fetch window.
    const QString key = given(request.deviceId) ? *request.deviceId : QStringLiteral("(anon)");

    if (m_inFlight && m_inFlightKey == key) {
        UnifiedLog::info(kTag, QStringLiteral("config request deduped (joined in-flight request)"));
        // The local copy keeps the shared request alive: the caller that started it resets
        // m_inFlight once it ends, perhaps before this one resumes.
        auto joined = m_inFlight;
        co_return co_await SharedResult<AppServerConfig>::result(joined);
    }
    // Only a fetch that ran to its end sets m_lastFetchMs, so a failed one opens no window. With a
    // stamp of 100000, a forced refresh at 119999 gets the memory copy, while one at 120000 goes
    // to the network because the difference is no longer below 20000.
    if (request.forceRefresh && m_lastConfig && m_lastFetchMs && m_lastFetchKey == key
        && Clock::current().nowMs() - *m_lastFetchMs < fetchWindowMs) {
        UnifiedLog::info(kTag, QStringLiteral("config request deduped (within fetch window)"));
        co_return *m_lastConfig;
    }

    // The service may be gone by the time the answer comes (the account layer closed meanwhile).
    const std::shared_ptr<bool> alive = m_alive;
    auto mine = SharedResult<AppServerConfig>::start(fetch(request.deviceId, request.email, key));
    m_inFlight = mine;
    m_inFlightKey = key;
    // The exception is held back so that the request is cleared on failure too; otherwise later
    // callers with this key would join a request that has already failed.
    std::exception_ptr failure;
    std::optional<AppServerConfig> result;
    try {
        result = co_await SharedResult<AppServerConfig>::result(mine);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag comes first because m_inFlight is itself a member. The comparison matters when a
    // request for another device has taken the slot meanwhile: that one must stay joinable.
    if (*alive && m_inFlight == mine)
        m_inFlight.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return *result;
}

QCoro::Task<AppServerConfig> ConfigService::fetch(
    std::optional<QString> deviceId, std::optional<QString> email, QString key)
{
    // The id goes out only if it is non-empty and the policy agrees; getConfig's key uses it
    // either way.
    const bool sendDevice = given(deviceId) && m_statsPolicy.shouldReportDevice();
    UnifiedLog::info(kTag,
        QStringLiteral("request app config appId=") + m_config.appId + QStringLiteral(", versionCode=")
            + QString::number(m_config.requestVersion) + QStringLiteral(", email=") + maskedEmail(email)
            + QStringLiteral(", deviceId=")
            + (sendDevice ? QStringLiteral("present") : QStringLiteral("omitted(debug)")));

    QList<QPair<QString, QString>> form { { QStringLiteral("appId"), m_config.appId } };
    if (given(email))
        form.append({ QStringLiteral("email"), *email });
    if (sendDevice)
        form.append({ QStringLiteral("deviceId"), *deviceId });
    form.append({ QStringLiteral("requestVersion"), QString::number(m_config.requestVersion) });
    form.append({ QStringLiteral("from"), accountPlatformName() });
    form.append({ QStringLiteral("deviceType"), accountPlatformName() });

    HttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("app/config");
    request.form = std::move(form);

    QElapsedTimer elapsed;
    elapsed.start();
    // The flag is shared, so this copy can still be read after the service and its members are
    // gone.
    const std::shared_ptr<bool> alive = m_alive;
    const HttpResponse response = co_await m_client.send(std::move(request));
    if (!*alive)
        throw std::runtime_error("app config service closed during the fetch");
    UnifiedLog::info(kTag,
        QStringLiteral("config response httpCode=") + QString::number(response.status) + QStringLiteral(", elapsed=")
            + QString::number(elapsed.elapsed()) + QStringLiteral("ms"));

    const Json body = HttpHost::responseData(response);
    if (!body.is_object())
        throw RecordFormatError("app config answer is not a JSON object");
    const int code = int(jsonInt(jsonField(body, "code"), -1));
    const QString msg = jsonString(jsonField(body, "msg"));
    // Whether the load succeeded is decided by this field being an object; the code is passed on
    // to the config and logged.
    const Json& data = jsonField(body, "data");
    if (!data.is_object()) {
        UnifiedLog::info(kTag,
            QStringLiteral("config load failed appId=") + m_config.appId + QStringLiteral(", code=")
                + QString::number(code) + QStringLiteral(", msg=") + msg);
        throw std::runtime_error("Failed to load app config: code=" + std::to_string(code));
    }

    AppServerConfig config = AppServerConfig::fromData(data, code, msg);
    // Set before the disk write is awaited, so a getConfig call made during the write already
    // finds the new configuration, session included.
    m_lastConfig = config;

    // The data belongs to the const answer body, so a copy is what loses its session. The session
    // thus lives in memory alone and is not written to the preferences.
    Json cached = data;
    cached.erase("session");
    const bool saved = co_await preferences().setString(cacheKey(), toQString(cached.dump()));
    if (!*alive)
        co_return config;
    // A failed write is only logged; the caller still gets the fetched configuration, and the
    // fetch window opens as usual.
    if (saved)
        UnifiedLog::info(kTag, QStringLiteral("save disk cached config appId=") + m_config.appId);
    else
        UnifiedLog::info(kTag,
            QStringLiteral("save cached config failed appId=") + m_config.appId
                + QStringLiteral(": preference write failed"));

    m_lastFetchMs = Clock::current().nowMs();
    m_lastFetchKey = key;
    UnifiedLog::info(kTag,
        QStringLiteral("config loaded appId=") + m_config.appId + QStringLiteral(", code=") + QString::number(code)
            + QStringLiteral(", msg=") + msg + QStringLiteral(", hasSession=")
            + (config.session ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", ")
            + versionSummary(config));
    co_return config;
}

std::optional<AppServerConfig> ConfigService::getCachedConfig()
{
    if (m_lastConfig) {
        UnifiedLog::info(kTag, QStringLiteral("use memory cached config appId=") + m_config.appId);
        return m_lastConfig;
    }
    try {
        const auto text = preferences().getString(cacheKey());
        if (!text || text->isEmpty())
            return std::nullopt;
        const Json data = parseOutsideJson(text->toStdString());
        if (data.is_discarded() || !data.is_object())
            return std::nullopt;
        AppServerConfig config = AppServerConfig::fromData(data, 600, QString());
        // A session is dropped here as well, in case the stored text holds one.
        config.session.reset();
        // Later calls are answered from memory. m_lastFetchMs stays untouched, so a copy from disk
        // does not hold back a forced refresh.
        m_lastConfig = config;
        UnifiedLog::info(kTag, QStringLiteral("use disk cached config appId=") + m_config.appId);
        return config;
    } catch (...) {
        // An unreadable cache counts as no cache, which sends getConfig on to the network instead
        // of failing it.
        UnifiedLog::info(kTag,
            QStringLiteral("read cached config failed appId=") + m_config.appId + QStringLiteral(": ")
                + describeCurrentException());
        return std::nullopt;
    }
}

} // namespace veskly
