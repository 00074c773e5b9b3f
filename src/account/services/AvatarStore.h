#pragma once

#include <QObject>
#include <QString>

namespace veskly {

// Where the signed-in user's avatar picture is on this machine, and a change counter that avatar
// views listen to. The program itself never writes the path.
class AvatarStore : public QObject {
    Q_OBJECT
public:
    // "orvell_account_avatar_path_" + app id.
    static QString pathKey(const QString& appId);
    // The stored path, or empty.
    static QString path(const QString& appId);

    // The counter; made on first use.
    static AvatarStore& version();
    int value() const { return m_value; }
    // Raised by whatever stores a new picture path.
    void bump();

Q_SIGNALS:
    void changed(int value);

private:
    AvatarStore() = default;
    int m_value = 0;
};

} // namespace veskly
