#pragma once

#include <QString>

#include <stdexcept>

#include "account/network/JsonReaders.h"

namespace veskly {

// A stored or received record that does not have the expected shape.
class RecordFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user's session as the account server hands it out.
struct AccountSession {
    QString objectId; // the session id
    QString userid;
    QString appid;
    QString email;
    QString nickname;
    QString token;
    QString deviceId;
    qint64 state = -1;
    QString encryptionSalt;
    qint64 createdAt = -1;
    qint64 updatedAt = -1;

    // Throws RecordFormatError when a text field holds another kind of value.
    static AccountSession fromJson(const Json& object);
    Json toJson() const;

    bool operator==(const AccountSession&) const = default;
};

// An integer in the session's and the version record's strict form: an integer as it is, another
// number truncated, a text read as a whole integer without trimming; anything else gives fallback.
qint64 strictInt(const Json& value, qint64 fallback);

} // namespace veskly
