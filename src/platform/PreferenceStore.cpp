#include "PreferenceStore.h"

#include "AppPaths.h"
#include "Clock.h"
#include "OutsideJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>

namespace veskly {

namespace {

PreferenceStore* g_instance = nullptr;
bool g_postRoutineAdded = false;

void destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

nlohmann::ordered_json toJson(const PreferenceStore::Value& value)
{
    return std::visit(
        [](const auto& v) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return toStd(v);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                auto list = nlohmann::ordered_json::array();
                for (const QString& item : v)
                    list.push_back(toStd(item));
                return list;
            } else if constexpr (std::is_same_v<T, qint64>) {
                return std::int64_t(v);
            } else {
                return v;
            }
        },
        value);
}

std::optional<PreferenceStore::Value> fromJson(const nlohmann::json& json)
{
    if (json.is_boolean())
        return PreferenceStore::Value(json.get<bool>());
    if (json.is_number_unsigned()) {
        const auto n = json.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return PreferenceStore::Value(qint64(n));
    }
    if (json.is_number_integer())
        return PreferenceStore::Value(qint64(json.get<std::int64_t>()));
    if (json.is_number_float())
        return PreferenceStore::Value(json.get<double>());
    if (json.is_string())
        return PreferenceStore::Value(fromStd(json.get<std::string>()));
    if (json.is_array()) {
        QStringList list;
        for (const auto& item : json) {
            if (!item.is_string())
                return std::nullopt;
            list.append(fromStd(item.get<std::string>()));
        }
        return PreferenceStore::Value(list);
    }
    return std::nullopt;
}

// Appends text as a JSON string the way the JSON library writes well-formed UTF-8: quotes,
// backslashes and control characters escaped, nothing else. False for bytes that are not
// well-formed UTF-8, which the library writes its own way.
bool appendJsonString(std::string& out, std::string_view utf8);

// The same without the quotes around it.
bool appendEscaped(std::string& out, std::string_view utf8)
{
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) - 0x20u < 0x60u)
            ++p;
        out.append(run, size_t(p - run));
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            if (length == 0 || end - p < length || !isWellFormedUtf8(std::string_view(p, size_t(length))))
                return false;
            out.append(p, size_t(length));
            p += length;
            continue;
        }
        ++p;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        }
        }
    }
    return true;
}

bool appendJsonString(std::string& out, std::string_view utf8)
{
    out += '"';
    if (!appendEscaped(out, utf8))
        return false;
    out += '"';
    return true;
}

// Whether c is written as itself, one byte.
bool plainAscii(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
}

// Brings the entry of a text up to date with a new text that keeps all but a short plain end of
// it (a list gaining records at its end): only the new end is encoded. False, the entry then
// unusable, when the new text is no such change.
bool extendEntry(std::string& entry, const QString& before, const QString& after)
{
    constexpr qsizetype kMaxDropped = 64;
    qsizetype kept = std::max<qsizetype>(0, before.size() - kMaxDropped);
    if (!QStringView(after).startsWith(QStringView(before).first(kept)))
        return false;
    while (kept < before.size() && kept < after.size() && before[kept] == after[kept])
        ++kept;
    // A pair split here was written as one character.
    if (kept > 0 && before[kept - 1].isHighSurrogate())
        return false;
    const qsizetype dropped = before.size() - kept;
    for (qsizetype i = kept; i < before.size(); ++i)
        if (!plainAscii(before[i]))
            return false;
    if (entry.size() < size_t(dropped) + 1)
        return false;
    entry.resize(entry.size() - size_t(dropped) - 1); // the dropped end and the closing quote
    const QByteArray added = QStringView(after).sliced(kept).toUtf8();
    if (!appendEscaped(entry, std::string_view(added.constData(), size_t(added.size()))))
        return false;
    entry += '"';
    return true;
}

// One entry of the file's object, indented as the JSON library indents it there.
std::string encodedEntry(const QString& key, const PreferenceStore::Value& value)
{
    const QByteArray name = key.toUtf8();
    if (const QString* text = std::get_if<QString>(&value)) {
        const QByteArray utf8 = text->toUtf8();
        std::string out;
        out.reserve(size_t(name.size() + utf8.size() + utf8.size() / 8 + 8));
        out += "  ";
        if (appendJsonString(out, std::string_view(name.constData(), size_t(name.size())))) {
            out += ": ";
            if (appendJsonString(out, std::string_view(utf8.constData(), size_t(utf8.size()))))
                return out;
        }
    }
    auto entry = nlohmann::ordered_json::object();
    entry[name.toStdString()] = toJson(value);
    const std::string dumped = entry.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return dumped.substr(2, dumped.size() - 4); // without the "{\n" and "\n}" around it
}

