/*
 * Hands out the access token of one authorisation and renews it through the account server. adopt
 * has to supply a credential before accessToken can return a token. Callers share the renewal held
 * in m_refreshing; runRefresh sends the refresh token, builds a credential from the answer, and
 * _swap puts it in memory before awaiting the persist operation. A 401 from the account server
 * clears the credential, and accessToken then throws until a credential with an unknown refresh
 * token is adopted.
 */
#include "account/cloud/transport/BaiduOAuthTokenManager.h"

#include "account/cloud/transport/TransportSafety.h"
#include "account/log/UnifiedLog.h"
#include "account/network/HttpHost.h"
#include "account/utils/AccountErrors.h"
#include "platform/Clock.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("BaiduOAuth");
// Renewed during the token's last day.
constexpr qint64 kRenewWindowMs = 86400LL * 1000;
constexpr qint64 kDefaultLifetimeSeconds = 2592000; // 30 days

QString field(const CloudCredential& credential, const char* key)
{
    return credential[QString::fromLatin1(key)].value_or(QString());
}

} // namespace

// Encoding names and values apart keeps a "&" or "=" inside a value from splitting the query: the
// pair (path, /a&b) becomes path=%2Fa%26b. The encoded bytes are plain ASCII, so reading them as
// Latin-1 loses nothing.
QString encodedQuery(const QList<QPair<QString, QString>>& query)
{
    QByteArray encoded;
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return QString::fromLatin1(encoded);
}

BaiduOAuthTokenManager::BaiduOAuthTokenManager(Settings settings, Persist persist)
    : m_settings(std::move(settings))
    , m_persist(std::move(persist))
{
    HttpHost::ClientOptions options;
    options.connectTimeoutMs = m_settings.connectTimeoutMs;
    options.receiveTimeoutMs = m_settings.receiveTimeoutMs;
    options.deadlineMs = m_settings.deadlineMs;
    options.maxResponseBytes = m_settings.maxAnswerBytes;
    m_client = HttpHost::clientFor(options);
}

// A credential without a refresh token is never known, so adopt takes it over each time.
bool BaiduOAuthTokenManager::knows(const CloudCredential& credential) const
{
    const QString refreshToken = field(credential, "refreshToken");
    return !refreshToken.isEmpty() && m_lineage.contains(refreshToken);
}

void BaiduOAuthTokenManager::remember(const CloudCredential& credential)
{
    const QString refreshToken = field(credential, "refreshToken");
    if (!refreshToken.isEmpty())
        m_lineage.insert(refreshToken);
}

void BaiduOAuthTokenManager::adopt(const CloudCredential& credential)
{
    if (knows(credential))
        return;
    // An unknown refresh token means another authorisation, so the tokens of the former one are
    // forgotten and the lineage starts again from this one.
    m_credential = credential;
    m_lineage.clear();
    remember(credential);
}

bool BaiduOAuthTokenManager::_isExpiring(const CloudCredential& credential) const
{
    bool ok = false;
    const qint64 expiresAt = field(credential, "expiresAt").trimmed().toLongLong(&ok);
    // Without a readable expiry the token counts as not due; it is then renewed when the drive
    // refuses it.
    if (!ok)
        return false;
    // The expiry is in milliseconds since the epoch. A token that lives 30 days is due once 29 of
    // them have passed.
    return expiresAt - kRenewWindowMs < Clock::current().nowMs();
}

QCoro::Task<QString> BaiduOAuthTokenManager::accessToken()
{
    if (!m_credential || field(*m_credential, "accessToken").isEmpty())
        throw BaiduTokenInvalidException(QStringLiteral("未授权或凭据为空"));
    if (_isExpiring(*m_credential))
        co_await refresh();
    // Checked again because the credential may have changed during the renewal, and the new one
    // may hold an empty access token.
    if (!m_credential || field(*m_credential, "accessToken").isEmpty())
        throw BaiduTokenInvalidException(QStringLiteral("未授权或凭据为空"));
    co_return field(*m_credential, "accessToken");
}

QCoro::Task<> BaiduOAuthTokenManager::refresh()
{
    // A finished renewal is replaced by a new one, a running one is joined. There is no suspension
    // between this test and the assignment, so callers on one thread cannot both start a renewal.
    if (!m_refreshing || m_refreshing->isFinished())
        m_refreshing = SharedResult<int>::start(runRefresh());
    // The copy keeps this renewal alive while it is awaited, even if m_refreshing is replaced
    // meanwhile.
    std::shared_ptr<SharedResult<int>> running = m_refreshing;
    co_await SharedResult<int>::result(std::move(running));
}

QCoro::Task<> BaiduOAuthTokenManager::renewAfterRefusal(QString refusedToken)
{
    // A running renewal is awaited and its outcome accepted, without comparing tokens: while it
    // runs, m_credential still holds the old token, so the comparison below would tell nothing
    // yet.
    if (m_refreshing && !m_refreshing->isFinished()) {
        std::shared_ptr<SharedResult<int>> running = m_refreshing;
        co_await SharedResult<int>::result(std::move(running));
        co_return;
    }
    // Another request met the refusal first and has renewed the token already.
    if (m_credential && field(*m_credential, "accessToken") != refusedToken)
        co_return;
    co_await refresh();
}

