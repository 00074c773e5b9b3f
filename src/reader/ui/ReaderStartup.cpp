#include "reader/ui/ReaderStartup.h"

#include <QLayout>
#include <QTimer>

#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/CloudProviderRegistry.h"
#include "account/config/AccountEndpoints.h"
#include "account/lifecycle/RunOrvellApp.h"
#include "account/log/UnifiedLog.h"
#include "account/network/TransferUrl.h"
#include "platform/AppFonts.h"
#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BookRepository.h"
#include "reader/features/agent/ReaderHooks.h"
#include "reader/features/reader/quote/QuoteCardFiles.h"
#include "reader/ui/AppLinks.h"
#include "reader/ui/ReaderVeskApp.h"

namespace veskly {

namespace {

const QString kGuardTag = QStringLiteral("ReaderVesk");
QPointer<ReaderVeskApp> g_root;

void logUncaught()
{
    UnifiedLog::error(kGuardTag, QStringLiteral("uncaught async error"), LogError::fromCurrentException());
}

// Completes after the next frame has had its chance to be drawn.
QCoro::Task<> nextFrame()
{
    auto event = std::make_shared<AsyncEvent>();
    QTimer::singleShot(0, event.get(), [event] { event->set(); });
    co_await event->wait();
}

} // namespace

namespace {

// A base address from the preference, ending in "/"; none when unset or not to be trusted.
std::optional<QString> trustedBaseSetting(const char* key)
{
    const std::optional<QString> address = PreferenceStore::instance().getString(QString::fromLatin1(key));
    if (!address || address->trimmed().isEmpty())
        return std::nullopt;
    QString base = address->trimmed();
    // Passwords and sessions travel to it: only https, or plain http that stays on this machine.
    if (!isTrustedTransferUrl(QUrl(base, QUrl::StrictMode))) {
        UnifiedLog::warn(QStringLiteral("ReaderVesk"), QStringLiteral("%1 setting ignored: not https").arg(key));
        return std::nullopt;
    }
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

} // namespace

void applyAccountServerSetting()
{
    AccountEndpoints endpoints = AccountEndpoints::current();
    if (const std::optional<QString> api = trustedBaseSetting(kAccountServerKey))
        endpoints.apiBaseUrl = *api;
    if (const std::optional<QString> pages = trustedBaseSetting(kAccountPagesKey))
        endpoints.movePagesTo(*pages);
    AccountEndpoints::setCurrent(endpoints);
}

int parseBuildNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && !text.trimmed().isEmpty() ? value : 1;
}

OrvellAccountConfig buildReaderAccountConfig(const QString& version, int buildNumber)
{
    OrvellAccountConfig config;
    config.appId = QStringLiteral("1023");
    config.appName = PackageInfo::appName();
    config.iconAsset = QStringLiteral("assets/icon/app_icon.png");
    config.appCode = QStringLiteral("reader");
    config.consentVersion = 1;
    config.requestVersion = buildNumber;
    config.appVersion = version;
    config.slogan = QStringLiteral("一字一句读书，少整花里胡哨。");
    config.tagline = QStringLiteral("关掉推荐流 · 安静读本书");
    config.philosophyLines
        = { QStringLiteral("一字一句读书，少整花里胡哨"), QStringLiteral("关掉推荐流，安静读完这一本"),
              QStringLiteral("数据存在你自己的手机里，云同步只进你自己的网盘") };
    config.shareSlogan = QStringLiteral("一字一句安静读书的阅读器，少整花里胡哨");
    config.makerAppsLine = QStringLiteral("Orvell还做了 18 款无广告小工具");
    return config;
}

ReaderVeskApp* startedRootView()
{
    return g_root;
}

QCoro::Task<> runReaderStartup(ReaderStartupContext context)
{
    try {
        // 2. The window, once; its own errors wait for the readiness line.
        if (context.initWindow)
            co_await context.initWindow();

        // The card fonts by their logical names, and the quote cards of earlier days cleared away.
        const QStringList missingFonts = AppFonts::registerAll();
        if (!missingFonts.isEmpty())
            UnifiedLog::warn(QStringLiteral("AppFonts"), QStringLiteral("no font for ") + missingFonts.join(u", "));
        QuoteCardFiles::removeStale(Clock::current().nowMs());

        // 3. Package information.
        const QString version = context.version;
        const int buildNumber = parseBuildNumber(context.buildNumber);

        // 4. Baidu Netdisk joins the drive providers, with the program's own folder on the drive.
        const CloudEndpoints& cloud = CloudEndpoints::current();
        CloudProviderRegistry::registerAdapter(std::make_shared<BaiduPanProviderAdapter>(
            cloud.baiduClientId, cloud.accountServer(), QStringLiteral("reader"), cloud.baiduSandboxRoot));

        // 5. App links, without waiting for any; a failed set-up is skipped.
        try {
            AppLinks::listen(context.links);
        } catch (...) {
        }

        // 6. The book to resume.
        const std::optional<Book> resumeBook = co_await BookRepository().resolveStartupResumeBook();

        // 7. The hooks learn the version.
        std::shared_ptr<ReaderHooks> hooks = context.hooks ? context.hooks : readerHooks();
        hooks->setVersion(version, buildNumber);

        // 8.-10. Configuration, root view, and the account layer's launch.
        applyAccountServerSetting();
        OrvellAccountConfig config = buildReaderAccountConfig(version, buildNumber);
        QPointer<QWidget> host = context.host;
        // A named local: GCC 12 destroys a lambda temporary of a co_await expression twice, and
        // the copied resume book would lose a reference.
        StartOrvellUi startUi = [host, resumeBook](AccountContainer&) -> QCoro::Task<> {
            auto* root = new ReaderVeskApp(resumeBook);
            g_root = root;
            if (host) {
                if (host->layout())
                    host->layout()->addWidget(root);
                else
                    root->setParent(host);
                root->show();
            }
            co_await nextFrame();
        };
        co_await runOrvellApp(std::move(config), hooks, std::move(startUi));

        // 11. Readiness.
        if (context.logReady)
            context.logReady();
    } catch (...) {
        logUncaught();
    }
}

} // namespace veskly