template <typename T> std::optional<T> typed(const std::optional<PreferenceStore::Value>& value)
{
    if (value && std::holds_alternative<T>(*value))
        return std::get<T>(*value);
    return std::nullopt;
}

// Large text values (a library's books preference holds tens of megabytes) are read here
// directly: the JSON parser takes them a character at a time, which held a large library's start
// up for seconds. The document minus those values still goes through the parser, so its verdict
// on the file stays the parser's; any text this reader does not take plainly is left to it too.
constexpr qsizetype kLargeText = 64 * 1024;

struct Entry {
    qsizetype keyStart, keyEnd; // the key's string token
    qsizetype start, end; // the value's token
};

const char* skipSpace(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    return p;
}

// Past the closing quote of the string token at p, or nullptr.
const char* stringEnd(const char* p, const char* end)
{
    for (const char* from = p + 1; from < end;) {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', size_t(end - from)));
        if (!quote)
            return nullptr;
        const char* b = quote;
        while (b > from && b[-1] == '\\')
            --b;
        if ((quote - b) % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return nullptr;
}

// Past the value at p (a string, a number, a literal, or a list or object as a whole), or nullptr.
const char* valueEnd(const char* p, const char* end)
{
    int depth = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            p = stringEnd(p, end);
            if (!p)
                return nullptr;
            if (depth == 0)
                return p;
            --p;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0)
                return p;
            if (--depth == 0)
                return p + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
            return p;
        }
    }
    return depth == 0 ? p : nullptr;
}

// The top-level entries of the object in data, in their written order. None when data is not laid
// out as a plain object of keys and values.
std::optional<std::vector<Entry>> topLevelEntries(const QByteArray& data)
{
    const char* begin = data.constData();
    const char* end = begin + data.size();
    std::vector<Entry> entries;
    const char* p = skipSpace(begin, end);
    if (p == end || *p != '{')
        return std::nullopt;
    p = skipSpace(p + 1, end);
    if (p < end && *p == '}')
        return entries;
    while (p < end) {
        if (*p != '"')
            return std::nullopt;
        const char* keyEnd = stringEnd(p, end);
        if (!keyEnd)
            return std::nullopt;
        const char* colon = skipSpace(keyEnd, end);
        if (colon == end || *colon != ':')
            return std::nullopt;
        const char* value = skipSpace(colon + 1, end);
        const char* after = value < end ? valueEnd(value, end) : nullptr;
        if (!after || after == value)
            return std::nullopt;
        entries.push_back({ p - begin, keyEnd - begin, value - begin, after - begin });
        p = skipSpace(after, end);
        if (p < end && *p == '}')
            return entries;
        if (p == end || *p != ',')
            return std::nullopt;
        p = skipSpace(p + 1, end);
    }
    return std::nullopt;
}

// The key an entry names, or none when its token is no string the parser would read.
std::optional<std::string> keyOf(const QByteArray& data, const Entry& entry)
{
    const char* token = data.constData() + entry.keyStart;
    const char* tokenEnd = data.constData() + entry.keyEnd;
    if (!std::memchr(token, '\\', size_t(tokenEnd - token)))
        return std::string(token + 1, tokenEnd - 1);
    const auto key = nlohmann::json::parse(token, tokenEnd, nullptr, false);
    return key.is_string() ? std::optional(key.get<std::string>()) : std::nullopt;
}

