/*
 * Talks to a chat-completions endpoint and turns its event stream into text deltas that are pulled
 * one at a time or pushed to handlers. Building a stream only prepares the JSON body; the first
 * pull checks the key and URL, opens the connection and then reads chunks, which are split into
 * lines and queued as deltas. All of this works on one shared state, which the running coroutines
 * hold too, so it outlives the stream object if need be. Cancelling sets a flag on that state, and
 * the coroutines look at it again after each network wait. The remaining code writes the prompts,
 * checks base URLs and cleans finished answers for display.
 */
#include "AiService.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <climits>

#include <nlohmann/json.hpp>

#include "account/network/TransferUrl.h"
#include "platform/HttpClient.h"
#include "platform/OutsideJson.h"
#include "reader/features/settings/AppSettings.h"

namespace veskly {

namespace {

using Json = nlohmann::ordered_json;

// The answer itself has no time-out: a slow model may think for minutes.
constexpr int kNoAnswerTimeoutMs = INT_MAX;

// Decodes each line as UTF-8 and puts line feeds between them, none after the last.
QString joinLines(std::initializer_list<const char*> lines)
{
    QStringList out;
    for (const char* line : lines)
        out << QString::fromUtf8(line);
    return out.join(QLatin1Char('\n'));
}

// A base URL the reader typed, checked before anything is sent.
QUrl endpointUrl(const QString& baseUrl)
{
    const QString base = baseUrl.trimmed().isEmpty() ? AppSettings::defaultAiBaseUrl : baseUrl;
    const QString endpoint = AiService::_normalizeEndpoint(base);
    const QUrl url(endpoint, QUrl::StrictMode);
    // Validity and host come first because insecureBaseUrlProblem reports no problem for a URL it
    // cannot parse. Each failed check throws AiError.
    if (!url.isValid())
        throw AiError(QStringLiteral("Invalid URL (%1)").arg(url.errorString()));
    if (url.scheme().isEmpty() || url.host().isEmpty())
        throw AiError(QStringLiteral("Invalid URL, no scheme or host: %1").arg(endpoint));
    if (const auto problem = AiService::insecureBaseUrlProblem(base))
        throw AiError(*problem);
    return url;
}

// A blank model name means the default one.
QString effectiveModel(const QString& model)
{
    const QString trimmed = model.trimmed();
    return trimmed.isEmpty() ? AppSettings::defaultAiModel : trimmed;
}

// A value that is not a string is shown as its JSON text, so an error of 42 reads "42".
QString jsonText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Picks the most telling text: {"error":{"message":"bad key"}} gives "bad key", {"error":"busy"}
// gives "busy", and a body that is not JSON is shown as it is. An empty body, or JSON with no
// usable error, gives "HTTP 500" for status 500.
QString errorDetail(int status, const QByteArray& body)
{
    const QString text = QString::fromUtf8(body);
    const QString fallback = QStringLiteral("HTTP %1").arg(status);
    const Json json = parseOutsideJson(body);
    if (json.is_discarded())
        return text.isEmpty() ? fallback : text;
    if (json.is_object() && json.contains("error") && !json["error"].is_null()) {
        const Json& error = json["error"];
        if (error.is_object() && error.contains("message"))
            return jsonText(error["message"]);
        return jsonText(error);
    }
    return fallback;
}

std::unique_ptr<HttpClient> makeClient(int connectMs, int receiveMs)
{
    HttpClientOptions options;
    options.connectTimeoutMs = connectMs;
    options.receiveTimeoutMs = receiveMs;
    // Every status is accepted, so the callers judge it themselves and openStream can still read
    // the body of a refused request for its message.
    options.acceptStatus = [](int) { return true; };
    return std::make_unique<HttpClient>(options);
}

} // namespace

// Everything one stream needs from its first pull to its end. started means the opening was
// attempted, ended that no more is to be read, and finished that the closing [DONE] event was
// seen. A body that merely stops sets ended but not finished.
struct AiStream::State {
    QString apiKey;
    QString baseUrl;
    QByteArray body;
    int connectMs = 15000;

    bool started = false;
    bool ended = false;
    bool finished = false;
    bool cancelled = false;
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<HttpStream> stream;
    HttpCancelToken token;
    QByteArray carry; // bytes after the last line feed; a line feed never sits inside a UTF-8 character
    // Deltas already parsed but not yet handed out; one chunk may hold several.
    QStringList pending;
    std::optional<QString> failure; // raised once the deltas read before it are handed out

