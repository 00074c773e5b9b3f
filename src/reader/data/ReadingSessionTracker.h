#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ReadingClock.h"
#include "platform/Clock.h"

namespace veskly {

class AppDatabase;

// Records the reading time of one open book as reading_sessions rows: idle time beyond the limit
// is never counted, a row never spans local midnight, and the open row is rewritten periodically.
// Every operation but close() returns at once; its writes run without being waited for.
class ReadingSessionTracker : public QObject {
    Q_OBJECT
public:
    // Called with the row id after every successful row write; unset by default.
    static inline std::function<void(const QString& rowId)> onSessionWritten;

    ReadingSessionTracker(AppDatabase& database, QString bookId, QString bookTitle, ReadingClock clock,
        std::optional<QString> startCfi, std::optional<double> startPercentage, qint64 idleLimitSeconds = 180,
        qint64 checkpointSeconds = 60, QObject* parent = nullptr);
    ~ReadingSessionTracker() override;

    void start();
    void noteActivity();
    void notePageTurned(const std::optional<QString>& cfi, std::optional<double> percentage, int pages = 1);
    void updatePosition(const std::optional<QString>& cfi, std::optional<double> percentage);
    void checkpoint();
    void pause();
    void resume();
    // Returns the seconds of all rows; a second call returns 0 and writes nothing.
    QCoro::Task<qint64> close();

    bool isStarted() const { return m_started; }
    bool isPaused() const { return m_paused; }
    bool isClosed() const { return m_closed; }
    std::optional<QString> rowId() const { return m_rowId; }

private:
    struct RowSnapshot;

    qint64 idleCapUs(qint64 t) const;
    void foldSegmentAt(qint64 t);
    void foldSegmentCapped(qint64 t);
    void beginRow(qint64 t, bool withSegment);
    void checkDayBoundary(qint64 now);
    RowSnapshot snapshot(qint64 seconds) const;
    QCoro::Task<> writeRow(RowSnapshot row);
    void armTimer();

    AppDatabase& m_db;
    QString m_bookId;
    QString m_bookTitle;
    ReadingClock m_clock;
    qint64 m_idleUs;
    qint64 m_checkpointMs;

    std::optional<QString> m_rowId;
    QString m_dateKey;
    qint64 m_rowStartMs = 0;
    std::optional<QString> m_rowStartCfi;
    std::optional<double> m_rowStartPercentage;
    std::optional<QString> m_currentCfi;
    std::optional<double> m_currentPercentage;
    qint64 m_pagesTurned = 0;
    qint64 m_rowSeconds = 0;
    qint64 m_totalSeconds = 0;
    std::optional<qint64> m_segmentStartUs;
    std::optional<qint64> m_lastActivityUs;
    std::optional<qint64> m_rowEndUs;
    OneShotTimer m_timer;
    qint64 m_sequence = 0;
    bool m_started = false;
    bool m_paused = false;
    bool m_closed = false;
};

} // namespace veskly
