#pragma once

#include <QObject>

class QSocketNotifier;

namespace veskly::runner {

// Turns SIGTERM and SIGINT (logout, shutdown, Ctrl+C) into a signal on the event loop, so the
// program ends the way it does when its window is closed: progress saved, the crash marker
// cleared. A signal handler may do almost nothing, so it only writes a byte to a pipe.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;

    // Whether the handlers are in place.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace veskly::runner