// The text of a string token, or none for one with a \u escape, a control character, a bad escape
// or bytes that are not UTF-8: the parser reads those (and refuses the last).
std::optional<QString> plainText(const char* token, const char* tokenEnd)
{
    const char* p = token + 1;
    const char* end = tokenEnd - 1;
    std::string utf8;
    utf8.reserve(size_t(end - p));
    while (p < end) {
        // A run of plain bytes, copied at once.
        const char* run = p;
        while (p < end && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
            ++p;
        utf8.append(run, size_t(p - run));
        if (p == end)
            break;
        if (*p != '\\' || p + 1 >= end)
            return std::nullopt;
        switch (p[1]) {
        case '"':
            utf8 += '"';
            break;
        case '\\':
            utf8 += '\\';
            break;
        case '/':
            utf8 += '/';
            break;
        case 'b':
            utf8 += '\b';
            break;
        case 'f':
            utf8 += '\f';
            break;
        case 'n':
            utf8 += '\n';
            break;
        case 'r':
            utf8 += '\r';
            break;
        case 't':
            utf8 += '\t';
            break;
        default:
            return std::nullopt;
        }
        p += 2;
    }
    if (!isWellFormedUtf8(utf8))
        return std::nullopt;
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
} // namespace

namespace {

QString defaultFilePath()
{
    return AppPaths::applicationSupportDir() + QStringLiteral("/preferences.json");
}

// The file of the process's store being read on a thread of its own (see readAhead).
struct ReadAhead {
    QString path;
    std::future<PreferenceStore::FileRead> read;
};

std::optional<ReadAhead>& readAhead()
{
    static std::optional<ReadAhead> pending;
    return pending;
}

} // namespace

void PreferenceStore::readAhead()
{
    if (g_instance || ::veskly::readAhead())
        return;
    QString path = defaultFilePath();
    std::future<FileRead> read = std::async(std::launch::async, [path] { return readFile(path); });
    ::veskly::readAhead() = ReadAhead { std::move(path), std::move(read) };
}

PreferenceStore::FileRead PreferenceStore::readFile(const QString& path)
{
    FileRead read;
    QFile file(path);
    read.exists = file.exists();
    if (read.exists && file.open(QIODevice::ReadOnly))
        read.values = readValues(file.readAll());
    return read;
}

PreferenceStore& PreferenceStore::instance()
{
    if (!g_instance) {
        g_instance = new PreferenceStore(defaultFilePath());
        // Written out while the application object still exists.
        if (!g_postRoutineAdded && QCoreApplication::instance()) {
            qAddPostRoutine(destroyInstance);
            g_postRoutineAdded = true;
        }
    }
    return *g_instance;
}

void PreferenceStore::resetInstance()
{
    destroyInstance();
}

PreferenceStore::PreferenceStore(QString filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
    load();
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

PreferenceStore::~PreferenceStore()
{
    flush();
}

bool PreferenceStore::containsKey(const QString& key) const
{
    return m_values.count(key) > 0;
}

QStringList PreferenceStore::keys() const
{
    QStringList result;
    for (const auto& entry : m_values)
        result.append(entry.first);
    return result;
}

std::optional<PreferenceStore::Value> PreferenceStore::get(const QString& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    return typed<bool>(get(key));
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    return typed<qint64>(get(key));
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    const auto value = get(key);
    if (const auto integer = typed<qint64>(value))
        return double(*integer);
    return typed<double>(value);
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    return typed<QString>(get(key));
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    return typed<QStringList>(get(key));
}

QCoro::Task<bool> PreferenceStore::setBool(QString key, bool value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setInt(QString key, qint64 value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setDouble(QString key, double value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setString(QString key, QString value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setStringList(QString key, QStringList value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::remove(QString key)
{
    return set(key, std::nullopt);
}

QCoro::Task<bool> PreferenceStore::clear()
{
    m_values.clear();
    m_encoded.clear();
    return commitChange();
}

QCoro::Task<bool> PreferenceStore::set(QString key, std::optional<Value> value)
{
    const auto encoded = m_encoded.find(key);
    if (encoded != m_encoded.end()) {
        const auto old = m_values.find(key);
        const QString* before = old != m_values.end() ? std::get_if<QString>(&old->second) : nullptr;
        const QString* after = value ? std::get_if<QString>(&*value) : nullptr;
        if (!before || !after || !extendEntry(encoded->second, *before, *after))
            m_encoded.erase(encoded);
    }
    if (value)
        m_values.insert_or_assign(key, std::move(*value));
    else
        m_values.erase(key);
    return commitChange();
}

struct PreferenceStore::PendingWrite {
    quint64 generation = 0;
    std::coroutine_handle<> waiter;
    bool ok = false;
};

QCoro::Task<bool> PreferenceStore::commitChange()
{
    // Several changes in one turn of the loop share one write; each waits for the write that
    // covers it.
    PendingWrite pending { ++m_generation };
    m_dirty = true;
    m_pendingWrites.push_back(&pending);
    scheduleFlush();

    struct Suspend {
        PendingWrite& pending;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { pending.waiter = handle; }
        void await_resume() const noexcept { }
    };
    Suspend suspend { pending };
    co_await suspend;
    co_return pending.ok;
}

void PreferenceStore::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        flush();
    });
}

bool PreferenceStore::flush()
{
    if (!m_dirty)
        return m_lastFlushOk;

    const quint64 generation = m_generation;
    // The document the JSON library would write of all values, put together from their entries.
    std::vector<const std::string*> entries;
    entries.reserve(m_values.size());
    size_t size = 4;
    for (const auto& [key, value] : m_values) {
        auto encoded = m_encoded.find(key);
        if (encoded == m_encoded.end())
            encoded = m_encoded.emplace(key, encodedEntry(key, value)).first;
        entries.push_back(&encoded->second);
        size += encoded->second.size() + 2;
    }
    std::string text;
    text.reserve(size);
    text += entries.empty() ? "{" : "{\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ",\n";
        text += *entries[i];
    }
    text += entries.empty() ? "}\n" : "\n}\n";

    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(text.data(), qint64(text.size())) == qint64(text.size());
        ok = ok && file.commit();
    }
    if (ok) {
        m_dirty = false;
        m_flushedGeneration = generation;
    } else {
        qWarning("preferences: could not write %s: %s", qPrintable(m_filePath), qPrintable(file.errorString()));
    }
    m_lastFlushOk = ok;

    // Waiters resume on a later turn of the loop (also when this flush runs in the destructor) and
    // touch only their own frame.
    std::erase_if(m_pendingWrites, [&](PendingWrite* pending) {
        if (pending->generation > generation)
            return false;
        pending->ok = ok;
        QTimer::singleShot(0, [waiter = pending->waiter] { waiter.resume(); });
        return true;
    });
    emit flushed(ok);
    return ok;
}

std::optional<std::map<QString, PreferenceStore::Value>> PreferenceStore::readValues(
    const QByteArray& text, LargeTexts large)
{
    if (!jsonDepthWithinLimit(std::string_view(text.constData(), size_t(text.size()))))
        return std::nullopt;
    // The parser gets the document with every large text it does not need to read left empty.
    std::vector<std::pair<std::string, QString>> largeTexts;
    QByteArray rest;
    const std::optional<std::vector<Entry>> entries
        = large == LargeTexts::direct ? topLevelEntries(text) : std::nullopt;
    if (entries) {
        std::vector<std::optional<std::optional<std::string>>> keys(entries->size()); // decoded when needed
        const auto key = [&](size_t i) -> const std::optional<std::string>& {
            if (!keys[i])
                keys[i] = keyOf(text, (*entries)[i]);
            return *keys[i];
        };
        qsizetype copied = 0;
        for (size_t i = 0; i < entries->size(); ++i) {
            const Entry& e = (*entries)[i];
            if (text[e.start] != '"' || e.end - e.start < kLargeText)
                continue;
            std::optional<QString> value = plainText(text.constData() + e.start, text.constData() + e.end);
            if (!value || !key(i))
                continue;
            // A repeated key keeps its last value, as the parser reads it.
            bool repeated = false;
            for (size_t later = i + 1; later < entries->size() && !repeated; ++later)
                repeated = key(later) == key(i);
            if (repeated)
                continue;
            largeTexts.emplace_back(*key(i), std::move(*value));
            rest.append(text.constData() + copied, e.start - copied);
            rest.append("\"\"");
            copied = e.end;
        }
        rest.append(text.constData() + copied, text.size() - copied);
    }
    const QByteArray& parsed = largeTexts.empty() ? text : rest;
    const nlohmann::json root = nlohmann::json::parse(parsed.constBegin(), parsed.constEnd(), nullptr, false);
    if (!root.is_object())
        return std::nullopt;
    std::map<QString, Value> values;
    for (const auto& [key, json] : root.items()) {
        if (auto value = fromJson(json))
            values.insert_or_assign(fromStd(key), std::move(*value));
    }
    for (auto& [key, value] : largeTexts)
        values.insert_or_assign(fromStd(key), Value(std::move(value)));
    return values;
}

void PreferenceStore::load()
{
    FileRead read;
    std::optional<ReadAhead>& ahead = ::veskly::readAhead();
    if (ahead && ahead->path == m_filePath) {
        // Read on its own thread since the start; no write can have come in between.
        read = ahead->read.get();
        ahead.reset();
    } else {
        read = readFile(m_filePath);
    }
    if (!read.exists)
        return;
    std::optional<std::map<QString, Value>>& values = read.values;
    if (!values) {
        // Keep what was there for a later look; the next write replaces the file.
        const QString backup = m_filePath + QStringLiteral(".corrupt-") + QString::number(Clock::current().nowMs());
        const bool kept = QFile::copy(m_filePath, backup);
        qWarning("preferences: %s is unreadable; starting empty%s", qPrintable(m_filePath),
            kept ? qPrintable(QStringLiteral(" (copy kept as %1)").arg(backup)) : " (no copy could be kept)");
        return;
    }
    m_values = std::move(*values);
}

} // namespace veskly
