/*
 * Checks the typed confirmation for deleting an account and turns a failed deletion into text for
 * the user. An unknown exception gives an empty text, which failureText() replaces with its
 * fallback.
 */
#include "account/services/AccountDeletion.h"

#include "account/network/ApiError.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {
QString textFormOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountFailure& refused) {
        return refused.message();
    } catch (const ApiError& error) {
        return error.toString();
    } catch (const std::exception& other) {
        return exceptionText(other);
    } catch (...) {
        return {};
    }
}
} // namespace

QString AccountDeletion::confirmationWord()
{
    return QStringLiteral("注销账号");
}

bool AccountDeletion::isConfirmed(const QString& typed)
{
    // Extra text around the word passes, but a space inside it does not.
    return typed.contains(confirmationWord());
}

QString AccountDeletion::failureText(std::exception_ptr failure)
{
    // Rethrowing a null exception_ptr is undefined, hence the check first.
    QString text = failure ? textFormOf(failure) : QString();
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0)
        text.remove(at, int(qstrlen("Exception: ")));
    // Trimming only decides whether anything is left; the text itself is returned untrimmed.
    return text.trimmed().isEmpty() ? QStringLiteral("注销失败，请稍后重试") : text;
}

} // namespace veskly
