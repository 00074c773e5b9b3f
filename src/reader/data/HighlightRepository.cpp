/*
 * Keeps highlights with their thoughts and AI threads in the app database and hands them out as
 * whole Highlight records. Methods pack their work into a job that receives a Connection and await
 * it through m_db.run, or through m_db.transaction where a read and the writes after it belong
 * together. Smaller reads go through selectWithChildren, while the load of the whole library has
 * its own path in loadAllOnWorker. upsert and remove tell the callbacks once their transaction is
 * done; the silent variants and removeByBook do not. ensureMigratedFromPrefs copies highlights out
 * of the books preference until its flag is set.
 */
#include "HighlightRepository.h"

#include <QElapsedTimer>
#include <QSet>

#include <string>
#include <string_view>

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

// The book id comes from the parameter and not from h.bookId, so a record whose own bookId is
// empty or different is stored under the book the caller names.
HighlightsCompanion rowOf(const QString& bookId, const Highlight& h)
{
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
    auto c = HighlightNotesCompanion::insert(n.content, n.createdAt.toMSecsSinceEpoch(), highlightId, n.id);
    c.updatedAtMs = msOrNone(n.updatedAt);
    return c;
}

// A thread's messages are stored as one JSON text in its row; messagesFromJsonText and
// messagesFromJsonUtf8 are the ways back when reading.
HighlightAiThreadsCompanion threadRowOf(const QString& highlightId, const AiThread& t)
{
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

    // Appends in row order, so each group is oldest first only because loadChildren asks for the
    // rows by creation time.
    void addNotes(const sqlite::Result& r)
    {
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
        // Each id falls into exactly one chunk, so all children of one highlight come from the
        // same query and their order holds even though chunks are loaded one after another. Were
        // the limit 500, then 1200 ids would go out as 500, 500 and 200.
        std::vector<SqlValue> chunk;
        const qsizetype end = std::min<qsizetype>(ids.size(), start + qsizetype(db::maxInListSize));
        chunk.reserve(size_t(end - start));
        for (qsizetype i = start; i < end; ++i)
            chunk.emplace_back(ids[i]);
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
    // A highlight without children has no entry in the hash, and value() then gives an empty list.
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
    const std::vector<HighlightRow> rows = db::readRows<HighlightRow>(c.select(q));
    // Without rows there is nothing to attach, so the child tables are not asked.
    if (rows.empty())
        return {};
    QStringList ids;
    ids.reserve(qsizetype(rows.size()));
    for (const HighlightRow& r : rows)
        ids.append(r.id);
    // The children are fetched for all ids together instead of per highlight, which keeps the
    // number of queries tied to the number of id chunks and not to the number of rows.
    const Children children = loadChildren(c, ids);
    QList<Highlight> out;
    out.reserve(qsizetype(rows.size()));
    for (const HighlightRow& r : rows)
        out.append(highlightOf(r, children));
    return out;
}

// Selects within one book by id or by range. Matching the range as well is what lets a write
// replace an earlier highlight on the same passage although its id differs. The book condition
// covers both alternatives, so the same range in another book is left alone.
Filter matchingKey(const QString& bookId, const QString& id, const QString& range)
{
    return Filter::equals(QStringLiteral("book_id"), bookId)
        && (Filter::equals(QStringLiteral("id"), id) || Filter::equals(QStringLiteral("cfi_range"), range));
}

// Callers insert the highlight's own row first. The mode decides what happens when a child id is
// taken: a normal write replaces the row, the migration leaves it as it is.
void insertChildren(Connection& c, const Highlight& h, InsertMode mode)
{
    for (const HighlightNote& n : h.notes)
        c.insert(noteRowOf(h.id, n).toCompanion(), mode);
    for (const AiThread& t : h.aiThreads)
        c.insert(threadRowOf(h.id, t).toCompanion(), mode);
}

// By the time this runs the database change is done, so an exception from a listener is logged and
// swallowed; otherwise the caller would see a failure for a write that succeeded, and the
// remaining callbacks would be skipped.
void fire(const HighlightRepository::Callback& callback, const QString& bookId, const Highlight& h)
{
    if (!callback)
        return;
    try {
        callback(bookId, h);
    } catch (const std::exception& e) {
        UnifiedLog::warn(tag, QStringLiteral("change callback failed: ") + QString::fromUtf8(e.what()));
    }
}

// The sp pair counts what was collected from the preference, the db pair the whole tables after
// the copy. The second pair may be larger, because rows that were there before are counted too.
Json countsJson(qint64 spHighlights, qint64 spNotes, qint64 dbHighlights, qint64 dbNotes)
{
    Json j = Json::object();
    j["spHighlights"] = spHighlights;
    j["spNotes"] = spNotes;
    j["dbHighlights"] = dbHighlights;
    j["dbNotes"] = dbNotes;
    return j;
}

// The index is used both for the statement's column and for table.columns, so these checks fit
// only queries that return the table's columns in their declared order.
[[noreturn]] void failNull(int index, const db::TableDef& table)
{
    throw std::runtime_error(
        ("Null value in the NOT NULL column " + table.name + "." + table.columns[size_t(index)].name).toStdString());
}

// Needed before numeric reads: SQLite hands out 0 when a NULL is read as a number, so without this
// check a missing value would pass for a real zero.
void requireValue(const sqlite::Statement& st, int index, const db::TableDef& table)
{
    if (st.isNull(index))
        failNull(index, table);
}

// The bytes of a NOT NULL text column. SQLite gives no pointer for NULL, so the type is asked only
// when there is none.
std::string_view requiredUtf8(const sqlite::Statement& st, int index, const db::TableDef& table)
{
    // The view owns no memory. Callers compare, copy or parse it while the row is current and must
    // not keep it for the next row.
    const std::string_view bytes = st.utf8(index);
    if (!bytes.data() && st.isNull(index))
        failNull(index, table);
    return bytes;
}

QString textOf(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString requiredText(const sqlite::Statement& st, int index, const db::TableDef& table)
{
    return textOf(requiredUtf8(st, index, table));
}

// NULL and empty text stay apart: NULL becomes nullopt, while an empty text becomes a present,
// empty string.
std::optional<QString> optionalText(const sqlite::Statement& st, int index)
{
    const std::string_view bytes = st.utf8(index);
    if (!bytes.data() && st.isNull(index))
        return std::nullopt;
    return textOf(bytes);
}

// Dense numbers for distinct UTF-8 keys (0, 1, 2, ... in the order they were first added), by open
// addressing over one buffer of key bytes: no allocation per key. A whole library's highlight ids,
// book ids and chapter titles go through these while loading, so the lookups stay cheap.
class Utf8Index {
public:
    // The capacity is a power of two, as the masks in probe and grow require, and at least twice
    // the expected number of keys, so filling it as announced needs no growth. For 100 expected
    // keys it doubles from 16 through 32, 64 and 128 to 256.
    explicit Utf8Index(size_t expected = 8)
    {
        size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        m_slots.resize(capacity);
    }

    // The key's number, and whether the key was new.
    std::pair<int, bool> add(std::string_view key)
    {
        // Keeps at most half the slots in use, which guarantees probe an empty slot to stop at.
        // With 16 slots the eighth key still fits (16 > 16 is false) and the ninth doubles the
        // table (18 > 16). This must come before probe, since growing moves the slots and would
        // make its answer stale.
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        const quint32 hash = hashOf(key);
        Slot& slot = m_slots[probe(key, hash)];
        if (slot.number >= 0)
            return { slot.number, false };
        // The offset is the buffer's size before the key is appended, and the number is the count
        // before it is raised. Offsets are stored instead of pointers because the buffer may move
        // when it grows; being 32 bits wide, they limit the key bytes to 4 GiB.
        slot = Slot { quint32(m_bytes.size()), quint32(key.size()), hash, int(m_count) };
        m_bytes.append(key);
        return { int(m_count++), true };
    }

    // The key's number, or -1.
    int find(std::string_view key) const { return m_slots[probe(key, hashOf(key))].number; }

    // Saves reallocations only; a longer total still fits, as the buffer grows on demand.
    void reserveBytes(size_t n) { m_bytes.reserve(n); }

private:
    // The hash is kept so that grow can place a slot without reading its key and probe can skip
    // most byte comparisons.
    struct Slot {
        quint32 offset = 0;
        quint32 length = 0;
        quint32 hash = 0;
        int number = -1; // -1: empty
    };

    // Different keys may share these 32 bits; probe tells them apart by comparing the bytes.
    static quint32 hashOf(std::string_view key) { return quint32(std::hash<std::string_view> {}(key)); }

    // The slot holding key, or the empty slot where it belongs.
    size_t probe(std::string_view key, quint32 hash) const
    {
        // With 16 slots the mask is 15: hash 47 starts at slot 15, and if that holds another key
        // the search wraps to slot 0. Slots are never emptied, so the first empty one proves that
        // the key is absent.
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.number < 0
                || (slot.hash == hash && std::string_view(m_bytes.data() + slot.offset, slot.length) == key))
                return i;
        }
    }

    void grow()
    {
        // The new, larger table is made first and then swapped in, which leaves the former slots
        // in old for the loop to carry over.
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.number < 0)
                continue;
            // The keys are already distinct, so the first empty slot will do and no bytes are
            // compared. Numbers and offsets move along unchanged, which keeps numbers handed out
            // earlier valid.
            size_t i = slot.hash & mask;
            while (m_slots[i].number >= 0)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::string m_bytes;
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

// Texts that repeat across rows (chapter titles, statuses) are made once and shared.
class TextPool {
public:
    const QString& get(std::string_view utf8)
    {
        // A text is pushed exactly when its key is new, so a key's number is also its position in
        // m_texts. The returned reference lasts only until the next new text, which may move the
        // vector; assigning it to a QString shares the characters without copying them.
        const auto [number, added] = m_index.add(utf8);
        if (added)
            m_texts.push_back(textOf(utf8));
        return m_texts[size_t(number)];
    }

private:
    Utf8Index m_index;
    std::vector<QString> m_texts;
};

// The enumerations straight from the stored bytes, read as HighlightType::fromName and friends do.
HighlightType typeOf(std::string_view name)
{
    // An unknown name reads as marker.
    return name == "straight" ? HighlightType::straight : name == "wavy" ? HighlightType::wavy : HighlightType::marker;
}

HighlightColor colorOf(std::string_view name)
{
    // An unknown name falls through to yellow, the same colour a new Highlight starts with.
    if (name == "red")
        return HighlightColor::red;
    if (name == "purple")
        return HighlightColor::purple;
    if (name == "blue")
        return HighlightColor::blue;
    if (name == "green")
        return HighlightColor::green;
    return HighlightColor::yellow;
}

HighlightOrigin originOf(std::string_view name)
{
    // The SQL in noteCountsByBook applies the same rule, with everything except query and chapter
    // taken as manual; a new origin has to be added in both places for counts and loaded records
    // to agree.
    return name == "query"  ? HighlightOrigin::query
        : name == "chapter" ? HighlightOrigin::chapter
                            : HighlightOrigin::manual;
}

// Every highlight with its children. Rows are read straight from the statements into records and
// ordered in memory: sorting 50,000 full rows in SQLite's sorter costs more than sorting indexes.
// Columns are read in table order, so the first NULL in a NOT NULL column is the one reported.
HighlightsByBook loadAllOnWorker(Connection& c)
{
    // Works in stages: the highlights fill `all` and the arrays beside it, thoughts and threads
    // are then attached through their highlight id, and finally positions are sorted and the
    // records moved into one list per book.
    const db::TableDef& hl = AppDatabase::highlights();
    // The count only sizes the reservations; every container here grows if more rows turn up.
    const size_t total = size_t(c.count(hl));
    std::vector<Highlight> all;
    std::vector<qint64> created;
    std::vector<int> bookOf; // each highlight's number in `books`
    all.reserve(total);
    created.reserve(total);
    bookOf.reserve(total);
    Utf8Index ids(total);
    // An id of "hl-" and 13 digits takes 16 bytes, so 20 per id leaves some room.
    ids.reserveBytes(total * 20);
    std::vector<int> positionOfId; // by the id's number in `ids`
    positionOfId.reserve(total);
    Utf8Index books;
    std::vector<QString> bookIds;
    std::vector<qsizetype> perBook;
    TextPool pool;
    const QString okStatus = QStringLiteral("ok");
    const LocalTimeConverter localTime;
    const auto optionalLocalTime = [&](const sqlite::Statement& st, int index) {
        return st.isNull(index) ? std::nullopt : std::optional<QDateTime>(localTime(st.int64(index)));
    };
    // The column numbers in this callback are positions in the table definition, since the query
    // names no columns. Moving or inserting a column there means renumbering here.
    c.forEach(Query(hl), [&](const sqlite::Statement& st) {
        Highlight& h = all.emplace_back();
        h.chapterTitle = pool.get(requiredUtf8(st, 0, hl));
        requireValue(st, 1, hl);
        h.percentage = st.real(1);
        h.type = typeOf(requiredUtf8(st, 2, hl));
        h.color = colorOf(requiredUtf8(st, 3, hl));
        requireValue(st, 4, hl);
        // The raw milliseconds are kept beside the record so that the later sort compares integers
        // instead of QDateTime values.
        created.push_back(st.int64(4));
        h.createdAt = localTime(created.back());
        h.updatedAt = optionalLocalTime(st, 5);
        const std::string_view status = requiredUtf8(st, 6, hl);
        // The usual status shares one string without a lookup; other values go through the pool.
        h.anchorStatus = status == "ok" ? okStatus : pool.get(status);
        requireValue(st, 7, hl);
        h.errorCount = int(st.int64(7));
        h.prefix = optionalText(st, 8);
        h.suffix = optionalText(st, 9);
        h.text = requiredText(st, 10, hl);
        h.cfiRange = requiredText(st, 11, hl);
        // Books are numbered in the order they first appear. The number indexes bookIds, perBook
        // and later lists, so the id text is made once per book and shared by all its highlights.
        const auto [book, newBook] = books.add(requiredUtf8(st, 12, hl));
        if (newBook) {
            bookIds.push_back(textOf(st.utf8(12)));
            perBook.push_back(0);
        }
        h.bookId = bookIds[size_t(book)];
        perBook[size_t(book)] += 1;
        bookOf.push_back(book);
        const std::string_view id = requiredUtf8(st, 13, hl);
        h.id = textOf(id);
        h.origin = originOf(requiredUtf8(st, 14, hl));
        // Each new id adds one entry, so positionOfId stays aligned with the numbers that ids
        // gives out. Thoughts and threads find their record through it.
        const auto [number, newId] = ids.add(id);
        if (newId)
            positionOfId.push_back(int(all.size() - 1));
        else
            positionOfId[size_t(number)] = int(all.size() - 1); // ids are the key: a repeat is not expected
    });
    HighlightsByBook grouped;
    if (all.empty())
        return grouped;

    const db::TableDef& notes = AppDatabase::highlightNotes();
    c.forEach(Query(notes), [&](const sqlite::Statement& st) {
        // The owner is looked up before the other columns are read, so a thought without a
        // highlight costs no text conversion.
        const int number = ids.find(requiredUtf8(st, 3, notes));
        if (number < 0)
            return; // a thought whose highlight is gone
        const size_t at = size_t(positionOfId[size_t(number)]);
        requireValue(st, 1, notes);
        // Thoughts arrive in whatever order the table yields; they are put in order of creation
        // further down.
        all[at].notes.append(HighlightNote {
            requiredText(st, 4, notes), requiredText(st, 0, notes), localTime(st.int64(1)), optionalLocalTime(st, 2) });
    });
    const db::TableDef& threads = AppDatabase::highlightAiThreads();
    c.forEach(Query(threads), [&](const sqlite::Statement& st) {
        const int number = ids.find(requiredUtf8(st, 1, threads));
        if (number < 0)
            return;
        const size_t at = size_t(positionOfId[size_t(number)]);
        requireValue(st, 2, threads);
        // The messages are parsed from the stored UTF-8 bytes directly, without a QString in
        // between.
        all[at].aiThreads.append(AiThread { requiredText(st, 0, threads), localTime(st.int64(2)),
            optionalLocalTime(st, 3), optionalText(st, 4), AiThreadStatus::fromString(requiredText(st, 5, threads)),
            AiThread::messagesFromJsonUtf8(requiredUtf8(st, 6, threads)) });
    });

    // Generic, so that the same comparison serves thoughts and threads.
    const auto byCreation = [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; };
    std::vector<int> order(all.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Sorts positions and leaves the large records where they are. Creation times 100, 300 and 200
    // give the order 1, 2, 0. The sort is stable, so highlights made in the same millisecond keep
    // the order in which they were read.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return created[size_t(a)] > created[size_t(b)]; });
    // Books in the order of their newest highlight, each list newest first.
    std::vector<QList<Highlight>> lists(bookIds.size());
    std::vector<int> bookOrder;
    bookOrder.reserve(bookIds.size());
    for (int i : order) {
        Highlight& h = all[size_t(i)];
        // Same result as the ORDER BY in loadChildren: oldest first, so that the last entry is the
        // latest, as Highlight::note and latestThread expect.
        if (h.notes.size() > 1)
            std::stable_sort(h.notes.begin(), h.notes.end(), byCreation);
        if (h.aiThreads.size() > 1)
            std::stable_sort(h.aiThreads.begin(), h.aiThreads.end(), byCreation);
        const int book = bookOf[size_t(i)];
        QList<Highlight>& list = lists[size_t(book)];
        // A list is empty only at its book's first visit, which is that book's newest highlight.
        // Visits to books A, B, A therefore record the order A, B. perBook gives the exact final
        // length, so the list does not reallocate.
        if (list.isEmpty()) {
            list.reserve(perBook[size_t(book)]);
            bookOrder.push_back(book);
        }
        // Each position occurs once in order, so each record is moved out once; `all` must not be
        // read after this loop.
        list.append(std::move(h));
    }
    grouped.reserveBooks(qsizetype(bookOrder.size()));
    for (int book : bookOrder)
        grouped.add(bookIds[size_t(book)], std::move(lists[size_t(book)]));
    return grouped;
}

} // namespace

// Created at the first call and never destroyed, so the reference stays good until the process
// ends, whatever order other static objects are torn down in.
HighlightRepository& HighlightRepository::instance()
{
    static HighlightRepository* repository = new HighlightRepository(sharedDatabase());
    return *repository;
}

HighlightRepository::HighlightRepository(AppDatabase& database)
    : m_db(database)
{
}

QCoro::Task<QList<Highlight>> HighlightRepository::write(QString bookId, Highlight highlight)
{
    // The job captures copies and so does not depend on the coroutine's parameters while it runs.
    std::function<QList<Highlight>(Connection&)> job = [bookId, highlight](Connection& c) {
        const Filter match = matchingKey(bookId, highlight.id, highlight.cfiRange);
        // What the write replaces under another id: those are removals the caller must hear of.
        QList<Highlight> replaced;
        // Has to be read before the removal below, with children, because listeners get the
        // complete old record. Writing hl-2 over a range held by hl-1 returns hl-1; a previous
        // version of hl-2 itself is an update and is not reported.
        for (const Highlight& old : selectWithChildren(c, Query(AppDatabase::highlights()).filter(match)))
            if (old.id != highlight.id)
                replaced.append(old);
        // Clears the old version and any other highlight on the same range, so the book keeps one
        // highlight per range.
        c.remove(AppDatabase::highlights(), match);
        c.insert(rowOf(bookId, highlight).toCompanion(), InsertMode::insertOrReplace);
        insertChildren(c, highlight, InsertMode::insertOrReplace);
        return replaced;
    };
    co_return co_await m_db.transaction<QList<Highlight>>(std::move(job));
}

// Drops the list of replaced highlights: neither callbacks nor the behaviour log hear of this
// write.
QCoro::Task<> HighlightRepository::upsertSilent(QString bookId, Highlight highlight)
{
    co_await write(std::move(bookId), std::move(highlight));
}

QCoro::Task<> HighlightRepository::upsert(QString bookId, Highlight highlight)
{
    // The arguments are copied into write, not moved, because the callbacks and the log still need
    // them afterwards.
    const QList<Highlight> replaced = co_await write(bookId, highlight);
    // Removals are reported before the new highlight, so a listener that files highlights by range
    // does not drop the new one while handling the old.
    for (const Highlight& old : replaced)
        fire(onHighlightRemoved, bookId, old);
    fire(onHighlightUpserted, bookId, highlight);
    Json input = Json::object();
    input["bookId"] = bookId.toStdString();
    input["id"] = highlight.id.toStdString();
    // Only the number of thoughts is logged, not their text.
    input["notes"] = highlight.notes.size();
    UnifiedLog::behavior(QStringLiteral("highlight.add"), { .input = input });
}

QCoro::Task<QList<Highlight>> HighlightRepository::removeMatching(QString bookId, QString key)
{
    std::function<QList<Highlight>(Connection&)> job2 = [bookId, key](Connection& c) {
        // The key is tried as an id and as a range, so callers may pass whichever they have.
        const Filter match = matchingKey(bookId, key, key);
        // The full records are read before they are deleted, since remove passes them to the
        // callbacks.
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
    // A key that matches nothing ends here, without a callback or a log entry.
    if (removed.isEmpty())
        co_return;
    for (const Highlight& h : removed)
        fire(onHighlightRemoved, bookId, h);
    Json input = Json::object();
    input["bookId"] = bookId.toStdString();
    // Logs the key as it was given, which may be a range instead of an id.
    input["id"] = key.toStdString();
    UnifiedLog::behavior(QStringLiteral("highlight.delete"), { .input = input });
}

QCoro::Task<> HighlightRepository::removeSilent(QString bookId, QString key)
{
    co_await removeMatching(std::move(bookId), std::move(key));
}

// Returns the removed highlights, newest first, and fires no callback, so a caller that wants
// listeners to know has to work from the returned list.
QCoro::Task<QList<Highlight>> HighlightRepository::removeByBook(QString bookId)
{
    std::function<QList<Highlight>(Connection&)> job3 = [bookId](Connection& c) {
        const Filter byBook = Filter::equals(QStringLiteral("book_id"), bookId);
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

QCoro::Task<HighlightsByBook> HighlightRepository::loadChangedSince(QDateTime since)
{
    const qint64 ms = since.toMSecsSinceEpoch();
    std::function<HighlightsByBook(Connection&)> job = [ms](Connection& c) {
        // The same time is bound to all four placeholders. A highlight counts when it or one of
        // its thoughts was created or updated at or after that moment; a NULL update time compares
        // as not true, leaving the creation time to decide. AI threads are not consulted, so a
        // changed thread shows only if the highlight's own times moved. Deleted highlights have no
        // row and cannot appear.
        const Filter changedSince { QStringLiteral("id IN (SELECT id FROM highlights WHERE created_at_ms >= ? OR "
                                                   "updated_at_ms >= ? UNION SELECT highlight_id FROM highlight_notes "
                                                   "WHERE created_at_ms >= ? OR updated_at_ms >= ?)"),
            { ms, ms, ms, ms } };
        const QList<Highlight> changed = selectWithChildren(c,
            Query(AppDatabase::highlights()).filter(changedSince).order(QStringLiteral("created_at_ms"), Order::desc));
        HighlightsByBook grouped;
        // The hash has no order of its own, so the list beside it records the books as they first
        // come up, which is by their newest changed highlight.
        QHash<QString, QList<Highlight>> byBook;
        QStringList order;
        for (const Highlight& h : changed) {
            auto it = byBook.find(h.bookId);
            if (it == byBook.end()) {
                order.append(h.bookId);
                it = byBook.insert(h.bookId, {});
            }
            it->append(h);
        }
        grouped.reserveBooks(order.size());
        // Each book id is in the list once, so its highlights can be taken out of the hash instead
        // of copied.
        for (const QString& bookId : std::as_const(order))
            grouped.add(bookId, byBook.take(bookId));
        return grouped;
    };
    co_return co_await m_db.run<HighlightsByBook>(std::move(job));
}

// Newest first; a book without highlights gives an empty list.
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
    // Searches by id across all books, unlike the lookups that go through matchingKey.
    std::function<std::optional<Highlight>(Connection&)> job = [id](Connection& c) -> std::optional<Highlight> {
        const QList<Highlight> found
            = selectWithChildren(c, Query(AppDatabase::highlights()).filter(Filter::equals(QStringLiteral("id"), id)));
        if (found.isEmpty())
            return std::nullopt;
        return found.first();
    };
    std::optional<Highlight> result = co_await m_db.run<std::optional<Highlight>>(std::move(job));
    co_return result;
}

QCoro::Task<std::vector<std::pair<QString, qint64>>> HighlightRepository::loadChangeTimes()
{
    using Times = std::vector<std::pair<QString, qint64>>;
    std::function<Times(Connection&)> job = [](Connection& c) {
        Times times;
        // A highlight that was never updated reports its creation time: created at 1000 it gives
        // 1000, and after an update at 1500 it gives 1500. The list is ordered by creation, not by
        // the time it reports. Only two columns are read, so no thoughts or threads are loaded.
        c.forEach(Query(AppDatabase::highlights())
                      .select({ QStringLiteral("id"), QStringLiteral("COALESCE(updated_at_ms, created_at_ms)") })
                      .order(QStringLiteral("created_at_ms"), Order::desc),
            [&](const sqlite::Statement& st) { times.emplace_back(st.text(0), st.int64(1)); });
        return times;
    };
    co_return co_await m_db.run<Times>(std::move(job));
}

QCoro::Task<qint64> HighlightRepository::countNotes()
{
    std::function<qint64(Connection&)> job6 = [](Connection& c) { return c.count(AppDatabase::highlightNotes()); };
    co_return co_await m_db.run<qint64>(std::move(job6));
}

QCoro::Task<QHash<QString, BookNoteCounts>> HighlightRepository::noteCountsByBook()
{
    std::function<QHash<QString, BookNoteCounts>(Connection&)> job = [](Connection& c) {
        // The NOT IN test yields 1 or 0, so summing it counts rows: origins manual, query and
        // manual give 2. The inner count is summed per book too, so highlights with 2, 0 and 1
        // thoughts give 3. A book without highlights forms no group and has no entry in the
        // result.
        QHash<QString, BookNoteCounts> counts;
        const auto id = [](const SqlValue& v) { return sqlite::toDisplayString(v); };
        // Anything but an integer, such as a NULL sum, counts as 0.
        const auto number = [](const SqlValue& v) {
            const qint64* n = std::get_if<qint64>(&v);
            return n ? int(*n) : 0;
        };
        // One pass over the highlights; each one's thoughts are counted in the thoughts' index alone.
        // Any origin the program does not know reads as manual, as it does for a loaded highlight.
        const sqlite::Result rows
            = c.query(QStringLiteral("SELECT book_id, SUM(origin NOT IN ('query', 'chapter')), "
                                     "SUM((SELECT COUNT(*) FROM highlight_notes n WHERE n.highlight_id = h.id)) FROM "
                                     "highlights h GROUP BY book_id"));
        for (const auto& row : rows.rows)
            counts.insert(id(row[0]), BookNoteCounts { number(row[1]), number(row[2]) });
        return counts;
    };
    co_return co_await m_db.run<QHash<QString, BookNoteCounts>>(std::move(job));
}

QCoro::Task<> HighlightRepository::recordAnchorChecks(QString bookId, QList<AnchorCheck> results)
{
    if (results.isEmpty())
        co_return;
    const QDateTime now = Clock::current().now();
    QList<AnchorCheck> kept;
    for (const AnchorCheck& r : results) {
        // Reports about the same highlight within five seconds of the last accepted one are
        // dropped, so repeated checks in quick succession do not each raise the error count.
        // Exactly 5000 ms later is still dropped; 5001 ms is accepted.
        auto it = _recentChecks.constFind(r.id);
        if (it == _recentChecks.constEnd() || it->msecsTo(now) > 5000)
            kept.append(r);
    }
    if (kept.isEmpty())
        co_return;
    // Stamped before the first co_await, so a call that starts while this one waits for the
    // database already finds the ids marked.
    for (const AnchorCheck& r : kept)
        _recentChecks.insert(r.id, now);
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
        // The highlight may have been removed since the check, or may belong to another book; then
        // there is nothing to update.
        if (rows.empty())
            continue;
        const HighlightRow& row = rows.front();
        QString status;
        qint64 errorCount = 0;
        // A first and second failure in a row make the highlight suspect, and the third, with the
        // count going from 2 to 3, makes it broken. Once broken, further failures change nothing.
        if (!r.ok) {
            if (row.anchorStatus == QLatin1String("broken"))
                continue;
            errorCount = row.errorCount + 1;
            status = errorCount < 3 ? QStringLiteral("suspect") : QStringLiteral("broken");
            (errorCount < 3 ? suspect : broken) += 1;
        } else {
            // A success with no failures on record needs no write. Otherwise it restores "ok",
            // even from broken, and the count returns to the 0 it was initialised with.
            if (row.errorCount == 0)
                continue;
            status = QStringLiteral("ok");
            repaired += 1;
        }
        // Only status and count are filled in. The update time stays as it was, so a check by
        // itself does not make Highlight::wasEdited true.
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
        // The watch is never restarted, so this is the time since the whole batch began and not
        // the time spent on this highlight.
        UnifiedLog::behavior(
            QStringLiteral("anchor_check"), { .input = input, .output = output, .ms = double(watch.elapsed()) });
    }
    // The total includes checks that the loop passed over, so the three outcomes may add up to
    // less.
    Json input = Json::object();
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
    // Once the flag is set the copy is skipped and only the compaction of the preference's
    // highlight lists runs.
    if (prefs.getString(migratedFlagKey) == QLatin1String("1")) {
        co_await BooksStorage::instance().compactHighlightLists();
        co_return;
    }

    std::function<QCoro::Task<>()> job9 = [this, &prefs]() -> QCoro::Task<> {
        // With no books preference nothing is collected and no backup is made, yet the flag is
        // still set below, so a fresh installation goes through this once.
        const QString text = prefs.getString(BooksStorage::prefsKey).value_or(QString());
        QList<QPair<QString, Highlight>> collected;
        qint64 collectedNotes = 0;
        if (!text.isEmpty()) {
            try {
                const Json list = Json::parse(text.toStdString());
                // Thrown inside the try so that a wrong shape ends in the same handler as
                // malformed JSON.
                if (!list.is_array())
                    throw RecordReadError("books preference is not a list");
                for (const Json& e : list) {
                    if (!e.is_object())
                        continue;
                    const Book book = Book::fromJson(e);
                    for (const Highlight& h : book.highlights) {
                        collected.append({ book.id, h });
                        collectedNotes += h.notes.size();
                    }
                }
            } catch (const std::exception& e) {
                UnifiedLog::error(
                    tag, QStringLiteral("highlight migration parse failed: ") + QString::fromUtf8(e.what()));
                // Leaves the flag unset, so the next call tries again.
                co_return;
            }
            // The untouched text is saved before the database is changed; if that fails, the
            // exception stops the copy.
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
            // First finds out which ids the database already holds, in chunks because of the limit
            // on bound values.
            for (qsizetype start = 0; start < ids.size(); start += qsizetype(db::maxInListSize)) {
                std::vector<SqlValue> chunk;
                for (qsizetype i = start; i < std::min<qsizetype>(ids.size(), start + qsizetype(db::maxInListSize));
                     ++i)
                    chunk.emplace_back(ids[i]);
                const auto r = c.select(Query(AppDatabase::highlights())
                                            .select({ QStringLiteral("id") })
                                            .filter(Filter::isIn(QStringLiteral("id"), chunk)));
                for (const auto& row : r.rows)
                    present.insert(std::get<QString>(row.front()));
            }
            for (const auto& [bookId, h] : collected) {
                // Also catches an id that occurs twice in the preference: the first copy is added
                // to present below, and a second plain insert would collide with it.
                if (present.contains(h.id))
                    continue;
                c.insert(rowOf(bookId, h).toCompanion(), InsertMode::insert);
                // A thought or thread id that is already taken keeps its existing row.
                insertChildren(c, h, InsertMode::insertOrIgnore);
                present.insert(h.id);
            }
            for (const QString& id : ids)
                o.missing += present.contains(id) ? 0 : 1;
            o.dbHighlights = c.count(AppDatabase::highlights());
            o.dbNotes = c.count(AppDatabase::highlightNotes());
            return o;
        };
        const Outcome outcome = co_await m_db.transaction<Outcome>(std::move(copy));

        const Json counts = countsJson(collected.size(), collectedNotes, outcome.dbHighlights, outcome.dbNotes);
        if (outcome.missing == 0) {
            // The flag is written only after the transaction has been awaited. If the program
            // stops in between, the next run finds the rows present, inserts nothing and then sets
            // the flag.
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
    // Comes after the job, which still has to read the highlight lists from the preference.
    co_await BooksStorage::instance().compactHighlightLists();
}

} // namespace veskly
