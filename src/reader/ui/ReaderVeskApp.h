#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "reader/core/AppTheme.h"
#include "reader/data/Book.h"
#include "reader/features/settings/AppSettings.h"

namespace veskly {

class AppShell;
class PageStack;

// The root view: owns the theme (from the settings' theme mode), reports every change of the
// effective brightness to the window, holds the top-level page stack, the modal and snack-bar
// overlays, and the chain of gates around the shell.
class ReaderVeskApp : public QWidget {
    Q_OBJECT
public:
    explicit ReaderVeskApp(std::optional<Book> resumeBook, QWidget* parent = nullptr);

    PageStack* navigator() const { return m_navigator; }
    AppShell* shell() const;
    const AppThemeData& theme() const { return m_theme; }
    std::optional<Brightness> lastReportedBrightness() const { return m_lastBrightness; }

    // The brightness the mode gives: forced light or dark, or the platform's for system.
    static Brightness brightnessFor(ThemeModePreference mode);
    // The platform's brightness; tests put their own in place.
    static inline std::function<Brightness()> platformBrightness;

Q_SIGNALS:
    void brightnessReported(Brightness brightness);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applySettings(const AppSettings& settings);

    std::optional<Book> m_resumeBook;
    PageStack* m_navigator = nullptr;
    QWidget* m_home = nullptr;
    AppThemeData m_theme;
    std::optional<Brightness> m_lastBrightness;
};

} // namespace veskly
