/*
 * Runs a conversation about one passage and keeps two records of it: m_lines, which is drawn, and
 * m_thread, which is handed to the save callback. A question appends a blank answer line and
 * starts a stream. Each delta grows m_buffer, which is parsed again into that last line, and the
 * end of the stream moves the text into m_thread. The blank line must therefore exist before
 * listening starts. Starting a question cancels the previous stream, and close() is final: later
 * events and questions are dropped.
 */
#include "ReaderQuerySession.h"

#include <QDateTime>
#include <QPointer>

#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "reader/features/settings/SettingsController.h"
#include "platform/BackgroundWork.h"

namespace veskly {

namespace {

QDateTime nowTime()
{
    return Clock::current().now();
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Takes its arguments by value because nobody awaits it: the coroutine frame then owns the
// callback and the thread even when the session is gone, and the guarded pointer turns null in
// that case. A failure is logged either way; the signal needs a living session.
QCoro::Task<> persistDetached(
    std::function<QCoro::Task<>(AiThread)> save, AiThread thread, QPointer<ReaderQuerySession> session)
{
    std::optional<LogError> failure;
    try {
        auto saving = save(thread);
        co_await std::move(saving);
    } catch (...) {
        failure = LogError::fromCurrentException();
    }
    if (!failure)
        co_return;
    // The conversation goes on, but the reader must know it was not kept.
    UnifiedLog::error(QStringLiteral("ReaderQuerySheet"), QStringLiteral("persist ai thread failed"), failure);
    if (session)
        Q_EMIT session->persistFailed(ReaderQuerySession::persistFailedMessage);
}

} // namespace

ReaderQuerySession::ReaderQuerySession(
    ReaderQueryInputs inputs, SettingsController& settings, AiService& service, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_settings(settings)
    , m_service(service)
{
    // A stored thread without messages counts as none, so m_thread stays unset and
    // startQueryIfConfigured() still asks the first question.
    if (m_inputs.existingThread && !m_inputs.existingThread->messages.isEmpty()) {
        m_thread = m_inputs.existingThread;
        for (const AiMessage& message : m_thread->messages)
            m_lines.append({ message.role, message.content, message.mode });
    }
    updateBar();
}

ReaderQuerySession::~ReaderQuerySession()
{
    close();
}

bool ReaderQuerySession::hasKey() const
{
    return !isBlank(m_settings.value().aiApiKey);
}

QString ReaderQuerySession::currentModeCode() const
{
    return m_settings.value().aiQueryMode.code();
}

bool ReaderQuerySession::canSend() const
{
    // An error blocks sending until a new round resets it. A trailing user line is allowed because
    // a question is saved before its answer, so a restored thread can end with one.
    if (m_busy || m_errorText || m_lines.isEmpty())
        return false;
    const QueryLine& last = m_lines.last();
    return last.role == AiRole::user || !isBlank(last.content);
}

bool ReaderQuerySession::showsSuggestions() const
{
    return !m_busy && !m_errorText && !m_lines.isEmpty() && m_lines.last().role == AiRole::assistant
        && !isBlank(m_lines.last().content) && !m_suggestions.isEmpty();
}

// A latch: once shown, the bar stays while the next answer streams, although canSend() is false
// then.
void ReaderQuerySession::updateBar()
{
    if (!m_barShown && canSend())
        m_barShown = true;
}

void ReaderQuerySession::startQueryIfConfigured()
{
    if (m_thread || !hasKey())
        return;
    executeFirstRound();
}

void ReaderQuerySession::cancelRunning()
{
    // Cancelling comes first, because the running coroutine holds its own reference to the
    // subscription; dropping this one alone would not stop it.
    if (m_subscription)
        m_subscription->cancel();
    m_subscription.reset();
}

void ReaderQuerySession::executeFirstRound()
{
    if (m_closed || !hasKey())
        return;
    // One copy of the settings serves the whole round, so the mode noted on the line is also the
    // mode of the request, even if a slot of changed() alters the settings in between.
    const AppSettings settings = m_settings.value();
    cancelRunning();
    m_lines.clear();
    m_buffer.clear();
    m_busy = true;
    m_errorText.reset();
    m_suggestions.clear();
    m_lines.append({ AiRole::assistant, QString(), settings.aiQueryMode.code() });
    Q_EMIT changed();
    listen(m_service.streamExplainText(settings.aiApiKey, settings.aiBaseUrl, m_inputs.bookTitle, m_inputs.chapterTitle,
        m_inputs.contextPrefix, m_inputs.contextSuffix, settings.aiQueryMode.code(), settings.aiModel, m_inputs.text));
}

QString ReaderQuerySession::buildInitialUserContent() const
{
    return AiService::buildUserContent(
        m_inputs.bookTitle, m_inputs.chapterTitle, m_inputs.contextPrefix, m_inputs.contextSuffix, m_inputs.text);
}

QList<AiChatMessage> ReaderQuerySession::followUpMessages() const
{
    QList<AiChatMessage> messages {
        { QStringLiteral("system"), AiService::systemPromptFor(currentModeCode()) },
        { QStringLiteral("user"), buildInitialUserContent() },
    };
    // Stops before the last line, the blank answer still to be filled. With an answer, a question
    // and that blank, the request holds four messages: system, passage, answer, question.
    for (qsizetype i = 0; i + 1 < m_lines.size(); ++i) {
        const QString content = m_lines[i].content.trimmed();
        if (!content.isEmpty())
            messages.append({ m_lines[i].role.name(), content });
    }
    return messages;
}

void ReaderQuerySession::sendFollowUp(const QString& text)
{
    const QString question = text.trimmed();
    if (m_closed || question.isEmpty() || m_busy || !hasKey())
        return;
    const AppSettings settings = m_settings.value();
    cancelRunning();
    Q_EMIT followUpSent();
    m_lines.append({ AiRole::user, question, std::nullopt });
    m_lines.append({ AiRole::assistant, QString(), settings.aiQueryMode.code() });
    m_buffer.clear();
    m_busy = true;
    m_errorText.reset();
    m_suggestions.clear();
    // Where a thread exists, the question joins it as partial before any answer arrives, so it is
    // kept if the sheet closes midway.
    appendThreadMessage(AiRole::user, question, false, std::nullopt);
    Q_EMIT changed();
    Q_EMIT scrollToBottomRequested(true);
    listen(m_service.streamChat(settings.aiApiKey, settings.aiBaseUrl, followUpMessages(), settings.aiModel));
}

void ReaderQuerySession::listen(AiStream stream)
{
    AiSubscription::Handlers handlers;
    QPointer<ReaderQuerySession> self(this);
    handlers.onData = [self](const QString& delta) {
        if (self)
            self->onDelta(delta);
    };
    handlers.onError = [self](const QString& error) {
        if (self)
            self->onError(error);
    };
    handlers.onDone = [self](bool finished) {
        if (self)
            self->onDone(finished);
    };
    m_subscription = AiSubscription::listen(std::move(stream), handlers);
}

void ReaderQuerySession::onDelta(const QString& delta)
{
    if (m_closed || m_lines.isEmpty())
        return;
    m_buffer += delta;
    // Parses the whole answer so far, not the delta, since whatever marks the suggestions may be
    // split between two deltas. An empty result midway leaves earlier suggestions alone; onDone()
    // overwrites them.
    const auto [text, suggestions] = AiService::parseSuggestions(m_buffer);
    m_lines.last().content = text;
    if (!suggestions.isEmpty())
        m_suggestions = suggestions;
    Q_EMIT changed();
    Q_EMIT scrollToBottomRequested(false);
}

// Leaves the text received so far in place: onDone() still follows an error and stores it as
// partial, while m_errorText stays set so that a retry is needed.
void ReaderQuerySession::onError(const QString& error)
{
    if (m_closed)
        return;
    m_busy = false;
    QString text = error;
    // The marker is 11 characters long, so "Exception: timeout" is shown as "timeout".
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    m_errorText = text;
    Q_EMIT changed();
}

void ReaderQuerySession::onDone(bool finished)
{
    if (m_closed || m_lines.isEmpty())
        return;
    // A single line is the first explanation and sets up the thread; with more lines the answer is
    // a follow-up and is appended to it.
    const auto [text, suggestions] = AiService::parseSuggestions(m_buffer);
    m_busy = false;
    QueryLine& line = m_lines.last();
    line.content = text;
    m_suggestions = suggestions;
    const std::optional<QString> mode = line.mode;
    // An answer cut short (a failure, or no end marker) is kept but never marked complete.
    if (m_lines.size() == 1)
        landFirstExplanation(text, mode, finished);
    else
        appendThreadMessage(AiRole::assistant, text, finished, mode);
    updateBar();
    Q_EMIT changed();
    Q_EMIT scrollToBottomRequested(false);
}

void ReaderQuerySession::landFirstExplanation(const QString& text, const std::optional<QString>& mode, bool complete)
{
    if (isBlank(text))
        return;
    const QDateTime now = nowTime();
    AiThread thread;
    // When the first answer is asked again, the id, creation time and model of the current thread
    // carry over, so the save callback sees the same conversation. A new id is built from the
    // clock in milliseconds.
    thread.id = m_thread ? m_thread->id : QStringLiteral("ait-%1").arg(now.toMSecsSinceEpoch());
    thread.createdAt = m_thread ? m_thread->createdAt : now;
    if (m_thread) {
        thread.model = m_thread->model;
    } else {
        const QString model = m_settings.value().aiModel.trimmed();
        if (!model.isEmpty())
            thread.model = model;
    }
    thread.status = complete ? AiThreadStatus::complete : AiThreadStatus::partial;
    AiMessage message;
    message.role = AiRole::assistant;
    message.content = text;
    message.at = now;
    message.mode = mode ? mode : std::optional<QString>(currentModeCode());
    // Replaces the whole message list, matching executeFirstRound(), which has cleared the shown
    // follow-ups too.
    thread.messages = { message };
    m_thread = thread;
    persistCurrentThread();
}

void ReaderQuerySession::appendThreadMessage(
    AiRole role, const QString& text, bool complete, const std::optional<QString>& mode)
{
    if (!m_thread || isBlank(text))
        return;
    const QDateTime now = nowTime();
    QList<AiMessage> messages = m_thread->messages;
    AiMessage message;
    message.role = role;
    message.content = text;
    message.at = now;
    message.mode = mode;
    messages.append(message);
    m_thread = m_thread->copyWith(messages, complete ? AiThreadStatus::complete : AiThreadStatus::partial, now);
    persistCurrentThread();
}

void ReaderQuerySession::retry(int index)
{
    if (index == 0)
        executeFirstRound();
    else if (index > 0)
        retryFollowUp(index);
}

void ReaderQuerySession::retryFollowUp(int index)
{
    if (m_busy || index >= m_lines.size() || m_lines[index - 1].role != AiRole::user)
        return;
    // Copied before the erase below destroys the line. With answer, question, answer and index 2,
    // the question and its answer go, one line stays, and sendFollowUp() adds the pair afresh.
    const QString question = m_lines[index - 1].content;
    m_lines.erase(m_lines.begin() + (index - 1), m_lines.end());
    if (m_thread && index - 1 < m_thread->messages.size()) {
        m_thread = m_thread->copyWith(m_thread->messages.mid(0, index - 1));
        persistCurrentThread();
    }
    sendFollowUp(question);
}

void ReaderQuerySession::persistCurrentThread()
{
    if (!m_thread || !m_inputs.onPersistThread)
        return;
    // The save gets its own copy of the thread, so messages added while it runs do not change what
    // it writes.
    runUnawaited(persistDetached(m_inputs.onPersistThread, *m_thread, QPointer<ReaderQuerySession>(this)),
        QStringLiteral("ReaderQuerySheet"));
}

void ReaderQuerySession::close()
{
    // Set before cancelling, so a callback that still arrives is ignored. The destructor calls
    // this again, which does no harm.
    m_closed = true;
    cancelRunning();
}

} // namespace veskly
