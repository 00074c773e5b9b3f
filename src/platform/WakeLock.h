#pragma once

#include <QObject>

namespace veskly {

// Keeps the display awake through the desktop's screen saver service; a no-op where it is absent.
class WakeLock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WakeLock() override;

    static WakeLock& instance();
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_cookie != 0; }

private:
    quint32 m_cookie = 0;
};

} // namespace veskly
