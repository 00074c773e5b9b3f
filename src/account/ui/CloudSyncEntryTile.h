#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/CloudProviderRegistry.h"

class QLabel;

namespace veskly {
class ElidedLabel;
}

namespace veskly {

// Runs a drive connection test for the settings screen (testCloudConnection in the program).
using CloudConnectionTest
    = std::function<QCoro::Task<CloudTestResult>(std::shared_ptr<const CloudProviderAdapter>, CloudCredential)>;
// The program's test: testCloudConnection on the real backends.
CloudConnectionTest cloudConnectionTest();

// The settings row of the drive: names the configured drive or invites the user to configure one,
// and opens the drive settings screen on its page stack; reloads when that screen closes.
class CloudSyncEntryTile : public QAbstractButton {
    Q_OBJECT
public:
    CloudSyncEntryTile(CloudConnectionTest test, const QString& title, QWidget* parent = nullptr);

    // The one-line subtitle for a stored credential (none: the invitation).
    static QString subtitleFor(const std::optional<CloudCredential>& credential);
    QString subtitle() const;
    const std::optional<CloudCredential>& credential() const { return m_credential; }

    QCoro::Task<> reload();
    // The tap: pushes the drive settings screen and reloads once it is closed.
    QCoro::Task<> open();

Q_SIGNALS:
    void reloaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    CloudConnectionTest m_test;
    std::optional<CloudCredential> m_credential;
    QLabel* m_icon;
    QLabel* m_title;
    ElidedLabel* m_subtitle;
    QLabel* m_chevron;
    bool m_hover = false;
};

} // namespace veskly
