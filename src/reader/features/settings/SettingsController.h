#pragma once

#include <QObject>
#include <QString>

#include <deque>

#include <qcoro/qcorotask.h>

#include "AppSettings.h"
#include "SettingsRepository.h"
#include "platform/SerialQueue.h"

namespace veskly {

// Holds the current settings for the screens and is the one writer of them. The value starts as
// the defaults and becomes the stored settings once the initial load completes; setters wait for
// that load, publish their copy at once and save in call order.
class SettingsController : public QObject {
    Q_OBJECT
public:
    explicit SettingsController(SettingsRepository& repository, QObject* parent = nullptr);

    const AppSettings& value() const { return m_value; }
    bool isLoaded() const { return m_loaded; }
    // Completes once the initial load has completed.
    QCoro::Task<> ready();

    QCoro::Task<> setThemeMode(ThemeModePreference mode);
    QCoro::Task<> setScrollReadingMode(bool on);
    QCoro::Task<> setKeepScreenAwake(bool on);
    QCoro::Task<> setIsGridView(bool grid);
    QCoro::Task<> setDailyGoalMinutes(int minutes);
    QCoro::Task<> setAiConfig(QString apiKey, QString baseUrl, QString model);
    QCoro::Task<> setAiQueryMode(AiQueryModePreference mode);
    QCoro::Task<> updateSettings(AppSettings settings);

Q_SIGNALS:
    void changed(const veskly::AppSettings& settings);
    void loaded();

private:
    QCoro::Task<> load();
    QCoro::Task<> apply(AppSettings::Changes changes, bool writeKey);
    QCoro::Task<> saveNext();

    struct PendingSave {
        AppSettings settings;
        bool writeKey = false;
    };
    std::deque<PendingSave> m_pendingSaves;

    SettingsRepository& m_repository;
    AppSettings m_value;
    bool m_loaded = false;
    SerialQueue m_saves;
};

// The state container's settings: one repository and one controller for the process, created at
// the first read. Tests may put their own controller in place (nullptr restores the process's).
SettingsRepository& settingsRepositoryProvider();
SettingsController& settingsControllerProvider();
void overrideSettingsControllerProvider(SettingsController* controller);

} // namespace veskly
