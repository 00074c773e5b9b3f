/*
 * Exercises reading, appending to and rewriting the list of books, which BooksStorage keeps as one
 * JSON text under a key of the preference store. The helpers either put raw text under that key or
 * change the list through the storage's queue, and the tests then compare the text left in the
 * store with what the whole and the lean reads make of it. Reads, writes and the highlight
 * migration flag all go through the shared PreferenceStore instance, so the store is cleared
 * before each test and data row. Changes have to run inside an action given to the queue, whose
 * task the tests await before they look at the result.
 */
#include <QDir>
#include <QTest>

#include "support/TestSupport.h"
#include "support/WholeReads.h"

#include "platform/PreferenceStore.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"

using namespace veskly;
using veskly::test::await;

namespace {

// Fetches the instance on each call instead of holding a reference, because some tests call
// PreferenceStore::resetInstance() midway and the helpers must then reach the current store.
PreferenceStore& prefs()
{
    return PreferenceStore::instance();
}

// Writes the text past BooksStorage, with no parsing or checking, which is how the tests plant
// damaged lists and writes the storage did not make. A failing QVERIFY here records the failure
// but returns only from this helper, so the calling test still runs on.
void store(const QString& text)
{
    QVERIFY(await(prefs().setString(BooksStorage::prefsKey, text)));
}

// A missing value and an empty one both come back as an empty text, so this cannot tell the two
// apart.
QString stored()
{
    return prefs().getString(BooksStorage::prefsKey).value_or(QString());
}

// filter() matches the prefix anywhere in a key, and the result is empty as long as no backup was
// made.
QStringList backupKeys()
{
    return prefs().keys().filter(BooksStorage::unreadableBackupPrefix);
}

// Gives the smallest record these tests count as a readable book, with no highlights key at all.
// The id is put in unescaped and read as Latin-1, so it must hold no quotes or backslashes.
QString bookJson(const char* id)
{
    return QStringLiteral(R"({"id":"%1","title":"T","filePath":"/b.epub","addedAt":1})").arg(QLatin1String(id));
}

// The fixed date matters: two calls with one id give equal books, so the texts stored by an append
// and by a whole write can be compared character by character. The title adds a character outside
// Latin-1.
Book bookOf(const QString& id)
{
    Book b;
    b.id = id;
    b.title = QStringLiteral("书 ") + id;
    b.filePath = QStringLiteral("/books/") + id + QStringLiteral(".epub");
    b.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
    return b;
}

QStringList idsOf(const QList<Book>& books)
{
    QStringList ids;
    for (const Book& b : books)
        ids << b.id;
    return ids;
}

// Reads the raw records, so the ids of records that cannot be read as books are listed too, in
// stored order. A record without an id gives an empty text.
QStringList storedIds()
{
    QStringList ids;
    for (const Json& e : BooksStorage::readRaw())
        ids << QString::fromStdString(e.value("id", std::string()));
    return ids;
}

// The books as written by a change of the library, each record whole.
void writeBooks(const QList<Book>& books)
{
    // The list is read inside the queued action, so it is the state at the moment the action runs.
    // That read is handed on with the new books because the write takes the unreadable records to
    // keep from it.
    await(BooksStorage::instance().run<void>(
        [books]() -> QCoro::Task<> { co_await BooksStorage::writeBooks(BooksStorage::readBooks(), books); }));
}

void appendBook(const QString& id)
{
    // Hands over just the new book and does no read of its own, unlike writeBooks() above, so the
    // two helpers take the two different ways of changing the stored list.
    await(BooksStorage::instance().run<void>([id]() -> QCoro::Task<> {
        QList<Book> added { bookOf(id) };
        co_await BooksStorage::appendBooks(added);
    }));
}

// The store's file cannot be written while this lives: a folder stands in its place.
struct BlockedStoreFile {
    QString path = prefs().filePath();
    // Removing the file first is needed, since mkpath() cannot make a folder where a file stands.
    // What the file held is gone afterwards; only the store's memory still has it.
    BlockedStoreFile()
    {
        QFile::remove(path);
        QDir().mkpath(path);
    }
    // Clears the path for later writes but does not bring the old file back, so the next
    // successful write has to create it anew.
    ~BlockedStoreFile() { QDir(path).removeRecursively(); }
};

} // namespace

class BooksStorageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Rows that
    // expect no migration flag or no backup rely on it, as some of them do not remove such keys
    // themselves.
    void init() { QVERIFY(await(prefs().clear())); }

    void readRawKeepsOnlyObjectsOfAList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        // The null text stands for a key that was not stored at all; the test tells it from an
        // empty text with isNull() and skips the store() call.
        QTest::newRow("missing") << QString() << 0;
        QTest::newRow("empty object") << "{}" << 0;
        QTest::newRow("number") << "42" << 0;
        QTest::newRow("not json") << "[{" << 0;
        // Three elements go in and two come out: the bare text is dropped without costing its
        // neighbours.
        QTest::newRow("mixed list") << R"([{"id":"1"},"text",{"id":"2"}])" << 2;
    }
    void readRawKeepsOnlyObjectsOfAList()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        if (!text.isNull())
            store(text);
        QCOMPARE(int(BooksStorage::readRaw().size()), count);
    }

    void failingActionReachesItsCallerAndTheQueueGoesOn()
    {
        // Both actions are queued before either is awaited, so the second is already waiting when
        // the first one throws. The order list shows that it still ran, and ran after the first.
        auto& queue = BooksStorage::instance();
        QStringList order;
        auto failing = queue.run<int>([&]() -> QCoro::Task<int> {
            order << "first";
            throw std::runtime_error("boom");
            // Not reached, but the co_return makes the lambda a coroutine. Without it the
            // exception would be thrown straight out of the call instead of being carried by the
            // task to whoever awaits it.
            co_return 0;
        });
        auto next = queue.run<int>([&]() -> QCoro::Task<int> {
            order << "second";
            co_return 7;
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(failing)));
        QCOMPARE(await(std::move(next)), 7);
        QCOMPARE(order, QStringList({ "first", "second" }));
    }

    void queuedMutationsSeeEachOther()
    {
        store(R"([{"id":"a"}])");
        auto& queue = BooksStorage::instance();
        auto first = queue.mutateRaw([](std::vector<Json> list) {
            list.push_back(Json { { "id", "b" } });
            return list;
        });
        auto second = queue.mutateRaw([](std::vector<Json> list) {
            // The size is taken before the push, so it records how many records this change was
            // given: 2 when it sees "a" and the queued "b", but 1 if both changes had started from
            // the text stored at first.
            list.push_back(Json { { "id", "c" }, { "after", list.size() } });
            return list;
        });
        await(std::move(first));
        await(std::move(second));
        const auto list = BooksStorage::readRaw();
        QCOMPARE(int(list.size()), 3);
        QCOMPARE(list[2]["after"].get<int>(), 2);
        // The list was readable throughout, so no backup may appear.
        QVERIFY(backupKeys().isEmpty());
    }

    // Overwriting a value that could not be read would silently lose the whole library.
    void unreadableTextIsBackedUpBeforeItIsOverwritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("truncated json") << R"([{"id":"1","title":"T")";
        QTest::newRow("object instead of list") << R"({"id":"1"})";
        // One good record is not enough to do without a backup: the read drops the stray text, and
        // the next write would then lose it.
        QTest::newRow("list with a stray element") << R"([{"id":"1"},"junk"])";
    }
    void unreadableTextIsBackedUpBeforeItIsOverwritten()
    {
        QFETCH(QString, text);
        store(text);
        // The change itself must still go through on an unreadable text. The checks below want
        // both results: one backup equal to the old text to the letter, and a stored list that
        // holds the new record.
        await(BooksStorage::instance().mutateRaw([](std::vector<Json> list) {
            list.push_back(Json { { "id", "new" } });
            return list;
        }));
        const QStringList keys = backupKeys();
        QCOMPARE(keys.size(), 1);
        QCOMPARE(prefs().getString(keys.first()), std::optional<QString>(text));
        QVERIFY(stored().contains(QLatin1String("\"new\"")));
    }

    void unreadableBookIsSkippedAndKeptOnWrite()
    {
        // The middle record is valid JSON but has a number for its title, so it fails as a book
        // and not as a piece of the list. Hence books[1] is the third record, "3", and one record
        // is counted as unreadable.
        store(QStringLiteral("[%1,%2,%3]")
                  .arg(bookJson("1"), QStringLiteral(R"({"id":"broken","title":7})"), bookJson("3")));
        auto read = BooksStorage::readBooks();
        QCOMPARE(read.books.size(), 2);
        QCOMPARE(read.books[1].id, QStringLiteral("3"));
        QCOMPARE(int(read.unreadable.size()), 1);

        await(BooksStorage::instance().run<void>([&]() -> QCoro::Task<> {
            // Read again inside the action, so that the unreadable records passed to the write are
            // those of the current list. Removing book "1" leaves "3", and the write puts "broken"
            // behind it.
            auto again = BooksStorage::readBooks();
            QList<Book> books = again.books;
            books.removeFirst();
            co_await BooksStorage::writeBooks(again, books);
        }));
        const auto raw = BooksStorage::readRaw();
        QCOMPARE(int(raw.size()), 2);
        QCOMPARE(raw[0]["id"].get<std::string>(), std::string("3"));
        QCOMPARE(raw[1]["id"].get<std::string>(), std::string("broken"));
        // The number is still there as a number, so the record was carried over as it was and not
        // repaired or reduced to its id.
        QCOMPARE(raw[1]["title"].get<int>(), 7);
    }

    // A large list is read in parts at once; the books come out whole, in their stored order, and
    // a text that does not parse gives what the whole parse gives: nothing.
    void leanReadGivesEveryBookInStoredOrder_data()
    {
        QTest::addColumn<int>("books");
        QTest::addColumn<QString>("extra"); // put in the middle of the list
        QTest::addColumn<int>("expected");
        // The 2500 books take the lists to a size that is read in parts, while the rows with 3
        // books cover the small case. The expected count is 0 for a broken list, one more than the
        // books where the extra element is itself a book, and otherwise the number of books.
        QTest::newRow("large") << 2500 << QString() << 2500;
        QTest::newRow("large, with a non-object") << 2500 << QStringLiteral("\"junk\"") << 2500;
        QTest::newRow("large, with an unreadable record") << 2500 << QStringLiteral(R"({"id":"x","title":7})") << 2500;
        QTest::newRow("large, broken") << 2500 << QStringLiteral("{\"id\":") << 0;
        QTest::newRow("small, broken") << 3 << QStringLiteral("{\"id\":") << 0;
        QTest::newRow("small") << 3
                               << QStringLiteral(
                                      "{\"id\":\"t\",\"title\":\"[,]\\\"{}\",\"filePath\":\"/b.epub\",\"addedAt\":1}")
                               << 4;
    }
    void leanReadGivesEveryBookInStoredOrder()
    {
        QFETCH(int, books);
        QFETCH(QString, extra);
        QFETCH(int, expected);
        QStringList elements;
        QStringList expectedIds;
        for (int i = 0; i < books; ++i) {
            // The temporary byte array lives until the end of this statement, and bookJson() has
            // built its own text from the pointer by then.
            elements << bookJson(QByteArray::number(i).constData());
            expectedIds << QString::number(i);
        }
        if (!extra.isEmpty())
            elements.insert(books / 2, extra);
        // The extra book goes in at the same index as in the list of elements: with 3 books that
        // is 3 / 2 = 1, so the ids are 0, t, 1, 2.
        if (expected == books + 1)
            expectedIds.insert(books / 2, QStringLiteral("t"));
        if (expected == 0)
            expectedIds.clear();
        const QString text = QStringLiteral("[\n") + elements.join(QStringLiteral(",\n")) + QStringLiteral("\n]\n");

        const auto lean = BooksStorage::leanBooksOf(text);
        QCOMPARE(lean.books.size(), expected);
        // Spans are matched to books by index, so there must be one for each book even where a
        // record has no highlights.
        QCOMPARE(qsizetype(lean.highlightSpans.size()), lean.books.size());
        QStringList ids;
        for (const Book& b : lean.books)
            ids << b.id;
        QCOMPARE(ids, expectedIds);
        // Only the row with brackets, a comma, braces and an escaped quote inside its title gets
        // here. A cut made by looking for those characters without minding strings would split
        // this record.
        if (extra.contains(QLatin1String("[,]")))
            QCOMPARE(lean.books[books / 2].title, QStringLiteral("[,]\"{}"));
    }

    // The lean read cuts the highlight lists out of the text before parsing it; whatever the text,
    // it gives the books and highlights the whole read gives.
    void leanReadAgreesWithTheWholeRead_data()
    {
        QTest::addColumn<QString>("records"); // the highlight part of one record
        QTest::addColumn<int>("books"); // of three
        QTest::addColumn<int>("highlights"); // of the middle record
        const QString h1 = QStringLiteral(R"({"id":"h1","cfiRange":"c","text":"一","createdAt":1})");
        const QString h2 = QStringLiteral(R"({"id":"h2","cfiRange":"c","text":"二","createdAt":2})");
        const auto row = [](const char* name, const QString& part, int books, int highlights) {
            QTest::newRow(name) << part << books << highlights;
        };
        row("a list", QStringLiteral(R"("highlights":[%1,%2])").arg(h1, h2), 3, 2);
        // In the raw literal the escape stays in the stored text, and a JSON parser decodes it to
        // the same key. A plain search of the text for the key does not find it.
        row("the key written with an escape", QStringLiteral(R"("highlight\u0073":[%1])").arg(h1), 3, 1);
        // Where a key comes twice the last value counts, so this gives 2 highlights and not 1 or
        // 3. The following rows turn on the same rule, with a last value that may be empty, null
        // or not a list.
        row("a list, then another", QStringLiteral(R"("highlights":[%1],"highlights":[%1,%2])").arg(h1, h2), 3, 2);
        row("a list, then the escaped key",
            QStringLiteral(R"("highlights":[%1,%2],"highlight\u0073":[%1])").arg(h1, h2), 3, 1);
        row("a list, then an empty one", QStringLiteral(R"("highlights":[%1],"highlights":[])").arg(h1), 3, 0);
        row("a list, then null", QStringLiteral(R"("highlights":[%1],"highlights":null)").arg(h1), 3, 0);
        // The last value is a text, so the middle record cannot be read as a book and 2 of the 3
        // remain. The highlight count of such a row is not looked at.
        row("a list, then a text", QStringLiteral(R"("highlights":[%1],"highlights":"x")").arg(h1), 2, 0);
        row("a text, then a list", QStringLiteral(R"("highlights":"x","highlights":[%1])").arg(h1), 3, 1);
        row("a text", QStringLiteral(R"("highlights":"x")"), 2, 0);
        row("an unreadable highlight", QStringLiteral(R"("highlights":[{"id":"h3"}])"), 2, 0);
        // From here on the fault is in the JSON itself and not in one record, so the whole text
        // gives no books, the two good neighbours included.
        row("brackets that do not match", QStringLiteral(R"("highlights":[%1}])").arg(h1), 0, 0);
        row("a list that is not JSON", QStringLiteral(R"("highlights":[tru])"), 0, 0);
        row("nested too deep", QStringLiteral(R"("highlights":)") + QString(200, u'[') + QString(200, u']'), 0, 0);
        // The parser stops at a NUL as at the end of the text.
        row("a NUL after the record", QStringLiteral(R"("highlights":[]})") + QChar(0) + QStringLiteral(R"({"id":"4")"),
            0, 0);
    }
    void leanReadAgreesWithTheWholeRead()
    {
        QFETCH(QString, records);
        QFETCH(int, books);
        QFETCH(int, highlights);
        const QString record = QStringLiteral(R"({"id":"2","title":"T","filePath":"/b.epub","addedAt":1,%1})");
        const QString text = QLatin1Char('[') + bookJson("1") + QLatin1Char(',') + record.arg(records)
            + QLatin1Char(',') + bookJson("3") + QLatin1Char(']');
        const QStringList whole = test::booksByWholeRead(text);
        QCOMPARE(whole.size(), books);
        // The middle record sits at index 1 only when all three were read; with 2 books that index
        // would be the third record.
        if (books == 3)
            QCOMPARE(BooksStorage::storedBooksOf(text).books[1].highlights.size(), highlights);
        QCOMPARE(test::booksByLeanRead(text), whole);

        // Among many records the lists are read on several threads first.
        QStringList many;
        // Ids start at 10 so that they do not meet the "2" of the record under test, which is put
        // in the middle of the 2000 others.
        for (int i = 0; i < 2000; ++i)
            many << bookJson(QByteArray::number(i + 10).constData());
        many.insert(1000, record.arg(records));
        const QString large = QLatin1Char('[') + many.join(QLatin1Char(',')) + QLatin1Char(']');
        QCOMPARE(test::booksByLeanRead(large), test::booksByWholeRead(large));
    }

    // An import adds its record to the stored text; the list must read as the whole write of
    // every book would have stored it, whatever the text held before.
    void appendedListReadsAsAWholeWriteWouldStoreIt_data()
    {
        QTest::addColumn<QString>("before"); // "written": two books as a change of the library writes them
        QTest::addColumn<bool>("migrated");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("backedUp");
        const QString withHighlights = QStringLiteral(
            R"({"id":"h","title":"T","filePath":"/b.epub","addedAt":1,"highlights":[{"id":"x","cfiRange":"r","text":"t","createdAt":5}]})");
        const QStringList n { QStringLiteral("n") };
        QTest::newRow("nothing stored") << QString() << false << n << false;
        QTest::newRow("an empty list") << QStringLiteral("[]") << false << n << false;
        QTest::newRow("an empty list, spaced") << QStringLiteral(" [ \n ] \n") << false << n << false;
        // The word is a marker and not stored text: the test writes books 1 and 2 through the
        // storage when it sees it, so the append starts from a layout the storage made itself.
        QTest::newRow("written books") << QStringLiteral("written") << true << QStringList { "1", "2", "n" } << false;
        QTest::newRow("books laid out by hand")
            << QStringLiteral("[\n  %1 ,\n  %2\n]\n").arg(bookJson("1"), bookJson("2")) << false
            << QStringList { "1", "2", "n" } << false;
        // The unreadable record comes first in the text but last in the result: the new book is
        // placed after the readable ones and before it, giving 1, n, b.
        QTest::newRow("an unreadable record, kept last")
            << QStringLiteral("[%1,%2]").arg(QStringLiteral(R"({"id":"b","title":7})"), bookJson("1")) << false
            << QStringList { "1", "n", "b" } << false;
        QTest::newRow("a stray element") << QStringLiteral("[%1,\"junk\"]").arg(bookJson("1")) << false
                                         << QStringList { "1", "n" } << true;
        QTest::newRow("highlights in a record, migrated")
            << QStringLiteral("[%1]").arg(withHighlights) << true << QStringList { "h", "n" } << false;
        QTest::newRow("highlights in a record")
            << QStringLiteral("[%1]").arg(withHighlights) << false << QStringList { "h", "n" } << false;
    }
    void appendedListReadsAsAWholeWriteWouldStoreIt()
    {
        QFETCH(QString, before);
        QFETCH(bool, migrated);
        QFETCH(QStringList, ids);
        QFETCH(bool, backedUp);
        // Set before the books are written, because the flag decides whether a write stores
        // highlight lists or empties them.
        if (migrated)
            QVERIFY(await(prefs().setString(HighlightRepository::migratedFlagKey, QStringLiteral("1"))));
        else
            QVERIFY(await(prefs().remove(HighlightRepository::migratedFlagKey)));
        if (before == QLatin1String("written"))
            writeBooks({ bookOf(QStringLiteral("1")), bookOf(QStringLiteral("2")) });
        else if (!before.isNull())
            store(before);
        // Kept so that the whole write further down can start from the very text the append
        // started from.
        const QString withoutTheBook = stored();
        const QList<Book> read = BooksStorage::readBooks().books; // as the import's read finds them

        appendBook(QStringLiteral("n"));
        QCOMPARE(storedIds(), ids);
        // Checked before the whole write below, which starts from the same text and could add a
        // backup of its own.
        QCOMPARE(backupKeys().isEmpty(), !backedUp);
        const QString appended = stored();
        // What the next read gives, kept or not, is what the stored text holds.
        QCOMPARE(idsOf(BooksStorage::readBooks().books), idsOf(BooksStorage::storedBooksOf(appended).books));
        QCOMPARE(test::booksByLeanRead(appended), test::booksByWholeRead(appended));
        const auto lean = BooksStorage::readBooksLean();
        QCOMPARE(idsOf(lean.books), idsOf(BooksStorage::storedBooksOf(appended).books));
        // Book ids alone would not show a highlight list cut at the wrong place, so the number of
        // highlights is compared book by book as well.
        for (qsizetype i = 0; i < lean.books.size(); ++i)
            QCOMPARE(lean.highlightsOf(i).size(), BooksStorage::storedBooksOf(appended).books[i].highlights.size());

        // The whole write of the same books stores the same records; of a list it wrote itself,
        // the very same text.
        QList<Book> all = read;
        all.append(bookOf(QStringLiteral("n")));
        store(withoutTheBook);
        writeBooks(all);
        QCOMPARE(test::booksByWholeRead(appended), test::booksByWholeRead(stored()));
        // The exact text is compared only where the storage laid out the list itself or there were
        // no books yet. The spaced empty list is not among them, as trimming leaves the blanks
        // between its brackets; it is held to the same records only.
        if (before == QLatin1String("written") || before.trimmed().isEmpty() || before.trimmed() == "[]")
            QCOMPARE(appended, stored());
    }

    // The list kept from the last read must never hide a write that did not come through it.
    void keptListIsReadAgainAfterAnotherWrite_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("a direct write") << QStringLiteral("direct");
        QTest::newRow("the same length, other books") << QStringLiteral("same length");
        QTest::newRow("another queue on the store") << QStringLiteral("queue");
        QTest::newRow("another installation, the store reloaded") << QStringLiteral("reload");
    }
    void keptListIsReadAgainAfterAnotherWrite()
    {
        QFETCH(QString, writer);
        writeBooks({ bookOf(QStringLiteral("1")), bookOf(QStringLiteral("2")) });
        appendBook(QStringLiteral("3"));
        QCOMPARE(idsOf(BooksStorage::readBooks().books), QStringList({ "1", "2", "3" }));

        QString other = stored();
        // With the quotes in the pattern only the id changes, not the 2 within the title or the
        // path. The text keeps its length and its number of books, so neither could reveal the
        // change.
        other.replace(QStringLiteral("\"2\""), QStringLiteral("\"7\""));
        if (writer == QLatin1String("direct")) {
            store(QStringLiteral("[%1]").arg(bookJson("7")));
        } else if (writer == QLatin1String("same length")) {
            store(other);
        } else if (writer == QLatin1String("queue")) {
            // A second storage over the same store changes the list through its own queue, so the
            // first one's queue has no part in this write.
            BooksStorage second(prefs());
            await(second.mutateRaw([](std::vector<Json> list) {
                list.erase(list.begin() + 1);
                list.insert(list.begin() + 1, Json::parse(bookJson("7").toStdString()));
                return list;
            }));
        } else {
            // A separate store on the same file writes the new list. The shared instance is then
            // reset, so that the list is looked up in a store loaded afresh.
            PreferenceStore installation(prefs().filePath());
            QVERIFY(await(installation.setString(BooksStorage::prefsKey, other)));
            PreferenceStore::resetInstance();
        }
        const QStringList expected
            = writer == QLatin1String("direct") ? QStringList { "7" } : QStringList { "1", "7", "3" };
        QCOMPARE(idsOf(BooksStorage::readBooks().books), expected);
        QCOMPARE(idsOf(BooksStorage::readBooksLean().books), expected);
        // Appending must build on the other writer's list: 1, 7, 3 becomes 1, 7, 3, 4, and book 2
        // must not come back from an older read.
        appendBook(QStringLiteral("4"));
        QCOMPARE(storedIds(), expected + QStringList { "4" });
        QCOMPARE(idsOf(BooksStorage::readBooks().books), expected + QStringList { "4" });
    }

    // A change reported as failed must not reach the disk later with another preference's write.
    void failedWriteLeavesTheListAsItWas_data()
    {
        QTest::addColumn<bool>("append");
        QTest::newRow("an appended book") << true;
        QTest::newRow("a whole write") << false;
    }
    void failedWriteLeavesTheListAsItWas()
    {
        QFETCH(bool, append);
        writeBooks({ bookOf(QStringLiteral("1")) });
        appendBook(QStringLiteral("2"));
        const QString before = stored();
        {
            BlockedStoreFile blocked;
            std::function<QCoro::Task<>()> change = [append]() -> QCoro::Task<> {
                if (append) {
                    QList<Book> added { bookOf(QStringLiteral("3")) };
                    co_await BooksStorage::appendBooks(added);
                } else {
                    BooksStorage::StoredBooks read = BooksStorage::readBooks();
                    QList<Book> books = read.books;
                    // Makes the attempted list differ from the stored one, so a change that stayed
                    // in memory would show as a missing book 1.
                    books.removeFirst();
                    co_await BooksStorage::writeBooks(read, books);
                }
            };
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(BooksStorage::instance().run<void>(change)));
            // Checked while the file is still blocked: the value in memory must be back to the old
            // text as soon as the failure is reported, and the books read from it as well.
            QCOMPARE(stored(), before);
            QCOMPARE(idsOf(BooksStorage::readBooks().books), QStringList({ "1", "2" }));
        }
        // An unrelated write is what could carry the failed change to disk. The old file was
        // removed by the block, so the list found after the reset can only come from this write.
        QVERIFY(await(prefs().setBool(QStringLiteral("other"), true)));
        PreferenceStore::resetInstance();
        QCOMPARE(stored(), before);
        // A further append shows that the failed one left nothing behind for later changes to
        // build on: the list goes from 1, 2 to 1, 2, 4 without a 3.
        appendBook(QStringLiteral("4"));
        QCOMPARE(storedIds(), QStringList({ "1", "2", "4" }));
    }

    // Once the database holds the highlights, a record's own list is dead weight on every read
    // and write of the library: writes and the start's compaction store it empty, and only then.
    void highlightListsAreEmptiedOnceTheDatabaseHoldsThem_data()
    {
        QTest::addColumn<bool>("migrated");
        QTest::addColumn<QString>("others"); // stored beside the book with highlights
        QTest::addColumn<bool>("compacted"); // by compactHighlightLists
        QTest::newRow("migrated") << true << bookJson("2") << true;
        QTest::newRow("not migrated") << false << bookJson("2") << false;
        // Compaction leaves this text alone although the flag is set, since rewriting it would
        // drop the stray element.
        QTest::newRow("migrated, text not all objects") << true << QStringLiteral("\"junk\"") << false;
    }
    void highlightListsAreEmptiedOnceTheDatabaseHoldsThem()
    {
        QFETCH(bool, migrated);
        QFETCH(QString, others);
        QFETCH(bool, compacted);
        if (migrated)
            QVERIFY(await(prefs().setString(HighlightRepository::migratedFlagKey, QStringLiteral("1"))));
        const QString withHighlights = QStringLiteral(
            R"({"id":"1","title":"T","filePath":"/b.epub","addedAt":1,"highlights":[{"id":"h","cfiRange":"r","text":"t","createdAt":5}]})");
        const QString text = QStringLiteral("[%1,%2]").arg(withHighlights, others);
        store(text);
        const auto highlightsOfFirst = [] { return BooksStorage::readRaw().front()["highlights"].size(); };

        // Compaction decides on both the flag and the text: one highlight becomes none only in the
        // first row, and in the other two the text must stay the same to the letter.
        await(BooksStorage::instance().compactHighlightLists());
        QCOMPARE(highlightsOfFirst(), compacted ? size_t(0) : size_t(1));
        if (!compacted)
            QCOMPARE(stored(), text);

        // Any change of the library stores the records as the flag says.
        store(text);
        std::function<std::vector<Json>(std::vector<Json>)> same = [](std::vector<Json> list) { return list; };
        // The change gives the list back as it got it, so a difference in the stored record comes
        // from the write itself.
        await(BooksStorage::instance().mutateRaw(same));
        // Here the flag alone decides. The row with the stray element, which compaction left at 1
        // highlight, goes to 0.
        QCOMPARE(highlightsOfFirst(), migrated ? size_t(0) : size_t(1));
        QCOMPARE(BooksStorage::readRaw().front()["title"].get<std::string>(), std::string("T"));

        // The word as a book's own text is no list to empty: nothing is written again.
        const QString wordOnly = QStringLiteral(
            "[ {\"id\":\"1\", \"title\":\"highlights\", \"filePath\":\"/b.epub\", \"addedAt\":1, \"highlights\":[]} ]");
        store(wordOnly);
        await(BooksStorage::instance().compactHighlightLists());
        // The uneven spacing gives a rewrite away, since writing the same records again would
        // hardly reproduce it.
        QCOMPARE(stored(), wordOnly);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(BooksStorageTest)
#include "BooksStorageTest.moc"
