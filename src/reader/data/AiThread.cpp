/*
 * Reads and writes AI threads and their messages as JSON, and derives small facts from a thread's
 * messages. A message list can be read in two ways: AiThread::fromJson walks a parsed tree through
 * AiMessage::fromJson, while messagesFromJsonText and messagesFromJsonUtf8 feed the text to
 * MessagesReader as parser events. Both must agree on one message, so a change to a key, a default
 * or a kind check in AiMessage::fromJson needs its counterpart in MessagesReader.
 */
#include "AiThread.h"

#include <cmath>

#include "platform/Clock.h"

namespace veskly {

using namespace recordjson;

Json AiMessage::toJson() const
{
    Json j = Json::object();
    j["role"] = str(role.name());
    j["content"] = str(content);
    j["atMs"] = msOf(at);
    if (mode)
        j["mode"] = str(*mode);
    return j;
}

AiMessage AiMessage::fromJson(const Json& json)
{
    AiMessage m;
    m.role = AiRole::fromString(optText(json, "role"));
    m.content = optText(json, "content").value_or(QString());
    // The clock is asked only when the time is missing: a whole library's messages are read at once.
    const auto at = optTime(json, "atMs");
    m.at = at ? *at : Clock::current().now();
    m.mode = optText(json, "mode");
    return m;
}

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

AiThread AiThread::copyWith(const QList<AiMessage>& newMessages, std::optional<AiThreadStatus> newStatus,
    const std::optional<QDateTime>& newUpdatedAt) const
{
    // Starting from a full copy means an argument left out keeps the old status or update time; an
    // update time can be replaced here but not cleared.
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
    // An unset model leaves its key out, whereas updatedAt is written either way.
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
    // Also the source of a missing id: a record with createdAt 5000 and no id becomes "ait-5000"
    // on every read, and the clock matters only when createdAt is missing too.
    const qint64 fallbackMs = createdMs ? *createdMs : Clock::current().nowMs();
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

namespace {

// Reads the messages column without building a JSON tree: a whole library's AI threads are read
// at once. The result is what AiMessage::fromJson gives for each object of the parsed list: the
// last value of a repeated key counts, null counts as absent, and a known key with a value of the
// wrong kind spoils the whole list.
class MessagesReader : public nlohmann::json_sax<Json> {
public:
    // Grows as each message closes, so after a failed parse it still holds the earlier ones; the
    // caller must discard them.
    QList<AiMessage> messages;
    // Needed because other valid JSON parses without error: in {"a":{"role":"user"}} the inner
    // object sits at depth 1 and would be taken for a message.
    bool topIsList = false;

    bool null() override { return value(Value::Kind::null); }
    bool boolean(bool) override { return value(Value::Kind::other); }
    bool number_integer(number_integer_t v) override
    {
        Value x { Value::Kind::integer };
        x.integer = qint64(v);
        return value(std::move(x));
    }
    bool number_unsigned(number_unsigned_t v) override
    {
        Value x { Value::Kind::integer };
        x.integer = qint64(v);
        return value(std::move(x));
    }
    bool number_float(number_float_t v, const string_t&) override
    {
        Value x { Value::Kind::real };
        x.real = double(v);
        return value(std::move(x));
    }
    bool string(string_t& v) override
    {
        Value x { Value::Kind::text };
        // Only the direct value of a known key is converted to UTF-16; other strings are passed
        // over without that cost.
        if (m_depth == 2 && m_key != Key::none)
            x.text = QString::fromUtf8(v.data(), qsizetype(v.size()));
        return value(std::move(x));
    }
    bool binary(binary_t&) override { return value(Value::Kind::other); }

    bool start_object(std::size_t) override
    {
        if (m_depth == 1) {
            m_current = Message {};
        } else {
            // Recorded before the depth rises, since value() listens only at depth 2. For
            // {"content":{"x":1}} content becomes "other" here, x and 1 are ignored at depth 3,
            // and finishMessage() then rejects the list.
            value(Value::Kind::other);
        }
        ++m_depth;
        return true;
    }
    bool key(string_t& k) override
    {
        if (m_depth == 2)
            m_key = k == "role"  ? Key::role
                : k == "content" ? Key::content
                : k == "atMs"    ? Key::atMs
                : k == "mode"    ? Key::mode
                                 : Key::none;
        return true;
    }
    bool end_object() override
    {
        --m_depth;
        // Depth 1 after the decrement means the closed object was an entry of the list; deeper
        // objects were only values inside a message.
        return m_depth == 1 ? finishMessage() : true;
    }
    bool start_array(std::size_t) override
    {
        if (m_depth == 0)
            topIsList = true;
        else
            value(Value::Kind::other);
        ++m_depth;
        return true;
    }
    bool end_array() override
    {
        --m_depth;
        return true;
    }
    // Returning false makes sax_parse report failure instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Value {
        enum class Kind { absent, null, text, integer, real, other } kind = Kind::absent;
        QString text;
        qint64 integer = 0;
        double real = 0;
    };
    enum class Key { none, role, content, atMs, mode };
    // Values stay raw until the object closes, so only the last of a repeated key is checked:
    // {"role":1,"role":"user"} is accepted.
    struct Message {
        Value role;
        Value content;
        Value atMs;
        Value mode;
    };

    bool value(Value v)
    {
        if (m_depth != 2 || m_key == Key::none)
            return true;
        switch (m_key) {
        case Key::role:
            m_current.role = std::move(v);
            break;
        case Key::content:
            m_current.content = std::move(v);
            break;
        case Key::atMs:
            m_current.atMs = std::move(v);
            break;
        case Key::mode:
            m_current.mode = std::move(v);
            break;
        case Key::none:
            break;
        }
        // A key is used up by its value. Left set, it would also claim the items of an array
        // nested directly in the list, which sit at depth 2 as well.
        m_key = Key::none;
        return true;
    }
    bool value(Value::Kind kind) { return value(Value { kind }); }

    static bool present(const Value& v) { return v.kind != Value::Kind::absent && v.kind != Value::Kind::null; }

    // As AiMessage::fromJson; false (a wrong kind) ends the reading.
    bool finishMessage()
    {
        const Message& m = m_current;
        for (const Value* text : { &m.role, &m.content, &m.mode })
            if (present(*text) && text->kind != Value::Kind::text)
                return false;
        if (present(m.atMs) && m.atMs.kind != Value::Kind::integer && m.atMs.kind != Value::Kind::real)
            return false;
        // A time beyond what an integer holds is of the wrong kind too, as the record reader says.
        const double floored = m.atMs.kind == Value::Kind::real ? std::floor(m.atMs.real) : 0;
        // Fractions go down to a whole millisecond, 1500.7 to 1500 and -0.5 to -1; integer and
        // missing times pass as 0. The upper literal becomes 2^63 as a double, so the strict
        // comparison keeps out the first value the cast to qint64 could not hold.
        if (!(floored >= -9223372036854775808.0 && floored < 9223372036854775807.0))
            return false;
        AiMessage out;
        out.role = AiRole::fromString(present(m.role) ? std::optional<QString>(m.role.text) : std::nullopt);
        out.content = present(m.content) ? m.content.text : QString();
        if (!present(m.atMs))
            out.at = Clock::current().now();
        else
            out.at = recordjson::fromMs(m.atMs.kind == Value::Kind::integer ? m.atMs.integer : qint64(floored));
        if (present(m.mode))
            out.mode = m.mode.text;
        messages.append(std::move(out));
        return true;
    }

    // Containers open around the current event: 0 outside, 1 in the list, 2 in a message, 3 or
    // more inside a nested value.
    int m_depth = 0;
    Key m_key = Key::none;
    Message m_current;
};

} // namespace

QList<AiMessage> AiThread::messagesFromJsonText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The view borrows the buffer of utf8, which lives until the messages have been built.
    return messagesFromJsonUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QList<AiMessage> AiThread::messagesFromJsonUtf8(std::string_view utf8)
{
    MessagesReader reader;
    // A parse error, a known key of the wrong kind and a top level that is no list all give the
    // same empty result as "[]".
    if (!Json::sax_parse(utf8.begin(), utf8.end(), &reader) || !reader.topIsList)
        return {};
    return std::move(reader.messages);
}

} // namespace veskly
