#pragma once

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/AccountSession.h"

class QLabel;
class QVBoxLayout;

namespace veskly {

// "账号信息": the signed-in account (name, e-mail, user id, registration date, device id), the
// nickname and password changes, sign-out, and the legal links. Follows the session as it changes.
class AccountInfoScreen : public QWidget {
    Q_OBJECT
public:
    explicit AccountInfoScreen(QWidget* parent = nullptr);

    // The avatar's letter: the nickname's first character, else the e-mail's, upper-cased; "O" when
    // both are empty.
    static QString initialOf(const AccountSession& session);
    // The local date of the milliseconds as "yyyy-MM-dd"; "-" for 0 or less.
    static QString formatDate(qint64 createdAtMs);

    QCoro::Task<> showEditNicknameSheet();
    QCoro::Task<> confirmLogout();

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildBody(const AccountSession& session);
    void copy(const QString& text);

    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    bool m_builtDark = false;
};

} // namespace veskly
