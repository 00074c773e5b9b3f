#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/models/Changelog.h"
#include "kit/BoomSheet.h"

class QLabel;
class QPushButton;

namespace veskly {

class OneShotTimer;

// The changelog sheet's content: the version with its date, coloured sections, a link to the full
// online changelog and "知道了". A long press on the version copies an announcement text with the
// download link for group chats.
class ChangelogDialog : public QWidget {
    Q_OBJECT
public:
    ChangelogDialog(Changelog changelog, QString changelogUrl, OrvellAccountConfig config, QWidget* parent = nullptr);
    ~ChangelogDialog() override;

    // The copy notice while it is shown, else empty.
    QString notice() const;
    QPushButton* fullChangelogButton() const { return m_fullButton; }
    QPushButton* gotItButton() const { return m_gotIt; }
    QLabel* versionLabel() const { return m_version; }

    // The long press on the version: finds the download link (at most 5 s), copies the text and
    // shows the notice.
    QCoro::Task<> copyShareText();

    // How long the copy waits for the configuration.
    static constexpr int kConfigWaitMs = 5000;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setNotice(const QString& text);
    QCoro::Task<> launchUrl();

    Changelog m_changelog;
    QString m_url;
    OrvellAccountConfig m_config;
    QWidget* m_body = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_fullButton = nullptr;
    QPushButton* m_gotIt = nullptr;
    QLabel* m_notice = nullptr;
    std::unique_ptr<OneShotTimer> m_noticeTimer;
    std::unique_ptr<OneShotTimer> m_pressTimer;
};

// Shows the changelog in the shared sheet frame; completes when the sheet is closed.
QCoro::Task<> showChangelogSheet(
    QWidget* context, Changelog changelog, OrvellAccountConfig config, BoomClosable closable = BoomClosable::prompted);

// The changelog of a new build, once per build number, in a sheet that Esc and a click outside do
// not close.
QCoro::Task<> showChangelogOnUpgrade(QWidget* context, OrvellAccountConfig config);

} // namespace veskly
