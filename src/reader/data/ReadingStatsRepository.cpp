/*
 * Turns the rows of the reading sessions table into day sums, streaks, per-book totals and day
 * rollups. A query method packs its work into a job that takes a Connection, hands it to m_db.run
 * and awaits the result; the jobs capture values, not the repository or the caller's locals by
 * reference. Day look-ups go through _dateKey, whose text has to match the date column exactly.
 * dailySummary and countGoalHitDays build on secondsPerDay, and perBookSummaries on
 * allTimeAndPerBook. The object holds nothing but the database reference, so its methods can be
 * called in any order.
 */
#include "ReadingStatsRepository.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/LocalTime.h"

namespace veskly {

using db::Connection;
using db::Filter;
using db::Order;
using db::Query;
using RS = ReadingSession;

namespace {

// Column names as SQL text. The SUM, MIN and COUNT expressions below are joined together from
// them, so a renamed column has to be changed here as well as in the RS constants that RowReader
// uses.
const QString cDate = QStringLiteral("date");
const QString cBookId = QStringLiteral("book_id");
const QString cBookTitle = QStringLiteral("book_title");
const QString cDuration = QStringLiteral("duration_seconds");
const QString cStartMs = QStringLiteral("start_ms");
const QString cEndMs = QStringLiteral("end_ms");
const QString cPages = QStringLiteral("pages_turned");

} // namespace

// ordered_json keeps keys in the order they are inserted, so the output reads date, seconds,
// pages.
nlohmann::ordered_json SessionDayRollup::toJson() const
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["date"] = date.toStdString();
    j["seconds"] = seconds;
    j["pages"] = pages;
    return j;
}

// Only a reference is kept, so the database has to outlive this object.
ReadingStatsRepository::ReadingStatsRepository(AppDatabase& database)
    : m_db(database)
{
}

ReadingStatsRepository::ReadingStatsRepository()
    : ReadingStatsRepository(sharedDatabase())
{
}

// Goes to local time before the date is taken: with a clock at UTC+8, 17:30 UTC on the 1st is
// 01:30 on the 2nd and gets the key of the 2nd.
QString ReadingStatsRepository::_dateKey(const QDateTime& time)
{
    return _dateKey(time.toLocalTime().date());
}

QString ReadingStatsRepository::_dateKey(const QDate& date)
{
    // Year first and zero-padded, so text order is also date order. The range filter in
    // secondsPerDay and the sorted map in dailyRollups both rely on that.
    return date.toString(Qt::ISODate);
}

// Both ends are cut to their local day and both days are included, so the time of day in first and
// last has no effect.
QCoro::Task<QList<DailyReadingSeconds>> ReadingStatsRepository::secondsPerDay(QDateTime first, QDateTime last)
{
    const QDate firstDay = first.toLocalTime().date();
    const QDate lastDay = last.toLocalTime().date();
    // A reversed range gives an empty list without a query. Past this point daysTo is not
    // negative, so the reserve below is at least one.
    if (firstDay > lastDay)
        co_return {};
    const QString low = _dateKey(firstDay);
    const QString high = _dateKey(lastDay);
    // Summed by SQLite: a half-year of a heavy reader is tens of thousands of rows, and only one
    // figure per day leaves the worker.
    std::function<QHash<QString, qint64>(Connection&)> job = [low, high](Connection& c) {
        QHash<QString, qint64> sums;
        // Grouping returns a row only for dates that have sessions; the other days are missing
        // from the hash and are filled in after the job.
        c.forEach(Query(AppDatabase::readingSessions())
                      .select({ cDate, QStringLiteral("SUM(") + cDuration + QLatin1Char(')') })
                      .filter(Filter::between(cDate, low, high))
                      .group({ cDate }),
            [&](const sqlite::Statement& st) { sums.insert(st.text(0), st.int64(1)); });
        return sums;
    };
    const QHash<QString, qint64> perDate = co_await m_db.run<QHash<QString, qint64>>(std::move(job));
    QList<DailyReadingSeconds> out;
    out.reserve(firstDay.daysTo(lastDay) + 1);
    // Walks the calendar, not the hash, which has no order and lacks the empty days; value() gives
    // 0 for those. Monday to Wednesday with 600 seconds on Tuesday alone yields 0, 600, 0.
    // Stepping by calendar day also holds where a clock change makes a day 23 or 25 hours long.
    for (QDate d = firstDay; d <= lastDay; d = d.addDays(1))
        out.append({ d.startOfDay(), perDate.value(_dateKey(d)) });
    co_return out;
}

