#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace veskly {

// The one-time ticket of a finished authorisation, with the state of the flow it answers.
struct OAuthTicket {
    QString ticket;
    QString state; // empty when the link named none

    bool operator==(const OAuthTicket& other) const { return ticket == other.ticket && state == other.state; }
};

// Carries the ticket of an app link "reader://oauth?ticket=…&state=…" from the link handler to the
// open drive settings. Listeners are told when the value changes.
class OAuthTicketBus : public QObject {
    Q_OBJECT
public:
    static OAuthTicketBus& instance();

    static std::optional<OAuthTicket> ticket() { return instance().m_ticket; }
    static void receive(const QString& ticket, const QString& state = QString());
    static void consume();

Q_SIGNALS:
    void ticketChanged();

private:
    void set(std::optional<OAuthTicket> ticket);

    std::optional<OAuthTicket> m_ticket;
};

} // namespace veskly
