/*
 * Reads the server's version record leniently and decides from it whether a local build should be
 * offered an update and whether that update is compulsory. Absent fields take defaults that lead
 * to no prompt, since code becomes 0 and both links are empty.
 */
#include "account/models/AppVersionConfig.h"

#include "account/models/AccountSession.h"

namespace veskly {

namespace {
QString textField(const Json& object, const char* key, const QString& fallback = {})
{
    const Json& value = jsonField(object, key);
    return value.is_null() ? fallback : jsonTextForm(value);
}

// Text is compared without trimming: "TRUE" gives true, but " true " gives the fallback, as do
// null, lists and objects.
bool boolField(const Json& object, const char* key, bool fallback)
{
    const Json& value = jsonField(object, key);
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString text = jsonTextForm(value).toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    return fallback;
}
} // namespace

AppVersionConfig AppVersionConfig::fromJson(const Json& object)
{
    AppVersionConfig version;
    version.name = textField(object, "name");
    version.code = strictInt(jsonField(object, "code"), 0);
    version.changelog = textField(object, "changelog");
    version.apkUrl = textField(object, "apkUrl");
    version.enable = boolField(object, "enable", true);
    version.forceUpdate = boolField(object, "forceUpdate", false);
    version.minSupportedCode = strictInt(jsonField(object, "minSupportedCode"), 0);
    version.marketUrl = textField(object, "marketUrl");
    version.urlType = textField(object, "urlType", QStringLiteral("landing"));
    return version;
}

QString AppVersionConfig::downloadUrl() const
{
    return marketUrl.isEmpty() ? apkUrl : marketUrl;
}

bool AppVersionConfig::isLandingUrl() const
{
    // Any text but exactly "direct" counts as landing, an empty one included.
    return urlType != QLatin1String("direct");
}

// With code 120 and a link, build 119 prompts and 120 does not. A local build of 0 or less is
// never prompted.
bool AppVersionConfig::shouldPrompt(qint64 localBuild) const
{
    return enable && localBuild > 0 && localBuild < code && !downloadUrl().isEmpty();
}

// With minSupportedCode 100, build 99 is forced and 100 is not; 0 sets no lower limit. Neither
// enable nor the link is looked at, so the answer matters only once shouldPrompt is true.
bool AppVersionConfig::isForced(qint64 localBuild) const
{
    return forceUpdate || (minSupportedCode >= 1 && localBuild < minSupportedCode);
}

} // namespace veskly
