/*
 * Connects the reader's route functions to the account side's screens, so callers of Routes.h need
 * none of the account headers. The screens are created without a parent, which leaves placing and
 * owning them to the caller.
 */
#include "reader/ui/parts/Routes.h"

#include "account/lifecycle/OrvellAccount.h"
#include "account/ui/AboutScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/AccountStartupGate.h"
#include "account/ui/ChangelogSheet.h"
#include "account/ui/CloudSyncEntryTile.h"
#include "account/ui/CloudSyncSettingsScreen.h"
#include "account/ui/PrivacyConsentGate.h"
#include "account/ui/StartupGates.h"

namespace veskly {

QWidget* buildAboutScreen()
{
    return new AboutScreen;
}

void showFeedbackScreen(QWidget* context)
{
    AboutScreen::showFeedback(context);
}

QWidget* buildAccountScreen()
{
    return new AccountScreen;
}

QWidget* buildCloudSyncSettingsScreen()
{
    return new CloudSyncSettingsScreen(cloudConnectionTest());
}

QWidget* buildAccountCloudSyncEntryTile(const QString& title)
{
    return new CloudSyncEntryTile(cloudConnectionTest(), title);
}

QWidget* buildStartupGates(std::function<QWidget*()> home)
{
    // Outermost first; each builds its child only once its own condition is met.
    return new CloudCredentialConfirmGate([home] {
        return new PrivacyConsentGate([home] { return new AccountStartupGate(home, AccountStartupGate::Switches {}); });
    });
}

QCoro::Task<> showChangelogAfterUpgrade(QWidget* context)
{
    // Passes the task on without being a coroutine itself, so the configuration is read at the
    // call and not at the await.
    return showChangelogOnUpgrade(context, OrvellAccount::config());
}

} // namespace veskly