    // Drops the stream before the client that opened it. Queued deltas and a stored failure stay,
    // so they can still be delivered afterwards.
    void close()
    {
        if (stream)
            stream->cancel();
        stream.reset();
        client.reset();
    }

    // Reads one complete line of the event stream.
    void readLine(const QByteArray& raw)
    {
        // Whatever follows the end marker is ignored. This also lets readEvents pass the leftover
        // bytes in without a check of its own.
        if (ended)
            return;
        // Each line is decoded alone and whole, so a character split between two chunks has been
        // joined again by now, and a decoding error means the bytes really are wrong.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(raw);
        if (decoder.hasError())
            throw AiError(QStringLiteral("the answer is not valid UTF-8"));
        // Trimming also removes the carriage return of a CRLF line end. Only data lines matter;
        // blank separators, comments and other event fields are skipped.
        const QString line = decoded.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(':')) || !line.startsWith(QLatin1String("data:")))
            return;
        const QString payload = line.mid(5).trimmed();
        // The marker is not JSON, so it must be caught before parsing.
        if (payload == QLatin1String("[DONE]")) {
            finished = true;
            ended = true;
            return;
        }
        const Json json = parseOutsideJson(payload.toUtf8());
        // One unparsable event costs only its own text and the stream goes on. The warning gives
        // its length, not its content.
        if (json.is_discarded()) {
            qWarning().noquote() << QStringLiteral(
                "[AiService] SSE parse warning: an event of %1 characters is not JSON")
                                        .arg(payload.size());
            return;
        }
        // Every level is tested for presence and type before it is read, since the events come
        // from outside. Those without text, such as one that only names the role, add nothing.
        // Only the first choice is used.
        if (!json.is_object() || !json.contains("choices") || !json["choices"].is_array() || json["choices"].empty())
            return;
        const Json& first = json["choices"][0];
        if (!first.is_object() || !first.contains("delta") || !first["delta"].is_object())
            return;
        const Json& delta = first["delta"];
        if (!delta.contains("content") || !delta["content"].is_string())
            return;
        const QString content = QString::fromStdString(delta["content"].get<std::string>());
        if (!content.isEmpty())
            pending << content;
    }

    // Chunks may break anywhere. With "data: a" then "b\ndata: c", the first call only fills
    // carry; the second reads the line "data: ab" and keeps "data: c" for later.
    void readChunk(const QByteArray& chunk)
    {
        carry += chunk;
        qsizetype from = 0;
        for (;;) {
            const qsizetype feed = carry.indexOf('\n', from);
            if (feed < 0)
                break;
            const QByteArray line = carry.mid(from, feed - from);
            from = feed + 1;
            readLine(line);
            if (ended)
                break;
        }
        // Consumed lines are removed once after the loop, not one by one, so from stays a valid
        // index while it runs.
        carry.remove(0, from);
    }
};

namespace {

// Sends the request and leaves an open stream with status 200 in the state, or ends quietly on
// cancellation, or throws AiError. The shared pointer is taken by value so the state lives through
// each suspension.
QCoro::Task<> openStream(std::shared_ptr<AiStream::State> s)
{
    s->client = makeClient(s->connectMs, kNoAnswerTimeoutMs);
    HttpRequest request;
    request.method = "POST";
    const QUrl url = endpointUrl(s->baseUrl);
    request.path = url.toString(QUrl::FullyEncoded);
    request.headers = {
        { "content-type", "application/json; charset=utf-8" },
        { "authorization", "Bearer " + s->apiKey.toUtf8() },
        { "accept", "text/event-stream" },
    };
    request.body = s->body;
    request.contentType = "application/json; charset=utf-8";
    request.cancel = s->token;

    std::unique_ptr<HttpStream> stream;
    std::optional<QString> openError;
    bool cancelled = false;
    try {
        auto opening = s->client->stream(request);
        stream = co_await std::move(opening);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Cancelled)
            cancelled = true;
        else
            openError = e.message();
    }
    // cancel() may have run while the opening was awaited, so the flag counts as well as the error
    // kind. This test precedes openError so that a cancelled opening is not reported as a
    // connection failure.
    if (cancelled || s->cancelled) {
        s->ended = true;
        s->close();
        co_return;
    }
    if (openError) {
        s->close();
        throw AiError(QStringLiteral("网络连接失败，请检查 Base URL 是否正确：") + *openError);
    }
    s->stream = std::move(stream);
    // A refused request carries an explanation rather than events, so its whole body is collected
    // for errorDetail.
    if (s->stream->status() != 200) {
        const int status = s->stream->status();
        QByteArray body;
        std::optional<QString> readError;
        for (;;) {
            std::optional<QByteArray> piece;
            try {
                auto reading = s->stream->next();
                piece = co_await std::move(reading);
            } catch (const HttpError& e) {
                readError = e.message();
            }
            if (readError || !piece)
                break;
            body += *piece;
        }
        s->close();
        s->ended = true;
        // A read error matters only if nothing arrived; otherwise the part of the body received is
        // the better explanation.
        if (readError && body.isEmpty())
            throw AiError(*readError);
        throw AiError(QStringLiteral("AI 请求失败 (") + errorDetail(status, body) + QLatin1Char(')'));
    }
}

