#include "account/log/LogRedaction.h"

#include <QRegularExpression>

#include "account/log/UnifiedLog.h"

namespace veskly {

namespace {

using Json = nlohmann::ordered_json;

const QString kMask = QStringLiteral("***");

// Names of secrets, lower-case, without "_", "-" and ".".
bool secretName(const QString& normalized)
{
    static const QStringList parts { QStringLiteral("password"), QStringLiteral("passwd"), QStringLiteral("secret"),
        QStringLiteral("token"), QStringLiteral("apikey"), QStringLiteral("accesskey"), QStringLiteral("privatekey"),
        QStringLiteral("sessionid"), QStringLiteral("captcha"), QStringLiteral("authorization"),
        QStringLiteral("cookie"), QStringLiteral("signature"), QStringLiteral("credential"), QStringLiteral("ticket") };
    for (const QString& part : parts) {
        if (normalized.contains(part))
            return true;
    }
    return normalized.endsWith(QLatin1String("pwd")) || normalized == QLatin1String("key")
        || normalized == QLatin1String("objectid");
}

QString normalizedKey(const QString& key)
{
    QString normalized = key.toLower();
    normalized.remove(QLatin1Char('_'));
    normalized.remove(QLatin1Char('-'));
    normalized.remove(QLatin1Char('.'));
    return normalized;
}

// A "code" entry is a secret (a verification or authorisation code) unless it is the short number
// of a server answer or an HTTP status.
bool isCodeName(const QString& normalized)
{
    return normalized.endsWith(QLatin1String("code"));
}

bool isAnswerCode(const QString& value)
{
    static const QRegularExpression shortNumber(QStringLiteral("^-?\\d{1,3}$"));
    return shortNumber.match(value).hasMatch();
}

// Replaces every match by what the function makes of it.
QString replaceEach(const QString& text, const QRegularExpression& pattern,
    const std::function<QString(const QRegularExpressionMatch&)>& by)
{
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(last, match.capturedStart() - last);
        out += by(match);
        last = match.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

} // namespace

bool LogRedaction::isSecretKey(const QString& key)
{
    const QString normalized = normalizedKey(key);
    return secretName(normalized) || isCodeName(normalized);
}

QString LogRedaction::text(const QString& input)
{
    QString text = input;

    // A password inside an address: "https://user:secret@host".
    static const QRegularExpression userInfo(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^/\\s:@]+:[^/\\s@]+@"));
    text.replace(userInfo, QStringLiteral("\\1***@"));

    // "Authorization: Bearer …", "Basic …" (Base64 has a digit, "+", "/" or "=" somewhere, plain words do not).
    static const QRegularExpression bearer(
        QStringLiteral("\\b(Bearer)\\s+[A-Za-z0-9._~+/=-]{6,}"), QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("\\1 ***"));
    static const QRegularExpression basic(QStringLiteral("\\bBasic\\s+(?=[A-Za-z0-9+/]*[0-9+/=])[A-Za-z0-9+/]{8,}=*"));
    text.replace(basic, QStringLiteral("Basic ***"));

    // key=value, key: value, "key":"value", ?key=value& …
    static const QRegularExpression pair(
        QStringLiteral("([A-Za-z0-9_.-]*(?:password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|"
                       "private[_-]?key|session[_-]?id|captcha|authorization|cookie|signature|credential|ticket|code))"
                       "(\\s*[\"']?\\s*[:=]\\s*[\"']?)([^\\s\"'&,;)}\\]]+)"),
        QRegularExpression::CaseInsensitiveOption);
    text = replaceEach(text, pair, [](const QRegularExpressionMatch& m) {
        const QString key = m.captured(1);
        const QString normalized = normalizedKey(key);
        const bool secret = secretName(normalized) || (isCodeName(normalized) && !isAnswerCode(m.captured(3)));
        if (!secret)
            return m.captured(0);
        return key + m.captured(2) + kMask;
    });

    // Keys that carry their own shape: "sk-…" API keys, JSON web tokens, cloud access key ids.
    static const QRegularExpression apiKey(QStringLiteral("\\bsk-[A-Za-z0-9_-]{8,}"));
    text.replace(apiKey, QStringLiteral("sk-***"));
    static const QRegularExpression jwt(QStringLiteral("\\beyJ[A-Za-z0-9_-]{6,}\\.[A-Za-z0-9_-]{6,}\\.[A-Za-z0-9_-]*"));
    text.replace(jwt, kMask);
    static const QRegularExpression accessKeyId(QStringLiteral("\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b"));
    text.replace(accessKeyId, kMask);

    static const QRegularExpression email(
        QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"));
    text = replaceEach(
        text, email, [](const QRegularExpressionMatch& m) { return UnifiedLog::maskEmail(m.captured(0)); });
    return text;
}

nlohmann::ordered_json LogRedaction::value(const nlohmann::ordered_json& value)
{
    if (value.is_string())
        return text(QString::fromStdString(value.get<std::string>())).toStdString();
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value)
            out.push_back(LogRedaction::value(item));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
        const QString name = QString::fromStdString(key);
        const QString normalized = normalizedKey(name);
        // A status or answer code is kept: a number, or a text of at most three digits.
        const bool answerCode = isCodeName(normalized) && !secretName(normalized)
            && (item.is_number()
                || (item.is_string() && isAnswerCode(QString::fromStdString(item.get<std::string>()))));
        if (isSecretKey(name) && !item.is_null() && !answerCode)
            out[key] = kMask.toStdString();
        else
            out[key] = LogRedaction::value(item);
    }
    return out;
}

} // namespace veskly
