/*
 * Routes app links to the OAuth ticket bus: listen feeds in the initial link and then later ones,
 * and handle drops those without a ticket.
 */
#include "reader/ui/AppLinks.h"

#include <QUrl>
#include <QUrlQuery>

#include "account/cloud/OAuthTicketBus.h"
#include "platform/DeepLinkReceiver.h"

namespace veskly {

std::optional<QString> _oauthTicketOf(const std::optional<QString>& link)
{
    if (!link)
        return std::nullopt;
    const QUrl url(*link);
    // QUrl lowercases scheme and host, so the comparison also accepts links written in capitals.
    if (url.scheme() != QLatin1String("reader"))
        return std::nullopt;
    if (url.host() != QLatin1String("oauth"))
        return std::nullopt;
    const QUrlQuery query(url);
    // Checked separately because queryItemValue returns an empty text for a missing parameter as
    // well as for an empty one.
    if (!query.hasQueryItem(QStringLiteral("ticket")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
}

void AppLinks::handle(const std::optional<QString>& link)
{
    const std::optional<QString> ticket = _oauthTicketOf(link);
    if (!ticket)
        return;
    const QString state = QUrlQuery(QUrl(*link)).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    OAuthTicketBus::receive(*ticket, state);
}

void AppLinks::listen(DeepLinkReceiver* receiver)
{
    if (!receiver)
        return;
    const QString initial = receiver->initialLink();
    if (!initial.isEmpty())
        handle(initial);
    // The receiver is also the context, so the connection ends with it. Call listen once per
    // receiver: a second call would deliver each link twice.
    QObject::connect(receiver, &DeepLinkReceiver::linkReceived, receiver, [](const QString& link) { handle(link); });
}

} // namespace veskly
