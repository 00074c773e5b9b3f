#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Book.h"
#include "RecordJson.h"
#include "platform/SerialQueue.h"

namespace veskly {

class PreferenceStore;

// The books list could not be stored; what is on disk and in memory is the list before the change.
class BooksWriteError : public std::runtime_error {
public:
    BooksWriteError()
        : std::runtime_error("书架无法写入磁盘")
    {
    }
};

// The one queue of the books preference: every read-change-write of "reader_vesk.books.v1" is one
// action of it, so no two interleave. Inside an action the preference is read directly
// (readRaw/readBooks), never through another queued action, which would wait for itself.
// readBooks and readBooksLean give the books last read or written here again as long as the
// stored text is the one they came from, so a large library is not parsed at every change.
class BooksStorage : public QObject {
    Q_OBJECT
public:
    static inline const QString prefsKey = QStringLiteral("reader_vesk.books.v1");
    // Stored text that could not be read is copied here (plus "." and the time in ms) before
    // anything overwrites it.
    static inline const QString unreadableBackupPrefix = QStringLiteral("reader_vesk.books.v1.unreadable.");

    static BooksStorage& instance();
    // A queue over another preference store (a second installation in a test).
    explicit BooksStorage(PreferenceStore& preferences, QObject* parent = nullptr);

    // This queue's stored list, as readRaw reads the process's.
    std::vector<Json> readList() const;

    // Starts once every action queued before it has finished, successfully or not; its own
    // failure reaches only its caller.
    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> action)
    {
        return m_queue.run<T>(std::move(action));
    }

    // The stored list's elements that are JSON objects. Missing, empty or unreadable text, or JSON
    // that is not a list, gives an empty list.
    static std::vector<Json> readRaw();

    // Queues one action that reads the list, applies fn and writes its result.
    QCoro::Task<> mutateRaw(std::function<std::vector<Json>(std::vector<Json>)> fn);

    // Writes the list (call inside an action). When the stored text is not a readable list of
    // objects, it is first copied to a backup key so nothing is lost by the overwrite.
    static QCoro::Task<> writeRaw(std::vector<Json> list);

    // Queues one action that stores the list again when it still holds highlight lists that the
    // database has taken over (a library written by an earlier version); the lists become empty.
    QCoro::Task<> compactHighlightLists();

    // The stored books, for the library. A record that Book::fromJson cannot read is skipped,
    // logged and kept aside in `unreadable` so that writeBooks stores it back unchanged.
    struct StoredBooks {
        QList<Book> books;
        std::vector<Json> unreadable;
        bool textUnreadable = false; // the stored text as a whole was not a list of objects
    };
    static StoredBooks readBooks();
    // The same of a stored text.
    static StoredBooks storedBooksOf(const QString& text);

    // The stored books without their highlights, read without decoding the highlight lists: the
    // text of each record's list is only located, and decoded by highlightsOf for the books that
    // need it. A large library keeps tens of megabytes of highlights in its records.
    struct LeanBooks {
        QList<Book> books; // every list of highlights empty
        QString text; // the stored text
        std::vector<std::pair<qsizetype, qsizetype>> highlightSpans; // per book: start and length in text
        // The highlights of books[i] as its record holds them. Throws RecordReadError when they
        // cannot be read, as Book::fromJson would for the whole record.
        QList<Highlight> highlightsOf(qsizetype i) const;
    };
    static LeanBooks readBooksLean();
    // The two halves of readBooksLean: the stored text, read on the preferences' thread, and its
    // books, made on any thread.
    static QString storedText();
    static LeanBooks leanBooksOf(QString text);
    // Writes the books (call inside an action, after a whole readBooks of the same action),
    // followed by the records that could not be read.
    static QCoro::Task<> writeBooks(StoredBooks read, QList<Book> books);
    // Adds books at the end of the stored list (call inside an action). A clean list keeps its
    // stored records as they are written and gains only the new ones: an import into a large
    // library neither reads nor writes every book again.
    static QCoro::Task<> appendBooks(QList<Book> added);

private:
    explicit BooksStorage(QObject* parent = nullptr);
    PreferenceStore& preferences() const;

    struct RawRead {
        std::vector<Json> list;
        bool clean = true; // false: writing back would drop something of the stored text
    };
    static RawRead readChecked(PreferenceStore& prefs);
    static RawRead readChecked(const QString& text);
    static QCoro::Task<> write(PreferenceStore& prefs, std::vector<Json> list, bool backupFirst);

    PreferenceStore* m_preferences = nullptr; // none: the process's store
    SerialQueue m_queue;
};

} // namespace veskly
