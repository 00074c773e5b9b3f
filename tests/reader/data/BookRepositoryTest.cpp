/*
 * Runs the book repository against real files: it builds small EPUB and PDF sources, imports them
 * and then looks at the returned records, the stored list, the data folder and the callbacks. The
 * tests share one repository and one fake clock, and init() empties the shelf before each of them.
 * Book ids and dates come from that clock, so a test moves it forward where it needs distinct
 * times. Cover repair goes on after a load has returned, so tests of it wait for its effect. Some
 * tests go round the repository and write records directly, to plant states that an import would
 * not produce.
 */
#include "reader/support/LibraryFixtures.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"

#include "support/EpubBuilder.h"
#include "support/ProcessWatch.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace veskly;
using namespace veskly::test;

namespace {

// Asked anew at each use, so the expected paths come from the same place as the repository's own.
QString dataDir()
{
    return AppStoragePaths::resolveDataDirectory();
}

// A file that cannot be opened reads as empty, so comparing it with real content fails the test in
// the normal way.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text is derived from the id and the creation time is the same for all, so two highlights
// differ only in what the caller passes.
Highlight highlightOf(const QString& bookId, const QString& id, const QString& range, HighlightColor color)
{
    Highlight h;
    h.id = id;
    h.bookId = bookId;
    h.cfiRange = range;
    h.text = QStringLiteral("passage ") + id;
    h.color = color;
    h.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
    return h;
}

Bookmark bookmarkOf(const QString& id, const QString& cfi)
{
    Bookmark b;
    b.id = id;
    b.cfi = cfi;
    b.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
    return b;
}

} // namespace

class BookRepositoryTest : public QObject {
    Q_OBJECT

private:
    // Holds the source files to import. It is separate from the data folder, which lets the tests
    // tell an original from the repository's copy.
    QTemporaryDir m_dir;
    FakeClock m_clock { 1700000000000 };
    BookRepository m_repo;
    // Ids in the order the callbacks reported them. A test that cares about only part of its run
    // clears the list first.
    QList<QString> m_added, m_changed, m_progress, m_deleted;
    // The repository is expected to store an EPUB's cover byte for byte, so this is compared
    // directly with the files in the covers folder.
    QByteArray m_cover = sampleJpeg(320, 480);

    // Writes an EPUB and returns its path. A null title leaves the title element out, and without
    // a cover the book holds no image. The helper returns a value, so it cannot use QVERIFY; it
    // aborts the run if the file cannot be written.
    QString epub(const QString& fileName, const QString& title, const QString& author, bool cover = true)
    {
        const QString path = m_dir.filePath(fileName);
        if (!writeEpub(path, title, author, cover ? m_cover : QByteArray()))
            qFatal("cannot write epub");
        return path;
    }

    QString pdf(const QString& fileName)
    {
        const QString path = m_dir.filePath(fileName);
        // One page of 612 by 792 points. The cover made from it keeps these proportions: at a
        // width of 480 the height is 480 * 792 / 612, about 621.18, so 621.
        if (!writePdf(path, { { { 612, 792 }, QStringLiteral("A report, page one") } }))
            qFatal("cannot write pdf");
        return path;
    }

