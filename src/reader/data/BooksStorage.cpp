#include "BooksStorage.h"

#include <QThread>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "HighlightRepository.h"
#include "account/log/UnifiedLog.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/OutsideJson.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {

// Where the value of one list element's "highlights" key was cut out of the stored text.
struct HighlightCut {
    qsizetype element;
    qsizetype start;
    qsizetype length;
};

// The end of the string starting at the quote at `at`, or -1. Read from UTF-16 or UTF-8 text.
template <typename Ch> qsizetype stringEnd(const Ch* p, qsizetype n, qsizetype at)
{
    for (qsizetype i = at + 1; i < n; ++i) {
        if (p[i] == u'\\')
            ++i;
        else if (p[i] == u'"')
            return i + 1;
    }
    return -1;
}

// The end of the list starting at the bracket at `at`, or -1.
qsizetype listEnd(const QChar* p, qsizetype n, qsizetype at)
{
    int depth = 0;
    for (qsizetype i = at; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c == u'"') {
            i = stringEnd(p, n, i);
            if (i < 0)
                return -1;
            --i;
        } else if (c == u'[' || c == u'{') {
            ++depth;
        } else if (c == u']' || c == u'}') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return -1;
}

template <typename Ch> qsizetype skipSpace(const Ch* p, qsizetype n, qsizetype i)
{
    while (i < n && (p[i] == u' ' || p[i] == u'\n' || p[i] == u'\r' || p[i] == u'\t'))
        ++i;
    return i;
}

// Whether the string token from `at` to `end` names "highlights" as the parser reads it: escapes
// decoded, so "highlight\u0073" does too.
bool namesHighlights(const QChar* p, qsizetype at, qsizetype end)
{
    static const QString key = QStringLiteral("highlights");
    const QStringView written(p + at + 1, end - at - 2);
    if (!written.contains(u'\\'))
        return written == key;
    const Json decoded = Json::parse(QStringView(p + at, end - at).toUtf8().toStdString(), nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == "highlights";
}

// The stored text with the list under each element's own "highlights" key replaced by an empty
// list, so that parsing it builds no highlight at all, and where every cut list was. Of a key
// given twice only the last is cut, since the parser keeps the last value. None when the text does
// not scan as JSON; the caller then reads it whole and reaches the same verdict.
std::optional<QString> withoutHighlightLists(const QString& text, std::vector<HighlightCut>& cuts)
{
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    int depth = 0;
    qsizetype element = -1;
    bool elementExpected = false;
    for (qsizetype i = 0; i < n;) {
        const char16_t c = p[i].unicode();
        if (depth == 1 && elementExpected && c != u' ' && c != u'\n' && c != u'\r' && c != u'\t' && c != u']') {
            ++element;
            elementExpected = false;
        }
        if (c == u'"') {
            const qsizetype end = stringEnd(p, n, i);
            if (end < 0)
                return std::nullopt;
            const qsizetype colon = depth == 2 ? skipSpace(p, n, end) : n;
            if (colon < n && p[colon] == u':' && namesHighlights(p, i, end)) {
                // A later value of the key replaces an earlier list, which the parser then reads.
                if (!cuts.empty() && cuts.back().element == element)
                    cuts.pop_back();
                const qsizetype value = skipSpace(p, n, colon + 1);
                if (value < n && p[value] == u'[') {
                    const qsizetype valueEnd = listEnd(p, n, value);
                    if (valueEnd < 0)
                        return std::nullopt;
                    cuts.push_back({ element, value, valueEnd - value });
                    i = valueEnd;
                    continue;
                }
            }
            i = end;
            continue;
        }
        if (c == u'[' || c == u'{') {
            ++depth;
            if (depth == 1)
                elementExpected = true;
        } else if (c == u']' || c == u'}') {
            --depth;
        } else if (c == u',' && depth == 1) {
            elementExpected = true;
        }
        ++i;
    }
    QString out;
    qsizetype copied = 0;
    for (const HighlightCut& cut : cuts) {
        out.append(QStringView(p + copied, cut.start - copied));
        out.append(QStringLiteral("[]"));
        copied = cut.start + cut.length;
    }
    out.append(QStringView(p + copied, n - copied));
    return out;
}

// Whether every cut list is JSON: the parser of the lean text never sees them, and a text with
// one that is not is unreadable as a whole.
bool cutListsParse(const QString& text, const std::vector<HighlightCut>& cuts)
{
    for (const HighlightCut& cut : cuts) {
        if (!Json::accept(QStringView(text).mid(cut.start, cut.length).toUtf8().toStdString()))
            return false;
    }
    return true;
}

// Whether each "highlights" of the text opens an empty list. Said conservatively: the word as a
// string value counts against it.
bool onlyEmptyHighlightLists(const QString& text)
{
    static const QString key = QStringLiteral("\"highlights\"");
    static const QString emptyList = QStringLiteral("\"highlights\":[]");
    return text.count(key) == text.count(emptyList);
}

// Whether the record held highlights, which it no longer does.
bool emptyHighlightList(Json& record)
{
    const auto highlights = record.find("highlights");
    if (highlights == record.end() || !highlights->is_array() || highlights->empty())
        return false;
    *highlights = Json::array();
    return true;
}

void warnUnreadable(const Json& record, const std::exception& error)
{
    const auto id = record.find("id");
    const QString which = id != record.end() && id->is_string() ? QString::fromStdString(id->get<std::string>())
                                                                : QStringLiteral("(no id)");
    UnifiedLog::warn(QStringLiteral("BookRepository"),
        QStringLiteral("skipped unreadable book record ") + which + QStringLiteral(": ")
            + QString::fromUtf8(error.what()));
}

// The text of each element of the list that utf8 holds, or none when utf8 is not laid out as one
// list (the parser of the whole text then gives its verdict).
std::optional<std::vector<std::string_view>> listElements(std::string_view utf8)
{
    const char* p = utf8.data();
    const qsizetype n = qsizetype(utf8.size());
    qsizetype i = skipSpace(p, n, 0);
    if (i == n || p[i] != '[')
        return std::nullopt;
    std::vector<std::string_view> elements;
    qsizetype start = ++i;
    int depth = 0;
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '"') {
            i = stringEnd(p, n, i);
            if (i < 0)
                return std::nullopt;
            --i;
        } else if (c == '\0') {
            // The parser takes a NUL for the end of its input: an element would read where the
            // whole list does not.
            return std::nullopt;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && (c == ',' || c == ']')) {
            elements.push_back(utf8.substr(size_t(start), size_t(i - start)));
            start = i + 1;
            if (c == ']')
                break;
        }
    }
    if (i >= n || skipSpace(p, n, i + 1) != n)
        return std::nullopt;
    // "[]" holds no element, not an empty one.
    if (elements.size() == 1
        && skipSpace(elements[0].data(), qsizetype(elements[0].size()), 0) == qsizetype(elements[0].size()))
        elements.clear();
    return elements;
}

