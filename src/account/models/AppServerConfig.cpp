/*
 * Turns the server's configuration answer into typed values, carrying along the status code and
 * message the caller passes in. The app list, version and session are read only when they have the
 * expected container kind; otherwise they stay empty. Inside the list the check is strict: one
 * entry that is not an object, or that holds a non-text field, throws and no configuration is
 * returned.
 */
#include "account/models/AppServerConfig.h"

namespace veskly {

namespace {
QString optionalText(const Json& object, const char* key)
{
    const Json& value = jsonField(object, key);
    if (value.is_null())
        return {};
    if (!value.is_string())
        throw RecordFormatError(std::string("app entry is not a text: ") + key);
    return jsonTextForm(value);
}
} // namespace

AppRecommend AppRecommend::fromJson(const Json& object)
{
    if (!object.is_object())
        throw RecordFormatError("app entry is not a JSON object");
    AppRecommend app;
    // Read for the check alone: a number here refuses the entry, although neither value is kept.
    optionalText(object, "id");
    optionalText(object, "packageName");
    app.name = optionalText(object, "name");
    app.icon = optionalText(object, "icon");
    app.link = optionalText(object, "link");
    app.desc = optionalText(object, "desc");
    return app;
}

AppServerConfig AppServerConfig::fromData(const Json& data, int statusCode, const QString& statusMsg)
{
    AppServerConfig config;
    config.statusCode = statusCode;
    config.statusMsg = statusMsg;
    // jsonField gives null for a non-object, so the two lookups need no check between them.
    const Json& apps = jsonField(jsonField(data, "otherApps"), "data");
    if (apps.is_array()) {
        for (const auto& entry : apps)
            config.otherApps.append(AppRecommend::fromJson(entry));
    }
    if (const Json& version = jsonField(data, "version"); version.is_object())
        config.version = AppVersionConfig::fromJson(version);
    if (const Json& session = jsonField(data, "session"); session.is_object())
        config.session = AccountSession::fromJson(session);
    return config;
}

} // namespace veskly
