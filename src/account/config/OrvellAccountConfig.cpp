/*
 * Derives the page addresses and share texts from the plain fields on each call and stores
 * nothing, so a changed field shows in the next result. The methods build on each other:
 * resolvedShareText gets its slogan and address from the two resolvers before it.
 */
#include "account/config/OrvellAccountConfig.h"

namespace veskly {

namespace {
bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}
} // namespace

QString OrvellAccountConfig::agreementUrl() const
{
    // replace() edits in place, so it works on a copy and the template keeps its {app}.
    return QString(agreementUrlTemplate).replace(QStringLiteral("{app}"), appCode);
}

QString OrvellAccountConfig::privacyUrl() const
{
    return QString(privacyUrlTemplate).replace(QStringLiteral("{app}"), appCode);
}

QString OrvellAccountConfig::docsUrl() const
{
    return QString(docsUrlTemplate).replace(QStringLiteral("{app}"), appCode);
}

QString OrvellAccountConfig::changelogUrl() const
{
    return QString(changelogUrlTemplate).replace(QStringLiteral("{app}"), appCode);
}

QString OrvellAccountConfig::resolvedShareSlogan() const
{
    if (!isBlank(shareSlogan))
        return shareSlogan.trimmed();
    if (!isBlank(slogan))
        return slogan.trimmed();
    return QStringLiteral("一款用心打磨的小工具");
}

QString OrvellAccountConfig::resolvedShareAppUrl() const
{
    return isBlank(shareAppUrlOverride) ? docsUrl() : shareAppUrlOverride.trimmed();
}

QString OrvellAccountConfig::resolvedShareText() const
{
    if (!isBlank(shareTextOverride))
        return shareTextOverride.trimmed();
    return QStringLiteral("我在用 ") + appName + QStringLiteral("：") + resolvedShareSlogan() + QStringLiteral("\n\n📱 ")
        + appName + QStringLiteral("（") + branding.brandLine + QStringLiteral("）：") + resolvedShareAppUrl()
        + QStringLiteral("\n🧰 ") + makerAppsLine + QStringLiteral("：") + makerHomepageUrl;
}

QString OrvellAccountConfig::resolvedWechatGroupRemark() const
{
    // Unlike the share overrides, this one is returned untrimmed; blank text, such as a lone
    // space, still falls back to appName.
    return isBlank(wechatGroupRemarkOverride) ? appName : wechatGroupRemarkOverride;
}

} // namespace veskly