// Gives the next delta, or nothing at the end. The order of the checks is the contract: queued
// deltas first, then a stored failure, then the end. A chunk with two good events and a broken
// third thus gives two deltas, then throws, and the call after that returns nothing.
QCoro::Task<std::optional<QString>> nextOf(std::shared_ptr<AiStream::State> s)
{
    for (;;) {
        if (!s->pending.isEmpty())
            co_return s->pending.takeFirst();
        if (s->failure) {
            const QString failure = *s->failure;
            // Cleared before throwing, so the failure is raised once.
            s->failure.reset();
            throw AiError(failure);
        }
        if (s->ended || s->cancelled)
            co_return std::nullopt;
        // Nothing is sent until the first pull. A missing key or bad URL ends the stream here,
        // before a client is created.
        if (!s->started) {
            s->started = true;
            if (s->apiKey.isEmpty()) {
                s->ended = true;
                throw AiError(QStringLiteral("未配置 API Key"));
            }
            try {
                endpointUrl(s->baseUrl);
            } catch (...) {
                s->ended = true;
                throw;
            }
            co_await openStream(s);
            // Back to the top, because a cancelled opening has set ended and left no stream to
            // read.
            continue;
        }
        std::optional<QByteArray> piece;
        std::optional<QString> readError;
        bool cancelled = false;
        try {
            auto reading = s->stream->next();
            piece = co_await std::move(reading);
        } catch (const HttpError& e) {
            if (e.kind() == HttpError::Kind::Cancelled)
                cancelled = true;
            else
                readError = e.message();
        }
        // As in openStream, cancellation is tested before the read error, so a stop asked for by
        // the reader ends without an exception.
        if (cancelled || s->cancelled) {
            s->ended = true;
            s->close();
            co_return std::nullopt;
        }
        // Can throw at once: this point is reached only with pending empty, so no delta is held
        // back.
        if (readError) {
            s->ended = true;
            s->close();
            throw AiError(*readError);
        }
        try {
            if (piece) {
                s->readChunk(*piece);
            } else {
                // The body ended: a last line without its line feed still counts.
                const QByteArray last = s->carry;
                // Cleared after the copy, as readLine takes its argument by reference.
                s->carry.clear();
                s->readLine(last);
                s->ended = true;
            }
        } catch (const AiError& e) {
            // Not thrown here, because earlier lines of the same chunk may have queued deltas; the
            // next turn of the loop hands those out first.
            s->ended = true;
            s->failure = e.message();
        }
        // The connection is released as soon as reading is over, even if deltas still wait in the
        // state.
        if (s->ended)
            s->close();
    }
}

} // namespace

QCoro::Task<std::optional<QString>> AiStream::next()
{
    return nextOf(m_state);
}

// The flag is set before the network is touched, so a coroutine resumed by the token or by close()
// already sees it. Queued deltas are dropped, so text that has arrived but was not handed out is
// lost.
void AiStream::cancel()
{
    m_state->cancelled = true;
    m_state->pending.clear();
    m_state->token.cancel();
    m_state->close();
}

// True only after [DONE], which lets a caller tell a complete answer from one that broke off.
bool AiStream::finished() const
{
    return m_state->finished;
}

// Runs the same line parser over given pieces without any network. Invalid UTF-8 throws straight
// away here, and the deltas read before it are not returned, unlike in next().
AiStream::Reading AiStream::readEvents(const QList<QByteArray>& pieces)
{
    State s;
    for (const QByteArray& piece : pieces) {
        s.readChunk(piece);
        if (s.ended)
            break;
    }
    // The body ended: a last line without its line feed still counts.
    s.readLine(s.carry);
    return Reading { s.pending, s.finished };
}

