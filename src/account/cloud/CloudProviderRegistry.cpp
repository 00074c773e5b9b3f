/*
 * Keeps the process-wide list of drive providers and describes what the settings show for each:
 * form fields, presets or a web authorisation. A Baidu sign-in starts in oauthFlow, which makes a
 * random state, puts it into the authorisation address and hands the same state to the exchange
 * callback. When the ticket comes back, that callback runs exchangeTicket, which trades it at the
 * account server for tokens, asks the drive for the user id and builds the credential. The
 * registry's static methods share one list, so a change made through one is seen by the others.
 */
#include "account/cloud/CloudProviderRegistry.h"

#include <QRandomGenerator>
#include <QUrl>

#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/transport/BaiduOAuthTokenManager.h"
#include "account/cloud/transport/TransportSafety.h"
#include "account/network/HttpHost.h"
#include "account/utils/AccountErrors.h"
#include "platform/OutsideJson.h"

namespace veskly {

namespace {

// WebDAV and S3 need no settings of the program's own, so they can be built here; the Baidu
// adapter takes constructor arguments and has to be registered.
QList<std::shared_ptr<const CloudProviderAdapter>> defaultProviders()
{
    return { std::make_shared<WebDavProviderAdapter>(), std::make_shared<S3ProviderAdapter>() };
}

// Built on first use, so it is ready however early the first caller comes. The reference lets
// registerAdapter and resetForTests change the list in place.
QList<std::shared_ptr<const CloudProviderAdapter>>& providers()
{
    static QList<std::shared_ptr<const CloudProviderAdapter>> list = defaultProviders();
    return list;
}

// 128 random bits as hex, from the system's secure source.
QString randomState()
{
    // Four words of 32 bits are 16 bytes, which toHex turns into 32 characters.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// The Baidu user id ("uk") of an access token; empty when the drive does not say.
QCoro::Task<QString> baiduUserId(QString accessToken)
{
    const CloudEndpoints& endpoints = CloudEndpoints::current();
    HttpHost::ClientOptions options;
    options.baseUrl = endpoints.baiduApiBase;
    options.connectTimeoutMs = 15000;
    options.receiveTimeoutMs = 30000;
    options.headers = { { "User-Agent", endpoints.baiduUserAgent.toUtf8() } };
    std::unique_ptr<HttpClient> client = HttpHost::clientFor(options);
    HttpRequest request;
    // Percent-encoding keeps a "&" or "+" inside the token from being read as query syntax.
    request.path = QStringLiteral("/rest/2.0/xpan/nas?method=uinfo&access_token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(accessToken));
    // The user id is an extra: a network error or an unusable answer ends in the empty string, and
    // the sign-in goes on without it.
    try {
        const HttpResponse response = co_await client->send(std::move(request));
        const Json answer = parseOutsideJson(response.body);
        // Only an explicit errno of 0 counts as success; the default of -1 makes an answer without
        // the field a failure.
        if (answer.is_object() && jsonInt(jsonField(answer, "errno"), -1) == 0)
            co_return jsonTextForm(jsonField(answer, "uk"));
    } catch (const std::exception&) {
    }
    co_return QString();
}

QCoro::Task<CloudCredential> exchangeTicket(
    QString apiBase, QString appCode, QString state, QString sandboxRoot, QString ticket)
{
    // The adapter's constructor has removed trailing slashes from apiBase, so this join gives
    // exactly one.
    const QString target = apiBase + QStringLiteral("/oauth/baidu/token");
    // The ticket is as good as the tokens it buys: never in the clear over the network.
    if (!maySendSecretsTo(QUrl(target)))
        throw CloudError(QStringLiteral("账号服务地址不安全，未发送授权凭证"));
    // No base URL is set here, because the request's path below carries the full address.
    HttpHost::ClientOptions options;
    options.connectTimeoutMs = 30000;
    options.receiveTimeoutMs = 60000;
    std::unique_ptr<HttpClient> client = HttpHost::clientFor(options);

    HttpRequest request;
    // Each value is encoded on its own: the state "app:reader:…" travels as "app%3Areader%3A…".
    request.path = target + QStringLiteral("?ticket=") + QString::fromLatin1(QUrl::toPercentEncoding(ticket))
        + QStringLiteral("&app=") + QString::fromLatin1(QUrl::toPercentEncoding(appCode)) + QStringLiteral("&state=")
        + QString::fromLatin1(QUrl::toPercentEncoding(state));
    const HttpResponse response = co_await client->send(std::move(request));
    const Json answer = parseOutsideJson(response.body);
    if (answer.is_discarded() || !answer.is_object())
        throw CloudError(QStringLiteral("授权服务返回的不是有效数据"));
    const Json& success = jsonField(answer, "success");
    // Only the JSON value true passes. The text "true", the number 1 or a missing field is taken
    // as a refusal, with the server's own message shown when it sent one.
    if (!(success.is_boolean() && success.get<bool>())) {
        const QString error = jsonString(jsonField(answer, "error"));
        throw CloudError(error.isEmpty() ? QStringLiteral("授权凭证无效") : error);
    }
    // These travel with the tokens because the sync engine's backendFingerprint looks for
    // sandboxRoot in the credential.
    Json kept { { "sandboxRoot", toStd(sandboxRoot) }, { "app", toStd(appCode) } };
    // The drive's own user id goes into the credential's identity: another Baidu account is
    // another drive, which asks before it replaces the configured one.
    const QString uk = co_await baiduUserId(jsonString(jsonField(answer, "access_token")));
    // An unknown id is left out altogether instead of being kept as an empty one.
    if (!uk.isEmpty())
        kept["uk"] = toStd(uk);
    co_return BaiduOAuthTokenManager::credentialFromTokens(answer, kept);
}

} // namespace

QString CloudProviderAdapter::maskAccount(const QString& account)
{
    if (account.isEmpty())
        return {};
    // Showing two characters at each end would reveal a name this short completely: "abcd" becomes
    // "a***".
    if (account.size() <= 4)
        return account.left(1) + QStringLiteral("***");
    // cut is where the visible tail begins. "annie@mail" has its "@" at 5 and becomes
    // "an***@mail".
    qsizetype cut = account.indexOf(QLatin1Char('@'));
    // Without an "@", or with one at the very start or end, the tail is the last two characters:
    // "username" gives "us***me" and "a@mail" gives "a@***il". At least five characters are left
    // here, so head and tail cannot overlap.
    if (cut <= 1 || cut == account.size() - 1)
        cut = account.size() - 2;
    return account.left(2) + QStringLiteral("***") + account.mid(cut);
}

QString CloudProviderAdapter::hostOf(const CloudCredential& credential)
{
    const QString host = credential.host();
    if (host.isEmpty())
        return {};
    // Without a scheme, QUrl would not find the host name in a bare host with a path.
    const QUrl url(host.startsWith(QLatin1String("http")) ? host : QStringLiteral("https://") + host);
    // When no host name can be parsed out, the text is shown as it was entered.
    return url.isValid() && !url.host().isEmpty() ? url.host() : host;
}

// The values in each entry follow the member order of CloudFieldDescriptor: key, label, hint,
// obscure, keyboardType, help. Only the password is obscured.
QList<CloudFieldDescriptor> WebDavProviderAdapter::fields() const
{
    using Kind = CloudFieldDescriptor::KeyboardType;
    return {
        { QStringLiteral("serverUrl"), QStringLiteral("服务器地址"), CloudEndpoints::current().nutstoreWebDavUrl, false,
            Kind::url, std::nullopt },
        { QStringLiteral("username"), QStringLiteral("账号"), QStringLiteral("邮箱或用户名"), false, Kind::text,
            std::nullopt },
        { QStringLiteral("password"), QStringLiteral("密码（应用密码）"), QStringLiteral("坚果云请使用应用密码"), true,
            Kind::text, QStringLiteral("坚果云需在网页版「账户信息 → 安全选项」生成应用密码，不能使用登录密码。") },
    };
}

QList<CloudFieldPreset> WebDavProviderAdapter::presets() const
{
    // The key has to match one from fields(), or the value has no input to fill.
    return { { QStringLiteral("坚果云"),
        { { QStringLiteral("serverUrl"), CloudEndpoints::current().nutstoreWebDavUrl } } } };
}

// pathStyle is an on/off choice by its help text but is described with Kind::text, since the
// descriptor knows only text and url.
QList<CloudFieldDescriptor> S3ProviderAdapter::fields() const
{
    using Kind = CloudFieldDescriptor::KeyboardType;
    return {
        { QStringLiteral("endpoint"), QStringLiteral("服务端点"), CloudEndpoints::current().s3EndpointHint, false,
            Kind::url, std::nullopt },
        { QStringLiteral("accessKey"), QStringLiteral("Access Key"), QStringLiteral("你的 Access Key"), false,
            Kind::text, std::nullopt },
        { QStringLiteral("secretKey"), QStringLiteral("Secret Key"), QStringLiteral("你的 Secret Key"), true,
            Kind::text, std::nullopt },
        { QStringLiteral("bucket"), QStringLiteral("Bucket 名称"), QStringLiteral("your-bucket"), false, Kind::text,
            std::nullopt },
        { QStringLiteral("region"), QStringLiteral("Region（可选）"), QStringLiteral("如 us-east-1 / oss-cn-hangzhou"),
            false, Kind::text, std::nullopt },
        { QStringLiteral("pathStyle"), QStringLiteral("Path-Style 地址"), QString(), false, Kind::text,
            QStringLiteral("MinIO / Cloudflare R2 / 纯 IP 地址会自动启用；关闭后若服务不兼容可手动开启（AWS S3 / "
                           "阿里云 OSS 等保持关闭）") },
    };
}

BaiduPanProviderAdapter::BaiduPanProviderAdapter(QString appKey, QString apiBase, QString appCode, QString sandboxRoot)
    : m_appKey(std::move(appKey))
    , m_apiBase(std::move(apiBase))
    , m_appCode(std::move(appCode))
    , m_sandboxRoot(std::move(sandboxRoot))
{
    // Callers may pass the address with one or more slashes at the end; oauthFlow and
    // exchangeTicket both append a path that begins with "/".
    while (m_apiBase.endsWith(QLatin1Char('/')))
        m_apiBase.chop(1);
}

std::optional<CloudOAuthFlow> BaiduPanProviderAdapter::oauthFlow() const
{
    CloudOAuthFlow flow;
    // Made once per flow and used three times: in the address, in flow.state for matching the
    // returned ticket, and in the exchange request. The three must stay equal.
    flow.state = QStringLiteral("app:") + m_appCode + QLatin1Char(':') + randomState();
    const auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // The redirect leads to the account server, not to the program, which is why the program later
    // receives a ticket to exchange.
    flow.authorizeUrl = CloudEndpoints::current().baiduOAuthBase + QStringLiteral("/oauth/2.0/authorize?")
        + QStringLiteral("response_type=code") + QStringLiteral("&client_id=") + encoded(m_appKey)
        + QStringLiteral("&redirect_uri=") + encoded(m_apiBase + QStringLiteral("/oauth/baidu/callback"))
        + QStringLiteral("&scope=basic,netdisk") + QStringLiteral("&display=page") + QStringLiteral("&state=")
        + encoded(flow.state);
    flow.buttonLabel = QStringLiteral("用百度账号授权");
    // Captures copies instead of this, so a flow already open keeps working after its adapter has
    // been replaced in the registry.
    flow.exchange
        = [apiBase = m_apiBase, appCode = m_appCode, state = flow.state, sandboxRoot = m_sandboxRoot](
              QString ticket) { return exchangeTicket(apiBase, appCode, state, sandboxRoot, std::move(ticket)); };
    return flow;
}

void CloudProviderRegistry::registerAdapter(std::shared_ptr<const CloudProviderAdapter> adapter)
{
    if (!adapter)
        return;
    auto& list = providers();
    // Read before the pointer is moved into the list below.
    const QString id = adapter->id();
    // Removing first keeps ids unique, so byId has at most one match. Lists handed out by all()
    // still hold the old adapter through their shared pointers.
    list.removeIf([&](const auto& existing) { return existing->id() == id; });
    list.append(std::move(adapter));
}

QList<std::shared_ptr<const CloudProviderAdapter>> CloudProviderRegistry::all()
{
    return providers();
}

std::shared_ptr<const CloudProviderAdapter> CloudProviderRegistry::byId(const QString& id)
{
    for (const auto& adapter : providers()) {
        if (adapter->id() == id)
            return adapter;
    }
    // An unknown id is an ordinary answer here, so callers must check for null.
    return nullptr;
}

void CloudProviderRegistry::resetForTests()
{
    // Drops whatever was registered and builds new WebDAV and S3 adapters.
    providers() = defaultProviders();
}

} // namespace veskly
