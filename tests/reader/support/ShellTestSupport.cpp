/*
 * Prepares process-wide state for tests of the program's shell: the asset folder, the account
 * endpoints and the stored consent. These are static settings, so prepareShellTest belongs before
 * the shell is built. The scripted picker and the click helper then stand in for the user.
 */
#include "ShellTestSupport.h"

#include <QTest>

#include <stdexcept>

#include "support/TestSupport.h"
#include "account/config/AccountEndpoints.h"
#include "account/lifecycle/OrvellAccount.h"
#include "platform/AppPaths.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "reader/ui/ReaderStartup.h"

namespace veskly::test {

void prepareShellTest(bool withStoredConsent)
{
    const QString binary = qEnvironmentVariable("VESKLY_BINARY_DIR");
    if (!binary.isEmpty())
        AppPaths::setAssetsDirOverride(binary + QStringLiteral("/bin/assets"));
    // The account server and its pages host are a closed port on this machine.
    AccountEndpoints endpoints;
    endpoints.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/api/");
    endpoints.movePagesTo(QStringLiteral("http://127.0.0.1:9/pages/"));
    AccountEndpoints::setCurrent(endpoints);
    if (withStoredConsent)
        giveStoredConsent();
}

void giveStoredConsent()
{
    const OrvellAccountConfig config = buildReaderAccountConfig(PackageInfo::version(), 0);
    // After a launch the recorded configuration is left alone; only the flag is stored.
    if (!OrvellAccount::isLaunched())
        OrvellAccount::recordConfig(config);
    await(PreferenceStore::instance().setBool(OrvellAccount::consentFlagKey(config), true));
}

QString ScriptedFilePicker::openFile(QWidget*, const QString&, const QString& filter)
{
    // Noted before the throw, so a test can check the request of a failing dialog too.
    ++calls;
    lastFilter = filter;
    if (fail)
        throw std::runtime_error("no file dialog");
    return answer;
}

void clickWidget(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace veskly::test
