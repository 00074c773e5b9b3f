/*
 * Turns a caught exception into the two strings a log entry needs, a type name and a text, by
 * testing its dynamic type in sequence. Types this layer knows carry their own Qt text; others
 * fall back to what() for the text and to LogError for the name.
 */
#include "account/utils/AccountErrors.h"

#include "account/log/UnifiedLog.h"
#include "account/models/AccountSession.h"
#include "account/network/ApiError.h"
#include "platform/HttpClient.h"
#include "platform/SecureStore.h"

namespace veskly {

QString exceptionText(const std::exception& e)
{
    if (const auto* api = dynamic_cast<const ApiError*>(&e))
        return api->toString();
    if (const auto* state = dynamic_cast<const StateError*>(&e))
        return state->message();
    if (const auto* failure = dynamic_cast<const AccountFailure*>(&e))
        return failure->message();
    // HttpError and ArgumentError also end here; ArgumentError's text survives because
    // toStdString() stored it as UTF-8.
    return QString::fromUtf8(e.what());
}

QString exceptionTypeName(const std::exception& e)
{
    if (dynamic_cast<const ApiError*>(&e))
        return QStringLiteral("ApiError");
    if (dynamic_cast<const HttpError*>(&e))
        return QStringLiteral("HttpError");
    if (dynamic_cast<const StateError*>(&e))
        return QStringLiteral("StateError");
    if (dynamic_cast<const AccountFailure*>(&e))
        return QStringLiteral("AccountFailure");
    // The logged name differs from the class name here.
    if (dynamic_cast<const RecordFormatError*>(&e))
        return QStringLiteral("FormatError");
    if (dynamic_cast<const SecureStoreError*>(&e))
        return QStringLiteral("SecureStoreError");
    if (dynamic_cast<const ArgumentError*>(&e))
        return QStringLiteral("ArgumentError");
    return LogError::from(e).type;
}

LogError currentLogError()
{
    try {
        // Rethrowing recovers the active exception's type; with no exception active, a bare throw
        // ends the program.
        throw;
    } catch (const std::exception& e) {
        return LogError { exceptionTypeName(e), exceptionText(e) };
    } catch (...) {
        return LogError::fromCurrentException();
    }
}

QString describeCurrentException()
{
    const LogError error = currentLogError();
    return error.type + QStringLiteral(": ") + error.message;
}

} // namespace veskly
