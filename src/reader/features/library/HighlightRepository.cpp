/*
 * Stores highlights in three tables: the highlight itself, its thoughts and its AI threads.
 * Changes that touch several rows run as one database transaction, and the change callbacks fire
 * only after it has completed, from upsert() and remove() but not from their silent forms.
 * Single-book reads fetch the rows and then their children by id, while the load of the whole
 * library reads each table once and joins in memory. The rest records whether a highlight's anchor
 * was still found, and copies highlights out of the old books preference once.
 */
#include "HighlightRepository.h"

#include <QElapsedTimer>
#include <QSet>

#include <string>
#include <string_view>
#include <unordered_map>

#include "BooksStorage.h"
#include "HighlightRows.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/LocalTime.h"

namespace veskly {

using db::Connection;
using db::Filter;
using db::InsertMode;
using db::Order;
using db::Query;
using db::SqlValue;

namespace {

const QString tag = QStringLiteral("HighlightRepository");

std::optional<qint64> msOrNone(const std::optional<QDateTime>& t)
{
    return t ? std::optional<qint64>(t->toMSecsSinceEpoch()) : std::nullopt;
}

std::optional<QDateTime> timeOrNone(const std::optional<qint64>& ms)
{
    return ms ? std::optional<QDateTime>(localTimeFromMs(*ms)) : std::nullopt;
}

HighlightsCompanion rowOf(const QString& bookId, const Highlight& h)
{
    // The required columns go in by position, and the last four are all texts: passage, range,
    // book id, highlight id. Two of them swapped would still compile and store the wrong data.
    auto c = HighlightsCompanion::insert(
        h.chapterTitle, h.percentage, h.createdAt.toMSecsSinceEpoch(), h.text, h.cfiRange, bookId, h.id);
    c.prefix = h.prefix;
    c.suffix = h.suffix;
    c.type = h.type.name();
    c.color = h.color.name();
    c.origin = h.origin.name();
    c.anchorStatus = h.anchorStatus;
    c.errorCount = qint64(h.errorCount);
    c.updatedAtMs = msOrNone(h.updatedAt);
    return c;
}

HighlightNotesCompanion noteRowOf(const QString& highlightId, const HighlightNote& n)
{
    // The order here is content, time, highlight id, own id. The thread row below starts with its
    // own id instead, so the two calls cannot be modelled on each other.
    auto c = HighlightNotesCompanion::insert(n.content, n.createdAt.toMSecsSinceEpoch(), highlightId, n.id);
    c.updatedAtMs = msOrNone(n.updatedAt);
    return c;
}

HighlightAiThreadsCompanion threadRowOf(const QString& highlightId, const AiThread& t)
{
    // The messages of a thread have no table of their own: the whole conversation is one JSON text
    // in the thread's row, so changing one message means writing the row again.
    auto c = HighlightAiThreadsCompanion::insert(
        t.id, highlightId, t.createdAt.toMSecsSinceEpoch(), AiThread::messagesToJsonText(t.messages));
    c.updatedAtMs = msOrNone(t.updatedAt);
    c.model = t.model;
    c.status = t.status.name();
    return c;
}

// Children of highlights, grouped by highlight id, each group oldest first.
struct Children {
    QHash<QString, QList<HighlightNote>> notes;
    QHash<QString, QList<AiThread>> threads;