QString AiStream::failureDetail(int status, const QByteArray& body)
{
    return errorDetail(status, body);
}

std::shared_ptr<AiSubscription> AiSubscription::listen(AiStream stream, Handlers handlers)
{
    auto self = std::make_shared<AiSubscription>(std::move(stream), std::move(handlers));
    // The returned task is dropped; run holds self, so the subscription lives until the stream
    // ends even if the caller lets go. QCoro tasks start at once, so a failure that needs no
    // waiting, such as an empty key, reaches the handlers before listen returns.
    run(self);
    return self;
}

// Repeated calls do nothing. Once this has been called, run invokes no further handler.
void AiSubscription::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_stream.cancel();
}

// Pulls deltas until the end, an error or a cancellation. An error calls onError and then
// onDone(false); a normal end calls onDone alone; a cancelled run calls neither.
QCoro::Task<> AiSubscription::run(std::shared_ptr<AiSubscription> self)
{
    std::optional<QString> error;
    for (;;) {
        std::optional<QString> delta;
        try {
            auto reading = self->m_stream.next();
            delta = co_await std::move(reading);
        } catch (const AiError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Tested before error and delta, so that whatever a cancelled wait brought back is
        // dropped.
        if (self->m_cancelled)
            co_return;
        if (error || !delta)
            break;
        if (self->m_handlers.onData)
            self->m_handlers.onData(*delta);
    }
    self->m_ended = true;
    if (error && self->m_handlers.onError)
        self->m_handlers.onError(*error);
    // onError may itself cancel the subscription, in which case onDone must not follow.
    if (self->m_cancelled)
        co_return;
    // True only for an answer closed by [DONE]; a body that just stops reports false without an
    // error.
    if (self->m_handlers.onDone)
        self->m_handlers.onDone(!error && self->m_stream.finished());
}

AiService& AiService::instance()
{
    static AiService service;
    return service;
}

const QString& AiService::explainPrompt()
{
    // The SUGGESTIONS and END markers and the "|" between questions must match what
    // parseSuggestions looks for; change them together.
    static const QString prompt = joinLines({
        "你是一个精通文学、历史与语言学的安静读书助手。请对读者选中的文本或追问进行简洁、准确、优雅的解答：",
        "- 若为单字/词语/成语：输出【拼音】、【核心释义】、【出处/典故】（若有）；",
        "- 若为句子/诗词/文言文：输出【出处】（若有）、【白话释义】、【语境理解/简要赏析】；",
        "- 若为读者追问：结合当前图书、章节与上下文直接回答核心，不偏离剧情；",
        "- 语言素雅克制，分段清晰，篇幅尽量控制在 200 字以内，切勿出现任何寒暄、打招呼或多余客套；",
        "- 一律输出纯文本，禁止使用任何 Markdown 记号（如 *、**、_、#、`、~）或 HTML 标签，强调只靠【】与分段；",
        "- 每次回答末尾，若有读者可能极度关心的延伸好奇点，可另起一行以 <<<SUGGESTIONS>>>问题1|问题2<<<END>>> 输出 1~2 "
        "个简短追问（每个限12字内，紧扣书本）。无合适问题可不输出。",
    });
    return prompt;
}

const QString& AiService::explorePrompt()
{
    // Uses the same suggestion markers as explainPrompt, so one parser serves both modes.
    static const QString prompt = joinLines({
        "你是一位与读者同行的读书伴读，有自己的见解，也敢于不同意。读者会选中书中一段文字与你探讨：",
        "- 先用一两句话点明这段文字在主张什么、在书中起什么作用；",
        "- 然后给出你自己的理解或角度：可以赞同并延伸，可以质疑并给出理由，可以联系书中其他部分、作者处境或现实生活；",
        "- 有观点、敢下判断，不做面面俱到的百科式罗列；若读者的理解有明显漏洞，温和但直接地指出；",
        "- 若选中文本里夹着生字生词，先用一句话简注，再进入探讨；",
        "- 语言像交谈不像词条，分段表达，一般不超过 400 字；一律输出纯文本，禁止使用任何 Markdown 记号（如 "
        "*、**、_、#、`、~）或 HTML 标签；",
        "- 每次回答末尾，可另起一行以 <<<SUGGESTIONS>>>问题1|问题2<<<END>>> 输出 1~2 "
        "个继续探讨的方向（每个限12字内，紧扣这段文字）。无合适问题可不输出。",
    });
    return prompt;
}

const QString& AiService::systemPromptFor(const QString& mode)
{
    // Any mode other than "explore", an unknown or empty one included, gets the explain prompt.
    return mode == QLatin1String("explore") ? explorePrompt() : explainPrompt();
}

// Blank parts leave out their whole line. With "a" before and "b" after the selection "X", the
// context line reads "...a【X】b..."; one side is enough to produce it. The selection is repeated on
// its own at the end and, unlike the other parts, is not trimmed.
QString AiService::buildUserContent(const QString& bookTitle, const QString& chapterTitle,
    const std::optional<QString>& contextPrefix, const std::optional<QString>& contextSuffix,
    const QString& selectedText)
{
    QString out;
    const QString title = bookTitle.trimmed();
    if (!title.isEmpty())
        out += QStringLiteral("书籍：《") + title + QStringLiteral("》\n");
    const QString chapter = chapterTitle.trimmed();
    if (!chapter.isEmpty())
        out += QStringLiteral("章节：") + chapter + QLatin1Char('\n');
    const QString prefix = contextPrefix.value_or(QString()).trimmed();
    const QString suffix = contextSuffix.value_or(QString()).trimmed();
    if (!prefix.isEmpty() || !suffix.isEmpty())
        out += QStringLiteral("正文前后语境：...") + prefix + QStringLiteral("【") + selectedText + QStringLiteral("】")
            + suffix + QStringLiteral("...\n");
    out += QStringLiteral("选中文本：\n") + selectedText + QLatin1Char('\n');
    return out;
}

AiStream AiService::streamExplainText(const QString& apiKey, const QString& baseUrl, const QString& bookTitle,
    const QString& chapterTitle, const std::optional<QString>& contextPrefix,
    const std::optional<QString>& contextSuffix, const QString& mode, const QString& model, const QString& selectedText)
{
    const QList<AiChatMessage> messages {
        { QStringLiteral("system"), systemPromptFor(mode) },
        { QStringLiteral("user"),
            buildUserContent(bookTitle, chapterTitle, contextPrefix, contextSuffix, selectedText) },
    };
    return streamChat(apiKey, baseUrl, messages, model);
}

// Sends nothing: the body is serialized here, and the key and URL are checked at the first next(),
// so their errors appear there and not from this call.
AiStream AiService::streamChat(
    const QString& apiKey, const QString& baseUrl, const QList<AiChatMessage>& messages, const QString& model)
{
    auto state = std::make_shared<AiStream::State>();
    state->apiKey = apiKey.trimmed();
    state->baseUrl = baseUrl;
    state->connectMs = streamConnectTimeoutMs;
    Json list = Json::array();
    for (const AiChatMessage& message : messages) {
        Json item;
        item["role"] = message.role.toStdString();
        item["content"] = message.content.toStdString();
        list.push_back(std::move(item));
    }
    Json body;
    body["model"] = effectiveModel(model).toStdString();
    body["messages"] = std::move(list);
    body["stream"] = true;
    body["temperature"] = 0.3;
    state->body = QByteArray::fromStdString(body.dump());
    return AiStream(state);
}

// Returns a message for a base URL that would send the key unencrypted to another machine: https
// passes for any host, http only for a loopback host, and other schemes do not pass.
std::optional<QString> AiService::insecureBaseUrlProblem(const QString& baseUrl)
{
    const QString base = baseUrl.trimmed().isEmpty() ? AppSettings::defaultAiBaseUrl : baseUrl.trimmed();
    const QUrl url(base, QUrl::StrictMode);
    // No result here does not mean the URL is usable, only that this check has nothing to judge;
    // endpointUrl rejects such URLs itself.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return std::nullopt;
    return insecureBaseUrlMessage;
}

// Accepts a base or a full endpoint: both "/v1" and "/v1/" end as "/v1/chat/completions", and a
// path that already ends so is not extended again. One trailing slash is removed.
QString AiService::_normalizeEndpoint(const QString& baseUrl)
{
    QString url = baseUrl.trimmed();
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (!url.endsWith(QLatin1String("/chat/completions")))
        url += QLatin1String("/chat/completions");
    return url;
}

// Splits an answer into display text and follow-up questions. A block holding "1. 为什么|2. 后来呢"
// gives "为什么" and "后来呢", and the text loses the block.
QPair<QString, QStringList> AiService::parseSuggestions(const QString& answer)
{
    static const QRegularExpression block(QStringLiteral("<<<SUGGESTIONS>>>([\\s\\S]*?)<<<END>>>"));
    static const QRegularExpression numbering(QStringLiteral("^[0-9.、\\-\\s]+"));
    static const QString opener = QStringLiteral("<<<SUGGESTIONS>>>");

    const QRegularExpressionMatch match = block.match(answer);
    if (!match.hasMatch()) {
        QString text = answer;
        // An opener without its end marker, as in a partly received answer, hides everything from
        // there on and gives no questions.
        const qsizetype at = text.indexOf(opener);
        if (at >= 0)
            text.truncate(at);
        return { stripMarkdownMarkers(text.trimmed()), {} };
    }
    QString text = answer;
    // Removes every complete block, though questions are taken from the first one only.
    text.remove(block);
    QStringList suggestions;
    for (const QString& raw : match.captured(1).split(QLatin1Char('|'))) {
        QString piece = stripMarkdownMarkers(raw.trimmed());
        piece.remove(numbering);
        // Pieces that are empty or longer than 25 UTF-16 units are dropped, not shortened, and at
        // most three are kept.
        if (piece.size() >= 1 && piece.size() <= 25)
            suggestions << piece;
        if (suggestions.size() == 3)
            break;
    }
    return { stripMarkdownMarkers(text.trimmed()), suggestions };
}

QString AiService::stripMarkdownMarkers(const QString& text)
{
    // Double markers go before single ones: on "**x**" the single-star pattern would match first
    // and leave "*x*". Single markers must touch their text on both sides, so "2 * 3 * 4" stays as
    // it is. No pattern crosses a line end.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\\*\\*([^*\\n]+?)\\*\\*")),
        QRegularExpression(QStringLiteral("\\*(\\S(?:[^*\\n]*\\S)?)\\*")),
        QRegularExpression(QStringLiteral("__([^_\\n]+?)__")),
        QRegularExpression(QStringLiteral("_(\\S(?:[^_\\n]*\\S)?)_")),
        QRegularExpression(QStringLiteral("`([^`\\n]+?)`")),
        QRegularExpression(QStringLiteral("~~([^~\\n]+?)~~")),
    };
    // Multiline mode lets the anchor match at each line start, so "## 标题" becomes "标题" anywhere in
    // the text.
    static const QRegularExpression heading(QStringLiteral("^#{1,6}[ \\t]*"), QRegularExpression::MultilineOption);
    QString out = text;
    for (const QRegularExpression& pattern : patterns)
        out.replace(pattern, QStringLiteral("\\1"));
    out.remove(heading);
    return out;
}

