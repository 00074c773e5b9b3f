#include "account/cloud/OAuthTicketBus.h"

#include "account/log/UnifiedLog.h"

namespace veskly {

OAuthTicketBus& OAuthTicketBus::instance()
{
    static OAuthTicketBus bus;
    return bus;
}

void OAuthTicketBus::receive(const QString& ticket, const QString& state)
{
    // The ticket is a secret: only that one arrived is logged.
    UnifiedLog::info(QStringLiteral("OAuth"), QStringLiteral("oauth ticket received"));
    instance().set(OAuthTicket { ticket, state });
}

void OAuthTicketBus::consume()
{
    instance().set(std::nullopt);
}

void OAuthTicketBus::set(std::optional<OAuthTicket> ticket)
{
    if (m_ticket == ticket)
        return;
    m_ticket = std::move(ticket);
    emit ticketChanged();
}

} // namespace veskly
