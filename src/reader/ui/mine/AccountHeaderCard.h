#pragma once

#include <QPointer>

#include "reader/ui/mine/CardButton.h"

namespace veskly {

class SessionNotifier;

// One row that says who is signed in ("登录 / 注册" when nobody is) and opens the account page.
// Follows the session as it changes anywhere in the program.
class AccountHeaderCard : public CardButton {
    Q_OBJECT
public:
    explicit AccountHeaderCard(QWidget* parent = nullptr);

    QString titleText() const;
    QString subtitleText() const;
    // Pushes the account page on the nearest page stack (once the account layer runs).
    void openAccount();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<SessionNotifier> m_session;
};

} // namespace veskly
