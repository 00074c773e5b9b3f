#pragma once

#include "platform/AppLifecycle.h"
#include "platform/SerialQueue.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace veskly {

// Keeps "crash_sentinel.json" in the data folder while the program runs. A marker left behind in
// any state but "background" means the previous run ended while in front of the user without
// detaching, which is reported through the log at the next start.
class CrashSentinel : public QObject {
    Q_OBJECT
public:
    // Reports the previous run's marker if it must, writes "foreground" and starts observing the
    // lifecycle. Installs once per process; later calls give the same sentinel.
    static QCoro::Task<CrashSentinel*> install(QString version);
    static CrashSentinel* instance();

    // Whether the run before this one ended without detaching: its marker is still there, in any
    // state (a run killed while in the background counts too). Read once per process, before this
    // run's first marker write replaces the file, so every caller gets the same answer.
    static bool previousRunEndedAbnormally();

    void didChangeAppLifecycleState(veskly::AppLifecycleState state);

    // Completes when every marker write or removal queued so far has finished.
    QCoro::Task<> flush();

    QString sessionId() const { return m_sessionId; }
    QString markerPath() const { return m_markerPath; }

    // Drops the installed sentinel so a test can start another run.
    static void resetForTests();

private:
    CrashSentinel(QString markerPath, QString version);

    QCoro::Task<> checkPreviousMarker();
    void _reportRecovered(const nlohmann::ordered_json& marker);
    QCoro::Task<> queueWrite(QString state);
    QCoro::Task<> queueRemoval();

    QString m_markerPath;
    QString m_version;
    QString m_sessionId;
    SerialQueue m_chain;
};

} // namespace veskly

using veskly::CrashSentinel;
