#include "UnifiedLog.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cxxabi.h>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace veskly {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxLinesPerFile = 500;
constexpr int kLinesDroppedWhenFull = 150;
constexpr qint64 kRetentionMs = 604800LL * 1000;
constexpr int kRecentLimit = 200;
constexpr int kStackLimit = 1500;

struct LogState {
    std::optional<QString> dir;
    bool setupRunning = false;
    QString version;
    QString appName;
    QString sessionId;
    SerialQueue* chain = nullptr;
};

LogState& state()
{
    static LogState s;
    return s;
}

SerialQueue& chain()
{
    LogState& s = state();
    if (!s.chain)
        s.chain = new SerialQueue; // lives as long as the process, like the log itself
    return *s.chain;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString fromJsonText(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string dumpCompact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text form of a value: texts as they are, anything else as its JSON.
QString textForm(const Json& value)
{
    if (value.is_string())
        return fromJsonText(value.get<std::string>());
    return fromJsonText(dumpCompact(value));
}

// key=value pairs joined by ",", texts in double quotes.
QString flatten(const Json& value)
{
    if (!value.is_object())
        return textForm(value);
    QStringList parts;
    for (const auto& [key, item] : value.items()) {
        const QString shown = item.is_string() ? QLatin1Char('"') + textForm(item) + QLatin1Char('"') : textForm(item);
        parts << fromJsonText(key) + QLatin1Char('=') + shown;
    }
    return parts.join(QLatin1Char(','));
}

Json msValue(double ms)
{
    // Whole durations are written as integers so readers see a whole number.
    if (std::isfinite(ms) && std::floor(ms) == ms && std::fabs(ms) < 9.0e15)
        return Json(static_cast<qint64>(ms));
    return Json(ms);
}

QString sessionIdAt(qint64 ms)
{
    QString hex = QString::number(ms, 16);
    if (hex.size() < 6)
        return hex.rightJustified(6, QLatin1Char('0'));
    return hex.right(6);
}

QString dayFileName(qint64 ms)
{
    return QStringLiteral("local-") + QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".jsonl");
}

void deleteOldFiles(const QString& dirPath)
{
    QDir dir(dirPath);
    if (!dir.exists())
        return;
    static const QRegularExpression datedName(QStringLiteral("^local-(.{8})\\.jsonl$"));
    const qint64 cutoff = Clock::current().nowMs() - kRetentionMs;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const auto match = datedName.match(name);
        if (!match.hasMatch())
            continue;
        const QString digits = match.captured(1);
        bool okYear = false, okMonth = false, okDay = false;
        const int year = digits.left(4).toInt(&okYear);
        const int month = digits.mid(4, 2).toInt(&okMonth);
        const int day = digits.mid(6, 2).toInt(&okDay);
        const QDate date(year, month, day);
        if (!okYear || !okMonth || !okDay || !date.isValid())
            continue;
        const QDateTime midnight(date, QTime(0, 0));
        if (midnight.toMSecsSinceEpoch() < cutoff)
            QFile::remove(dir.filePath(name));
    }
}

void trimFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() <= kMaxLinesPerFile)
        return;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(lines.mid(kLinesDroppedWhenFull).join('\n') + '\n');
    out.commit();
}

// One link of the write chain. Never throws: a lost entry must not stop the entries after it.
void appendLine(const QString& dirPath, const QByteArray& line)
{
    try {
        const QString path = QDir(dirPath).filePath(dayFileName(Clock::current().nowMs()));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line + '\n');
            file.close();
            trimFile(path);
        }
        deleteOldFiles(dirPath);
    } catch (...) {
    }
}

void runSetup()
{
    LogState& s = state();
    if (s.dir || s.setupRunning)
        return;
    s.setupRunning = true;
    struct Done {
        ~Done() { state().setupRunning = false; }
    } done;

    const QString base = AppPaths::applicationSupportDir();
    if (base.isEmpty())
        throw std::runtime_error("no application-support folder");
    const QString dir = QDir(base).filePath(QStringLiteral("logs"));
    if (!QDir().mkpath(dir))
        throw std::runtime_error(utf8(QStringLiteral("cannot create log folder ") + dir));
    s.dir = dir;
    s.sessionId = sessionIdAt(Clock::current().nowMs());
    deleteOldFiles(dir);
    UnifiedLog::info(
        QStringLiteral("UnifiedLog"), QStringLiteral("init dir=") + dir + QStringLiteral(" version=") + s.version);
}

// Hands the encoded entry to the file (or starts the set-up). Runs on the thread of the event loop.
void deliver(const QByteArray& line)
{
    LogState& s = state();
    if (s.dir) {
        const QString dir = *s.dir;
        chain().run<void>([dir, line]() -> QCoro::Task<> {
            appendLine(dir, line);
            co_return;
        });
        return;
    }
    if (!s.setupRunning) {
        try {
            runSetup();
        } catch (...) {
            // Set-up started by a write: its failure is not the writer's business; the next call retries.
        }
    }
}