// The books of a large stored list whose highlight lists are all empty, its elements parsed on
// several threads at once. None when an element does not parse or holds highlights after all; the
// whole text then goes through the parser for its verdict.
std::optional<QList<Book>> booksInParallel(const std::string& utf8)
{
    const std::optional<std::vector<std::string_view>> elements = listElements(utf8);
    if (!elements)
        return std::nullopt;
    const size_t threads
        = std::min<size_t>({ size_t(std::max(1, QThread::idealThreadCount())), 8, elements->size() / 1000 + 1 });
    std::vector<QList<Book>> parts(threads);
    std::vector<char> failed(threads, 0);
    const auto work = [&](size_t part) {
        const size_t from = elements->size() * part / threads;
        const size_t to = elements->size() * (part + 1) / threads;
        parts[part].reserve(qsizetype(to - from)); // a growing list would copy every book it holds
        for (size_t i = from; i < to; ++i) {
            const Json e = Json::parse((*elements)[i].begin(), (*elements)[i].end(), nullptr, false);
            if (e.is_discarded()) {
                failed[part] = 1;
                return;
            }
            if (!e.is_object())
                continue;
            try {
                Book book = Book::fromJson(e);
                // A list under a key written with escapes: the reader that cuts lists takes it.
                if (!book.highlights.isEmpty()) {
                    failed[part] = 1;
                    return;
                }
                parts[part].append(std::move(book));
            } catch (const std::exception& err) {
                warnUnreadable(e, err);
            }
        }
    };
    // The caller parses one part itself, so the pool needs one thread fewer than the parts.
    static WorkPool parsers(QStringLiteral("BooksParse"), 7);
    parallelFor(parsers, threads, work);
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
        return std::nullopt;
    QList<Book> books;
    books.reserve(qsizetype(elements->size()));
    for (QList<Book>& part : parts)
        books.append(std::move(part));
    return books;
}

