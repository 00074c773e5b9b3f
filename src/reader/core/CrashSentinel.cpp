/*
 * Keeps a small JSON marker on disk that mirrors the session's lifecycle and, at start, turns a
 * leftover marker into a crash log entry. Installing reads the old marker first, then writes this
 * run's, and only then listens for lifecycle changes. From there each change either rewrites the
 * marker or, on detach, removes it. Writes and removals all pass through one serial queue, so the
 * file ends up matching the last change queued. The installed sentinel and the answer about the
 * previous run are process-wide state.
 */
#include "CrashSentinel.h"

#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/core/LocalTime.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>
#include <stdexcept>

namespace veskly {

namespace {

using Json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("CrashSentinel");

CrashSentinel* g_instance = nullptr;
// Empty until first asked. The answer has to be kept, since checking the file again after this
// run's first write would always find a marker.
std::optional<bool> g_previousRunEndedAbnormally;

QString markerFilePath()
{
    return QDir(AppStoragePaths::resolveDataDirectory()).filePath(QStringLiteral("crash_sentinel.json"));
}

// A marker field as text, or "?" when it is missing.
QString fieldOrUnknown(const Json& marker, const char* key)
{
    const auto it = marker.find(key);
    if (it == marker.end() || it->is_null())
        return QStringLiteral("?");
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // A value that is neither text nor null is shown as its JSON, so a number 12 reads "12". The
    // replace handler keeps invalid UTF-8 from throwing here.
    return QString::fromStdString(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// The session id is the start time in milliseconds written in hexadecimal, so 255 would give "ff".
CrashSentinel::CrashSentinel(QString markerPath, QString version)
    : m_markerPath(std::move(markerPath))
    , m_version(std::move(version))
    , m_sessionId(QString::number(Clock::current().nowMs(), 16))
{
}

QCoro::Task<CrashSentinel*> CrashSentinel::install(QString version)
{
    if (g_instance)
        co_return g_instance;
    previousRunEndedAbnormally(); // noted before this run's marker replaces the previous one
    const QString markerPath = markerFilePath();
    auto* sentinel = new CrashSentinel(markerPath, version);
    // Set before the first co_await, so a second install call made while this one is suspended
    // gets the same sentinel instead of creating another. That caller may receive it before the
    // first marker is written.
    g_instance = sentinel;

    // The previous run's marker must be read before this run's first write replaces it.
    co_await sentinel->checkPreviousMarker();
    const QString foreground = QStringLiteral("foreground");
    co_await sentinel->queueWrite(foreground);
    // Connected only after the "foreground" write has finished, so no lifecycle write can get
    // ahead of it.
    connect(
        &AppLifecycle::instance(), &AppLifecycle::stateChanged, sentinel, &CrashSentinel::didChangeAppLifecycleState);
    co_return sentinel;
}

CrashSentinel* CrashSentinel::instance()
{
    return g_instance;
}

bool CrashSentinel::previousRunEndedAbnormally()
{
    if (!g_previousRunEndedAbnormally)
        g_previousRunEndedAbnormally = QFileInfo::exists(markerFilePath());
    return *g_previousRunEndedAbnormally;
}

void CrashSentinel::resetForTests()
{
    // Deleting the sentinel also drops its lifecycle connection, as Qt does for any destroyed
    // receiver. The marker file stays on disk, so the next install treats it as the previous
    // run's.
    delete g_instance;
    g_instance = nullptr;
    g_previousRunEndedAbnormally.reset();
}

QCoro::Task<> CrashSentinel::checkPreviousMarker()
{
    // No marker means the previous run detached or there was none, so there is nothing to report.
    if (!QFile::exists(m_markerPath))
        co_return;
    // Any failure to read or parse the marker ends as a warning, so a damaged file can't stop the
    // start.
    try {
        QFile file(m_markerPath);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray text = file.readAll();
        // An empty file counts as an empty object. It has no state, so it is reported with "?" for
        // every field.
        const Json marker = text.isEmpty() ? Json::object() : Json::parse(text.cbegin(), text.cend());
        if (!marker.is_object())
            throw std::runtime_error("marker is not a JSON object");
        const auto state = marker.find("state");
        const bool hasState = state != marker.end() && !state->is_null();
        if (hasState && !state->is_string())
            throw std::runtime_error("marker state is not text");
        // A missing or null state is reported like "foreground"; only "background" is exempt,
        // since a process ended there was not in front of the user.
        if (!hasState || state->get<std::string>() != "background")
            _reportRecovered(marker);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("read previous marker failed: ") + QString::fromUtf8(e.what()));
    }
}

void CrashSentinel::_reportRecovered(const Json& marker)
{
    QString at = QStringLiteral("?");
    const auto ts = marker.find("ts");
    // Text, fractions and negative numbers leave the time as "?" rather than showing a misleading
    // date.
    if (ts != marker.end() && ts->is_number_integer() && ts->get<qint64>() >= 0)
        at = localTimeFromMs(ts->get<qint64>()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    UnifiedLog::crash(QStringLiteral("上次会话疑似异常退出（前台终止，进程未能留下现场）sid=")
        + fieldOrUnknown(marker, "sid") + QStringLiteral(" at=") + at + QStringLiteral(" v=")
        + fieldOrUnknown(marker, "v"));
}

void CrashSentinel::didChangeAppLifecycleState(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::Resumed:
        // The task isn't awaited here. QCoro tasks start at once and go on after their handle is
        // dropped, so the handler returns without waiting for the disk.
        queueWrite(QStringLiteral("foreground"));
        break;
    case AppLifecycleState::Inactive:
    case AppLifecycleState::Hidden:
    case AppLifecycleState::Paused:
        queueWrite(QStringLiteral("background"));
        break;
    case AppLifecycleState::Detached:
        queueRemoval();
        break;
    }
}

QCoro::Task<> CrashSentinel::queueWrite(QString state)
{
    // The operation is a named local: GCC 12 destroys temporaries of a co_await expression twice.
    std::function<QCoro::Task<>()> write = [this, state]() -> QCoro::Task<> {
        Json marker;
        marker["sid"] = m_sessionId.toStdString();
        marker["ts"] = Clock::current().nowMs(); // the time the write runs, not when it was queued
        marker["state"] = state.toStdString();
        marker["v"] = m_version.toStdString();
        // Replaces the whole file at once and syncs it, so a crash never leaves half a marker.
        QSaveFile file(m_markerPath);
        // If the file can't be opened, this write is skipped silently and the earlier marker stays
        // as it was.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::fromStdString(marker.dump(-1, ' ', false, Json::error_handler_t::replace)));
            file.commit();
        }
        co_return;
    };
    co_await m_chain.run<void>(std::move(write));
}

QCoro::Task<> CrashSentinel::queueRemoval()
{
    std::function<QCoro::Task<>()> removal = [this]() -> QCoro::Task<> {
        // Runs behind the writes queued earlier, so none of them can bring the marker back after
        // the removal.
        QFile::remove(m_markerPath);
        co_return;
    };
    co_await m_chain.run<void>(std::move(removal));
}

QCoro::Task<> CrashSentinel::flush()
{
    co_await m_chain.drain();
}

} // namespace veskly
