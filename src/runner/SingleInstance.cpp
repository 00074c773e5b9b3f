#include "SingleInstance.h"

#include <QLocalSocket>

#include "platform/AppPaths.h"

namespace veskly::runner {

namespace {
constexpr qint64 kMaxMessage = 64 * 1024;
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                const QString link = QString::fromUtf8(socket->readLine()).trimmed();
                socket->disconnectFromServer();
                if (!link.isEmpty())
                    emit linkReceived(link);
            });
        }
    });
}

QString SingleInstance::defaultServerName()
{
    // A full path in the user's own runtime folder: a bare name would become a guessable file in
    // the shared temporary folder.
    const QString dir = AppPaths::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/veskly.socket");
}

bool SingleInstance::forwardToRunning(const QString& link, int timeoutMs)
{
    if (m_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(link.toUtf8() + '\n');
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    if (m_serverName.isEmpty())
        return false;
    // Only this user may connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_serverName))
        return true;
    // A stale socket from a run that ended without cleaning up.
    QLocalServer::removeServer(m_serverName);
    return m_server.listen(m_serverName);
}

} // namespace veskly::runner
