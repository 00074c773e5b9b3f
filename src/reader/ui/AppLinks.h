#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace veskly {

class DeepLinkReceiver;

// The OAuth ticket carried by an app link "reader://oauth?ticket=…": none for no link, another
// scheme or another host, or a missing parameter; the empty text for an empty one.
std::optional<QString> _oauthTicketOf(const std::optional<QString> &link);

// Where app links go: the OAuth ticket of each link is handed to the ticket receiver.
class AppLinks
{
public:
    // Until the drive settings take tickets, the latest one is kept here.
    static void setTicketReceiver(std::function<void(const QString &ticket)> receiver);
    static std::optional<QString> lastTicket();

    static void handle(const std::optional<QString> &link);
    // The initial link and every later one of the receiver.
    static void listen(DeepLinkReceiver *receiver);

    static void resetForTests();
};

} // namespace veskly