struct EntryArgs {
    QString type;
    QString level;
    QString tag;
    QString message;
    std::optional<QString> op;
    std::optional<Json> input;
    std::optional<Json> output;
    std::optional<LogError> error;
    std::optional<QString> stack;
    std::optional<double> ms;
};

void write(const EntryArgs& a, qint64 ts)
{
    // The chain, the set-up and the log's state belong to the event loop's thread; the database
    // and PDF workers hand their entries over to it, keeping the time of the call.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [a, ts] { write(a, ts); }, Qt::QueuedConnection);
        return;
    }

    const LogState& s = state();
    Json entry;
    entry["ts"] = ts;
    entry["sid"] = utf8(s.sessionId);
    entry["type"] = utf8(a.type);
    entry["level"] = utf8(a.level);
    entry["tag"] = utf8(a.tag);
    entry["message"] = utf8(a.message);
    entry["v"] = utf8(s.version);
    if (a.op && !a.op->isEmpty())
        entry["op"] = utf8(*a.op);
    if (a.input)
        entry["input"] = *a.input;
    if (a.output)
        entry["output"] = *a.output;
    if (a.error) {
        Json err;
        err["type"] = utf8(a.error->type);
        err["msg"] = utf8(a.error->message);
        if (a.stack)
            err["stack"] = utf8(a.stack->left(kStackLimit));
        entry["err"] = std::move(err);
    }
    if (a.ms)
        entry["ms"] = msValue(*a.ms);

    const QByteArray line = QByteArray::fromStdString(dumpCompact(entry));

    QStringList summary;
    if (a.input)
        summary << QStringLiteral("input=") + flatten(*a.input);
    if (a.output)
        summary << QStringLiteral("output=") + flatten(*a.output);
    if (a.error)
        summary << QStringLiteral("err=") + a.error->message;
    if (a.ms)
        summary << QStringLiteral("costMs=") + textForm(msValue(*a.ms));
    const QString head = a.op ? *a.op : a.message;
    const QString console = (QLatin1Char('[') + a.type + QLatin1Char('/') + a.tag + QStringLiteral("] ") + head
        + QLatin1Char(' ') + summary.join(QLatin1Char(' ')))
                                .trimmed();
    qDebug().noquote() << console;
    deliver(line);
}

void write(const EntryArgs& a)
{
    write(a, Clock::current().nowMs());
}

QString localTime(qint64 ms, const QString& format)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(format);
}

qint64 entryTs(const Json& entry)
{
    const auto it = entry.find("ts");
    if (it != entry.end() && (it->is_number_integer()))
        return it->get<qint64>();
    return -1;
}

// A field as text; empty when missing.
QString field(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return {};
    return textForm(*it);
}

QString readableLine(const Json& entry)
{
    QStringList parts;
    parts << field(entry, "type") + QLatin1Char('/') + field(entry, "tag");
    for (const char* key : { "op", "message" }) {
        const auto it = entry.find(key);
        if (it != entry.end() && it->is_string() && !it->get<std::string>().empty())
            parts << textForm(*it);
    }
    for (const char* key : { "input", "output" }) {
        const auto it = entry.find(key);
        if (it != entry.end() && it->is_object())
            parts << flatten(*it);
    }
    const auto err = entry.find("err");
    if (err != entry.end() && err->is_object()) {
        const auto msg = err->find("msg");
        parts << QStringLiteral("err=") + (msg == err->end() ? QStringLiteral("null") : textForm(*msg));
    }
    const auto ms = entry.find("ms");
    if (ms != entry.end() && ms->is_number_integer() && ms->get<qint64>() >= 0)
        parts << QStringLiteral("costMs=") + QString::number(ms->get<qint64>());
    return QLatin1Char('[') + localTime(entryTs(entry), QStringLiteral("HH:mm:ss")) + QStringLiteral("] ")
        + parts.join(QLatin1Char(' '));
}

} // namespace

LogError LogError::from(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return LogError { QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled),
        QString::fromUtf8(e.what()) };
}

LogError LogError::fromCurrentException()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return LogError { QStringLiteral("unknown"), QStringLiteral("unknown error") };
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return from(e);
    } catch (...) {
        return LogError { QStringLiteral("unknown"), QStringLiteral("unknown error") };
    }
}

QCoro::Task<> UnifiedLog::init(QString versionName, QString appName)
{
    LogState& s = state();
    if (!versionName.isEmpty())
        s.version = versionName;
    if (!appName.isEmpty())
        s.appName = appName;
    runSetup();
    co_return;
}

void UnifiedLog::info(const QString& tag, const QString& message)
{
    write({ QStringLiteral("debug"), QStringLiteral("info"), tag, message });
}

void UnifiedLog::warn(const QString& tag, const QString& message)
{
    write({ QStringLiteral("warn"), QStringLiteral("warn"), tag, message });
}

void UnifiedLog::debug(const QString& tag, const QString& message)
{
    write({ QStringLiteral("debug"), QStringLiteral("debug"), tag, message });
}

void UnifiedLog::error(
    const QString& tag, const QString& message, std::optional<LogError> error, std::optional<QString> stack)
{
    EntryArgs a { QStringLiteral("error"), QStringLiteral("error"), tag, message };
    a.error = std::move(error);
    a.stack = std::move(stack);
    write(a);
}