// A caller that has already read the clock passes its moment in, so that its other figures and the
// streak agree on which day is today.
QCoro::Task<int> ReadingStatsRepository::readingStreak(std::optional<QDateTime> now)
{
    const QDate today = now.value_or(Clock::current().now()).toLocalTime().date();
    // Asked day by day, back from today, each day one look-up in the date index: a streak costs a
    // look-up per day it lasts, not a read of every row that years of reading have left.
    std::function<int(Connection&)> job2 = [today](Connection& c) {
        const std::function<std::optional<bool>(const QDate&)> readOn = [&c](const QDate& day) -> std::optional<bool> {
            bool read = false;
            // A row with a duration of zero is not reading, so a day with only such rows ends the
            // streak. One matching row settles the answer, hence the limit of one.
            c.forEach(Query(AppDatabase::readingSessions())
                          .select({ cDate })
                          .filter(Filter::equals(cDate, _dateKey(day)) && Filter::greaterThan(cDuration, qint64(0)))
                          .take(1),
                [&read](const sqlite::Statement&) { read = true; });
            return read;
        };
        // This readOn always returns a value, so _streak cannot come back empty and the
        // dereference holds.
        return *_streak(today, readOn);
    };
    co_return co_await m_db.run<int>(std::move(job2));
}

std::optional<int> ReadingStatsRepository::_streak(
    const QDate& today, const std::function<std::optional<bool>(const QDate&)>& readOn)
{
    // A day without reading today does not break the streak until the day is over.
    const std::optional<bool> readToday = readOn(today);
    if (!readToday)
        return std::nullopt;
    // If today has reading, counting starts today, otherwise yesterday. Read today and yesterday
    // but not the day before: 2. Not yet today, but yesterday and not the day before: 1. Neither
    // today nor yesterday: 0.
    QDate day = *readToday ? today : today.addDays(-1);
    int streak = 0;
    // The loop has no bound of its own: it ends when readOn answers false or nothing, so readOn
    // must do so for some past day.
    for (;; day = day.addDays(-1)) {
        const std::optional<bool> read = readOn(day);
        // One unknown day discards the count so far, because the days already counted might be
        // only part of the streak.
        if (!read)
            return std::nullopt;
        if (!*read)
            return streak;
        ++streak;
    }
}

QCoro::Task<bool> ReadingStatsRepository::hasAnyRecord()
{
    std::function<bool(Connection&)> job3 = [](Connection& c) {
        // A row of any duration counts here, also zero, unlike in the streak; one id is enough to
        // know.
        return !c.select(Query(AppDatabase::readingSessions()).select({ QStringLiteral("id") }).take(1)).rows.empty();
    };
    co_return co_await m_db.run<bool>(std::move(job3));
}

QCoro::Task<DailyReadingSummary> ReadingStatsRepository::dailySummary()
{
    // The clock is read once for the week and the streak, so midnight passing in between cannot
    // make them disagree about today.
    const QDateTime now = Clock::current().now();
    const QDateTime today = now.date().startOfDay();
    DailyReadingSummary summary;
    // Six days back plus today makes seven, as secondsPerDay includes both ends.
    QDateTime weekStart = today.date().addDays(-6).startOfDay();
    // Asked for at once: the database runs them back to back.
    QCoro::Task<QList<DailyReadingSeconds>> week = secondsPerDay(std::move(weekStart), today);
    QCoro::Task<int> streak = readingStreak(now);
    QCoro::Task<bool> anyRecord = hasAnyRecord();
    const QList<DailyReadingSeconds> days = co_await std::move(week);
    for (const DailyReadingSeconds& d : days)
        summary.footprints.append(DayFootprint { d.date, d.seconds });
    // The range ends with today and has an entry even for days without reading, so the last entry
    // is today's.
    summary.todaySeconds = days.isEmpty() ? 0 : days.last().seconds;
    summary.streakDays = co_await std::move(streak);
    summary.hasAnyRecord = co_await std::move(anyRecord);
    co_return summary;
}

QCoro::Task<int> ReadingStatsRepository::countGoalHitDays(int goalMinutes)
{
    // With a goal of zero, every day would count, even those without reading, since 0 >= 0.
    if (goalMinutes < 1)
        co_return 0;
    const QDate today = Clock::current().now().date();
    // 181 days back plus today makes a window of 182 days, or 26 weeks.
    QDateTime first = today.addDays(-181).startOfDay();
    QDateTime last = today.startOfDay();
    const auto days = co_await secondsPerDay(std::move(first), std::move(last));
    // Widened before the multiplication, so a very large goal cannot overflow int.
    const qint64 goalSeconds = qint64(goalMinutes) * 60;
    // Reaching the goal exactly is a hit: for 30 minutes, 1800 seconds counts and 1799 does not.
    co_return int(std::count_if(
        days.begin(), days.end(), [&](const DailyReadingSeconds& d) { return d.seconds >= goalSeconds; }));
}

