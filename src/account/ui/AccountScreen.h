#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class QToolButton;
class QVBoxLayout;

namespace veskly {

class PageBar;
class ProgressRing;

// The account page: whether somebody is signed in; a way to the login page when nobody is, to the
// account details when somebody is. Follows the session as it changes anywhere in the program. A
// button in its top bar reloads the server configuration.
class AccountScreen : public QWidget {
    Q_OBJECT
public:
    explicit AccountScreen(QWidget* parent = nullptr);

    bool isRefreshing() const { return m_refreshing; }
    QToolButton* refreshButton() const { return m_refresh; }
    PageBar* pageBar() const { return m_bar; }

    // The top bar's refresh.
    QCoro::Task<> pressRefresh();
    // The error view's "重试": leaves the error a failed login left behind, then refreshes.
    QCoro::Task<> retry();

    void goLogin();
    void openDetails();

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> refresh();
    void rebuild();
    QWidget* buildError();
    QWidget* buildHeader();

    bool m_refreshing = false;
    PageBar* m_bar = nullptr;
    QToolButton* m_refresh = nullptr;
    ProgressRing* m_refreshRing = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    bool m_builtDark = false;
};

} // namespace veskly
