/*
 * Plain values that a host fills in, with many defaults copied from AccountEndpoints::current()
 * when the object is built. Endpoints must therefore be replaced before a config is constructed;
 * one that already exists keeps the old values. The page addresses stay templates until the
 * methods put appCode into them, and the override fields win over derived texts unless they are
 * blank.
 */
#pragma once

#include <QString>
#include <QStringList>

#include "account/config/AccountEndpoints.h"
#include "account/config/OrvellAccountTheme.h"

namespace veskly {

// The about page's company details.
struct OrvellAccountBranding {
    QString companyName = AccountEndpoints::current().companyName;
    QString roleLine = AccountEndpoints::current().roleLine;
    QString brandLine = AccountEndpoints::current().brandLine;
    QString footerLine = AccountEndpoints::current().footerLine;
};

// Which host program the account layer serves. Built once by the host, then only read. Values that
// are settings default to AccountEndpoints, so a host names only its own identity and texts.
struct OrvellAccountConfig {
    // Part of the keys CloudConfigSync stores under, so a changed id no longer finds the
    // credential saved with the old one.
    QString appId;
    QString appName;
    QString iconAsset;
    OrvellAccountTheme theme;
    QString apiBaseUrl = AccountEndpoints::current().apiBaseUrl;
    // The parts are simply joined, so the base must end in "/"; with appCode "reader" the tail
    // becomes "reader/agreement.html".
    QString agreementUrlTemplate = AccountEndpoints::current().pagesBaseUrl + QStringLiteral("{app}/agreement.html");
    QString privacyUrlTemplate = AccountEndpoints::current().pagesBaseUrl + QStringLiteral("{app}/private.html");
    QString docsUrlTemplate = AccountEndpoints::current().pagesBaseUrl + QStringLiteral("{app}/");
    QString changelogUrlTemplate = AccountEndpoints::current().pagesBaseUrl + QStringLiteral("{app}/changelog.html");
    QString appCode;
    int consentVersion = 1;
    int requestVersion = 0;
    QString appVersion;
    QString wechatId = AccountEndpoints::current().wechatId;
    QString slogan;
    QStringList philosophyLines;
    QString tagline;
    // Blank falls back to slogan, then to a built-in line.
    QString shareSlogan;
    QString makerHomepageUrl = AccountEndpoints::current().makerHomepageUrl;
    // Label put before makerHomepageUrl in the last line of the share text.
    QString makerAppsLine;
    QString developerName = AccountEndpoints::current().developerName;
    QString developerBio = AccountEndpoints::current().developerBio;
    QString developerAvatarUrl = AccountEndpoints::current().developerAvatarUrl;
    QString developerHomepageUrl = AccountEndpoints::current().developerHomepageUrl;
    QString officialAccountName = AccountEndpoints::current().officialAccountName;
    QString officialAccountQrUrl = AccountEndpoints::current().officialAccountQrUrl;
    QString socialAccountName = AccountEndpoints::current().socialAccountName;
    QString feedbackFormUrl = AccountEndpoints::current().feedbackFormUrl;
    QString contactEmail = AccountEndpoints::current().contactEmail;
    OrvellAccountBranding branding;
    QString shareTextOverride;
    // Blank means the docs page, docsUrl().
    QString shareAppUrlOverride;
    QString wechatGroupRemarkOverride;

    QString agreementUrl() const;
    QString privacyUrl() const;
    QString docsUrl() const;
    QString changelogUrl() const;
    QString resolvedShareSlogan() const;
    QString resolvedShareAppUrl() const;
    QString resolvedShareText() const;
    QString resolvedWechatGroupRemark() const;
};

} // namespace veskly
