#include "PreferenceStore.h"

#include "AppPaths.h"
#include "Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <limits>

namespace veskly {

namespace {

PreferenceStore *g_instance = nullptr;
bool g_postRoutineAdded = false;

void destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

nlohmann::ordered_json toJson(const PreferenceStore::Value &value)
{
    return std::visit(
        [](const auto &v) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return toStd(v);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                auto list = nlohmann::ordered_json::array();
                for (const QString &item : v)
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

std::optional<PreferenceStore::Value> fromJson(const nlohmann::json &json)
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
        for (const auto &item : json) {
            if (!item.is_string())
                return std::nullopt;
            list.append(fromStd(item.get<std::string>()));
        }
        return PreferenceStore::Value(list);
    }
    return std::nullopt;
}

template<typename T>
std::optional<T> typed(const std::optional<PreferenceStore::Value> &value)
{
    if (value && std::holds_alternative<T>(*value))
        return std::get<T>(*value);
    return std::nullopt;
}

} // namespace

PreferenceStore &PreferenceStore::instance()
{
    if (!g_instance) {
        g_instance = new PreferenceStore(AppPaths::applicationSupportDir() + QStringLiteral("/preferences.json"));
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

PreferenceStore::PreferenceStore(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
    load();
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

PreferenceStore::~PreferenceStore()
{
    flush();
}

bool PreferenceStore::containsKey(const QString &key) const
{
    return m_values.count(key) > 0;
}

QStringList PreferenceStore::keys() const
{
    QStringList result;
    for (const auto &entry : m_values)
        result.append(entry.first);
    return result;
}

std::optional<PreferenceStore::Value> PreferenceStore::get(const QString &key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    return typed<bool>(get(key));
}

std::optional<qint64> PreferenceStore::getInt(const QString &key) const
{
    return typed<qint64>(get(key));
}

std::optional<double> PreferenceStore::getDouble(const QString &key) const
{
    const auto value = get(key);
    if (const auto integer = typed<qint64>(value))
        return double(*integer);
    return typed<double>(value);
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    return typed<QString>(get(key));
}

std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const
{
    return typed<QStringList>(get(key));
}

QCoro::Task<bool> PreferenceStore::setBool(const QString &key, bool value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setInt(const QString &key, qint64 value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setDouble(const QString &key, double value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setString(const QString &key, const QString &value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    return set(key, Value(value));
}

QCoro::Task<bool> PreferenceStore::remove(const QString &key)
{
    return set(key, std::nullopt);
}

QCoro::Task<bool> PreferenceStore::clear()
{
    m_values.clear();
    return commitChange();
}

QCoro::Task<bool> PreferenceStore::set(const QString &key, std::optional<Value> value)
{
    if (value)
        m_values.insert_or_assign(key, std::move(*value));
    else
        m_values.erase(key);
    return commitChange();
}

struct PreferenceStore::PendingWrite
{
    quint64 generation = 0;
    std::coroutine_handle<> waiter;
    bool ok = false;
};

QCoro::Task<bool> PreferenceStore::commitChange()
{
    // Several changes in one turn of the loop share one write; each waits for the write that
    // covers it.
    PendingWrite pending{++m_generation};
    m_dirty = true;
    m_pendingWrites.push_back(&pending);
    scheduleFlush();

    struct Suspend
    {
        PendingWrite &pending;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { pending.waiter = handle; }
        void await_resume() const noexcept { }
    };
    co_await Suspend{pending};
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
    auto root = nlohmann::ordered_json::object();
    for (const auto &[key, value] : m_values)
        root[toStd(key)] = toJson(value);
    const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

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
    std::erase_if(m_pendingWrites, [&](PendingWrite *pending) {
        if (pending->generation > generation)
            return false;
        pending->ok = ok;
        QTimer::singleShot(0, [waiter = pending->waiter] { waiter.resume(); });
        return true;
    });
    emit flushed(ok);
    return ok;
}

void PreferenceStore::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;

    nlohmann::json root;
    bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        const QByteArray data = file.readAll();
        file.close();
        root = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
        readable = root.is_object();
    }
    if (!readable) {
        // Keep what was there for a later look; the next write replaces the file.
        const QString backup = m_filePath + QStringLiteral(".corrupt-") + QString::number(Clock::current().nowMs());
        const bool kept = QFile::copy(m_filePath, backup);
        qWarning("preferences: %s is unreadable; starting empty%s", qPrintable(m_filePath),
            kept ? qPrintable(QStringLiteral(" (copy kept as %1)").arg(backup)) : " (no copy could be kept)");
        return;
    }

    for (const auto &[key, json] : root.items()) {
        if (auto value = fromJson(json))
            m_values.insert_or_assign(fromStd(key), std::move(*value));
    }
}

} // namespace veskly