// The books of the process's store as last read or written here, with the text they were read
// from. Kept only for a clean list whose records hold no highlights (every library once the
// database holds them), so that reading it again gives exactly these books. The text is compared
// with the stored one before each use: a write that did not come through here (the sync, another
// installation in a test, a reload of the store) is seen and the list read again.
struct BooksCache {
    QString text;
    QList<Book> books;
};

std::optional<BooksCache>& booksCache()
{
    static std::optional<BooksCache> cache;
    return cache;
}

bool onStoreThread()
{
    return QThread::currentThread() == PreferenceStore::instance().thread();
}

// The cached books when they are those of text. The store hands out the very text last written
// here, so this is mostly one pointer compare.
const QList<Book>* cachedBooksOf(const QString& text)
{
    const std::optional<BooksCache>& cache = booksCache();
    if (!cache || !onStoreThread() || cache->text.size() != text.size())
        return nullptr;
    if (cache->text.constData() != text.constData() && cache->text != text)
        return nullptr;
    return &cache->books;
}

void rememberBooks(const QString& text, const BooksStorage::StoredBooks& read)
{
    if (!onStoreThread())
        return;
    const bool clean = !read.textUnreadable && read.unreadable.empty()
        && std::all_of(read.books.begin(), read.books.end(), [](const Book& b) { return b.highlights.isEmpty(); });
    if (clean)
        booksCache() = BooksCache { text, read.books };
    else
        booksCache().reset();
}

bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t';
}

// Stores text as the books preference. A failed write leaves the store as it was, so the change
// it reported as failed never reaches the disk with a later write of another preference.
QCoro::Task<bool> storeText(PreferenceStore& prefs, QString text)
{
    const std::optional<QString> previous = prefs.getString(BooksStorage::prefsKey);
    QCoro::Task<bool> writing = prefs.setString(BooksStorage::prefsKey, text);
    booksCache().reset();
    if (co_await std::move(writing))
        co_return true;
    const std::optional<QString> now = prefs.getString(BooksStorage::prefsKey);
    if (now && now->constData() == text.constData()) { // no other write came since
        QCoro::Task<bool> restoring
            = previous ? prefs.setString(BooksStorage::prefsKey, *previous) : prefs.remove(BooksStorage::prefsKey);
        co_await std::move(restoring);
    }
    co_return false;
}

} // namespace

BooksStorage::BooksStorage(QObject* parent)
    : QObject(parent)
    , m_queue(this)
{
}

