/*
 * Carries an OAuth ticket from its arrival to a saved drive credential. Tickets come from the bus,
 * where they must match the open flow's state, or from the user's paste; both end in the same
 * coroutine, which looks up the current drive, asks before replacing it, exchanges the ticket and
 * saves the result. The verifying flag admits one exchange at a time. Because the object may be
 * destroyed during a wait, the coroutine checks that it still exists before touching members
 * again.
 */
#include "account/cloud/CloudOAuthHandover.h"

#include <QPointer>

#include "account/cloud/OAuthTicketBus.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("CloudSyncSettings");

} // namespace

// Fills in the account layer for a missing lookup or save hook. The confirm hook stays unset,
// which later counts as a refusal to replace.
CloudOAuthHandover::CloudOAuthHandover(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
    if (!m_hooks.currentCredential)
        m_hooks.currentCredential = [] { return OrvellAccount::currentCredential(); };
    if (!m_hooks.save)
        m_hooks.save
            = [](CloudCredential credential) { return OrvellAccount::saveCloudCredential(std::move(credential)); };
    connect(&OAuthTicketBus::instance(), &OAuthTicketBus::ticketChanged, this, &CloudOAuthHandover::onBusTicket);
}

void CloudOAuthHandover::showPanel(std::shared_ptr<const CloudProviderAdapter> provider)
{
    if (!provider)
        return;
    // A new flow is made only for another provider or when none is open; replacing it on each
    // showing would lose the state that a returning ticket must match.
    if (!m_flow || m_providerId != provider->id()) {
        m_flow = provider->oauthFlow();
        m_providerId = provider->id();
    }
    m_panelShown = m_flow.has_value();
    // A ticket may have come in while no panel was there to take it.
    onBusTicket();
}

// Only the flag changes: the flow stays open, so showing the same provider again resumes it.
void CloudOAuthHandover::hidePanel()
{
    m_panelShown = false;
}

void CloudOAuthHandover::setVerifying(bool verifying)
{
    m_verifying = verifying;
    emit changed();
}

void CloudOAuthHandover::onBusTicket()
{
    const std::optional<OAuthTicket> ticket = OAuthTicketBus::ticket();
    if (!ticket)
        return;
    // Whatever becomes of it, a ticket is taken off the bus once: one that nobody asked for must
    // not complete a flow opened later.
    OAuthTicketBus::consume();
    // An empty state never matches, so a ticket without a state cannot complete a flow that has
    // none either.
    const bool forThisFlow = m_flow && !m_flow->state.isEmpty() && ticket->state == m_flow->state;
    if (!forThisFlow || !m_panelShown || m_verifying) {
        UnifiedLog::info(kTag,
            QStringLiteral("oauth ticket ignored: ")
                + (!forThisFlow         ? QStringLiteral("no matching flow")
                        : !m_panelShown ? QStringLiteral("panel not shown")
                                        : QStringLiteral("busy")));
        return;
    }
    // Not awaited: the coroutine runs on by itself and reports through the signals.
    complete(*m_flow, ticket->ticket);
}

QCoro::Task<CloudOAuthHandover::Outcome> CloudOAuthHandover::completePasted(QString ticket)
{
    ticket = ticket.trimmed();
    if (!m_flow || !m_panelShown || m_verifying)
        co_return Outcome::refused;
    if (ticket.isEmpty()) {
        m_error = QStringLiteral("请先粘贴授权凭证");
        emit changed();
        co_return Outcome::refused;
    }
    // Works on a copy, since showing another provider's panel during the exchange replaces the
    // member.
    CloudOAuthFlow flow = *m_flow;
    co_return co_await complete(std::move(flow), std::move(ticket));
}

QCoro::Task<CloudOAuthHandover::Outcome> CloudOAuthHandover::complete(CloudOAuthFlow flow, QString ticket)
{
    QPointer<CloudOAuthHandover> self(this);
    m_error.clear();
    // Set before the first wait, so a second ticket arriving meanwhile is turned away. The signal
    // it emits also announces the cleared error.
    setVerifying(true);
    Outcome outcome = Outcome::failed;
    QString failure;
    try {
        const std::optional<CloudCredential> current = co_await m_hooks.currentCredential();
        if (!self)
            co_return Outcome::failed;
        bool replace = true;
        // An incomplete stored credential counts as no drive, so it is replaced without asking.
        if (current && current->isComplete()) {
            CloudCredential configured = *current;
            replace = false;
            if (m_hooks.confirmReplace)
                replace = co_await m_hooks.confirmReplace(std::move(configured));
        }
        if (!self)
            co_return Outcome::failed;
        // The ticket is exchanged only after the user has agreed, so a refusal leaves it unspent.
        if (replace) {
            const CloudCredential credential = co_await flow.exchange(std::move(ticket));
            if (!self)
                co_return Outcome::failed;
            co_await m_hooks.save(credential);
            UnifiedLog::info(kTag, QStringLiteral("oauth credential saved: type=") + credential.type());
            if (self)
                emit completed(credential);
            outcome = Outcome::saved;
        } else {
            UnifiedLog::info(kTag, QStringLiteral("oauth kept the configured drive"));
            outcome = Outcome::kept;
        }
    } catch (const std::exception& e) {
        // Kept in a local because the object may already be gone here; the member is written only
        // after the check below.
        failure = QStringLiteral("授权失败：") + exceptionText(e);
    }
    if (!self)
        co_return Outcome::failed;
    // The error is set first because the next call emits the signal on which listeners read it.
    m_error = failure;
    setVerifying(false);
    co_return outcome;
}

} // namespace veskly
