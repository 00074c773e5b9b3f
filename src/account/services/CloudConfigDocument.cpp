/*
 * Parses decrypted configuration text, accepting a JSON object only, and lists its top-level keys
 * for logs.
 */
#include "account/services/CloudConfigDocument.h"

#include <QStringList>

#include <stdexcept>

#include "platform/OutsideJson.h"

namespace veskly {

Json cloudConfigDocument(const QString& plainText)
{
    Json document = parseOutsideJson(plainText.toUtf8());
    // Arrays, numbers and plain strings are valid JSON but are refused here, since callers look up
    // sections by key.
    if (!document.is_object())
        throw std::invalid_argument("account configuration is no JSON object");
    return document;
}

QString cloudConfigSections(const Json& document)
{
    QStringList keys;
    for (const auto& [key, value] : document.items())
        keys.append(toQString(key));
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace veskly