    void addNotes(const sqlite::Result& r)
    {
        // Rows are appended as they come, so the order within a group is the order of the query;
        // loadChildren asks for creation time.
        for (const HighlightNoteRow& row : db::readRows<HighlightNoteRow>(r))
            notes[row.highlightId].append(
                HighlightNote { row.id, row.content, localTimeFromMs(row.createdAtMs), timeOrNone(row.updatedAtMs) });
    }
    void addThreads(const sqlite::Result& r)
    {
        for (const HighlightAiThreadRow& row : db::readRows<HighlightAiThreadRow>(r))
            threads[row.highlightId].append(
                AiThread { row.id, localTimeFromMs(row.createdAtMs), timeOrNone(row.updatedAtMs), row.model,
                    AiThreadStatus::fromString(row.status), AiThread::messagesFromJsonText(row.messagesJson) });
    }
};

Children loadChildren(Connection& c, const QStringList& ids)
{
    Children out;
    // One query per child table and id chunk (SQLite bounds the number of bound values).
    for (qsizetype start = 0; start < ids.size(); start += qsizetype(db::maxInListSize)) {
        std::vector<SqlValue> chunk;
        // With a bound of 500, for example, 1,200 ids would be read as 0 to 499, 500 to 999 and
        // 1000 to 1199; the minimum ends the last chunk at the list's size.
        const qsizetype end = std::min<qsizetype>(ids.size(), start + qsizetype(db::maxInListSize));
        chunk.reserve(size_t(end - start));
        for (qsizetype i = start; i < end; ++i)
            chunk.emplace_back(ids[i]);
        // Sorting within a chunk is enough, because a highlight's id falls in one chunk and all
        // its children come back with that chunk.
        out.addNotes(c.select(Query(AppDatabase::highlightNotes())
                                  .filter(Filter::isIn(QStringLiteral("highlight_id"), chunk))
                                  .order(QStringLiteral("created_at_ms"))));
        out.addThreads(c.select(Query(AppDatabase::highlightAiThreads())
                                    .filter(Filter::isIn(QStringLiteral("highlight_id"), chunk))
                                    .order(QStringLiteral("created_at_ms"))));
    }
    return out;
}

Highlight highlightOf(const HighlightRow& row, const Children& children)
{
    Highlight h;
    h.id = row.id;
    h.bookId = row.bookId;
    h.cfiRange = row.cfiRange;
    h.text = row.textPayload;
    h.prefix = row.prefix;
    h.suffix = row.suffix;
    h.chapterTitle = row.chapterTitle;
    h.percentage = row.percentage;
    h.type = HighlightType::fromName(row.type);
    h.color = HighlightColor::fromName(row.color);
    // A highlight without children has no key in the hash, and value() then gives an empty list.
    h.notes = children.notes.value(row.id);
    h.origin = HighlightOrigin::fromString(row.origin);
    h.aiThreads = children.threads.value(row.id);
    h.anchorStatus = row.anchorStatus;
    h.errorCount = int(row.errorCount);
    h.createdAt = localTimeFromMs(row.createdAtMs);
    h.updatedAt = timeOrNone(row.updatedAtMs);
    return h;
}

// The highlights a query selects, each with its thoughts and AI threads, in the query's order.
QList<Highlight> selectWithChildren(Connection& c, const Query& q)
{
    // Three steps: read the highlight rows, collect their ids, then fetch the children for all ids
    // together instead of one query per highlight. The output loop follows the rows, so the
    // query's order is kept.
    const std::vector<HighlightRow> rows = db::readRows<HighlightRow>(c.select(q));
    if (rows.empty())
        return {};
    QStringList ids;
    ids.reserve(qsizetype(rows.size()));
    for (const HighlightRow& r : rows)
        ids.append(r.id);
    const Children children = loadChildren(c, ids);
    QList<Highlight> out;
    out.reserve(qsizetype(rows.size()));
    for (const HighlightRow& r : rows)
        out.append(highlightOf(r, children));
    return out;
}

Filter matchingKey(const QString& bookId, const QString& id, const QString& range)
{
    // The book must match, and then either the id or the range. With id "h1" and range "r1" this
    // selects h1 at whatever range it has, and also another highlight of the same book that sits
    // at r1. Callers must therefore expect more than one row.
    return Filter::equals(QStringLiteral("book_id"), bookId)
        && (Filter::equals(QStringLiteral("id"), id) || Filter::equals(QStringLiteral("cfi_range"), range));
}

void insertChildren(Connection& c, const Highlight& h, InsertMode mode)
{
    // Called after the highlight's own row is in, as the children refer to it by id. The mode
    // decides what happens when a child's id is already taken.
    for (const HighlightNote& n : h.notes)
        c.insert(noteRowOf(h.id, n).toCompanion(), mode);
    for (const AiThread& t : h.aiThreads)
        c.insert(threadRowOf(h.id, t).toCompanion(), mode);
}

void fire(const HighlightRepository::Callback& callback, const QString& bookId, const Highlight& h)
{
    if (!callback)
        return;
    // The database change is complete by now, so an exception from a listener is logged and goes
    // no further; otherwise the caller would see a failure for a write that succeeded, and the
    // remaining callbacks would be skipped.
    try {
        callback(bookId, h);
    } catch (const std::exception& e) {
        UnifiedLog::warn(tag, QStringLiteral("change callback failed: ") + QString::fromUtf8(e.what()));
    }
}

Json countsJson(qint64 spHighlights, qint64 spNotes, qint64 dbHighlights, qint64 dbNotes)
{
    Json j = Json::object();
    j["spHighlights"] = spHighlights;
    j["spNotes"] = spNotes;
    j["dbHighlights"] = dbHighlights;
    j["dbNotes"] = dbNotes;
    return j;
}

void requireValue(const sqlite::Statement& st, int index, const db::TableDef& table)
{
    // The index serves twice, as the column of the result and as the position in the table
    // definition. Both agree only for a query that returns the table's columns in their defined
    // order.
    if (st.isNull(index))
        throw std::runtime_error(
            ("Null value in the NOT NULL column " + table.name + "." + table.columns[size_t(index)].name)
                .toStdString());
}

QString requiredText(const sqlite::Statement& st, int index, const db::TableDef& table)
{
    requireValue(st, index, table);
    return st.text(index);
}

std::optional<QString> optionalText(const sqlite::Statement& st, int index)
{
    return st.isNull(index) ? std::nullopt : std::optional<QString>(st.text(index));
}

std::optional<QDateTime> optionalTime(const sqlite::Statement& st, int index)
{
    return st.isNull(index) ? std::nullopt : std::optional<QDateTime>(localTimeFromMs(st.int64(index)));
}

// Texts that repeat across rows (book ids, chapter titles, statuses) are made once and shared.
class TextPool {
public:
    const QString& get(std::string_view utf8)
    {
        // Looks up by the view itself, so a text already in the pool costs no new string. That
        // needs both the transparent hash and std::equal_to<>; without either, the key would have
        // to be built first.
        auto it = m_texts.find(utf8);
        if (it == m_texts.end())
            it = m_texts.emplace(std::string(utf8), QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).first;
        // The reference survives later insertions, since unordered_map does not move its elements.
        // Callers copy the QString, which shares its buffer.
        return it->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts;
};

// The enumerations straight from the stored bytes, read as HighlightType::fromName and friends do.
HighlightType typeOf(std::string_view name)
{
    // An unknown name reads as marker, so a stored value this code does not recognise does not
    // stop the load.
    return name == "straight" ? HighlightType::straight : name == "wavy" ? HighlightType::wavy : HighlightType::marker;
}

HighlightColor colorOf(std::string_view name)
{
    if (name == "red")
        return HighlightColor::red;
    if (name == "purple")
        return HighlightColor::purple;
    if (name == "blue")
        return HighlightColor::blue;
    if (name == "green")
        return HighlightColor::green;
    // Yellow is also the answer for an unknown name.
    return HighlightColor::yellow;
}

HighlightOrigin originOf(std::string_view name)
{
    return name == "query"  ? HighlightOrigin::query
        : name == "chapter" ? HighlightOrigin::chapter
                            : HighlightOrigin::manual;
}

// Every highlight with its children. Rows are read straight from the statements into records and
// ordered in memory: sorting 50,000 full rows in SQLite's sorter costs more than sorting indexes.
HighlightsByBook loadAllOnWorker(Connection& c)
{
    // The number literals below are positions in the table definitions. Adding or reordering a
    // column of one of these tables means changing the matching numbers here.
    const db::TableDef& hl = AppDatabase::highlights();
    // Used only to reserve space; the loops rely on the rows that really arrive.
    const qint64 total = c.count(hl);
    std::vector<Highlight> all;
    std::vector<qint64> created;
    all.reserve(size_t(total));
    created.reserve(size_t(total));
    TextPool pool;
    const QString okStatus = QStringLiteral("ok");
    QHash<QString, qsizetype> indexById;
    indexById.reserve(qsizetype(total));
    QHash<QString, qsizetype> perBook;
    const auto indexOf = [&](const sqlite::Statement& st, int column) -> std::optional<qsizetype> {
        const auto it = indexById.constFind(st.text(column));
        return it == indexById.constEnd() ? std::nullopt : std::optional<qsizetype>(*it);
    };
    c.forEach(Query(hl), [&](const sqlite::Statement& st) {
        // The columns left out, 5, 8 and 9, are the update time, prefix and suffix, which may be
        // null and are read as optionals.
        for (int required : { 0, 1, 2, 3, 4, 6, 7, 10, 11, 12, 13, 14 })
            requireValue(st, required, hl);
        Highlight h;
        h.chapterTitle = pool.get(st.utf8(0));
        h.percentage = st.real(1);
        h.type = typeOf(st.utf8(2));
        h.color = colorOf(st.utf8(3));
        // Kept beside the records at the same index, so that the sort below compares plain
        // integers and not date objects.
        created.push_back(st.int64(4));
        h.createdAt = localTimeFromMs(created.back());
        h.updatedAt = optionalTime(st, 5);
        const std::string_view status = st.utf8(6);
        // The status "ok" takes the ready-made string without a pool lookup; other statuses go
        // through the pool.
        h.anchorStatus = status == "ok" ? okStatus : pool.get(status);
        h.errorCount = int(st.int64(7));
        h.prefix = optionalText(st, 8);
        h.suffix = optionalText(st, 9);
        h.text = st.text(10);
        h.cfiRange = st.text(11);
        h.bookId = pool.get(st.utf8(12));
        h.id = st.text(13);
        h.origin = originOf(st.utf8(14));
        // The size before the push is the index this highlight is about to get, so this must stay
        // ahead of push_back. The push also moves the record away, which is why id and book id are
        // read first.
        indexById.insert(h.id, qsizetype(all.size()));
        perBook[h.bookId] += 1;
        all.push_back(std::move(h));
    });
    HighlightsByBook grouped;
    if (all.empty())
        return grouped;

    const db::TableDef& notes = AppDatabase::highlightNotes();
    c.forEach(Query(notes), [&](const sqlite::Statement& st) {
        // The highlight id is checked and looked up before the other columns, so a row whose
        // highlight is not loaded is skipped without its remaining columns being tested for null.
        requireValue(st, 3, notes);
        const auto at = indexOf(st, 3);
        if (!at)
            return; // a thought whose highlight is gone
        requireValue(st, 1, notes);
        // The record wants id, content, created, updated, which are columns 4, 0, 1 and 2 of the
        // row.
        all[size_t(*at)].notes.append(HighlightNote { requiredText(st, 4, notes), requiredText(st, 0, notes),
            localTimeFromMs(st.int64(1)), optionalTime(st, 2) });
    });
    const db::TableDef& threads = AppDatabase::highlightAiThreads();
    c.forEach(Query(threads), [&](const sqlite::Statement& st) {
        requireValue(st, 1, threads);
        const auto at = indexOf(st, 1);
        if (!at)
            return;
        requireValue(st, 2, threads);
        all[size_t(*at)].aiThreads.append(AiThread { requiredText(st, 0, threads), localTimeFromMs(st.int64(2)),
            optionalTime(st, 3), optionalText(st, 4), AiThreadStatus::fromString(requiredText(st, 5, threads)),
            AiThread::messagesFromJsonText(requiredText(st, 6, threads)) });
    });

    const auto byCreation = [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; };
    // Sorts positions and leaves the records where they are. Creation times 100, 300, 200 give the
    // order 1, 2, 0, newest first; equal times keep the order in which the rows were read.
    std::vector<qsizetype> order(all.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    std::stable_sort(
        order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return created[size_t(a)] > created[size_t(b)]; });
    for (qsizetype i : order) {
        // The children were read without an order, so they are sorted here, oldest first, which
        // matches what loadChildren returns. This has to come before the record is moved into the
        // result.
        Highlight& h = all[size_t(i)];
        if (h.notes.size() > 1)
            std::stable_sort(h.notes.begin(), h.notes.end(), byCreation);
        if (h.aiThreads.size() > 1)
            std::stable_sort(h.aiThreads.begin(), h.aiThreads.end(), byCreation);
        // A copy, because the record that owns this text is moved away in the append below.
        const QString bookId = h.bookId;
        // Reserves once, at a book's first highlight, with the count gathered during the read.
        if (!grouped.contains(bookId))
            grouped.reserve(bookId, perBook.value(bookId));
        grouped.append(bookId, std::move(h));
    }
    return grouped;
}

} // namespace

HighlightRepository& HighlightRepository::instance()
{
    // Allocated and never deleted, so the repository stays usable while other static objects are
    // destroyed at exit.
    static HighlightRepository* repository = new HighlightRepository(sharedDatabase());
    return *repository;
}

HighlightRepository::HighlightRepository(AppDatabase& database)
    : m_db(database)
{
}

QCoro::Task<QList<Highlight>> HighlightRepository::write(QString bookId, Highlight highlight)
{
    std::function<QList<Highlight>(Connection&)> job = [bookId, highlight](Connection& c) {
        // Say h1 is stored at range r1 and h2 is now written at r1: h1 matches by range, is
        // deleted and is returned as replaced. Writing h1 again matches by id; it is deleted and
        // inserted anew but not returned, since for the caller it is an update.
        const Filter match = matchingKey(bookId, highlight.id, highlight.cfiRange);
        // What the write replaces under another id: those are removals the caller must hear of.
        QList<Highlight> replaced;
        // Must run before the delete, as the caller gets the replaced highlights with their
        // thoughts and threads.
        for (const Highlight& old : selectWithChildren(c, Query(AppDatabase::highlights()).filter(match)))
            if (old.id != highlight.id)
                replaced.append(old);
        c.remove(AppDatabase::highlights(), match);
        c.insert(rowOf(bookId, highlight).toCompanion(), InsertMode::insertOrReplace);
        // The children come from the given highlight alone, so the caller has to pass the full set
        // and not just the thought that changed.
        insertChildren(c, highlight, InsertMode::insertOrReplace);
        return replaced;
    };
    co_return co_await m_db.transaction<QList<Highlight>>(std::move(job));
}

QCoro::Task<> HighlightRepository::upsertSilent(QString bookId, Highlight highlight)
{
    // The list of replaced highlights is dropped here: no callback fires and nothing is logged.
    co_await write(std::move(bookId), std::move(highlight));
}

QCoro::Task<> HighlightRepository::upsert(QString bookId, Highlight highlight)
{
    // Passed as copies, unlike in upsertSilent, because both values are needed again below.
    // Removals are reported before the new highlight, so a listener that tracks ranges sees the
    // old one leave first.
    const QList<Highlight> replaced = co_await write(bookId, highlight);
    for (const Highlight& old : replaced)
        fire(onHighlightRemoved, bookId, old);
    fire(onHighlightUpserted, bookId, highlight);
    Json input = Json::object();
    input["bookId"] = bookId.toStdString();
    input["id"] = highlight.id.toStdString();
    input["notes"] = highlight.notes.size();
    UnifiedLog::behavior(QStringLiteral("highlight.add"), { .input = input });
}

QCoro::Task<QList<Highlight>> HighlightRepository::removeMatching(QString bookId, QString key)
{
    std::function<QList<Highlight>(Connection&)> job2 = [bookId, key](Connection& c) {
        // The key may be an id or a range, so it is tried as both.
        const Filter match = matchingKey(bookId, key, key);
        // Read in the same transaction as the delete, so the returned list is exactly what was
        // removed, children included.
        QList<Highlight> removed = selectWithChildren(c, Query(AppDatabase::highlights()).filter(match));
        if (!removed.isEmpty())
            c.remove(AppDatabase::highlights(), match);
        return removed;
    };
    co_return co_await m_db.transaction<QList<Highlight>>(std::move(job2));
}

QCoro::Task<> HighlightRepository::remove(QString bookId, QString key)
{
    const QList<Highlight> removed = co_await removeMatching(bookId, key);
    // Removing something that is not there is no error; it fires no callback and leaves no log
    // entry.
    if (removed.isEmpty())
        co_return;
    for (const Highlight& h : removed)
        fire(onHighlightRemoved, bookId, h);
    Json input = Json::object();
    input["bookId"] = bookId.toStdString();
    input["id"] = key.toStdString();
    UnifiedLog::behavior(QStringLiteral("highlight.delete"), { .input = input });
}

QCoro::Task<> HighlightRepository::removeSilent(QString bookId, QString key)
{
    co_await removeMatching(std::move(bookId), std::move(key));
}

QCoro::Task<QList<Highlight>> HighlightRepository::removeByBook(QString bookId)
{
    std::function<QList<Highlight>(Connection&)> job3 = [bookId](Connection& c) {
        const Filter byBook = Filter::equals(QStringLiteral("book_id"), bookId);
        // The removed highlights go back to the caller, newest first. Unlike remove(), this method
        // fires no callback for them.
        QList<Highlight> removed = selectWithChildren(
            c, Query(AppDatabase::highlights()).filter(byBook).order(QStringLiteral("created_at_ms"), Order::desc));
        if (!removed.isEmpty())
            c.remove(AppDatabase::highlights(), byBook);
        return removed;
    };
    co_return co_await m_db.transaction<QList<Highlight>>(std::move(job3));
}

QCoro::Task<HighlightsByBook> HighlightRepository::loadAllGroupedByBook()
{
    std::function<HighlightsByBook(Connection&)> job4 = [](Connection& c) { return loadAllOnWorker(c); };
    co_return co_await m_db.run<HighlightsByBook>(std::move(job4));
}

QCoro::Task<QList<Highlight>> HighlightRepository::loadByBook(QString bookId)
{
    std::function<QList<Highlight>(Connection&)> job5 = [bookId](Connection& c) {
        return selectWithChildren(c,
            Query(AppDatabase::highlights())
                .filter(Filter::equals(QStringLiteral("book_id"), bookId))
                .order(QStringLiteral("created_at_ms"), Order::desc));
    };
    co_return co_await m_db.run<QList<Highlight>>(std::move(job5));
}

QCoro::Task<std::optional<Highlight>> HighlightRepository::loadById(QString id)
{
    std::function<std::optional<Highlight>(Connection&)> job = [id](Connection& c) -> std::optional<Highlight> {
        // Searches by id alone, in whichever book the highlight belongs to.
        const QList<Highlight> found
            = selectWithChildren(c, Query(AppDatabase::highlights()).filter(Filter::equals(QStringLiteral("id"), id)));
        if (found.isEmpty())
            return std::nullopt;
        return found.first();
    };
    std::optional<Highlight> result = co_await m_db.run<std::optional<Highlight>>(std::move(job));
    co_return result;
}

QCoro::Task<qint64> HighlightRepository::countNotes()
{
    std::function<qint64(Connection&)> job6 = [](Connection& c) { return c.count(AppDatabase::highlightNotes()); };
    co_return co_await m_db.run<qint64>(std::move(job6));
}

QCoro::Task<> HighlightRepository::recordAnchorChecks(QString bookId, QList<AnchorCheck> results)
{
    if (results.isEmpty())
        co_return;
    const QDateTime now = Clock::current().now();
    // A highlight recorded within the last 5 seconds is left out. After a check at 0 ms, one at
    // 5000 ms is still dropped and one at 5001 ms is kept.
    QList<AnchorCheck> kept;
    for (const AnchorCheck& r : results) {
        auto it = _recentChecks.constFind(r.id);
        if (it == _recentChecks.constEnd() || it->msecsTo(now) > 5000)
            kept.append(r);
    }
    if (kept.isEmpty())
        co_return;
    // Noted before the first wait below, so a second call that arrives while this one is writing
    // already finds these ids and skips them.
    for (const AnchorCheck& r : kept)
        _recentChecks.insert(r.id, now);
    // Runs across the whole list, so the time logged for each highlight is counted from the start
    // of the batch.
    QElapsedTimer watch;
    watch.start();

    int suspect = 0;
    int broken = 0;
    int repaired = 0;
    for (const AnchorCheck& r : kept) {
        std::function<std::vector<HighlightRow>(Connection&)> job7 = [bookId, id = r.id](Connection& c) {
            return db::readRows<HighlightRow>(c.select(Query(AppDatabase::highlights())
                                                           .filter(Filter::equals(QStringLiteral("book_id"), bookId)
                                                               && Filter::equals(QStringLiteral("id"), id))
                                                           .take(1)));
        };
        const auto rows = co_await m_db.run<std::vector<HighlightRow>>(std::move(job7));
        // A highlight that is no longer in this book is passed over.
        if (rows.empty())
            continue;
        const HighlightRow& row = rows.front();
        QString status;
        qint64 errorCount = 0;
        if (!r.ok) {
            if (row.anchorStatus == QLatin1String("broken"))
                continue;
            // From a count of 0, the first and second failures give suspect with 1 and 2, the
            // third gives broken with 3. Once broken, further failures change nothing and the
            // count stays.
            errorCount = row.errorCount + 1;
            status = errorCount < 3 ? QStringLiteral("suspect") : QStringLiteral("broken");
            (errorCount < 3 ? suspect : broken) += 1;
        } else {
            // A good check of a highlight without failures needs no write. After failures it sets
            // the status back to ok and the count to 0, from broken as well.
            if (row.errorCount == 0)
                continue;
            status = QStringLiteral("ok");
            repaired += 1;
        }
        // Only the two anchor fields are set; the update time is not among them, so a check does
        // not pass for an edit by the user.
        HighlightsCompanion change;
        change.anchorStatus = status;
        change.errorCount = errorCount;
        std::function<void(Connection&)> job8 = [change, id = r.id](Connection& c) {
            c.update(change.toCompanion(), Filter::equals(QStringLiteral("id"), id));
        };
        co_await m_db.run<void>(std::move(job8));
        Json input = Json::object();
        input["id"] = r.id.toStdString();
        input["reason"] = r.reason.toStdString();
        Json output = Json::object();
        output["status"] = status.toStdString();
        output["errorCount"] = errorCount;
        UnifiedLog::behavior(
            QStringLiteral("anchor_check"), { .input = input, .output = output, .ms = double(watch.elapsed()) });
    }
    Json input = Json::object();
    // Includes checks that led to no change, so the total can be larger than the three counts
    // below added together.
    input["total"] = kept.size();
    Json output = Json::object();
    output["suspect"] = suspect;
    output["broken"] = broken;
    output["repaired"] = repaired;
    UnifiedLog::behavior(
        QStringLiteral("anchor_check_summary"), { .input = input, .output = output, .ms = double(watch.elapsed()) });
}

QCoro::Task<> HighlightRepository::ensureMigratedFromPrefs()
{
    auto& prefs = PreferenceStore::instance();
    if (prefs.getString(migratedFlagKey) == QLatin1String("1"))
        co_return;

    // Handed to BooksStorage at the end of the method instead of being run here, as it reads the
    // preference that holds the books.
    std::function<QCoro::Task<>()> job9 = [this, &prefs]() -> QCoro::Task<> {
        const QString text = prefs.getString(BooksStorage::prefsKey).value_or(QString());
        QList<QPair<QString, Highlight>> collected;
        qint64 collectedNotes = 0;
        if (!text.isEmpty()) {
            try {
                const Json list = Json::parse(text.toStdString());
                if (!list.is_array())
                    throw RecordReadError("books preference is not a list");
                for (const Json& e : list) {
                    if (!e.is_object())
                        continue;
                    // An exception from one book reaches the handler below and gives up the whole
                    // copy, while entries that are not objects are merely skipped.
                    const Book book = Book::fromJson(e);
                    for (const Highlight& h : book.highlights) {
                        collected.append({ book.id, h });
                        collectedNotes += h.notes.size();
                    }
                }
            } catch (const std::exception& e) {
                UnifiedLog::error(
                    tag, QStringLiteral("highlight migration parse failed: ") + QString::fromUtf8(e.what()));
                // Nothing has been inserted and the flag is still unset, so a later call tries
                // again.
                co_return;
            }
            // The backup is written before the database is touched; if that fails, the throw ends
            // the migration with the flag unset. An empty preference needs no backup and goes on
            // with an empty list.
            if (!co_await prefs.setString(migrationBackupKey, text))
                throw std::runtime_error("highlight migration backup could not be written");
        }

        struct Outcome {
            qint64 missing = 0;
            qint64 dbHighlights = 0;
            qint64 dbNotes = 0;
        };
        // Rows already in the database are newer than the preference's copies (and replacing one
        // would take its thoughts and AI threads with it), so only highlights the database lacks
        // are inserted, with their thoughts and AI threads. That also makes a rerun harmless.
        std::function<Outcome(Connection&)> copy = [collected](Connection& c) {
            Outcome o;
            QSet<QString> present;
            QStringList ids;
            for (const auto& [bookId, h] : collected)
                ids.append(h.id);
            for (qsizetype start = 0; start < ids.size(); start += qsizetype(db::maxInListSize)) {
                std::vector<SqlValue> chunk;
                for (qsizetype i = start; i < std::min<qsizetype>(ids.size(), start + qsizetype(db::maxInListSize));
                     ++i)
                    chunk.emplace_back(ids[i]);
                // Only the ids are fetched, since the question is which highlights exist and not
                // what they contain.
                const auto r = c.select(Query(AppDatabase::highlights())
                                            .select({ QStringLiteral("id") })
                                            .filter(Filter::isIn(QStringLiteral("id"), chunk)));
                for (const auto& row : r.rows)
                    present.insert(std::get<QString>(row.front()));
            }
            for (const auto& [bookId, h] : collected) {
                if (present.contains(h.id))
                    continue;
                c.insert(rowOf(bookId, h).toCompanion(), InsertMode::insert);
                insertChildren(c, h, InsertMode::insertOrIgnore);
                // Makes a second copy of the same id within the preference count as present, so
                // the plain insert above does not meet it again.
                present.insert(h.id);
            }
            for (const QString& id : ids)
                o.missing += present.contains(id) ? 0 : 1;
            // Counts of the whole tables. They can exceed the preference's numbers when the
            // database already held other highlights, which is why success is judged by missing
            // ids and not by comparing totals.
            o.dbHighlights = c.count(AppDatabase::highlights());
            o.dbNotes = c.count(AppDatabase::highlightNotes());
            return o;
        };
        const Outcome outcome = co_await m_db.transaction<Outcome>(std::move(copy));

        const Json counts = countsJson(collected.size(), collectedNotes, outcome.dbHighlights, outcome.dbNotes);
        // The flag is set only after the transaction has completed. Should the program stop in
        // between, the next run finds the ids present, inserts nothing and sets the flag then.
        if (outcome.missing == 0) {
            const QString done = QStringLiteral("1");
            if (!co_await prefs.setString(migratedFlagKey, done))
                throw std::runtime_error("highlight migration flag could not be written");
            UnifiedLog::behavior(QStringLiteral("highlight_migration"), { .output = counts });
        } else {
            UnifiedLog::behavior(QStringLiteral("highlight_migration"),
                { .input = counts,
                    .error = LogError {
                        QStringLiteral("StateError"), QStringLiteral("count mismatch, migration flag not set") } });
        }
    };
    co_await BooksStorage::instance().run<void>(std::move(job9));
}

} // namespace veskly
