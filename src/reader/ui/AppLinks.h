#pragma once

#include <QString>

#include <optional>

namespace veskly {

class DeepLinkReceiver;

// The OAuth ticket carried by an app link "reader://oauth?ticket=…": none for no link, another
// scheme or another host, or a missing parameter; the empty text for an empty one.
std::optional<QString> _oauthTicketOf(const std::optional<QString>& link);

// Where app links go: the OAuth ticket of each link, with the state of the flow it answers, to
// OAuthTicketBus, from which the open drive settings take it.
class AppLinks {
public:
    static void handle(const std::optional<QString>& link);
    // The initial link and every later one of the receiver.
    static void listen(DeepLinkReceiver* receiver);
};

} // namespace veskly
