/*
 * Turns AI threads and their messages into JSON records and back, and answers small questions
 * about a thread's messages. A thread hands each message to the message's own pair of conversions,
 * and the text form of a bare message list goes through the same pair, so a new message field
 * needs a change in only one place. Reading fills in defaults for absent fields instead of
 * failing, taking the clock where a time is missing.
 */
#include "AiThread.h"

#include "platform/Clock.h"

namespace veskly {

using namespace recordjson;

Json AiMessage::toJson() const
{
    Json j = Json::object();
    j["role"] = str(role.name());
    j["content"] = str(content);
    j["atMs"] = msOf(at);
    // The key is left out when there is no mode, so reading the record back gives an unset mode
    // again and not an empty text.
    if (mode)
        j["mode"] = str(*mode);
    return j;
}

AiMessage AiMessage::fromJson(const Json& json)
{
    AiMessage m;
    m.role = AiRole::fromString(optText(json, "role"));
    m.content = optText(json, "content").value_or(QString());
    // Without a stored time the message counts as written now, so reading such a record later
    // gives a later time.
    m.at = optTime(json, "atMs").value_or(Clock::current().now());
    m.mode = optText(json, "mode");
    return m;
}

// Blank assistant messages are passed over, so the first one with visible text wins. Trimming
// serves the test only; the content is returned with its outer whitespace.
std::optional<QString> AiThread::explanation() const
{
    for (const AiMessage& m : messages)
        if (m.role == AiRole::assistant && !m.content.trimmed().isEmpty())
            return m.content;
    return std::nullopt;
}

int AiThread::followUpCount() const
{
    int n = 0;
    for (const AiMessage& m : messages)
        n += m.role == AiRole::user ? 1 : 0;
    return n;
}

// An unset status or time means "keep the old one", so this method can't clear updatedAt. The
// message list is always replaced, even by an empty one.
AiThread AiThread::copyWith(const QList<AiMessage>& newMessages, std::optional<AiThreadStatus> newStatus,
    const std::optional<QDateTime>& newUpdatedAt) const
{
    AiThread t = *this;
    t.messages = newMessages;
    if (newStatus)
        t.status = *newStatus;
    if (newUpdatedAt)
        t.updatedAt = newUpdatedAt;
    return t;
}

Json AiThread::toJson() const
{
    Json j = Json::object();
    j["id"] = str(id);
    j["createdAt"] = msOf(createdAt);
    j["updatedAt"] = msOrNull(updatedAt);
    if (model)
        j["model"] = str(*model);
    j["status"] = str(status.name());
    Json list = Json::array();
    for (const AiMessage& m : messages)
        list.push_back(m.toJson());
    j["messages"] = std::move(list);
    return j;
}

AiThread AiThread::fromJson(const Json& json)
{
    AiThread t;
    const auto createdMs = optInt(json, "createdAt");
    const qint64 fallbackMs = createdMs ? *createdMs : Clock::current().nowMs();
    // A record without an id gets one from its creation time: createdAt 1700000000000 gives
    // "ait-1700000000000" on each reading. If createdAt is absent too, the id comes from the clock
    // and differs between readings.
    t.id = optText(json, "id").value_or(QStringLiteral("ait-") + QString::number(fallbackMs));
    t.createdAt = createdMs ? fromMs(*createdMs) : Clock::current().now();
    t.updatedAt = optTime(json, "updatedAt");
    t.model = optText(json, "model");
    t.status = AiThreadStatus::fromString(optText(json, "status"));
    for (const Json* m : objectList(json, "messages"))
        t.messages.append(AiMessage::fromJson(*m));
    return t;
}

QString AiThread::messagesToJsonText(const QList<AiMessage>& messages)
{
    Json list = Json::array();
    for (const AiMessage& m : messages)
        list.push_back(m.toJson());
    return qstr(list.dump());
}

// Parsing runs with exceptions off, so broken text or a non-array gives an empty list. Elements
// that are not objects are skipped, but one RecordReadError drops the whole list, including the
// messages already read.
QList<AiMessage> AiThread::messagesFromJsonText(const QString& text)
{
    const Json list = Json::parse(text.toStdString(), nullptr, false);
    if (list.is_discarded() || !list.is_array())
        return {};
    QList<AiMessage> out;
    try {
        for (const Json& e : list)
            if (e.is_object())
                out.append(AiMessage::fromJson(e));
    } catch (const RecordReadError&) {
        return {};
    }
    return out;
}

} // namespace veskly
