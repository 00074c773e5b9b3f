#pragma once

#include <QString>

#include <exception>

namespace veskly {

// The rules around deleting the signed-in account; the call itself is SessionNotifier::deleteAccount.
class AccountDeletion {
public:
    // The word the user types to confirm: "注销账号".
    static QString confirmationWord();
    // Whether the typed text holds the word anywhere, as typed (not trimmed).
    static bool isConfirmed(const QString& typed);
    // What a failed deletion tells the user: the failure's text form without its first
    // "Exception: "; "注销失败，请稍后重试" when nothing is left.
    static QString failureText(std::exception_ptr failure);
};

} // namespace veskly
