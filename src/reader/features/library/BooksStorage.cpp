/*
 * Stores the shelf as one JSON array of book records under a single preference key, and reads it
 * back raw or as books. Reading never fails on damaged text: it returns what is usable and reports
 * the damage in a flag. That flag must travel to the next write, which then saves the old text
 * under a separate key before replacing it. Records that parse as JSON but not as books are
 * carried along and written back, so a change to the shelf doesn't lose them.
 */
#include "BooksStorage.h"

#include <stdexcept>

#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

namespace veskly {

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

// Only readList() and mutateRaw() go through this choice. readRaw(), writeRaw(), readBooks() and
// writeBooks() use the shared store even when the constructor was given another one.
PreferenceStore& BooksStorage::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

std::vector<Json> BooksStorage::readList() const
{
    return readChecked(preferences()).list;
}

// Created on first use, without a parent and never deleted, so it stays valid until the program
// ends.
BooksStorage& BooksStorage::instance()
{
    static BooksStorage* storage = new BooksStorage;
    return *storage;
}

// Absent or empty text is a clean, empty shelf. Broken JSON or a non-array gives an empty list
// marked unclean, and a single stray element is enough to clear the flag: [{"id":"a"},5] gives one
// record and clean = false.
BooksStorage::RawRead BooksStorage::readChecked(PreferenceStore& prefs)
{
    RawRead out;
    const QString text = prefs.getString(prefsKey).value_or(QString());
    if (text.isEmpty())
        return out;
    Json parsed = Json::parse(text.toStdString(), nullptr, false);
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

// Both references are used after a suspension, so the store and the list must live until the task
// ends; the callers here await it directly.
QCoro::Task<> BooksStorage::write(PreferenceStore& prefs, const std::vector<Json>& list, bool backupFirst)
{
    if (backupFirst) {
        const QString text = prefs.getString(prefsKey).value_or(QString());
        if (!text.isEmpty()) {
            const QString key = unreadableBackupPrefix + QString::number(Clock::current().nowMs());
            // A failed backup throws before the main key is touched, so the unreadable text is
            // still in place.
            if (!co_await prefs.setString(key, text))
                throw std::runtime_error("books preference backup could not be written");
            UnifiedLog::warn(
                QStringLiteral("BookRepository"), QStringLiteral("unreadable books preference backed up to ") + key);
        }
    }
    Json array = Json::array();
    for (const Json& e : list)
        array.push_back(e);
    const QString text = QString::fromStdString(array.dump());
    if (!co_await prefs.setString(prefsKey, text))
        throw std::runtime_error("books preference could not be written");
}

QCoro::Task<> BooksStorage::writeRaw(const std::vector<Json>& list)
{
    PreferenceStore& prefs = PreferenceStore::instance();
    co_await write(prefs, list, !readChecked(prefs).clean);
}

// The list is read inside the job and not at the call, so fn works on what is stored when the job
// runs. If fn throws, nothing is written. The job captures this, so the storage must outlive it.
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

BooksStorage::StoredBooks BooksStorage::readBooks()
{
    StoredBooks out;
    RawRead read = readChecked(PreferenceStore::instance());
    out.textUnreadable = !read.clean;
    for (Json& e : read.list) {
        // Each record is tried on its own, so one bad book costs only itself. Its JSON is kept
        // whole in unreadable, and the id for the log is taken before the record is moved away.
        try {
            out.books.append(Book::fromJson(e));
        } catch (const std::exception& err) {
            const auto id = e.find("id");
            const QString which = id != e.end() && id->is_string() ? QString::fromStdString(id->get<std::string>())
                                                                   : QStringLiteral("(no id)");
            UnifiedLog::warn(QStringLiteral("BookRepository"),
                QStringLiteral("skipped unreadable book record ") + which + QStringLiteral(": ")
                    + QString::fromUtf8(err.what()));
            out.unreadable.push_back(std::move(e));
        }
    }
    return out;
}

// The first argument should be the result of the readBooks() call the books came from: it supplies
// the unreadable records and the backup flag. The whole array is replaced, and unreadable records
// move behind the books whatever their place was before.
QCoro::Task<> BooksStorage::writeBooks(const StoredBooks& read, const QList<Book>& books)
{
    std::vector<Json> list;
    list.reserve(books.size() + read.unreadable.size());
    for (const Book& b : books)
        list.push_back(b.toJson());
    for (const Json& e : read.unreadable)
        list.push_back(e);
    co_await write(PreferenceStore::instance(), list, read.textUnreadable);
}

} // namespace veskly