    // Replaces the stored list directly, bypassing the repository's checks, file copies and
    // callbacks. Tests use it to empty the shelf and to plant records with paths or ids that an
    // import would not give them.
    void storeRaw(const QList<Book>& books)
    {
        await(BooksStorage::instance().run<void>(
            [books]() -> QCoro::Task<> { co_await BooksStorage::writeBooks(BooksStorage::readBooks(), books); }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Clock::setCurrent(&m_clock);
        // The bundled books are read from the build's own assets folder, found through an
        // environment variable that must be set for the run.
        AppPaths::setAssetsDirOverride(qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets"));
        // The callbacks are static members of the repository class, so they are set once here and
        // serve all the tests.
        BookRepository::onBookAdded = [this](const Book& b) { m_added.append(b.id); };
        BookRepository::onBookChanged = [this](const QString& id) { m_changed.append(id); };
        BookRepository::onProgressSaved = [this](const QString& id) { m_progress.append(id); };
        BookRepository::onBookDeleted = [this](const Book& b) { m_deleted.append(b.id); };
    }

    void init()
    {
        // An empty shelf and a clock far from the previous test's ids.
        storeRaw({});
        // Emptying the list leaves the files behind, so the folders are removed as well. Several
        // tests count the files in them.
        QDir(dataDir() + QStringLiteral("/books")).removeRecursively();
        QDir(dataDir() + QStringLiteral("/covers")).removeRecursively();
        // 10,000,000 ms is far more than any test advances, so ids built from the time cannot meet
        // those of an earlier test.
        m_clock.advance(10'000'000);
        m_added.clear();
        m_changed.clear();
        m_progress.clear();
        m_deleted.clear();
    }

    void cleanupTestCase() { Clock::setCurrent(nullptr); }

    // Follows two books through their whole life. The steps build on each other: the progress
    // saved for the EPUB decides the order, and the bookmark left at the end must survive the
    // deletion of the PDF.
    void importListUpdateBookmarkDelete()
    {
        const QString epubSource = epub(QStringLiteral("novel.epub"), QStringLiteral("长夜"), QStringLiteral("某作者"));
        // The doubled space is deliberate: the title made from this name must have a single one.
        const QString pdfSource = pdf(QStringLiteral("Quarterly  Report.pdf"));

        const Book first = await(m_repo.importBook(epubSource));
        // Gives the second book a later date, so that newest first is a definite order.
        m_clock.advance(5);
        const Book second = await(m_repo.importBook(pdfSource));
        QCOMPARE(m_added, (QList<QString> { first.id, second.id }));

        QList<Book> books = await(m_repo.loadBooks());
        QCOMPARE(books.size(), 2);
        QCOMPARE(books[0].id, second.id); // newest first
        const Book e = books[1];
        const Book p = books[0];
        QCOMPARE(e.title, QStringLiteral("长夜"));
        QCOMPARE(e.author, QStringLiteral("某作者"));
        QCOMPARE(e.format, BookFormat::epub);
        QCOMPARE(e.filePath, dataDir() + QStringLiteral("/books/") + e.id + QStringLiteral(".epub"));
        // The stored copy must equal the source, which stays where it was.
        QCOMPARE(readAll(e.filePath), readAll(epubSource));
        QCOMPARE(e.coverPath,
            std::optional<QString>(dataDir() + QStringLiteral("/covers/") + e.id + QStringLiteral(".jpg")));
        QCOMPARE(readAll(*e.coverPath), m_cover);
        QCOMPARE(p.title, QStringLiteral("Quarterly Report"));
        QCOMPARE(p.author, QString());
        QCOMPARE(p.format, BookFormat::pdf);
        QVERIFY(p.coverPath && p.coverPath->endsWith(p.id + QStringLiteral(".png")));
        QCOMPARE(QImage(*p.coverPath).size(), QSize(480, 621));
        QVERIFY(QFileInfo::exists(epubSource) && QFileInfo::exists(pdfSource));

        // Progress moves the EPUB to the front.
        m_clock.advance(1000);
        const auto progressed = await(m_repo.updateBookProgress(e.id, QStringLiteral("epubcfi(/6/4)"), 0.25));
        QVERIFY(progressed);
        QCOMPARE(progressed->lastCfi, std::optional<QString>(QStringLiteral("epubcfi(/6/4)")));
        QCOMPARE(progressed->lastReadAt, std::optional<QDateTime>(m_clock.now()));
        // A save without a position changes the percentage only; the earlier position is kept.
        QCOMPARE(await(m_repo.updateBookProgress(e.id, std::nullopt, 0.5))->lastCfi, progressed->lastCfi);
        QCOMPARE(m_progress, (QList<QString> { e.id, e.id }));
        // The reading time, set 1000 ms after the imports, now ranks the EPUB above the PDF that
        // was added later.
        QCOMPARE(await(m_repo.loadBooks())[0].id, e.id);
        // An unknown id gives an empty result and no callback, so the count of progress reports
        // stays at 2.
        QVERIFY(!await(m_repo.updateBookProgress(QStringLiteral("404"), std::nullopt, 0.1)));
        QCOMPARE(m_progress.size(), 2);

        // Bookmarks: same position replaced, newest first; removing an unknown id still saves.
        await(m_repo.addBookmark(e.id, bookmarkOf(QStringLiteral("1"), QStringLiteral("cfi-a"))));
        await(m_repo.addBookmark(e.id, bookmarkOf(QStringLiteral("2"), QStringLiteral("cfi-b"))));
        // Bookmark 3 has the position of bookmark 1 and takes its place, leaving 3 and 2 in that
        // order.
        const auto marked = await(m_repo.addBookmark(e.id, bookmarkOf(QStringLiteral("3"), QStringLiteral("cfi-a"))));
        QCOMPARE(marked->bookmarks.size(), 2);
        QCOMPARE(marked->bookmarks[0].id, QStringLiteral("3"));
        QCOMPARE(marked->bookmarks[1].id, QStringLiteral("2"));
        QCOMPARE(await(m_repo.removeBookmark(e.id, QStringLiteral("nope")))->bookmarks.size(), 2);
        QCOMPARE(await(m_repo.removeBookmark(e.id, QStringLiteral("2")))->bookmarks.size(), 1);
        // Three additions and two removals, where the removal of the unknown id "nope" counts as
        // well. The addition to the unknown book that follows must not raise this.
        QCOMPARE(m_changed.size(), 5);
        QVERIFY(
            !await(m_repo.addBookmark(QStringLiteral("404"), bookmarkOf(QStringLiteral("9"), QStringLiteral("x")))));
        QCOMPARE(m_changed.size(), 5);

        // Metadata edit.
        const auto renamed
            = await(m_repo.updateBookMetadata(p.id, QStringLiteral("  季度报告 "), QStringLiteral(" 财务部 ")));
        QCOMPARE(renamed->title, QStringLiteral("季度报告"));
        QCOMPARE(renamed->author, QStringLiteral("财务部"));
        try {
            // Spaces alone trim to nothing, which is refused with an exception before anything is
            // changed. QFAIL catches the case where no exception comes.
            await(m_repo.updateBookMetadata(p.id, QStringLiteral("   "), QString()));
            QFAIL("blank title accepted");
        } catch (const BookArgumentError& error) {
            QCOMPARE(error.message(), QStringLiteral("书名不能为空"));
        }

        // Delete removes file, cover and record.
        await(m_repo.deleteBook(p));
        QVERIFY(!QFileInfo::exists(p.filePath));
        QVERIFY(!QFileInfo::exists(*p.coverPath));
        QCOMPARE(m_deleted, QList<QString> { p.id });
        books = await(m_repo.loadBooks());
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].id, e.id);
        QCOMPARE(books[0].bookmarks.size(), 1);
    }

    // The clock stands still between the two imports, so both would get the same id from the time
    // alone. The second must take the next free number, one higher.
    void idsTakenInTheSameMillisecondCountUp()
    {
        const QString source = epub(QStringLiteral("same.epub"), QStringLiteral("Same"), QString());
        const Book a = await(m_repo.importBook(source));
        const Book b = await(m_repo.importBook(source));
        QCOMPARE(a.id, QString::number(m_clock.nowMs()));
        QCOMPARE(b.id, QString::number(m_clock.nowMs() + 1));
    }

    // Imports running at once each add their record to the list as it is then, none lost: the
    // list holds them in the order they reported success, after the books already there.
    void importsRunningAtOnceAreStoredInTheOrderTheyReport()
    {
        const Book first = await(m_repo.importBook(epub(QStringLiteral("first.epub"), QStringLiteral("First"), {})));
        // A QCoro task starts running when it is created, so all five imports are under way before
        // the first is awaited.
        std::vector<QCoro::Task<Book>> running;
        for (int i = 0; i < 5; ++i)
            running.push_back(
                m_repo.importBook(epub(QStringLiteral("n%1.epub").arg(i), QStringLiteral("N%1").arg(i), {})));
        QSet<QString> started { first.id };
        for (QCoro::Task<Book>& task : running)
            started.insert(await(std::move(task)).id);
        // The clock does not move here either, so six different ids show that imports running
        // together do not take the same one.
        QCOMPARE(started.size(), 6);
        QStringList stored;
        // Reads the records as stored, since loadBooks() sorts them and would hide the order in
        // which they were added.
        for (const Json& record : BooksStorage::readRaw())
            stored << QString::fromStdString(record["id"].get<std::string>());
        QCOMPARE(stored.first(), first.id);
        // Both lists begin with the first book, which was imported and reported before the others
        // started.
        QCOMPARE(stored, QStringList(m_added));
        QCOMPARE(QSet<QString>(stored.begin(), stored.end()), started);
        QCOMPARE(await(m_repo.loadBooks()).size(), 6);
        QCOMPARE(QDir(dataDir() + QStringLiteral("/books")).entryList(QDir::Files).size(), 6);
    }

    // An import whose record cannot be stored fails and leaves nothing of itself: no record, not
    // even with a later write of the preferences, and no file or cover.
    void importThatCannotBeStoredLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("one book") << false;
        QTest::newRow("a batch") << true;
    }
    void importThatCannotBeStoredLeavesNothingBehind()
    {
        QFETCH(bool, batch);
        const Book kept = await(m_repo.importBook(epub(QStringLiteral("kept.epub"), QStringLiteral("Kept"), {})));
        const QString lost = epub(QStringLiteral("lost.epub"), QStringLiteral("Lost"), {});
        // The records live in the preferences file, so blocking that file makes storing the record
        // fail after the book has been copied.
        const QString prefsFile = PreferenceStore::instance().filePath();
        QVERIFY(QFile::remove(prefsFile));
        QVERIFY(QDir().mkpath(prefsFile)); // a folder where the file goes: no write succeeds
        if (batch)
            QVERIFY_THROWS_EXCEPTION(
                BooksWriteError, await(m_repo.importBooks({ { QStringLiteral("lost.epub"), lost } })));
        else
            QVERIFY_THROWS_EXCEPTION(BooksWriteError, await(m_repo.importBook(lost)));
        // Lets writes succeed again before the state is checked.
        QVERIFY(QDir(prefsFile).removeRecursively());

        // An unrelated value is written on purpose. If the failed record were still waiting in
        // memory, this write would carry it to disk. Resetting the instance afterwards makes the
        // load below depend on the file.
        QVERIFY(await(PreferenceStore::instance().setBool(QStringLiteral("written"), true)));
        PreferenceStore::resetInstance();
        const QList<Book> books = await(m_repo.loadBooks());
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].id, kept.id);
        QCOMPARE(m_added, QList<QString> { kept.id });
        // Only the kept book's file may be there; a copy left by the failed import would show up
        // as a second name. The covers are checked the same way.
        QCOMPARE(QDir(dataDir() + QStringLiteral("/books")).entryList(QDir::Files),
            QStringList { QFileInfo(kept.filePath).fileName() });
        QCOMPARE(QDir(dataDir() + QStringLiteral("/covers")).entryList(QDir::Files),
            QStringList { QFileInfo(*kept.coverPath).fileName() });
    }

    void titles_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("packageTitle"); // null: no title element
        QTest::addColumn<QString>("title");
        // Only the outer spaces go. The colon and question mark stay although they are awkward in
        // file names, and the escaped brackets are decoded.
        QTest::newRow("package title as written, trimmed")
            << QStringLiteral("My  Book.epub") << QStringLiteral("  Python: 入门? A Guide &lt;2nd&gt; ")
            << QStringLiteral("Python: 入门? A Guide <2nd>");
        QTest::newRow("no package title: the file name")
            << QStringLiteral("My  Book.epub") << QString() << QStringLiteral("My Book");
        // The two fallbacks differ from the package title in their source only: "x:y?" is the file
        // name without its extension, with its punctuation kept.
        QTest::newRow("blank package title: the file name as it is")
            << QStringLiteral("x:y?.epub") << QStringLiteral("   ") << QStringLiteral("x:y?");
    }

    void titles()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, packageTitle);
        QFETCH(QString, title);
        // Built without a cover, so the test also sees that the record then has no cover path.
        const Book book = await(m_repo.importBook(epub(fileName, packageTitle, QString(), false)));
        QCOMPARE(book.title, title);
        QCOMPARE(book.coverPath, std::nullopt);
    }

    // The refusal must come before anything is stored or reported, so the shelf and the list of
    // added ids are both checked.
    void missingFileIsRefused()
    {
        try {
            await(m_repo.importBook(m_dir.filePath(QStringLiteral("gone.epub"))));
            QFAIL("imported a missing file");
        } catch (const BookFileError& error) {
            QCOMPARE(error.message(), QStringLiteral("导入失败：文件不存在"));
        }
        QVERIFY(await(m_repo.loadBooks()).isEmpty());
        QVERIFY(m_added.isEmpty());
    }

    void filesThatAreNotBooksAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // written as is, unless it names a fixture below
        QTest::addColumn<QString>("error");
        const QString notEpub = QStringLiteral("不是有效的 EPUB 文件");
        QTest::newRow("text") << "notes.epub" << QByteArrayLiteral("just some notes\n") << notEpub;
        QTest::newRow("empty") << "empty.epub" << QByteArray() << notEpub;
        // Any name but .pdf is judged as an EPUB here, so the text file gets the EPUB message.
        QTest::newRow("text with another extension") << "notes.txt" << QByteArrayLiteral("plain") << notEpub;
        // The bytes are only a marker: the test below builds a real zip when it sees them.
        QTest::newRow("zip without container.xml") << "bare.epub" << QByteArrayLiteral("zip") << notEpub;
        QTest::newRow("text named .pdf") << "fake.pdf" << QByteArrayLiteral("no header here") << "不是有效的 PDF 文件";
    }
    void filesThatAreNotBooksAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(name);
        // A well-formed archive with the mimetype entry and a package document, but without the
        // container file that points to it. This shows that being a zip is not enough.
        if (bytes == "zip") {
            QVERIFY(writeZip(path,
                { epubMimetypeEntry(),
                    { QStringLiteral("OEBPS/content.opf"), packageDocument(QStringLiteral("T"), {}, {}) } }));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        try {
            await(m_repo.importBook(path));
            QFAIL("imported a file that is no book");
        } catch (const InvalidBookFileError& e) {
            QCOMPARE(e.message(), error);
        }
        // The batch refuses it the same way, names its place, and goes on.
        const BatchImportResult result = await(m_repo.importBooks({ { name, path },
            { QStringLiteral("good.epub"), epub(QStringLiteral("good.epub"), QStringLiteral("Good"), {}) } }));
        // A failure is listed as the item's name, a full-width colon and the same message the
        // single import gave. The index 0 is the item's place in the list passed in, not its place
        // among the failures.
        QCOMPARE(result.failures, QStringList { name + QStringLiteral("：") + error });
        QCOMPARE(result.invalidItems, QList<int> { 0 });
        QCOMPARE(result.imported.size(), 1);
        QCOMPARE(await(m_repo.loadBooks()).size(), 1);
        QVERIFY(QDir(dataDir() + QStringLiteral("/books")).entryList(QDir::Files).size() == 1);
    }

    void bookWithoutCoverIsReadAgainOnlyOnceChanged()
    {
        // The order of the two imports matters: the bare book comes second and later, so the
        // repair, which goes through the shelf newest first, reaches it before this one.
        const Book withCover = await(m_repo.importBook(epub(QStringLiteral("b.epub"), QStringLiteral("B"), {})));
        m_clock.advance(1000);
        const Book bare = await(m_repo.importBook(epub(QStringLiteral("a.epub"), QStringLiteral("A"), {}, false)));
        QVERIFY(!bare.coverPath);
        const QString key = QStringLiteral("reader_vesk.cover_repair_misses");
        // Joins the stored list into one string, so that a change to any entry can be seen by
        // comparing two strings.
        const auto misses
            = [&] { return PreferenceStore::instance().getStringList(key).value_or(QStringList()).join(u','); };

        // The first load reads the bare book once more and remembers that it has no cover.
        await(m_repo.loadBooks());
        // An entry starts with the book's id and a space. It is written after loadBooks() has
        // returned, so the test has to wait for it.
        QVERIFY(waitUntil([&] { return misses().startsWith(bare.id + QLatin1Char(' ')); }));

        // Later loads leave it alone: another book's repair goes through, the bare file stays shut.
        FileOpenWatch watch;
        QVERIFY(watch.watch(bare.filePath));
        // Gives the repair something to do. When this book's change is reported, the bare book has
        // already been passed over, so an empty list of opened files is a real result and not just
        // an early look.
        QVERIFY(QFile::remove(*withCover.coverPath));
        m_changed.clear();
        await(m_repo.loadBooks());
        // The shelf is newest first: the bare book was passed over before this one was repaired.
        QVERIFY(waitUntil([&] { return m_changed.contains(withCover.id); }));
        QCOMPARE(watch.opened(), QStringList());

        // A changed file is read again (its time changed without opening it here).
        const QString before = misses();
        // Leaves the access time alone and moves the modification time 60 seconds past the real
        // time, not the fake clock's. Opening the file to change it would be noticed by the watch
        // and spoil the check below.
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { std::time(nullptr) + 60, 0 } };
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(bare.filePath).constData(), times, 0), 0);
        await(m_repo.loadBooks());
        // The remembered entry changes once the file has been read again, and the watch then shows
        // that just this file was opened.
        QVERIFY(waitUntil([&] { return misses() != before; }));
        QCOMPARE(watch.opened(), QStringList { bare.filePath });
    }

    void batchImportSkipsDuplicatesAndCopies()
    {
        // Spelled with two spaces and capitals; the batch offers "old friend". The two must count
        // as the same book, so case and the amount of space do not matter in the comparison.
        await(m_repo.importBook(epub(QStringLiteral("shelf.epub"), QStringLiteral("Old  Friend"), QString())));
        m_added.clear();

        // One item for each outcome: a book with a cover, a duplicate, a book without a cover, and
        // a file that does not exist.
        const QList<BatchImportItem> items {
            { QStringLiteral("a"), epub(QStringLiteral("a.epub"), QStringLiteral("Alpha"), QStringLiteral("A")) },
            { QStringLiteral("b"), epub(QStringLiteral("b.epub"), QStringLiteral("old friend"), QString()) },
            { QStringLiteral("c"), epub(QStringLiteral("c.epub"), QStringLiteral("Gamma"), QString(), false) },
            { QStringLiteral("d"), m_dir.filePath(QStringLiteral("vanished.epub")) },
        };
        QList<QPair<int, int>> calls;
        const QStringList coversBefore = QDir(dataDir() + QStringLiteral("/covers")).entryList(QDir::Files);
        const BatchImportResult result = await(m_repo.importBooks(items, [&](int done, int total) {
            calls.append({ done, total });
        }));

        // Progress is reported once for each item, also for the skipped and the failed one, so it
        // reaches 4 of 4.
        QCOMPARE(calls, (QList<QPair<int, int>> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
        QCOMPARE(result.imported.size(), 2);
        QCOMPARE(result.imported[0].title, QStringLiteral("Alpha"));
        QCOMPARE(result.imported[1].title, QStringLiteral("Gamma"));
        QCOMPARE(result.skippedTitles, QStringList { QStringLiteral("old friend") });
        QCOMPARE(result.failures.size(), 1);
        QVERIFY(result.failures[0].startsWith(QStringLiteral("d：")));
        // Only books really stored are reported as added.
        QCOMPARE(m_added.size(), 2);

        // The skipped book left no cover behind; the originals all stay where they were.
        const QStringList coversAfter = QDir(dataDir() + QStringLiteral("/covers")).entryList(QDir::Files);
        // Alpha adds one cover. Gamma has none, and the cover of the skipped duplicate must be
        // gone or never written.
        QCOMPARE(coversAfter.size(), coversBefore.size() + 1);
        // The fourth item is left out because its file never existed.
        for (const BatchImportItem& item : items.mid(0, 3))
            QVERIFY2(QFileInfo::exists(item.tempPath), qPrintable(item.tempPath));
        for (const Book& b : result.imported)
            QVERIFY(QFileInfo::exists(b.filePath));
        // The book already on the shelf plus Alpha and Gamma.
        QCOMPARE(await(m_repo.loadBooks()).size(), 3);
    }

    void starterBooksImportOnAnEmptyShelf()
    {
        const QString caigentan = QStringLiteral("assets/books/caigentan.epub");
        const QString yujian = QStringLiteral("assets/books/yujian_weizhi_de_ziji.epub");
        const QByteArray assetBytes = readAll(AppPaths::assetsDir() + QStringLiteral("/books/caigentan.epub"));
        QVERIFY(!assetBytes.isEmpty());

        const Book a = await(m_repo.importBundledBook(caigentan, QStringLiteral("菜根谭")));
        const Book b = await(m_repo.importBundledBook(yujian, QStringLiteral("遇见未知的自己")));
        // The id comes from the content, not the clock: "bundled-" and the first 16 hex digits of
        // the file's SHA-256. That is how a second import of the same file finds the first record.
        QCOMPARE(a.id,
            QStringLiteral("bundled-")
                + QString::fromLatin1(
                    QCryptographicHash::hash(assetBytes, QCryptographicHash::Sha256).toHex().left(16)));
        QVERIFY(BookRepository::isValidBookId(b.id) && b.id.startsWith(QStringLiteral("bundled-")));
        QCOMPARE(a.title, QStringLiteral("菜根谭"));
        QCOMPARE(a.author, QStringLiteral("洪应明"));
        QCOMPARE(b.title, QStringLiteral("遇见未知的自己"));
        QVERIFY(a.coverPath && QImage(*a.coverPath).width() > 100);
        QVERIFY(b.coverPath && QImage(*b.coverPath).width() > 100);
        QCOMPARE(m_added, (QList<QString> { a.id, b.id }));

        // Again: the same record, nothing added; a lost file is written back.
        QVERIFY(QFile::remove(a.filePath));
        // Brings the lost file back under the old record. The same id and date show that the
        // record was reused, and the callback list must stay at two.
        const Book again = await(m_repo.importBundledBook(caigentan, QStringLiteral("x")));
        QCOMPARE(again.id, a.id);
        QCOMPARE(again.addedAt, a.addedAt);
        QCOMPARE(readAll(a.filePath), assetBytes);
        QCOMPARE(m_added.size(), 2);
        QCOMPARE(await(m_repo.loadBooks()).size(), 2);
    }

    void bookIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("time") << QStringLiteral("1700000000123") << true;
        QTest::newRow("bundled") << QStringLiteral("bundled-0123456789abcdef") << true;
        QTest::newRow("bundled, upper case") << QStringLiteral("bundled-0123456789ABCDEF") << false;
        QTest::newRow("bundled, short") << QStringLiteral("bundled-0123") << false;
        QTest::newRow("parent folder") << QStringLiteral("../../etc/passwd") << false;
        QTest::newRow("slash") << QStringLiteral("12/34") << false;
        // A separate case because a regular expression ending in $ also matches before a final
        // newline, which would let this id through.
        QTest::newRow("newline") << QStringLiteral("12\n") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void bookIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QCOMPARE(BookRepository::isValidBookId(id), valid);
        // The path function must agree with the validity check: it throws for each id the check
        // refuses. For the others the file must lie directly in the books folder, so an id can
        // never lead out of it.
        bool threw = false;
        try {
            const QString path = BookRepository::bookFilePath(id, BookFormat::epub);
            QCOMPARE(QFileInfo(path).absolutePath(), dataDir() + QStringLiteral("/books"));
        } catch (const BookArgumentError&) {
            threw = true;
        }
        QCOMPARE(threw, !valid);
    }

    void deleteNeverTouchesFilesOutsideTheDataFolder_data()
    {
        // The first row has a proper id, so only the stored paths point outside. In the second the
        // id itself would climb out of the folder if it were used to build a path.
        QTest::addColumn<QString>("id");
        QTest::newRow("tampered paths, valid id") << QStringLiteral("1234");
        QTest::newRow("tampered id") << QStringLiteral("../../victim");
    }

    void deleteNeverTouchesFilesOutsideTheDataFolder()
    {
        QFETCH(QString, id);
        const QString outsideBook = m_dir.filePath(QStringLiteral("keep-me.epub"));
        const QString outsideCover = m_dir.filePath(QStringLiteral("keep-me.jpg"));
        for (const QString& path : { outsideBook, outsideCover }) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        Book record;
        record.id = id;
        record.title = QStringLiteral("Tampered");
        record.filePath = outsideBook;
        record.coverPath = outsideCover;
        record.addedAt = m_clock.now();
        // Planted directly, since an import would give the record its own id and paths.
        storeRaw({ record });

        // Deletes the record as it was loaded, with the outside paths in it. The files must
        // survive, yet the record still goes and the deletion is reported, even for the id that is
        // not valid.
        await(m_repo.deleteBook(await(m_repo.loadBooks()).value(0)));
        QVERIFY(QFileInfo::exists(outsideBook));
        QVERIFY(QFileInfo::exists(outsideCover));
        QVERIFY(await(m_repo.loadBooks()).isEmpty());
        QCOMPARE(m_deleted, QList<QString> { id });
    }

    // Highlights can be changed one at a time or by saving a whole book. This checks that a saved
    // book replaces the set: changed ones are updated, missing ones removed and new ones added.
    void updateBookWritesHighlightEditsThrough()
    {
        const Book book
            = await(m_repo.importBook(epub(QStringLiteral("notes.epub"), QStringLiteral("Notes"), QString())));
        await(m_repo.addHighlight(
            book.id, highlightOf(book.id, QStringLiteral("hl-1"), QStringLiteral("r1"), HighlightColor::yellow)));
        const auto withTwo = await(m_repo.addHighlight(
            book.id, highlightOf(book.id, QStringLiteral("hl-2"), QStringLiteral("r2"), HighlightColor::yellow)));
        QCOMPARE(withTwo->highlights.size(), 2);

        // The notebook's edit: hl-1 recoloured, hl-2 dropped, hl-3 new.
        Book edited = *withTwo;
        Highlight recoloured
            = highlightOf(book.id, QStringLiteral("hl-1"), QStringLiteral("r1"), HighlightColor::purple);
        edited.highlights
            = { recoloured, highlightOf(book.id, QStringLiteral("hl-3"), QStringLiteral("r3"), HighlightColor::green) };
        m_changed.clear();
        QVERIFY(await(m_repo.updateBook(edited)));
        // Three highlights are affected, but the save is reported once.
        QCOMPARE(m_changed, QList<QString> { book.id });

        const Book reloaded = await(m_repo.loadBooks()).value(0);
        // Collected by id, because the order of the highlights is not what is checked; QMap
        // returns its keys sorted.
        QMap<QString, HighlightColor> colours;
        for (const Highlight& h : reloaded.highlights)
            colours.insert(h.id, h.color);
        QCOMPARE(colours.keys(), (QList<QString> { QStringLiteral("hl-1"), QStringLiteral("hl-3") }));
        QCOMPARE(colours.value(QStringLiteral("hl-1")), HighlightColor::purple);
        QCOMPARE(colours.value(QStringLiteral("hl-3")), HighlightColor::green);

        // A highlight is removed by its range, not by its id: "r3" belongs to hl-3.
        const auto removed = await(m_repo.removeHighlight(book.id, QStringLiteral("r3")));
        QCOMPARE(removed->highlights.size(), 1);

        // The same book under an id that is not stored: the update returns false.
        Book stranger = edited;
        stranger.id = QStringLiteral("999");
        QVERIFY(!await(m_repo.updateBook(stranger)));
    }

    // The shelf's load leaves highlights out; one book is loaded whole when opened, by the same
    // rule as the whole library: database rows win, a book without rows keeps its record's list.
    // Imports read the library without highlights but must store every record whole.
    void shelfLoadLeavesHighlightsToTheOpenedBook()
    {
        // Builds a record only. No file is written for it, so these books are listed without being
        // on disk.
        const auto bookOf = [&](const QString& id, qint64 addedMs, QList<Highlight> highlights) {
            Book b;
            b.id = id;
            b.title = QStringLiteral("Book ") + id;
            b.filePath = dataDir() + QStringLiteral("/books/") + id + QStringLiteral(".epub");
            b.addedAt = QDateTime::fromMSecsSinceEpoch(addedMs);
            b.highlights = highlights;
            return b;
        };
        const QString rowsId = QStringLiteral("1800000000001");
        const QString recordOnlyId = QStringLiteral("1800000000002");
        const QString plainId = QStringLiteral("1800000000003");
        const Highlight stale
            = highlightOf(rowsId, QStringLiteral("hl-stale"), QStringLiteral("r0"), HighlightColor::yellow);
        const Highlight kept
            = highlightOf(recordOnlyId, QStringLiteral("hl-kept"), QStringLiteral("r9"), HighlightColor::blue);
        // Three cases side by side: a book whose record has a stale highlight and which gets
        // database rows below, one with a highlight in its record only, and one with none. The
        // dates differ, so the order of the loads is definite.
        storeRaw({ bookOf(rowsId, 1000, { stale }), bookOf(recordOnlyId, 3000, { kept }), bookOf(plainId, 2000, {}) });
        for (const QString& id : { QStringLiteral("hl-row-1"), QStringLiteral("hl-row-2") })
            await(HighlightRepository::instance().upsertSilent(
                rowsId, highlightOf(rowsId, id, QStringLiteral("range ") + id, HighlightColor::green)));

        const QList<Book> whole = await(m_repo.loadBooks());
        const QList<Book> shelf = await(m_repo.loadShelfBooks());
        QCOMPARE(shelf.size(), whole.size());
        // The two loads must agree on the books and their order, and differ only in the
        // highlights.
        for (int i = 0; i < shelf.size(); ++i) {
            QCOMPARE(shelf[i].id, whole[i].id);
            QVERIFY(shelf[i].highlights.isEmpty());
        }

        // A missing book counts as having no highlights, and the ids are sorted so that two lists
        // can be compared whatever order they were loaded in.
        const auto idsOf = [](const std::optional<Book>& book) {
            QStringList ids;
            for (const Highlight& h : book ? book->highlights : QList<Highlight>())
                ids.append(h.id);
            ids.sort();
            return ids;
        };
        for (const Book& b : whole)
            QCOMPARE(idsOf(await(m_repo.loadBook(b.id))), idsOf(b));
        // The stale highlight of the record is gone: the rows replace the record's list and are
        // not merged with it.
        QCOMPARE(idsOf(await(m_repo.loadBook(rowsId))),
            (QStringList { QStringLiteral("hl-row-1"), QStringLiteral("hl-row-2") }));
        QCOMPARE(idsOf(await(m_repo.loadBook(recordOnlyId))), QStringList { QStringLiteral("hl-kept") });
        QVERIFY(!await(m_repo.loadBook(QStringLiteral("42"))));

        await(m_repo.setActiveReadingBookId(rowsId));
        // Resuming opens a book for reading, so it must come with its highlights, like loadBook().
        QCOMPARE(idsOf(await(m_repo.resolveStartupResumeBook())),
            (QStringList { QStringLiteral("hl-row-1"), QStringLiteral("hl-row-2") }));
        await(m_repo.setActiveReadingBookId(std::nullopt));

        // An import and a batch import store the other records with their highlights.
        await(m_repo.importBook(epub(QStringLiteral("later.epub"), QStringLiteral("Later"), QString())));
        await(m_repo.importBooks({ { QStringLiteral("batch.epub"),
            epub(QStringLiteral("batch.epub"), QStringLiteral("Batch"), QString()) } }));
        // This highlight exists in the record alone, so it would be lost for good if an import
        // wrote back the list it had read without highlights.
        QCOMPARE(idsOf(await(m_repo.loadBook(recordOnlyId))), QStringList { QStringLiteral("hl-kept") });
        // The three planted books and the two imports.
        QCOMPARE(await(m_repo.loadShelfBooks()).size(), 5);
    }

    // Both loads say which files are on this machine, so the shelf never looks at the disk while
    // it paints.
    void loadsReportWhichFilesAreOnDisk()
    {
        const Book kept
            = await(m_repo.importBook(epub(QStringLiteral("kept.epub"), QStringLiteral("Kept"), QString())));
        m_clock.advance(5);
        const Book gone
            = await(m_repo.importBook(epub(QStringLiteral("gone.epub"), QStringLiteral("Gone"), QString())));
        QVERIFY(kept.coverPath && gone.coverPath);
        // The file and the cover are removed behind the repository's back; the record still names
        // both, so the flags must come from the disk.
        QVERIFY(QFile::remove(gone.filePath));
        QVERIFY(QFile::remove(*gone.coverPath));

        // Both loads are checked in the same way. The clock was moved between the imports, so the
        // book without its files comes first.
        for (const QList<Book>& books : { await(m_repo.loadShelfBooks()), await(m_repo.loadBooks()) }) {
            QCOMPARE(books.size(), 2);
            QCOMPARE(books[0].id, gone.id);
            QVERIFY(!books[0].fileOnDisk);
            QVERIFY(!books[0].coverOnDisk);
            QCOMPARE(books[1].id, kept.id);
            QVERIFY(books[1].fileOnDisk);
            QVERIFY(books[1].coverOnDisk);
        }

        // A link to a file that is gone is no file either.
        QVERIFY(QFile::link(gone.filePath + QStringLiteral(".moved"), gone.filePath));
        QVERIFY(!await(m_repo.loadShelfBooks())[0].fileOnDisk);
        QVERIFY(QFile::link(kept.filePath, gone.filePath + QStringLiteral(".moved")));
        QVERIFY(await(m_repo.loadShelfBooks())[0].fileOnDisk);
    }

    void missingCoverIsRepairedAfterALoad()
    {
        const Book book
            = await(m_repo.importBook(epub(QStringLiteral("cover.epub"), QStringLiteral("Cover"), QString())));
        // The record keeps its cover path; only the file is missing, which is what the load has to
        // notice.
        QVERIFY(QFile::remove(*book.coverPath));
        m_changed.clear();
        await(m_repo.loadBooks());
        // The repair runs after the load has returned and reports through the change callback. It
        // must report this book once and write the original image back to the same path.
        QVERIFY(waitUntil([&] { return !m_changed.isEmpty(); }));
        QCOMPARE(m_changed, QList<QString> { book.id });
        QCOMPARE(readAll(*book.coverPath), m_cover);
    }

    void readingPreferences()
    {
        // Nothing has stored a preference before this point, so these are the defaults.
        const auto [type, colour] = await(m_repo.getLastHighlightPreference());
        QCOMPARE(type, HighlightType::straight);
        QCOMPARE(colour, HighlightColor::red);
        await(m_repo.setLastHighlightPreference(HighlightType::wavy, HighlightColor::blue));
        const auto [type2, colour2] = await(m_repo.getLastHighlightPreference());
        QCOMPARE(type2, HighlightType::wavy);
        QCOMPARE(colour2, HighlightColor::blue);

        // Passing nothing clears the active book, so there is none to resume.
        await(m_repo.setActiveReadingBookId(std::nullopt));
        QVERIFY(!await(m_repo.resolveStartupResumeBook()));
        const Book book
            = await(m_repo.importBook(epub(QStringLiteral("resume.epub"), QStringLiteral("Resume"), QString())));
        await(m_repo.setActiveReadingBookId(book.id));
        QCOMPARE(await(m_repo.getActiveReadingBookId()), std::optional<QString>(book.id));
        QCOMPARE(await(m_repo.resolveStartupResumeBook())->id, book.id);
        await(m_repo.setActiveReadingBookId(std::nullopt));
        // Clearing removes the key from the preferences instead of leaving an empty value under
        // it.
        QVERIFY(!PreferenceStore::instance().containsKey(BookRepository::activeReadingBookIdKey));
    }
};

QTEST_MAIN(BookRepositoryTest)
#include "BookRepositoryTest.moc"
