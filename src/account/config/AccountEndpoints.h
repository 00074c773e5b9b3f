#pragma once

#include <QString>

namespace veskly {

// The preferences that name another account server and another host of its pages (agreements,
// pictures, the feedback form) than the built-in ones (a deployment's own, or a test's loopback
// server); the program reads them at every start.
inline constexpr const char* kAccountServerKey = "veskly.account_server_url";
inline constexpr const char* kAccountPagesKey = "veskly.account_pages_url";

// Every host name and maker detail the account layer needs, kept in one place. The program builds
// its OrvellAccountConfig from these; tests point the hosts at a loopback server.
struct AccountEndpoints {
    QString apiBaseUrl = QStringLiteral("https://account.veskly.app/api/"); // ends in "/"
    QString pagesBaseUrl = QStringLiteral("https://pages.veskly.app/"); // ends in "/"

    // The package name that decides whether the device id may be reported; debug builds end in ".debug".
#ifdef NDEBUG
    QString packageName = QStringLiteral("app.veskly.reader");
#else
    QString packageName = QStringLiteral("app.veskly.reader.debug");
#endif

    QString wechatId = QStringLiteral("veskly-reader");
    QString makerHomepageUrl = QStringLiteral("https://orvell.veskly.app/");
    QString developerName = QStringLiteral("Orvell");
    QString developerBio = QStringLiteral("独立开发者，做安静好用的小工具。");
    QString developerAvatarUrl = QStringLiteral("https://pages.veskly.app/assets/developer.png");
    QString developerHomepageUrl = QStringLiteral("https://orvell.veskly.app/about/");
    QString officialAccountName = QStringLiteral("Orvell工作室");
    QString officialAccountQrUrl = QStringLiteral("https://pages.veskly.app/assets/official_qr.png");
    QString socialAccountName = QStringLiteral("Orvell");
    QString contactEmail = QStringLiteral("support@veskly.app");
    QString feedbackFormUrl = QStringLiteral("https://pages.veskly.app/feedback/");

    QString companyName = QStringLiteral("Orvell Studio");
    QString roleLine = QStringLiteral("独立开发");
    QString brandLine = QStringLiteral("Orvell出品");
    QString footerLine = QStringLiteral("© Orvell Studio");

    // The pages host at `base` (ending in "/"), and with it the addresses kept there.
    void movePagesTo(const QString& base);

    // The settings in force: the defaults above unless a test replaced them.
    static const AccountEndpoints& current();
    static void setCurrent(const AccountEndpoints& endpoints);
    static void resetToDefaults();
};

} // namespace veskly
