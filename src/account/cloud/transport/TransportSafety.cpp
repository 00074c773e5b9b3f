#include "account/cloud/transport/TransportSafety.h"

#include <QHostAddress>

#include "account/log/LogRedaction.h"
#include "platform/HttpClient.h"

namespace veskly {

namespace {

// Addresses lose their query, user info and fragment; the keys are the log's redaction's to mask.
Json withoutAddressSecrets(const Json& value)
{
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            out[key] = withoutAddressSecrets(item);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value)
            out.push_back(withoutAddressSecrets(item));
        return out;
    }
    if (value.is_string()) {
        const QString text = toQString(value.get<std::string>());
        if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            return Json(toStd(redactedUrl(QUrl(text))));
    }
    return value;
}

} // namespace

bool maySendSecretsTo(const QUrl& url)
{
    // The transfer rule without its refusal of user-info: drive addresses may carry a login.
    return isTrustedTransferUrl(url.adjusted(QUrl::RemoveUserInfo));
}

QString redactedAnswer(const Json& answer)
{
    const Json shown = LogRedaction::value(withoutAddressSecrets(answer));
    return toQString(shown.dump(-1, ' ', false, Json::error_handler_t::replace)).left(600);
}

} // namespace veskly
