#pragma once

#include <QLocalServer>
#include <QObject>

namespace veskly::runner {

// One running program per user: a second start hands its link to the first over a local socket
// and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);

    // The socket's path in the user's runtime folder; empty when there is no private folder for
    // it, and then each start runs on its own.
    static QString defaultServerName();

    // True when another instance took the message (the caller then quits).
    bool forwardToRunning(const QString& link, int timeoutMs = 1000);
    // Becomes the running instance. False when the name cannot be taken.
    bool listen();

Q_SIGNALS:
    void linkReceived(const QString& link);

private:
    QString m_serverName;
    QLocalServer m_server;
};

} // namespace veskly::runner
