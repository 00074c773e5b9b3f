#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// A failure of an AI request, carrying the text the reader is shown.
class AiError : public std::runtime_error {
public:
    explicit AiError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct AiChatMessage {
    QString role;
    QString content;
};

// One streamed answer. Nothing is sent until the first next(); cancel() ends the request and
// closes its connection.
class AiStream {
public:
    struct State;
    explicit AiStream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    // The next text delta; none when the stream has ended. Throws AiError.
    QCoro::Task<std::optional<QString>> next();
    void cancel();
    // True once the service marked the answer finished with "[DONE]"; a stream that merely stops
    // leaves an unfinished answer.
    bool finished() const;

    // The text deltas of a whole answer read in the pieces the network hands over, and whether
    // "[DONE]" ended it. Throws AiError where next() would, after the deltas before it.
    struct Reading {
        QStringList deltas;
        bool finished = false;
    };
    static Reading readEvents(const QList<QByteArray>& pieces);
    // What a failed request's answer says about the failure.
    static QString failureDetail(int status, const QByteArray& body);

private:
    std::shared_ptr<State> m_state;
};

// Listens to a stream on the event loop. Once cancelled, no callback runs again.
class AiSubscription {
public:
    struct Handlers {
        std::function<void(const QString&)> onData;
        std::function<void(const QString&)> onError;
        // Runs after the last delta, also after an error; `finished` tells whether "[DONE]" came.
        std::function<void(bool finished)> onDone;
    };
    static std::shared_ptr<AiSubscription> listen(AiStream stream, Handlers handlers);
    void cancel();
    bool isActive() const { return !m_cancelled && !m_ended; }

    AiSubscription(AiStream stream, Handlers handlers)
        : m_stream(std::move(stream))
        , m_handlers(std::move(handlers))
    {
    }

private:
    static QCoro::Task<> run(std::shared_ptr<AiSubscription> self);
    AiStream m_stream;
    Handlers m_handlers;
    bool m_cancelled = false;
    bool m_ended = false;
};

// Client of an OpenAI-compatible chat-completions service. Stateless.
class AiService {
public:
    static AiService& instance();

    static const QString& explainPrompt();
    static const QString& explorePrompt();
    static const QString& systemPromptFor(const QString& mode);
    // The user message of a passage, as the first question sends it.
    static QString buildUserContent(const QString& bookTitle, const QString& chapterTitle,
        const std::optional<QString>& contextPrefix, const std::optional<QString>& contextSuffix,
        const QString& selectedText);

    AiStream streamExplainText(const QString& apiKey, const QString& baseUrl, const QString& bookTitle,
        const QString& chapterTitle, const std::optional<QString>& contextPrefix,
        const std::optional<QString>& contextSuffix, const QString& mode, const QString& model,
        const QString& selectedText);
    AiStream streamChat(
        const QString& apiKey, const QString& baseUrl, const QList<AiChatMessage>& messages, const QString& model);

    static QPair<QString, QStringList> parseSuggestions(const QString& answer);
    static QString stripMarkdownMarkers(const QString& text);

    // Throws AiError only for a base URL that cannot be parsed.
    QCoro::Task<bool> testConnection(QString apiKey, QString baseUrl, QString model);

    static QString _normalizeEndpoint(const QString& baseUrl);

    // The key travels in a request header, so a base URL must be https; plain http only to this
    // machine's own loopback address, where nothing leaves the machine.
    static inline const QString insecureBaseUrlMessage = QStringLiteral(
        "接口地址必须使用 https://（仅本机 localhost / 127.0.0.1 可用 http://），否则 API Key 会以明文在网络上传输");
    // The message above when the base URL (empty means the default provider's) would carry the key
    // in clear; none when it is safe or cannot be parsed at all.
    static std::optional<QString> insecureBaseUrlProblem(const QString& baseUrl);

    // Connection time-outs in milliseconds; tests shorten them.
    int streamConnectTimeoutMs = 15000;
    int testConnectTimeoutMs = 10000;
};

} // namespace veskly
