#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace veskly {

// What must never leave this machine in a log excerpt: passwords, keys, tokens, session ids,
// verification and authorisation codes. Such values become "***"; e-mail addresses are masked
// as the log masks them (first character, "***", the domain). A line may carry them by mistake,
// in its own words or inside an address, so every text is scanned, and map entries whose key
// names a secret lose their value whole.
class LogRedaction {
public:
    static QString text(const QString& text);
    // The value with every text scanned and every secret-named entry masked, nested maps and
    // lists included.
    static nlohmann::ordered_json value(const nlohmann::ordered_json& value);

    // Whether a map entry of this name holds a secret ("password", "apiKey", "access_token",
    // "sessionId", "captcha", "authCode", "ticket", …).
    static bool isSecretKey(const QString& key);
};

} // namespace veskly