QCoro::Task<AllTimeReadingSummary> ReadingStatsRepository::allTimeSummary()
{
    // Summed by SQLite: a heavy reader has a hundred thousand rows, and only five figures leave it.
    std::function<AllTimeReadingSummary(Connection&)> job4 = [](Connection& c) {
        AllTimeReadingSummary s;
        std::optional<qint64> firstMs;
        // Without grouping, SQLite returns exactly one row, even for an empty table. SUM skips
        // null page counts, and COUNT(DISTINCT) counts a book once however many sessions it has.
        c.forEach(Query(AppDatabase::readingSessions())
                      .select({ QStringLiteral("COUNT(*)"), QStringLiteral("SUM(") + cDuration + QLatin1Char(')'),
                          QStringLiteral("SUM(") + cPages + QLatin1Char(')'),
                          QStringLiteral("COUNT(DISTINCT ") + cBookId + QLatin1Char(')'),
                          QStringLiteral("MIN(") + cStartMs + QLatin1Char(')') }),
            [&](const sqlite::Statement& st) {
                s.sessionCount = st.int64(0);
                s.totalSeconds = st.int64(1);
                s.pagesTurned = st.int64(2);
                s.bookCount = st.int64(3);
                // MIN over no rows is NULL. Reading it only when there are sessions leaves
                // firstReadAt empty for an empty table.
                if (s.sessionCount > 0)
                    firstMs = st.int64(4);
            });
        if (firstMs)
            s.firstReadAt = localTimeFromMs(*firstMs);
        return s;
    };
    co_return co_await m_db.run<AllTimeReadingSummary>(std::move(job4));
}

QCoro::Task<QList<BookTimeEntry>> ReadingStatsRepository::perBookSummaries()
{
    // Does the whole pass and drops the totals. A caller that needs both should call
    // allTimeAndPerBook once.
    const auto both = co_await allTimeAndPerBook();
    co_return both.second;
}

QCoro::Task<std::pair<AllTimeReadingSummary, QList<BookTimeEntry>>> ReadingStatsRepository::allTimeAndPerBook()
{
    using Both = std::pair<AllTimeReadingSummary, QList<BookTimeEntry>>;
    std::function<Both(Connection&)> job5 = [](Connection& c) {
        // Running figures of one book. lastEndMs starts at the lowest value, so the first row of
        // the book sets its title and end time.
        struct Acc {
            QString title;
            qint64 seconds = 0;
            qint64 sessions = 0;
            qint64 lastEndMs = std::numeric_limits<qint64>::min();
        };
        // Maps a book id to its slot. order and acc grow together, so slot i means the same book
        // in both, and order keeps the sequence of first appearance that a hash would lose.
        QHash<QString, qsizetype> index;
        QStringList order;
        std::vector<Acc> acc;
        AllTimeReadingSummary total;
        qint64 firstStartMs = std::numeric_limits<qint64>::max();
        const db::TableDef& table = AppDatabase::readingSessions();
        c.forEach(Query(table).select({ cBookId, cBookTitle, cEndMs, cDuration, cStartMs, cPages }),
            [&](const sqlite::Statement& st) {
                // The first five selected columns must hold values. The sixth, pages, may be null
                // and then adds 0 below. A throw here abandons the pass, so no partial totals are
                // returned.
                for (int i = 0; i < 5; ++i)
                    if (st.isNull(i))
                        throw std::runtime_error("Null value in a NOT NULL column of reading_sessions");
                const QString bookId = st.text(0);
                auto it = index.constFind(bookId);
                qsizetype i;
                if (it == index.constEnd()) {
                    i = qsizetype(acc.size());
                    index.insert(bookId, i);
                    order.append(bookId);
                    acc.emplace_back();
                } else {
                    i = *it;
                }
                // Taken after the possible emplace_back, which can move the elements and would
                // leave an earlier reference dangling.
                Acc& a = acc[size_t(i)];
                const qint64 seconds = st.int64(3);
                a.seconds += seconds;
                a.sessions += 1;
                // Rows read with ends 500, 900, 900 and titles A, B, C leave title B: the third
                // row is not greater, so it changes neither title nor end.
                const qint64 end = st.int64(2);
                // The title of the latest-ending row; among equal ends, the first one read.
                if (end > a.lastEndMs) {
                    a.lastEndMs = end;
                    a.title = st.text(1);
                }
                total.sessionCount += 1;
                total.totalSeconds += seconds;
                total.pagesTurned += st.isNull(5) ? 0 : st.int64(5);
                firstStartMs = std::min(firstStartMs, st.int64(4));
            });
        QList<BookTimeEntry> out;
        out.reserve(order.size());
        for (qsizetype i = 0; i < order.size(); ++i) {
            const Acc& a = acc[size_t(i)];
            out.append(BookTimeEntry { order[i], a.title, a.seconds, a.sessions, localTimeFromMs(a.lastEndMs) });
        }
        // Most time first. The sort is stable, so books with equal seconds stay in the order in
        // which they were first read from the table.
        std::stable_sort(out.begin(), out.end(),
            [](const BookTimeEntry& x, const BookTimeEntry& y) { return x.seconds > y.seconds; });
        total.bookCount = qint64(order.size());
        // Without rows, firstStartMs still holds its starting maximum, which must not be turned
        // into a date.
        if (total.sessionCount > 0)
            total.firstReadAt = localTimeFromMs(firstStartMs);
        return Both { total, out };
    };
    co_return co_await m_db.run<Both>(std::move(job5));
}

