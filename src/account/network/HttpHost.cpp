/*
 * Keeps one lazily made HTTP client for the account server, builds separate clients for other
 * uses, and decodes answer bodies. The base URL is picked at the first call of forBaseUrl and then
 * stays fixed, so a launch after that call does not change it. Decoding does not throw on
 * malformed JSON but hands the body back as text.
 */
#include "account/network/HttpHost.h"

#include "account/config/AccountEndpoints.h"
#include "account/lifecycle/OrvellAccount.h"

namespace veskly {

namespace {
std::unique_ptr<HttpHost>& holder()
{
    static std::unique_ptr<HttpHost> host;
    return host;
}
} // namespace

HttpHost& HttpHost::forBaseUrl()
{
    // Taken by reference, so that the assignment below fills the static holder itself.
    auto& host = holder();
    if (!host) {
        const QString baseUrl
            = OrvellAccount::isLaunched() ? OrvellAccount::config().apiBaseUrl : AccountEndpoints::current().apiBaseUrl;
        host = std::make_unique<HttpHost>(baseUrl);
    }
    return *host;
}

// Destroys the host and its client; references obtained from forBaseUrl or client() before this
// must not be used again.
void HttpHost::resetForTests()
{
    holder().reset();
}

HttpHost::HttpHost(const QString& apiBaseUrl)
    : m_client(std::make_unique<HttpClient>(accountClientOptions(apiBaseUrl)))
{
}

HttpClientOptions HttpHost::accountClientOptions(const QString& apiBaseUrl)
{
    HttpClientOptions options;
    options.baseUrl = QUrl(apiBaseUrl);
    options.connectTimeoutMs = 15000;
    options.receiveTimeoutMs = 15000;
    options.sendTimeoutMs = 0;
    return options;
}

std::unique_ptr<HttpClient> HttpHost::clientFor(const ClientOptions& options)
{
    HttpClientOptions built;
    built.baseUrl = options.baseUrl.isEmpty() ? QUrl() : QUrl(options.baseUrl);
    built.connectTimeoutMs = options.connectTimeoutMs.value_or(0);
    built.receiveTimeoutMs = options.receiveTimeoutMs.value_or(0);
    built.sendTimeoutMs = options.sendTimeoutMs.value_or(0);
    built.deadlineMs = options.deadlineMs.value_or(0);
    built.maxResponseBytes = options.maxResponseBytes.value_or(0);
    built.headers = options.headers;
    // Assigned only when given, since an empty function would replace the rule the client options
    // start with.
    if (options.acceptStatus)
        built.acceptStatus = options.acceptStatus;
    return std::make_unique<HttpClient>(built);
}

Json HttpHost::responseData(const HttpResponse& response)
{
    const QByteArray type = response.header("Content-Type").toLower();
    // A substring test, so "application/json; charset=utf-8" and "application/problem+json" both
    // match.
    if (type.contains("json")) {
        // With exceptions turned off, a parse error yields a discarded value, and the body, even
        // an empty one, falls through to the text form below.
        Json decoded = Json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
        if (!decoded.is_discarded())
            return decoded;
    }
    return Json(std::string(response.body.constData(), size_t(response.body.size())));
}

} // namespace veskly
