/*
 * Keeps the current settings in memory, announces each change and writes it out through a serial
 * queue. A setter fills a Changes with its own fields and passes it to apply, which waits for the
 * load, merges, emits changed and queues one save. m_pendingSaves holds the records for those
 * queued jobs in the same order. The provider functions at the end hand out the process's
 * controller or the one put in its place.
 */
#include "SettingsController.h"

#include <qcoro/qcorosignal.h>

#include "account/log/UnifiedLog.h"

namespace veskly {

SettingsController::SettingsController(SettingsRepository& repository, QObject* parent)
    : QObject(parent)
    , m_repository(repository)
    , m_saves(this)
{
    // A QCoro task starts at once, so a load that never suspends finishes, and emits its signals,
    // before the constructor returns.
    load();
}

QCoro::Task<> SettingsController::load()
{
    try {
        m_value = co_await m_repository.loadSettings();
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("SettingsController"),
            QStringLiteral("settings load failed: ") + QString::fromUtf8(e.what()));
    }
    // Set after a failed load too, with the defaults kept; otherwise ready() and the setters
    // behind it would wait forever. It precedes the signals so that a slot calling ready() gets
    // through at once.
    m_loaded = true;
    emit changed(m_value);
    emit loaded();
}

QCoro::Task<> SettingsController::ready()
{
    // loaded is emitted once, so waiting for it after the load has finished would never end.
    if (!m_loaded)
        co_await qCoro(this, &SettingsController::loaded);
}

QCoro::Task<> SettingsController::apply(AppSettings::Changes changes, bool writeKey)
{
    // A change made before the stored settings are known would be based on the defaults and
    // would overwrite every stored choice (and the key) with them.
    co_await ready();
    // Merged after the wait, so changes that were held up together build on one another: a theme
    // change followed by a grid change keeps both.
    const AppSettings next = m_value.copyWith(changes);
    // Compared before m_value is replaced, since afterwards the two keys would always be equal.
    const bool keyChanged = next.aiApiKey != m_value.aiApiKey;
    m_value = next;
    emit changed(m_value);
    // The queued job captures only `this` and takes its record from m_pendingSaves: jobs run in
    // the order they were queued, so each one finds its own record at the front.
    m_pendingSaves.push_back(PendingSave { next, writeKey || keyChanged });
    std::function<QCoro::Task<>()> job = [this]() -> QCoro::Task<> { co_await saveNext(); };
    co_await m_saves.run<void>(std::move(job));
}

QCoro::Task<> SettingsController::saveNext()
{
    // The record leaves the queue before the save begins, so the next job finds its own in front
    // even if this save throws.
    PendingSave pending = std::move(m_pendingSaves.front());
    m_pendingSaves.pop_front();
    co_await m_repository.saveSettings(std::move(pending.settings), pending.writeKey);
}

QCoro::Task<> SettingsController::setThemeMode(ThemeModePreference mode)
{
    AppSettings::Changes changes { .themeMode = mode };
    co_await apply(std::move(changes), false);
}

QCoro::Task<> SettingsController::setScrollReadingMode(bool on)
{
    AppSettings::Changes changes { .scrollReadingMode = on };
    co_await apply(std::move(changes), false);
}

QCoro::Task<> SettingsController::setKeepScreenAwake(bool on)
{
    AppSettings::Changes changes { .keepScreenAwake = on };
    co_await apply(std::move(changes), false);
}

QCoro::Task<> SettingsController::setIsGridView(bool grid)
{
    AppSettings::Changes changes { .isGridView = grid };
    co_await apply(std::move(changes), false);
}

QCoro::Task<> SettingsController::setDailyGoalMinutes(int minutes)
{
    AppSettings::Changes changes { .dailyGoalMinutes = minutes };
    co_await apply(std::move(changes), false);
}

QCoro::Task<> SettingsController::setAiConfig(QString apiKey, QString baseUrl, QString model)
{
    AppSettings::Changes changes { .aiApiKey = apiKey, .aiBaseUrl = baseUrl, .aiModel = model };
    // Writes the key even when it equals the one in memory. After a load that could not reach the
    // secure store the key in memory may be empty, and an empty key entered here must still remove
    // the stored one.
    co_await apply(std::move(changes), true);
}

QCoro::Task<> SettingsController::setAiQueryMode(AiQueryModePreference mode)
{
    AppSettings::Changes changes { .aiQueryMode = mode };
    co_await apply(std::move(changes), false);
}

// Sets all the fields, so s also replaces changes made since it was copied. The key is written
// only if it differs from the current one.
QCoro::Task<> SettingsController::updateSettings(AppSettings s)
{
    AppSettings::Changes changes { .scrollReadingMode = s.scrollReadingMode,
        .keepScreenAwake = s.keepScreenAwake,
        .themeMode = s.themeMode,
        .isGridView = s.isGridView,
        .dailyGoalMinutes = s.dailyGoalMinutes,
        .aiApiKey = s.aiApiKey,
        .aiBaseUrl = s.aiBaseUrl,
        .aiModel = s.aiModel,
        .aiQueryMode = s.aiQueryMode };
    co_await apply(std::move(changes), false);
}

namespace {
SettingsController* g_override = nullptr;
}

SettingsRepository& settingsRepositoryProvider()
{
    // Never deleted, so it outlives other statics at exit.
    static SettingsRepository* repository = new SettingsRepository;
    return *repository;
}

SettingsController& settingsControllerProvider()
{
    // Checked first, so with an override in place from the start the process's controller is never
    // created and loads nothing.
    if (g_override)
        return *g_override;
    static SettingsController* controller = new SettingsController(settingsRepositoryProvider());
    return *controller;
}

// The pointer is not owned: the caller keeps the controller alive and passes nullptr before
// destroying it.
void overrideSettingsControllerProvider(SettingsController* controller)
{
    g_override = controller;
}

} // namespace veskly
