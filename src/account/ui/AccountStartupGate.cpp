/*
 * Shows the child page at once and then runs a start-up sequence a single time on top of it: load
 * the server configuration, renew the session from it, and offer at most one of a forced update, a
 * changelog or an update bar. runStartupInit() leads to handleStartupPrompts(), which first asks
 * showUpdatePromptIfNeeded(). An optional update is only parked in m_queued there; the bar and the
 * sheet opened from the bar read it later. finish() records how the sequence ended.
 */
#include "account/ui/AccountStartupGate.h"

#include <QResizeEvent>
#include <QTimer>

#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/AccountService.h"
#include "account/services/AppUpdateService.h"
#include "account/services/ChangelogService.h"
#include "account/services/ConfigService.h"
#include "account/services/SessionStorage.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/ChangelogSheet.h"
#include "account/ui/UpdatePrompt.h"
#include "kit/BoomSheet.h"
#include "kit/SnackBar.h"

namespace veskly {

namespace {

constexpr int kBarMaxCardWidth = 520;

BoomSheetOptions updateSheetOptions(BoomClosable closable)
{
    BoomSheetOptions options;
    options.closable = closable;
    options.maxHeightRatio = 0.72;
    options.showClose = false;
    options.contentScrolls = false;
    return options;
}

// The version and the theme are taken by value, because the coroutine stays suspended while the
// sheet is open and needs its own copies. An empty result means the sheet was closed without a
// choice.
QCoro::Task<std::optional<UpdateSheetAction>> showUpdateSheet(
    QWidget* context, AppVersionConfig version, OrvellAccountTheme theme, bool forced)
{
    BoomContentBuilder body
        = [version, theme, forced](BoomSheet&) -> QWidget* { return new UpdatePromptSheet(version, theme, forced); };
    BoomSheetOptions options = updateSheetOptions(forced ? BoomClosable::forced : BoomClosable::gated);
    co_return co_await showBoomSheetOf<UpdateSheetAction>(context, std::move(body), std::move(options));
}

} // namespace

AccountStartupGate::AccountStartupGate(ChildBuilder childBuilder, Switches switches, QWidget* parent)
    : StartupGate("AccountStartupGate", std::move(childBuilder), parent)
    , m_switches(switches)
{
    // Comes before any loading, so the child does not wait for the network.
    showChild();
    // After the first frame, once.
    QTimer::singleShot(0, this, [this] { runUnawaited(runStartupInit()); });
}

// Null until the bar is shown for the first time; afterwards it stays set, even while the bar is
// hidden.
UpdateBar* AccountStartupGate::updateBar() const
{
    return m_bar;
}

void AccountStartupGate::finish(Outcome outcome)
{
    // The first outcome wins, and the signal goes out once at most. If a forced sheet was reported
    // and the update then throws, the later "failed" is dropped here.
    if (m_outcome != Outcome::pending)
        return;
    // Set before the signal, so that a slot which asks for the outcome already sees it.
    m_outcome = outcome;
    Q_EMIT sequenceFinished();
}

QCoro::Task<> AccountStartupGate::runStartupInit()
{
    if (m_started)
        co_return;
    m_started = true;
    QPointer<AccountStartupGate> self(this);
    // Also covers the prompts awaited at the end, so an error in a forced update's flow ends here
    // too and never reaches the event loop.
    try {
        AccountContainer& container = accountContainer();
        AccountService& accounts = container.accountServiceProvider();
        const std::optional<AccountSession> session = co_await accounts.getLocalSession();
        const QString deviceId = co_await accounts._deviceId();
        // Stays empty when nobody is signed in; the configuration is then requested with the
        // device id alone.
        std::optional<QString> email;
        if (session)
            email = session->email;
        const std::optional<QString> device = deviceId;
        const AppServerConfig config = co_await container.configServiceProvider().refresh(device, email);
        if (!self)
            co_return;
        if (m_switches.adoptSession && config.session) {
            // A fresh copy of the signed-in user's session; it never signs anyone in.
            co_await container.sessionProvider().adoptSessionFromConfig(config);
            if (!self)
                co_return;
        }
        co_await handleStartupPrompts(config.version);
    } catch (...) {
        // Quietly: the configuration service logs its own failures.
        if (self)
            finish(Outcome::failed);
    }
}

// The order is the priority: a forced update, then the changelog, then the bar. Each step that
// shows something ends the sequence.
QCoro::Task<> AccountStartupGate::handleStartupPrompts(std::optional<AppVersionConfig> version)
{
    QPointer<AccountStartupGate> self(this);
    const bool forced = co_await showUpdatePromptIfNeeded(version);
    // A forced sheet has already reported its outcome, so nothing is left to finish.
    if (!self || forced)
        co_return;
    if (m_switches.changelog) {
        const OrvellAccountConfig config = accountContainer().accountConfigProvider();
        ChangelogService changelogs;
        std::optional<Changelog> changelog = co_await changelogs.loadOnUpgrade(config);
        if (!self)
            co_return;
        if (changelog) {
            // The bar waits for the next start.
            accountContainer().noteChangelogShown();
            // Reported when the sheet opens, not when the user closes it, so listeners do not wait
            // for the reading.
            finish(Outcome::changelog);
            co_await showChangelogSheet(this, std::move(*changelog), config, BoomClosable::gated);
            co_return;
        }
    }
    // The app shell may have shown this build's changelog first; the bar still waits for the next start.
    if (accountContainer().changelogShownThisRun()) {
        finish(Outcome::changelog);
        co_return;
    }
    // Filled by showUpdatePromptIfNeeded() above, and only for an update that is optional and not
    // ignored.
    if (m_queued && m_switches.updateBar) {
        showUpdateBar();
        finish(Outcome::bar);
        co_return;
    }
    finish(Outcome::nothing);
}

// True means that a forced sheet was shown and the sequence is over. False covers all else,
// including an optional update put aside in m_queued.
QCoro::Task<bool> AccountStartupGate::showUpdatePromptIfNeeded(std::optional<AppVersionConfig> version)
{
    AccountContainer& container = accountContainer();
    const OrvellAccountConfig config = container.accountConfigProvider();
    const qint64 local = config.requestVersion;
    if (!version || !version->shouldPrompt(local))
        co_return false;
    if (!version->isForced(local)) {
        // The flag's key is made from the version code, so ignoring one version does not silence a
        // later one with another code.
        if (container.sessionStorageProvider().getFlag(AppUpdateService::ignoreFlagKey(version->code, config.appId)))
            co_return false;
        m_queued = version;
        co_return false;
    }
    // With the switch off a forced update is passed over completely: it is not queued either, so
    // no bar appears for it, and the changelog gets its turn.
    if (!m_switches.forceUpdate)
        co_return false;
    QPointer<AccountStartupGate> self(this);
    finish(Outcome::forcedSheet);
    const AppVersionConfig offered = *version;
    const std::optional<UpdateSheetAction> action = co_await showUpdateSheet(this, offered, config.theme, true);
    // An empty action equals no value of the enum, so closing the sheet without a choice skips the
    // update.
    if (action == UpdateSheetAction::update) {
        AppUpdateService updates;
        co_await startUpdateFlow(updates, offered);
    }
    co_return true;
}

QCoro::Task<> AccountStartupGate::expandUpdateSheet()
{
    if (!m_queued)
        co_return;
    QPointer<AccountStartupGate> self(this);
    // Copied because the wait below can last long and the gate, with m_queued in it, may be
    // deleted meanwhile.
    const AppVersionConfig version = *m_queued;
    const OrvellAccountTheme theme = accountTheme();
    const std::optional<UpdateSheetAction> action = co_await showUpdateSheet(this, version, theme, false);
    // Closing the sheet without a choice leaves the bar where it is, so it can be opened again.
    if (!self || !action)
        co_return;
    switch (*action) {
    case UpdateSheetAction::update: {
        // The bar stays; a failure reaches the caller.
        AppUpdateService updates;
        co_await startUpdateFlow(updates, version);
        break;
    }
    case UpdateSheetAction::ignore:
        // Stores the flag first and hides the bar after; the gate is checked in between because
        // storing waits.
        co_await ignoreUpdate(version);
        if (self)
            dismissUpdateBar();
        break;
    // Hides the bar for this run only. No flag is written, so the same version can be offered at
    // the next start.
    case UpdateSheetAction::later:
        dismissUpdateBar();
        break;
    }
}

QCoro::Task<> AccountStartupGate::ignoreUpdate(AppVersionConfig version)
{
    QPointer<AccountStartupGate> self(this);
    AccountContainer& container = accountContainer();
    const QString key = AppUpdateService::ignoreFlagKey(version.code, container.accountConfigProvider().appId);
    // Finished before the gate is checked, so the choice is kept even if the window closes right
    // away.
    co_await container.sessionStorageProvider().setFlag(key);
    if (!self)
        co_return;
    SnackBarHost* snack = SnackBarHost::of(this);
    snack->hideCurrent();
    snack->showMessage(
        QStringLiteral("已忽略 ") + UpdatePromptSheet::versionText(version) + QStringLiteral(" 的更新提醒"));
}

void AccountStartupGate::showUpdateBar()
{
    if (!m_queued)
        return;
    m_barVisible = true;
    // Made once and reused; a later call only places it again and repeats the entrance.
    if (!m_bar) {
        QPointer<AccountStartupGate> self(this);
        m_bar = new UpdateBar(
            *m_queued, accountTheme(),
            [self] {
                if (self)
                    runUnawaited(self->expandUpdateSheet());
            },
            [self] {
                if (self)
                    self->dismissUpdateBar();
            },
            this);
    }
    // Placed before it is shown, so it does not flash at a wrong spot. The bar lies in no layout
    // and shares the gate with the child, hence the raise() afterwards.
    placeBar();
    m_bar->show();
    m_bar->raise();
    m_bar->playEntrance();
}

void AccountStartupGate::dismissUpdateBar()
{
    m_barVisible = false;
    if (m_bar)
        m_bar->hide();
}

void AccountStartupGate::placeBar()
{
    // Resizes arrive from the beginning, long before a bar exists.
    if (!m_bar)
        return;
    // The card keeps 14 from the window's sides, at most a comfortable width on a wide window.
    const QMargins shadow(12, 10, 12, 14);
    // At a width of 400 the card gets 372 and the bar 396 with its shadow, placed at x = 2, so the
    // card begins at 2 + 12 = 14. At 800 the card stops at 520 and is centred.
    const int card = qMin(width() - 28, kBarMaxCardWidth);
    const int barWidth = card + shadow.left() + shadow.right();
    const int barHeight = m_bar->sizeHint().height();
    // Adding the lower shadow margin makes barSpacing count from the card's edge and not from the
    // shadow's. With a height of 800, a spacing of 20 and a bar of 90, y is 704: the bar ends at
    // 794, the card at 780.
    m_bar->setGeometry(
        (width() - barWidth) / 2, height() - m_switches.barSpacing - barHeight + shadow.bottom(), barWidth, barHeight);
}

void AccountStartupGate::resizeEvent(QResizeEvent* event)
{
    StartupGate::resizeEvent(event);
    placeBar();
}

} // namespace veskly