BooksStorage::BooksStorage(PreferenceStore& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(&preferences)
    , m_queue(this)
{
}

PreferenceStore& BooksStorage::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

std::vector<Json> BooksStorage::readList() const
{
    return readChecked(preferences()).list;
}

BooksStorage& BooksStorage::instance()
{
    static BooksStorage* storage = new BooksStorage;
    return *storage;
}

BooksStorage::RawRead BooksStorage::readChecked(PreferenceStore& prefs)
{
    return readChecked(prefs.getString(prefsKey).value_or(QString()));
}

BooksStorage::RawRead BooksStorage::readChecked(const QString& text)
{
    RawRead out;
    if (text.isEmpty())
        return out;
    Json parsed = parseOutsideJson(text.toStdString());
    if (parsed.is_discarded() || !parsed.is_array()) {
        out.clean = false;
        return out;
    }
    out.list.reserve(parsed.size());
    for (Json& e : parsed) {
        if (e.is_object())
            out.list.push_back(std::move(e));
        else
            out.clean = false;
    }
    return out;
}

std::vector<Json> BooksStorage::readRaw()
{
    return readChecked(PreferenceStore::instance()).list;
}

QCoro::Task<> BooksStorage::write(PreferenceStore& prefs, std::vector<Json> list, bool backupFirst)
{
    if (backupFirst) {
        const QString text = prefs.getString(prefsKey).value_or(QString());
        if (!text.isEmpty()) {
            const QString key = unreadableBackupPrefix + QString::number(Clock::current().nowMs());
            if (!co_await prefs.setString(key, text))
                throw BooksWriteError();
            UnifiedLog::warn(
                QStringLiteral("BookRepository"), QStringLiteral("unreadable books preference backed up to ") + key);
        }
    }
    // Once every highlight has moved into the database, its rows are all that is shown, and a
    // record's own list only weighs on every read and write of the library: it is stored empty.
    const bool highlightsInDatabase = prefs.getString(HighlightRepository::migratedFlagKey) == QLatin1String("1");
    Json array = Json::array();
    for (Json& e : list) {
        if (highlightsInDatabase)
            emptyHighlightList(e);
        array.push_back(std::move(e));
    }
    QString text = QString::fromStdString(array.dump());
    if (!co_await storeText(prefs, std::move(text)))
        throw BooksWriteError();
}

QCoro::Task<> BooksStorage::writeRaw(std::vector<Json> list)
{
    PreferenceStore& prefs = PreferenceStore::instance();
    co_await write(prefs, list, !readChecked(prefs).clean);
}

QCoro::Task<> BooksStorage::mutateRaw(std::function<std::vector<Json>(std::vector<Json>)> fn)
{
    std::function<QCoro::Task<>()> job = [this, fn = std::move(fn)]() -> QCoro::Task<> {
        PreferenceStore& prefs = preferences();
        RawRead read = readChecked(prefs);
        const bool backup = !read.clean;
        std::vector<Json> next = fn(std::move(read.list));
        co_await write(prefs, next, backup);
    };
    co_await run<void>(std::move(job));
}

QCoro::Task<> BooksStorage::compactHighlightLists()
{
    std::function<QCoro::Task<>()> job = [this]() -> QCoro::Task<> {
        PreferenceStore& prefs = preferences();
        if (prefs.getString(HighlightRepository::migratedFlagKey) != QLatin1String("1"))
            co_return;
        // Stored by an earlier version, every highlight of the library is still in the records.
        if (onlyEmptyHighlightLists(prefs.getString(prefsKey).value_or(QString())))
            co_return;
        RawRead read = readChecked(prefs);
        if (!read.clean)
            co_return; // left for a change of the library, which keeps a copy first
        bool emptied = false;
        for (Json& record : read.list)
            emptied |= emptyHighlightList(record);
        if (!emptied)
            co_return; // the word stands in the books as a text of their own, not as lists
        co_await write(prefs, std::move(read.list), false);
        UnifiedLog::info(
            QStringLiteral("BookRepository"), QStringLiteral("highlight lists of the book records emptied"));
    };
    co_await run<void>(std::move(job));
}

BooksStorage::StoredBooks BooksStorage::readBooks()
{
    const QString text = storedText();
    if (const QList<Book>* books = cachedBooksOf(text))
        return StoredBooks { *books, {}, false };
    StoredBooks read = storedBooksOf(text);
    rememberBooks(text, read);
    return read;
}

BooksStorage::StoredBooks BooksStorage::storedBooksOf(const QString& text)
{
    StoredBooks out;
    RawRead read = readChecked(text);
    out.textUnreadable = !read.clean;
    for (Json& e : read.list) {
        try {
            out.books.append(Book::fromJson(e));
        } catch (const std::exception& err) {
            warnUnreadable(e, err);
            out.unreadable.push_back(std::move(e));
        }
    }
    return out;
}

QCoro::Task<> BooksStorage::writeBooks(StoredBooks read, QList<Book> books)
{
    std::vector<Json> list;
    list.reserve(books.size() + read.unreadable.size());
    for (const Book& b : books)
        list.push_back(b.toJson());
    for (const Json& e : read.unreadable)
        list.push_back(e);
    co_await write(PreferenceStore::instance(), list, read.textUnreadable);
}

QCoro::Task<> BooksStorage::appendBooks(QList<Book> added)
{
    StoredBooks stored = readBooks();
    const QString text = storedText();
    const bool withHighlights
        = std::any_of(added.begin(), added.end(), [](const Book& b) { return !b.highlights.isEmpty(); });
    if (!cachedBooksOf(text) || withHighlights) {
        QList<Book> books = stored.books;
        books.append(added);
        co_await writeBooks(std::move(stored), std::move(books));
        co_return;
    }
    // Each new record as a whole write would write it, and its book as the next read will find it.
    std::string records;
    QList<Book> books = std::move(stored.books);
    for (const Book& b : added) {
        const std::string record = b.toJson().dump();
        books.append(Book::fromJson(Json::parse(record)));
        if (!records.empty())
            records += ',';
        records += record;
    }
    qsizetype end = text.size();
    while (end > 0 && isJsonSpace(text[end - 1]))
        --end;
    QString next;
    if (end == 0) {
        next = QLatin1Char('[') + QString::fromStdString(records) + QLatin1Char(']');
    } else {
        // A clean list ends in its bracket; before it stands the opening one or a last record.
        qsizetype last = end - 1;
        while (last > 0 && isJsonSpace(text[last - 1]))
            --last;
        const bool empty = last > 0 && text[last - 1] == u'[';
        next.reserve(end + qsizetype(records.size()) + 1);
        next.append(QStringView(text).first(end - 1));
        if (!empty)
            next.append(QLatin1Char(','));
        next.append(QString::fromStdString(records));
        next.append(QLatin1Char(']'));
    }
    PreferenceStore& prefs = PreferenceStore::instance();
    if (!co_await storeText(prefs, next))
        throw BooksWriteError();
    booksCache() = BooksCache { next, std::move(books) };
}

BooksStorage::LeanBooks BooksStorage::readBooksLean()
{
    QString text = storedText();
    if (const QList<Book>* books = cachedBooksOf(text)) {
        LeanBooks out;
        out.books = *books;
        out.text = std::move(text);
        out.highlightSpans.assign(size_t(out.books.size()), { 0, 0 });
        return out;
    }
    return leanBooksOf(std::move(text));
}

QString BooksStorage::storedText()
{
    return PreferenceStore::instance().getString(prefsKey).value_or(QString());
}

BooksStorage::LeanBooks BooksStorage::leanBooksOf(QString text)
{
    LeanBooks out;
    out.text = std::move(text);
    if (!jsonDepthWithinLimit(QStringView(out.text)))
        return out;
    std::vector<HighlightCut> cuts;
    // Records written since the database took the highlights over hold only empty lists, and
    // then there is nothing to cut.
    const bool nothingToCut = onlyEmptyHighlightLists(out.text);
    if (nothingToCut) {
        if (std::optional<QList<Book>> books = booksInParallel(out.text.toStdString())) {
            out.books = std::move(*books);
            out.highlightSpans.assign(size_t(out.books.size()), { 0, 0 });
            return out;
        }
    }
    const std::optional<QString> lean = withoutHighlightLists(out.text, cuts);
    if (!cutListsParse(out.text, cuts))
        return out;
    Json parsed = Json::parse(lean ? lean->toStdString() : out.text.toStdString(), nullptr, false);

    if (parsed.is_discarded() || !parsed.is_array())
        return out;
    size_t cut = 0;
    for (qsizetype element = 0; element < qsizetype(parsed.size()); ++element) {
        const Json& e = parsed[size_t(element)];
        std::pair<qsizetype, qsizetype> span { 0, 0 };
        while (cut < cuts.size() && cuts[cut].element < element)
            ++cut;
        if (cut < cuts.size() && cuts[cut].element == element)
            span = { cuts[cut].start, cuts[cut].length };
        if (!e.is_object())
            continue;
        try {
            // A cut list reads as empty here; a value that is none (a text, a number) fails the
            // record as it does in the whole read.
            out.books.append(Book::fromJson(e));
            out.highlightSpans.push_back(span);
        } catch (const std::exception& err) {
            warnUnreadable(e, err);
        }
    }
    return out;
}

QList<Highlight> BooksStorage::LeanBooks::highlightsOf(qsizetype i) const
{
    const auto [start, length] = highlightSpans[size_t(i)];
    QList<Highlight> list;
    if (length == 0)
        return list;
    const Json parsed = Json::parse(QStringView(text).mid(start, length).toUtf8().toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        throw RecordReadError("key \"highlights\": expected a list");
    for (const Json& h : parsed)
        if (h.is_object())
            list.append(Highlight::fromJson(h));
    return list;
}

} // namespace veskly
