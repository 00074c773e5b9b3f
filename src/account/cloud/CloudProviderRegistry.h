#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/lifecycle/CloudCredential.h"

namespace veskly {

// One input of a provider's form.
struct CloudFieldDescriptor {
    enum class KeyboardType { text, url };

    QString key; // the credential field it fills
    QString label;
    QString hint;
    bool obscure = false;
    KeyboardType keyboardType = KeyboardType::text;
    std::optional<QString> help;
};

// Ready-made values for a provider's form.
struct CloudFieldPreset {
    QString label;
    QMap<QString, QString> values; // credential field key → text
};

// One authorisation through the provider's web page. Each flow has its own random state: the
// ticket that comes back for it names the same state, so a ticket meant for another flow (or for
// none) is told apart.
struct CloudOAuthFlow {
    QString authorizeUrl;
    QString buttonLabel;
    QString state;
    std::function<QCoro::Task<CloudCredential>(QString ticket)> exchange;
};

// The outcome of a connection test, ready to show.
struct CloudTestResult {
    bool ok = false;
    QString message;
};

// What the drive settings show of one provider: its form, presets, or OAuth flow.
class CloudProviderAdapter {
public:
    virtual ~CloudProviderAdapter() = default;

    virtual QString id() const = 0; // the credential type it produces
    virtual QString displayName() const = 0;
    virtual QList<CloudFieldDescriptor> fields() const { return {}; }
    virtual QList<CloudFieldPreset> presets() const { return {}; }
    // A new flow on each call; none for a form provider.
    virtual std::optional<CloudOAuthFlow> oauthFlow() const { return std::nullopt; }

    // For display: an e-mail address keeps its first two letters and its domain, another name its
    // first two and last two characters; four characters or fewer keep only the first.
    static QString maskAccount(const QString& account);
    // The host name of the credential's drive address ("https://" assumed); never throws.
    static QString hostOf(const CloudCredential& credential);
};

class WebDavProviderAdapter : public CloudProviderAdapter {
public:
    QString id() const override { return QStringLiteral("webdav"); }
    QString displayName() const override { return QStringLiteral("WebDAV"); }
    QList<CloudFieldDescriptor> fields() const override;
    QList<CloudFieldPreset> presets() const override;
};

class S3ProviderAdapter : public CloudProviderAdapter {
public:
    QString id() const override { return QStringLiteral("s3"); }
    QString displayName() const override { return QStringLiteral("S3 对象存储"); }
    QList<CloudFieldDescriptor> fields() const override;
};

class BaiduPanProviderAdapter : public CloudProviderAdapter {
public:
    // appKey: the open platform's OAuth client id; apiBase: the account server, no "/" at the end;
    // appCode: the app slug; sandboxRoot: the app's folder on the drive.
    BaiduPanProviderAdapter(QString appKey, QString apiBase, QString appCode, QString sandboxRoot);

    QString id() const override { return QStringLiteral("baidu"); }
    QString displayName() const override { return QStringLiteral("百度网盘"); }
    std::optional<CloudOAuthFlow> oauthFlow() const override;

    const QString& appKey() const { return m_appKey; }
    const QString& apiBase() const { return m_apiBase; }
    const QString& appCode() const { return m_appCode; }
    const QString& sandboxRoot() const { return m_sandboxRoot; }

private:
    QString m_appKey;
    QString m_apiBase;
    QString m_appCode;
    QString m_sandboxRoot;
};

// The process's drive providers, in the order the settings offer them: WebDAV and S3 from the
// start, then whatever the program registers.
class CloudProviderRegistry {
public:
    // Replaces every provider with the same id; the new one goes to the end.
    static void registerAdapter(std::shared_ptr<const CloudProviderAdapter> adapter);
    // A copy: later registrations do not change it.
    static QList<std::shared_ptr<const CloudProviderAdapter>> all();
    static std::shared_ptr<const CloudProviderAdapter> byId(const QString& id);

    static void resetForTests();
};

} // namespace veskly
