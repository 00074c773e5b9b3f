#pragma once

#include <QObject>
#include <QString>

namespace veskly {

// App links handed to the program: the one it was started with, and later ones forwarded by a
// second start.
class DeepLinkReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString initialLink() const { return m_initialLink; }
    void setInitialLink(const QString& link) { m_initialLink = link; }
    void deliver(const QString& link) { emit linkReceived(link); }

Q_SIGNALS:
    void linkReceived(const QString& link);

private:
    QString m_initialLink;
};

} // namespace veskly