QCoro::Task<int> BaiduOAuthTokenManager::runRefresh()
{
    const QString refreshToken = m_credential ? field(*m_credential, "refreshToken") : QString();
    if (refreshToken.isEmpty())
        throw BaiduTokenInvalidException(QStringLiteral("无 refresh_token，需重新授权"));
    QList<QPair<QString, QString>> query { { QStringLiteral("refresh_token"), refreshToken } };
    const QString app = field(*m_credential, "app");
    if (!app.isEmpty())
        query.append({ QStringLiteral("app"), app });

    // Counts the attempts, failed ones included, since it is raised before the request goes out.
    ++m_refreshCount;
    bool refused = false;
    Json answer;
    try {
        QString path = QStringLiteral("/oauth/baidu/refresh");
        answer = co_await _callApi(std::move(path), std::move(query));
    } catch (const HttpError& e) {
        // Only a 401 ends the authorisation. Other failures, such as a timeout or a server error,
        // pass on and leave the credential in place for a later attempt.
        if (!e.response() || e.response()->status != 401)
            throw;
        // C++ does not allow co_await inside a catch block, so the refusal is noted here and the
        // credential cleared after it.
        refused = true;
    }
    if (refused) {
        UnifiedLog::warn(kTag, QStringLiteral("refresh_token 失效，清凭据待重授权"));
        std::optional<CloudCredential> none;
        co_await _swap(std::move(none));
        throw BaiduTokenInvalidException(QStringLiteral("授权已过期，请重新授权百度网盘"));
    }

    // A token answer yields only the two tokens and the expiry. Without these kept fields the
    // renewed credential would lose its sandbox folder, and the next renewal would be sent without
    // "app".
    Json kept = Json::object();
    for (const char* key : { "sandboxRoot", "app", "uk" }) {
        if (const std::optional<QString> value
            = m_credential ? (*m_credential)[QString::fromLatin1(key)] : std::nullopt)
            kept[key] = toStd(*value);
    }
    std::optional<CloudCredential> renewed = credentialFromTokens(answer, kept);
    co_await _swap(std::move(renewed));
    UnifiedLog::BehaviorArgs event;
    event.output = Json { { "scope", jsonField(answer, "scope") } };
    UnifiedLog::behavior(QStringLiteral("baidu_token_refreshed"), event);
    co_return m_refreshCount;
}

QCoro::Task<Json> BaiduOAuthTokenManager::_callApi(QString path, QList<QPair<QString, QString>> query)
{
    const QString target = m_settings.accountServerBase + path;
    // The refresh token goes only to the account server, and never in the clear over the network.
    if (!maySendSecretsTo(QUrl(target)))
        throw BaiduTokenInvalidException(QStringLiteral("账号服务地址不安全，未发送授权凭据"));
    HttpRequest request;
    request.path = target + QLatin1Char('?') + encodedQuery(query);
    const HttpResponse response = co_await m_client->send(std::move(request));
    // Parsing does not throw here: an unreadable body, or one that is no object, becomes an empty
    // object and fails the success test below.
    Json answer = Json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        answer = Json::object();
    // Only the boolean true counts as success; the number 1 or the text "true" is a failure.
    if (!(jsonField(answer, "success").is_boolean() && jsonField(answer, "success").get<bool>())) {
        const Json& error = jsonField(answer, "error");
        throw BaiduTokenInvalidException(
            QStringLiteral("orvell-api 返回失败: ") + (error.is_null() ? QStringLiteral("null") : jsonTextForm(error)));
    }
    co_return answer;
}

CloudCredential BaiduOAuthTokenManager::credentialFromTokens(const Json& answer, const Json& kept)
{
    bool ok = false;
    const qint64 lifetime = jsonTextForm(jsonField(answer, "expires_in")).trimmed().toLongLong(&ok);
    // The lifetime is in seconds, the expiry in milliseconds: 3600 puts it 3,600,000 ms after now.
    const qint64 expiresAt = Clock::current().nowMs() + (ok ? lifetime : kDefaultLifetimeSeconds) * 1000;
    Json fields = Json::object();
    fields["accessToken"] = toStd(jsonString(jsonField(answer, "access_token")));
    fields["refreshToken"] = toStd(jsonString(jsonField(answer, "refresh_token")));
    fields["expiresAt"] = toStd(QString::number(expiresAt));
    // Kept fields are written last, so one named like a token field would replace the new token.
    for (const auto& [key, value] : kept.items())
        fields[key] = value;
    return CloudCredential(QStringLiteral("baidu"), std::move(fields));
}

QCoro::Task<> BaiduOAuthTokenManager::_swap(std::optional<CloudCredential> credential)
{
    // The memory copy changes before the save is awaited, so requests running meanwhile already
    // use the new token. Clearing the credential leaves the lineage alone: adopting the ended
    // credential again does nothing.
    m_credential = credential;
    if (credential)
        remember(*credential);
    if (!m_persist)
        co_return;
    // The tokens are spent either way: a failed save must not fail the request that renewed them.
    try {
        co_await m_persist(std::move(credential));
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("保存百度授权失败: ") + exceptionTypeName(e));
    }
}

} // namespace veskly
