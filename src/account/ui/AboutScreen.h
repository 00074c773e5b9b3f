#pragma once

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "account/models/AppVersionConfig.h"
#include "kit/BoomSheet.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veskly {

class PageBar;
class BusyButton;

// The about page: the program's identity, its maker and how to reach them, the maker's other apps
// from the server configuration, the core ideas, and the version and account actions (share,
// update check, documents, changelog, agreement, privacy policy, account deletion).
class AboutScreen : public QWidget {
    Q_OBJECT
public:
    explicit AboutScreen(QWidget* parent = nullptr);

    // Opens the feedback page over the context's page stack once the account layer runs.
    static void showFeedback(QWidget* context);
    // "Version 2.1.0 (12)", "Version 2.1.0", "Version 12", or empty.
    static QString versionText(const QString& version, int buildNumber);

    QString version() const { return m_version; }
    bool isDeleting() const { return m_deleting; }
    bool isChecking() const { return m_checking; }
    bool appsExpanded() const { return m_appsExpanded; }
    PageBar* pageBar() const { return m_bar; }

    void toggleApps();
    QCoro::Task<> checkUpdate();
    QCoro::Task<> showChangelog();
    // The "注销账号" row: the confirmation sheet, then the deletion.
    QCoro::Task<> showDeleteAccountConfirm();
    QCoro::Task<> performDeleteAccount();
    void openFeedback();

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* buildAppInfoCard();
    QWidget* buildDevCard();
    QWidget* buildContactCard();
    QWidget* buildMoreAppsCard();
    QWidget* buildPhilosophyCard();
    QWidget* buildOtherCard();
    void setDeleting(bool deleting);
    // A sheet of the contact card: a closing action and one that copies the text and says so.
    BoomSheetOptions copySheetOptions(const QString& title, const QString& closeLabel, const QString& copyLabel,
        const QString& text, const QString& notice);
    QCoro::Task<> showOfficialAccountDialog();
    QCoro::Task<> showWechatDialog();
    QCoro::Task<> showUpdateDialog(AppVersionConfig version);
    QCoro::Task<> showDeleteResultDialog();
    void launchUrl(const QString& url, bool fromServer);

    QString m_version;
    bool m_deleting = false;
    bool m_checking = false;
    bool m_appsExpanded = false;
    bool m_builtDark = false;
    PageBar* m_bar = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_dim = nullptr;
};

// The body of the deletion's confirmation sheet: the warning, the prompt to type "注销账号", the
// input and "确认注销", enabled only while the input holds the word.
class DeleteAccountDialog : public QWidget {
    Q_OBJECT
public:
    DeleteAccountDialog(QColor danger, std::function<void()> onConfirm, QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool isConfirmed() const { return m_confirmed; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_input;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
    bool m_confirmed = false;
};

} // namespace veskly
