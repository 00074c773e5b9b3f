/*
 * Builds the root widget: a page stack whose root page is the start-up gates around an AppShell,
 * with the modal and snack-bar hosts installed afterwards. Settings drive its look, since both
 * settings signals end in applySettings, which turns the theme mode into a brightness and acts
 * only when that differs from the last one. The constructor applies the settings before it creates
 * the pages, so they are built under the right theme.
 */
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/parts/ThemeFollower.h"

#include <QApplication>
#include <QVBoxLayout>

#include "kit/KeyboardFocusRing.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/ThemeBrightness.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

// A forced mode wins, then the replaceable hook, then the value cached on the first call that gets
// that far.
Brightness ReaderVeskApp::brightnessFor(ThemeModePreference mode)
{
    if (const std::optional<Brightness> forced = forcedBrightness(mode))
        return *forced;
    if (platformBrightness)
        return platformBrightness();
    // Read before the program puts its own palette on the application.
    static const Brightness atStart = DesktopWindowBootstrap::platformBrightness();
    return atStart;
}

ReaderVeskApp::ReaderVeskApp(std::optional<Book> resumeBook, QWidget* parent)
    : QWidget(parent)
    , m_resumeBook(std::move(resumeBook))
{
    setObjectName(QStringLiteral("ReaderVeskApp"));
    installKeyboardFocusRing(qApp);
    setWindowTitle(QStringLiteral("Veskly"));
    setAutoFillBackground(true);
    setFont(AppTextStyles::base());

    // With a saved forced mode, applySettings alone would return early and leave the cache to be
    // filled after the palette had changed.
    brightnessFor(ThemeModePreference::system); // remember the platform's before the first theme
    SettingsController& settings = settingsControllerProvider();
    applySettings(settings.value());
    connect(&settings, &SettingsController::changed, this, [this](const AppSettings& s) { applySettings(s); });
    connect(
        &settings, &SettingsController::loaded, this, [this] { applySettings(settingsControllerProvider().value()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_navigator = new PageStack(this);
    layout->addWidget(m_navigator);

    // The home page: the gates around the shell.
    const std::optional<Book> resume = m_resumeBook;
    // The gates receive a factory instead of a finished shell; it captures its own copy of the
    // book, not this widget.
    m_home = buildStartupGates([resume] { return new AppShell(resume); });
    m_navigator->setRootPage(m_home);

    ModalHost::install(this);
    SnackBarHost::install(this);
}

// Null as long as no AppShell exists among the descendants.
AppShell* ReaderVeskApp::shell() const
{
    return findChild<AppShell*>();
}

void ReaderVeskApp::applySettings(const AppSettings& settings)
{
    const Brightness brightness = brightnessFor(settings.themeMode);
    const bool themeChanged = !m_lastBrightness || brightness != m_theme.brightness;
    if (themeChanged || !m_lastBrightness) {
        // Copied before m_theme is overwritten, because applyAppTheme needs the old colours next
        // to the new ones. The first run has no old theme and passes null.
        const AppColorScheme before = m_theme.colors;
        const bool switching = m_lastBrightness.has_value();
        m_theme = brightness == Brightness::Dark ? AppTheme::dark() : AppTheme::light();
        // The pages already open follow at once.
        applyAppTheme(m_theme, switching ? &before : nullptr);
    }
    // An empty optional differs from any value, so the first call always reports. That happens
    // inside the constructor, before outside code can connect; later readers use
    // lastReportedBrightness().
    if (m_lastBrightness != brightness) {
        m_lastBrightness = brightness;
        DesktopWindowBootstrap::instance().applyBrightness(brightness);
        emit brightnessReported(brightness);
    }
}

void ReaderVeskApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

} // namespace veskly
