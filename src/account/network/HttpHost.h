#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "account/network/JsonReaders.h"
#include "platform/HttpClient.h"

namespace veskly {

// Holds the one HTTP client of the account server and makes plain clients for other hosts.
class HttpHost {
public:
    // The process's holder, made on first use with the launched configuration's API base URL
    // (the AccountEndpoints setting before the launch).
    static HttpHost& forBaseUrl();
    // Tests: forget the holder so the next use makes a new one.
    static void resetForTests();

    explicit HttpHost(const QString& apiBaseUrl);

    // Form bodies, 15 s to connect, 15 s between received bytes, no send limit, no default headers,
    // only 2xx accepted.
    HttpClient& client() { return *m_client; }
    static HttpClientOptions accountClientOptions(const QString& apiBaseUrl);

    // Options of a plain client; anything absent is left out.
    struct ClientOptions {
        QString baseUrl;
        std::optional<int> connectTimeoutMs;
        std::optional<int> receiveTimeoutMs;
        std::optional<int> sendTimeoutMs;
        std::optional<int> deadlineMs;
        std::optional<qint64> maxResponseBytes;
        HttpHeaders headers;
        std::function<bool(int)> acceptStatus;
    };
    // A new client with exactly these options, unrelated to the account client; the caller owns it.
    static std::unique_ptr<HttpClient> clientFor(const ClientOptions& options = {});

    // The body of an answer as the account calls see it: decoded when it is labelled JSON, else a text.
    static Json responseData(const HttpResponse& response);

private:
    std::unique_ptr<HttpClient> m_client;
};

} // namespace veskly
