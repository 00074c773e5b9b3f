#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/cloud/CloudProviderRegistry.h"

namespace veskly {

// The drive settings page's side of an OAuth authorisation: the flow its panel opened, whether that
// panel is on screen, and what becomes of a ticket.
//
// A ticket from an app link is taken only for the flow that is open, while its panel is shown and
// no other exchange runs; any other ticket is dropped and changes nothing. A ticket the user pastes
// is taken for the open flow. When a drive is configured already, the user is asked before the new
// authorisation replaces it.
class CloudOAuthHandover : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The stored credential; OrvellAccount::currentCredential when unset.
        std::function<QCoro::Task<std::optional<CloudCredential>>()> currentCredential;
        // Asked before a configured drive is replaced; no answer (unset) keeps the drive.
        std::function<QCoro::Task<bool>(CloudCredential current)> confirmReplace;
        // Keeps and applies the new credential; OrvellAccount::saveCloudCredential when unset.
        std::function<QCoro::Task<bool>(CloudCredential credential)> save;
    };

    enum class Outcome {
        saved,
        kept, // the user kept the configured drive
        failed, // error() says why
        refused, // no flow open, panel hidden, busy, or an empty ticket: nothing was done
    };

    explicit CloudOAuthHandover(Hooks hooks = {}, QObject* parent = nullptr);

    // The OAuth panel of this provider is on screen. Its open flow is kept while the provider stays
    // the same, so a ticket coming back from the browser still finds it.
    void showPanel(std::shared_ptr<const CloudProviderAdapter> provider);
    void hidePanel();
    bool isPanelShown() const { return m_panelShown; }
    // The open flow: its page is the one the authorise button opens.
    const std::optional<CloudOAuthFlow>& flow() const { return m_flow; }
    bool isVerifying() const { return m_verifying; }
    // The last failure, "授权失败：…", or the hint for an empty ticket; empty when there is none.
    const QString& error() const { return m_error; }

    // A ticket the user pasted (white space around it is dropped).
    QCoro::Task<Outcome> completePasted(QString ticket);

Q_SIGNALS:
    void changed(); // verifying or error changed
    void completed(const veskly::CloudCredential& credential);

private:
    void onBusTicket();
    QCoro::Task<Outcome> complete(CloudOAuthFlow flow, QString ticket);
    void setVerifying(bool verifying);

    Hooks m_hooks;
    QString m_providerId;
    std::optional<CloudOAuthFlow> m_flow;
    bool m_panelShown = false;
    bool m_verifying = false;
    QString m_error;
};

} // namespace veskly