void UnifiedLog::behavior(const QString& event, BehaviorArgs args)
{
    EntryArgs a { QStringLiteral("behavior"), args.error ? QStringLiteral("error") : QStringLiteral("info"),
        QStringLiteral("behavior"), event };
    a.op = event;
    a.input = std::move(args.input);
    a.output = std::move(args.output);
    a.error = std::move(args.error);
    a.stack = std::move(args.stack);
    a.ms = args.ms;
    write(a);
}

void UnifiedLog::crash(const QString& message)
{
    write({ QStringLiteral("crash"), QStringLiteral("error"), QStringLiteral("CrashSentinel"), message });
}

QCoro::Task<std::vector<nlohmann::ordered_json>> UnifiedLog::readRecent()
{
    co_await chain().drain();
    const std::optional<QString> dirPath = state().dir;
    if (!dirPath)
        co_return std::vector<Json> {};

    QDir dir(*dirPath);
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(QStringLiteral("local-")) && name.endsWith(QStringLiteral(".jsonl")))
            names << name;
    }
    std::sort(names.begin(), names.end(), std::greater<QString>());

    std::deque<Json> recent;
    for (const QString& name : names) {
        if (recent.size() >= kRecentLimit)
            break;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue; // one unreadable day should not hide the others
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (auto it = lines.crbegin(); it != lines.crend() && recent.size() < kRecentLimit; ++it) {
            // A line torn by a crash mid-write (or with broken UTF-8) is skipped, not fatal.
            Json value = Json::parse(it->cbegin(), it->cend(), nullptr, false);
            if (value.is_discarded() || !value.is_object())
                continue;
            recent.push_front(std::move(value));
        }
    }
    co_return std::vector<Json>(std::make_move_iterator(recent.begin()), std::make_move_iterator(recent.end()));
}

QCoro::Task<QString> UnifiedLog::recentReadable()
{
    const std::vector<Json> entries = co_await readRecent();
    if (entries.empty())
        co_return QStringLiteral("（暂无本地日志）");

    const Json& oldest = entries.front();
    const Json& newest = entries.back();
    const QString appName = state().appName;
    const QString minute = QStringLiteral("yyyy-MM-dd HH:mm");

    QString text = appName.isEmpty() ? QStringLiteral("本地日志") : appName + QStringLiteral(" 本地日志");
    text += QLatin1Char('\n');
    text += QStringLiteral("版本: ") + field(newest, "v") + QStringLiteral("  会话: ") + field(newest, "sid")
        + QStringLiteral("  时间: ") + localTime(entryTs(oldest), minute);
    if (entryTs(newest) != entryTs(oldest))
        text += QStringLiteral(" ~ ") + localTime(entryTs(newest), minute);
    text += QStringLiteral("  共 ") + QString::number(entries.size()) + QStringLiteral(" 条\n");
    text += QStringLiteral("---\n");
    for (const Json& entry : entries)
        text += readableLine(entry) + QLatin1Char('\n');
    co_return text;
}

QCoro::Task<std::optional<QString>> UnifiedLog::exportFile(QList<QPair<QString, QString>> extra)
{
    // Copied before the first suspension: the caller's list may not outlive it.
    const QList<QPair<QString, QString>> extras = extra;
    const QString readable = co_await recentReadable();
    if (readable.startsWith(QStringLiteral("（暂无")))
        co_return std::nullopt;

    QString systemVersion = QSysInfo::productVersion();
    if (systemVersion.isEmpty() || systemVersion == QStringLiteral("unknown"))
        systemVersion = QSysInfo::kernelVersion();

    QString header = QStringLiteral("========== 环境信息 ==========\n");
    header += QStringLiteral("导出时间：") + Clock::current().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QLatin1Char('\n');
    header += QStringLiteral("系统：linux ") + systemVersion + QLatin1Char('\n');
    for (const auto& [key, value] : extras) {
        if (!key.trimmed().isEmpty())
            header += key + QStringLiteral("：") + value + QLatin1Char('\n');
    }
    header += QString(30, QLatin1Char('=')) + QLatin1Char('\n');

    const QString path = QDir(AppPaths::temporaryDir()).filePath(QStringLiteral("local-logs.txt"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            utf8(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString()));
    file.write((header + QLatin1Char('\n') + readable).toUtf8());
    if (!file.commit())
        throw std::runtime_error(
            utf8(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString()));
    co_return path;
}

std::optional<QString> UnifiedLog::logDirPath()
{
    return state().dir;
}

QCoro::Task<> UnifiedLog::flush()
{
    co_await chain().drain();
}

void UnifiedLog::resetForTests()
{
    LogState& s = state();
    s.dir.reset();
    s.setupRunning = false;
    s.version.clear();
    s.appName.clear();
    s.sessionId.clear();
}

QString UnifiedLog::maskEmail(const QString& email)
{
    if (email.isEmpty())
        return QStringLiteral("null");
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 1)
        return QStringLiteral("***");
    return email.left(1) + QStringLiteral("***") + email.mid(at);
}

} // namespace veskly