// Sends a tiny request without streaming and reports whether status 200 came back. An empty key
// gives false with nothing sent, but an unusable base URL throws AiError, so callers need to
// handle both. The strings are taken by value because the coroutine may outlive the caller's own.
QCoro::Task<bool> AiService::testConnection(QString apiKey, QString baseUrl, QString model)
{
    const QString key = apiKey.trimmed();
    if (key.isEmpty())
        co_return false;
    const QUrl url = endpointUrl(baseUrl);
    Json message;
    message["role"] = "user";
    message["content"] = "Hi";
    Json body;
    body["model"] = effectiveModel(model).toStdString();
    body["messages"] = Json::array();
    body["messages"].push_back(message);
    body["max_tokens"] = 5;
    body["stream"] = false;

    // The client stays in the coroutine's frame, so it is alive while the reply is awaited. Unlike
    // a streamed answer, the reply has a receive limit of 30 seconds.
    auto client = makeClient(testConnectTimeoutMs, 30000);
    HttpRequest request;
    request.method = "POST";
    request.path = url.toString(QUrl::FullyEncoded);
    request.headers = {
        { "content-type", "application/json; charset=utf-8" },
        { "authorization", "Bearer " + key.toUtf8() },
    };
    request.body = QByteArray::fromStdString(body.dump());
    request.contentType = "application/json; charset=utf-8";
    int status = 0;
    try {
        auto sending = client->send(request);
        const HttpResponse response = co_await std::move(sending);
        status = response.status;
    } catch (const HttpError&) {
        // A network failure counts as a failed test, the same as a refused request.
        status = 0;
    }
    co_return status == 200;
}

} // namespace veskly
