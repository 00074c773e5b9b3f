#pragma once

#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/CloudProviderRegistry.h"
#include "account/ui/CloudSyncEntryTile.h"

class QLabel;

class QPushButton;
class QVBoxLayout;

namespace veskly {

class CloudOAuthHandover;

// What the configured view and the entry tile say of a credential after the provider's name: the
// Baidu folder, or host and masked account.
QString cloudProviderSummary(const CloudCredential& credential);

// "云盘配置": pick a provider, fill its form or authorise through OAuth, test, save; for a
// configured drive a summary with "更新凭据" and "关闭云同步". Talks to no drive or server itself:
// the credential goes to the account layer.
class CloudSyncSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit CloudSyncSettingsScreen(CloudConnectionTest testConnection, QWidget* parent = nullptr);
    ~CloudSyncSettingsScreen() override;

    bool isLoading() const { return m_loading; }
    const std::optional<CloudCredential>& currentCredential() const { return m_current; }
    std::shared_ptr<const CloudProviderAdapter> selectedProvider() const { return m_selected; }
    bool isTypeLocked() const { return m_typeLocked; }
    bool isEditing() const { return m_editing; }
    bool manualPathStyle() const { return m_manualPathStyle; }
    const std::optional<CloudTestResult>& testResult() const { return m_testResult; }
    QLineEdit* fieldInput(const QString& key) const { return m_inputs.value(key); }
    CloudOAuthHandover& oauth() const { return *m_oauth; }

    QCoro::Task<> _reload();
    void _selectAdapter(std::shared_ptr<const CloudProviderAdapter> provider);
    std::optional<CloudCredential> _buildCredential() const;
    QCoro::Task<> _testConnection();
    QCoro::Task<> _save();
    QCoro::Task<> _completePastedTicket();
    QCoro::Task<> _clear();
    // "更新凭据": the same provider's form again, filled from the stored credential.
    void startUpdate();
    void cancelEditing();
    void applyPreset(const CloudFieldPreset& preset);
    void setManualPathStyle(bool on);

Q_SIGNALS:
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildTypeSelector();
    QWidget* buildTypeCard(const std::shared_ptr<const CloudProviderAdapter>& provider);
    QWidget* buildForm();
    QWidget* buildField(const CloudFieldDescriptor& field);
    QWidget* buildOAuthPanel();
    QWidget* buildConfigured();
    QWidget* buildActionBar();
    QWidget* buildTestResultRow();
    QLineEdit* inputFor(const QString& key);
    void detachInputs();
    void clearInputs();
    void snack(const QString& text);
    // Asks before a configured drive is replaced by another one.
    QCoro::Task<bool> confirmReplace(CloudCredential current, std::optional<CloudCredential> next);
    // The save's outcome as the user reads it: success only when the account copy holds it too.
    QString savedText(bool storedInAccount, const QString& success) const;

    CloudConnectionTest m_test;
    bool m_loading = true;
    std::optional<CloudCredential> m_current;
    std::shared_ptr<const CloudProviderAdapter> m_selected;
    bool m_typeLocked = false;
    bool m_editing = false;
    QMap<QString, QPointer<QLineEdit>> m_inputs;
    bool m_manualPathStyle = false;
    QSet<QString> m_revealed;
    bool m_testing = false;
    std::optional<CloudTestResult> m_testResult;
    // What the last test was run with, so that its failure is held against exactly that.
    std::optional<CloudCredential> m_testedCredential;
    bool m_saving = false;
    QPointer<QLineEdit> m_ticket;
    CloudOAuthHandover* m_oauth = nullptr;
    bool m_lastOAuthStored = false;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;

    QWidget* m_body = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_actionHolder = nullptr;
    QVBoxLayout* m_actionLayout = nullptr;
};

} // namespace veskly
