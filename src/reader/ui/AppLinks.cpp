#include "reader/ui/AppLinks.h"

#include <QUrl>
#include <QUrlQuery>

#include "platform/DeepLinkReceiver.h"

namespace veskly {

namespace {
std::optional<QString> g_lastTicket;
std::function<void(const QString &)> g_receiver;
} // namespace

std::optional<QString> _oauthTicketOf(const std::optional<QString> &link)
{
    if (!link)
        return std::nullopt;
    const QUrl url(*link);
    if (url.scheme() != QLatin1String("reader"))
        return std::nullopt;
    if (url.host() != QLatin1String("oauth"))
        return std::nullopt;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("ticket")))
        return std::nullopt;
    return query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
}

void AppLinks::setTicketReceiver(std::function<void(const QString &)> receiver)
{
    g_receiver = std::move(receiver);
}

std::optional<QString> AppLinks::lastTicket()
{
    return g_lastTicket;
}

void AppLinks::handle(const std::optional<QString> &link)
{
    const std::optional<QString> ticket = _oauthTicketOf(link);
    if (!ticket)
        return;
    g_lastTicket = *ticket;
    if (g_receiver)
        g_receiver(*ticket);
}

void AppLinks::listen(DeepLinkReceiver *receiver)
{
    if (!receiver)
        return;
    const QString initial = receiver->initialLink();
    if (!initial.isEmpty())
        handle(initial);
    QObject::connect(receiver, &DeepLinkReceiver::linkReceived, receiver, [](const QString &link) { handle(link); });
}

void AppLinks::resetForTests()
{
    g_lastTicket.reset();
    g_receiver = {};
}

} // namespace veskly
