/*
 * Turns signs of activity into counted seconds and writes them as rows. Time runs in segments:
 * start(), resume() or activity opens one, and folding adds its whole seconds to the row and
 * closes it. checkpoint() rewrites the open row under the same id and leaves the segment running,
 * while a new day, pause() and close() fold it first. start() has to come before the other calls
 * have an effect, and nothing restarts a closed tracker. The clock is read in microseconds, rows
 * hold milliseconds and seconds.
 */
#include "ReadingSessionTracker.h"

#include <QDate>
#include <QTimeZone>

#include "account/log/UnifiedLog.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/LocalTime.h"
#include "reader/data/ReadingSession.h"
#include "reader/data/ReadingStatsRepository.h"

namespace veskly {

namespace {

constexpr qint64 kUsPerSecond = 1000000;

QDateTime localTimeOfUs(qint64 us)
{
    return localTimeFromMs(us / 1000);
}

// Microseconds of the local midnight that began the day of `us`.
qint64 localMidnightUs(qint64 us)
{
    // startOfDay() also copes with days on which a clock change skips midnight.
    return localTimeOfUs(us).date().startOfDay().toMSecsSinceEpoch() * 1000;
}

// Kept free of locals inside the try block: GCC 12 mis-destroys those across a co_await.
QCoro::Task<> writeSession(AppDatabase& db, ReadingSession row)
{
    // The job carries its own record; row stays behind for the id passed to the listener.
    std::function<void(db::Connection&)> job
        = [record = row.toCompanion()](db::Connection& connection) { connection.upsert(record); };
    bool failed = false;
    QString failure;
    try {
        co_await db.run<void>(std::move(job));
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    // A failed write is only logged. Each write carries the row's totals so far, so a later
    // checkpoint of the same row can make up for it.
    if (failed) {
        UnifiedLog::warn(QStringLiteral("ReaderStats"), QStringLiteral("write reading session failed: ") + failure);
        co_return;
    }
    if (ReadingSessionTracker::onSessionWritten)
        ReadingSessionTracker::onSessionWritten(row.id);
}

} // namespace

struct ReadingSessionTracker::RowSnapshot {
    ReadingSession row;
};

ReadingSessionTracker::ReadingSessionTracker(AppDatabase& database, QString bookId, QString bookTitle,
    ReadingClock clock, std::optional<QString> startCfi, std::optional<double> startPercentage, qint64 idleLimitSeconds,
    qint64 checkpointSeconds, QObject* parent)
    : QObject(parent)
    , m_db(database)
    , m_bookId(std::move(bookId))
    , m_bookTitle(std::move(bookTitle))
    , m_clock(clock)
    , m_idleUs(idleLimitSeconds * kUsPerSecond)
    , m_checkpointMs(checkpointSeconds * 1000)
    , m_rowStartCfi(std::move(startCfi))
    , m_rowStartPercentage(startPercentage)
    , m_timer(this)
{
}

ReadingSessionTracker::~ReadingSessionTracker() = default;

qint64 ReadingSessionTracker::idleCapUs(qint64 t) const
{
    if (!m_lastActivityUs)
        return t;
    // The latest moment that still counts: with a limit of 180 s and the last activity at 100 s, t
    // = 400 s gives 280 s.
    return std::min(t, *m_lastActivityUs + m_idleUs);
}

void ReadingSessionTracker::foldSegmentAt(qint64 t)
{
    // A moment at or before the segment's start adds nothing, but the segment is closed all the
    // same. Fractions are dropped per segment: 2.9 s count as 2.
    if (m_segmentStartUs && t > *m_segmentStartUs) {
        m_rowSeconds += (t - *m_segmentStartUs) / kUsPerSecond;
        m_rowEndUs = t;
    }
    m_segmentStartUs.reset();
}

void ReadingSessionTracker::foldSegmentCapped(qint64 t)
{
    foldSegmentAt(idleCapUs(t));
}

void ReadingSessionTracker::beginRow(qint64 t, bool withSegment)
{
    // Moves the finished row's seconds into the total before they are reset below; for the first
    // row this adds 0.
    m_totalSeconds += m_rowSeconds;
    // The sequence number keeps ids apart when two rows begin at the same microsecond.
    m_rowId = QStringLiteral("rs_%1_%2").arg(t).arg(m_sequence);
    ++m_sequence;
    m_dateKey = ReadingStatsRepository::_dateKey(localTimeOfUs(t));
    m_rowStartMs = t / 1000;
    // The new row starts at the last known position; with none yet, the constructor's start values
    // stay.
    if (m_currentCfi)
        m_rowStartCfi = m_currentCfi;
    if (m_currentPercentage)
        m_rowStartPercentage = m_currentPercentage;
    m_rowSeconds = 0;
    m_pagesTurned = 0;
    m_rowEndUs = t;
    if (withSegment) {
        m_segmentStartUs = t;
        // An earlier activity time is kept, so the idle limit runs on across midnight instead of
        // starting afresh.
        if (!m_lastActivityUs)
            m_lastActivityUs = t;
    }
}

void ReadingSessionTracker::checkDayBoundary(qint64 now)
{
    if (!m_rowId || m_dateKey == ReadingStatsRepository::_dateKey(localTimeOfUs(now)))
        return;
    const qint64 midnight = localMidnightUs(now);
    bool continues = false;
    const std::optional<qint64> oldSegmentStart = m_segmentStartUs;
    if (m_segmentStartUs) {
        // An open segment implies a last activity time, as each place that opens one sets both.
        // With a 180 s limit, activity at 23:58 reaches 00:01: the old row counts to midnight and
        // the new one carries on. Activity at 23:50 ends at 23:53, and the new row begins without
        // a segment.
        const qint64 idleEnd = *m_lastActivityUs + m_idleUs;
        foldSegmentAt(midnight < idleEnd ? midnight : idleEnd);
        continues = idleEnd >= midnight;
    }
    // Must come before beginRow(), which replaces the id and clears the counts.
    writeRow(snapshot(m_rowSeconds));
    beginRow(midnight, continues);
    // A segment opened after midnight but before this check gave the old row nothing. Its real
    // start is put back, or the time between midnight and that start would be counted.
    if (continues && *oldSegmentStart > midnight) {
        m_segmentStartUs = *oldSegmentStart;
        m_lastActivityUs = *oldSegmentStart;
    }
}

ReadingSessionTracker::RowSnapshot ReadingSessionTracker::snapshot(qint64 seconds) const
{
    ReadingSession r;
    r.id = m_rowId.value_or(QString());
    r.bookId = m_bookId;
    r.bookTitle = m_bookTitle;
    r.date = m_dateKey;
    r.startMs = m_rowStartMs;
    r.endMs = m_rowEndUs ? *m_rowEndUs / 1000 : m_rowStartMs;
    r.durationSeconds = seconds;
    r.startCfi = m_rowStartCfi;
    r.endCfi = m_currentCfi;
    r.startPercentage = m_rowStartPercentage;
    r.endPercentage = m_currentPercentage;
    r.pagesTurned = m_pagesTurned;
    return { r };
}

QCoro::Task<> ReadingSessionTracker::writeRow(RowSnapshot row)
{
    // Rows without a counted second are not written, so a book opened and closed at once leaves
    // none. The lambda supplies an already finished task for callers that wait.
    if (row.row.id.isEmpty() || row.row.durationSeconds <= 0)
        return []() -> QCoro::Task<> { co_return; }();
    return writeSession(m_db, std::move(row.row));
}

void ReadingSessionTracker::armTimer()
{
    // The timer fires once, so each checkpoint arms the next one while the tracker is running.
    m_timer.start(m_checkpointMs, [this] {
        checkpoint();
        if (m_started && !m_paused && !m_closed)
            armTimer();
    });
}

void ReadingSessionTracker::start()
{
    if (m_started || m_closed)
        return;
    m_started = true;
    beginRow(m_clock.nowUs(), true);
    armTimer();
}

void ReadingSessionTracker::noteActivity()
{
    if (!m_started || m_paused || m_closed)
        return;
    const qint64 now = m_clock.nowUs();
    if (!m_segmentStartUs) {
        m_segmentStartUs = now;
    } else if (m_lastActivityUs && now - *m_lastActivityUs > m_idleUs) {
        // After a gap beyond the limit only the allowed idle time counts: activity at 100 s and
        // then at 500 s, with a limit of 180 s, counts up to 280 s and opens a new segment at 500
        // s.
        foldSegmentAt(*m_lastActivityUs + m_idleUs);
        m_segmentStartUs = now;
    }
    m_lastActivityUs = now;
}

void ReadingSessionTracker::notePageTurned(
    const std::optional<QString>& cfi, std::optional<double> percentage, int pages)
{
    if (!m_started || m_closed)
        return;
    // Position and pages are taken in even while paused; noteActivity() then returns without
    // counting time.
    updatePosition(cfi, percentage);
    if (pages > 0)
        m_pagesTurned += pages;
    noteActivity();
}

void ReadingSessionTracker::updatePosition(const std::optional<QString>& cfi, std::optional<double> percentage)
{
    // A missing or empty cfi keeps the last known one, while the percentage is taken as given,
    // even when empty.
    if (cfi && !cfi->isEmpty())
        m_currentCfi = cfi;
    m_currentPercentage = percentage;
}

void ReadingSessionTracker::checkpoint()
{
    if (!m_started || m_closed)
        return;
    const qint64 now = m_clock.nowUs();
    checkDayBoundary(now);
    // Added up on the side so the segment stays open; folding at each checkpoint would lose a
    // fraction of a second each time.
    qint64 accrued = m_rowSeconds;
    if (m_segmentStartUs) {
        const qint64 end = idleCapUs(now);
        if (end > *m_segmentStartUs)
            accrued += (end - *m_segmentStartUs) / kUsPerSecond;
        m_rowEndUs = end;
    }
    writeRow(snapshot(accrued));
}

void ReadingSessionTracker::pause()
{
    if (!m_started || m_paused || m_closed)
        return;
    m_paused = true;
    m_timer.stop();
    foldSegmentCapped(m_clock.nowUs());
    writeRow(snapshot(m_rowSeconds));
}

void ReadingSessionTracker::resume()
{
    if (!m_started || !m_paused || m_closed)
        return;
    m_paused = false;
    const qint64 now = m_clock.nowUs();
    // Both restart at now, so the pause counts neither as reading nor as idle time.
    m_segmentStartUs = now;
    m_lastActivityUs = now;
    armTimer();
}

QCoro::Task<qint64> ReadingSessionTracker::close()
{
    if (m_closed)
        co_return 0;
    // Set before the first wait, so a second call made while the write is running already gets 0.
    m_closed = true;
    m_timer.stop();
    if (!m_started)
        co_return 0;
    const qint64 now = m_clock.nowUs();
    checkDayBoundary(now);
    foldSegmentCapped(now);
    // Earlier rows were added by beginRow(); the last one has no successor and is added here.
    m_totalSeconds += m_rowSeconds;
    // Copied before the wait, so the tracker's members are not needed for the result afterwards.
    const qint64 total = m_totalSeconds;
    co_await writeRow(snapshot(m_rowSeconds));
    co_return total;
}

} // namespace veskly