QCoro::Task<std::optional<BookReadingSummary>> ReadingStatsRepository::summaryOfBook(QString bookId)
{
    std::function<std::optional<BookReadingSummary>(Connection&)> job
        = [bookId](Connection& c) -> std::optional<BookReadingSummary> {
        const auto result = c.select(Query(AppDatabase::readingSessions())
                                         .select({ cStartMs, cDuration })
                                         .filter(Filter::equals(cBookId, bookId)));
        // A book without sessions gives nothing, not a summary of zeros. It also means that the
        // loop below runs at least once and replaces the starting maximum of firstMs.
        if (result.rows.empty())
            return std::nullopt;
        db::RowReader r(result, AppDatabase::readingSessions());
        BookReadingSummary s;
        qint64 firstMs = std::numeric_limits<qint64>::max();
        for (const auto& row : result.rows) {
            // The reader works on one row at a time, so it is pointed at the row before any column
            // is read.
            r.setRow(row);
            s.totalSeconds += r.integer(RS::cDurationSeconds);
            firstMs = std::min(firstMs, r.integer(RS::cStartMs));
        }
        s.sessionCount = qint64(result.rows.size());
        s.firstReadAt = localTimeFromMs(firstMs);
        return s;
    };
    co_return co_await m_db.run<std::optional<BookReadingSummary>>(std::move(job));
}

QCoro::Task<QList<SessionDayRollup>> ReadingStatsRepository::dailyRollups()
{
    std::function<QList<SessionDayRollup>(Connection&)> job6 = [](Connection& c) {
        const auto result = c.select(Query(AppDatabase::readingSessions()).select({ cDate, cDuration, cPages }));
        db::RowReader r(result, AppDatabase::readingSessions());
        // Sorted by key, so the result runs from the oldest day to the newest. Only dates with
        // sessions appear; unlike secondsPerDay, gaps are not filled.
        std::map<QString, SessionDayRollup> byDate;
        for (const auto& row : result.rows) {
            r.setRow(row);
            const QString date = r.text(RS::cDate);
            // The first row of a date creates an entry with zero seconds and pages; later rows of
            // that date add to it.
            SessionDayRollup& d = byDate[date];
            d.date = date;
            d.seconds += r.integer(RS::cDurationSeconds);
            d.pages += r.integer(RS::cPagesTurned);
        }
        QList<SessionDayRollup> out;
        out.reserve(qsizetype(byDate.size()));
        for (auto& [key, day] : byDate)
            out.append(day);
        return out;
    };
    co_return co_await m_db.run<QList<SessionDayRollup>>(std::move(job6));
}

QCoro::Task<QList<ReadingSession>> ReadingStatsRepository::allSessions()
{
    std::function<QList<ReadingSession>(Connection&)> job7 = [](Connection& c) {
        auto rows = db::readRows<ReadingSession>(c.select(Query(AppDatabase::readingSessions()).order(cStartMs)));
        // The rows are moved out of the local container, which is not used again.
        return QList<ReadingSession>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    };
    co_return co_await m_db.run<QList<ReadingSession>>(std::move(job7));
}

// Rewrites the title in every session row of the book, older ones included, so the per-book list
// shows the new title whichever row ends last. With no sessions for the id, no row matches.
QCoro::Task<> ReadingStatsRepository::updateBookTitle(QString bookId, QString title)
{
    ReadingSessionsCompanion change;
    change.bookTitle = title;
    std::function<void(Connection&)> job8
        = [change, bookId](Connection& c) { c.update(change.toCompanion(), Filter::equals(cBookId, bookId)); };
    co_await m_db.run<void>(std::move(job8));
}

} // namespace veskly
