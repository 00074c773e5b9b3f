/*
 * Drives the reader page's state object with a recording bridge in place of a web view, and checks
 * what it sends to the kernel, what it shows and what it stores. open() builds the state, delivers
 * the page-loaded callback and waits for the start to end; send() then plays the kernel's part by
 * feeding JSON messages into the state. Outgoing statements land in one list, which the tests take
 * apart into names and arguments. Failures and file serving must be set on the fixture before
 * open(), since the factory copies them into the bridge. Time for saving is a fake clock moved by
 * hand, while results of asynchronous work are polled for.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <nlohmann/json.hpp>

#include "support/EpubBuilder.h"
#include "reader/support/StandInKernel.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/features/reader/ReaderScreenState.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/SettingsRepository.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// The call's name and its arguments, read back from the statement text.
std::pair<QString, Json> parseCall(const QString& statement)
{
    // The first opening and the last closing parenthesis bound the arguments, so those inside a
    // CFI do no harm: in window.goToLocation("epubcfi(/6/4)"); the whole string stays between
    // them. Put in brackets, the arguments parse as one JSON array, which is empty for a call
    // without any. An argument that is not JSON makes the parse throw.
    const qsizetype open = statement.indexOf(QLatin1Char('('));
    const qsizetype close = statement.lastIndexOf(QLatin1Char(')'));
    return { statement.left(open), Json::parse("[" + statement.mid(open + 1, close - open - 1).toStdString() + "]") };
}

QString js(const Json& j)
{
    // A dumped string keeps its quotes and escapes, so the expected values carry them too, and an
    // absent value reads as null without quotes. That keeps null apart from a string of the same
    // letters.
    return QString::fromStdString(j.dump());
}

QStringList names(const QStringList& calls)
{
    // Order and repeats are kept, so a test can compare the complete sequence of calls.
    QStringList out;
    for (const QString& c : calls)
        out << parseCall(c).first;
    return out;
}

// Belongs to the id that bookWithBytes() uses by default. The notes are numbered from note-0 and
// share one text, so a row varies only how many there are; with 0 the list stays empty.
Highlight chapterHighlight(const QString& id, const QString& range, int notes)
{
    Highlight h;
    h.id = id;
    h.bookId = QStringLiteral("1700000000000");
    h.cfiRange = range;
    h.text = QStringLiteral("道");
    h.origin = HighlightOrigin::chapter;
    for (int i = 0; i < notes; ++i) {
        HighlightNote n;
        n.id = QStringLiteral("note-%1").arg(i);
        n.content = QStringLiteral("想法");
        h.notes << n;
    }
    return h;
}

} // namespace

class ReaderScreenStateTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_assets;
    // Holds files outside the data folder: the source of an import, and paths that a book record
    // names but the page must not follow.
    QTemporaryDir m_files;
    // Set as the current clock by init() and taken down by cleanup(), so the global pointer does
    // not outlive the object when the next init() replaces it.
    std::unique_ptr<FakeClock> m_clock;
    // Every bridge the factory makes writes to this one list, so a second page opened in the same
    // test adds to the first one's calls unless the list is cleared in between.
    QStringList m_calls;
    // Gets each statement's text; true makes the bridge fail that call. The bridge holds a copy,
    // so a change made after open() does not reach it.
    std::function<bool(const QString&)> m_failWhen;
    // Unset, the book goes to the kernel as bytes; with a prefix the bridge can serve files and
    // the kernel gets a URL. init() does not reset it, so a test that sets it has to.
    std::optional<QString> m_servePrefix;
    // One entry for each file served: the book id, a space and the path.
    QStringList m_served;
    // Callbacks of the state opened last. open() uses them to report the page load, and a newer
    // state overwrites them.
    ReaderWebViewBridge::Callbacks m_callbacks;

    // The state awaits the factory during its start, which is why open() has to wait for bridge()
    // to appear. The lambda holds the fixture and each bridge holds pointers to its lists, so a
    // state must be gone before the fixture is; keeping it local to a test ensures that.
    ReaderBridgeFactory factory()
    {
        return [this](ReaderWebViewBridge::Callbacks callbacks,
                   QString) -> QCoro::Task<std::unique_ptr<ReaderWebViewBridge>> {
            m_callbacks = callbacks;
            auto bridge = std::make_unique<test::RecordingBridge>();
            bridge->calls = &m_calls;
            bridge->failWhen = m_failWhen;
            bridge->servePrefix = m_servePrefix;
            bridge->served = &m_served;
            co_return std::unique_ptr<ReaderWebViewBridge>(std::move(bridge));
        };
    }

    // Writes a file where the repository looks for the book with this id and returns a record that
    // is not entered in the database. The content is a byte pattern and no EPUB, which is enough
    // where no real kernel reads it. Tests that read a saved place back use importedBook()
    // instead.
    Book bookWithBytes(qint64 size, const QString& id = QStringLiteral("1700000000000"))
    {
        const QString path = BookRepository::bookFilePath(id, BookFormat::epub);
        QByteArray bytes(size, 'x');
        // The pattern repeats every 251 bytes: 0, 7, 14 and so on to 245, then 252 % 251 = 1. A
        // slice of 1048576 bytes is no multiple of 251, so the second slice starts 149 steps into
        // the pattern, and full slices that are swapped or repeated change the joined result.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(i * 7 % 251);
        // QVERIFY leaves its function with a plain return, which does not compile in one that
        // returns a Book, so it gets a void lambda. A failed write marks the test as failed, yet
        // the record is still returned.
        [&] { QVERIFY(test::writeFile(path, bytes)); }();
        Book b;
        b.id = id;
        b.title = QStringLiteral("测试书");
        b.filePath = path;
        return b;
    }

    // Goes through the import, so the book has an entry that loadBooks() finds. Saving a place and
    // reading it back needs that.
    Book importedBook()
    {
        const QString path = m_files.filePath(QStringLiteral("import.epub"));
        test::writeFile(path, test::makeEpub(QStringLiteral("导入的书"), { QStringLiteral("一") }, 3));
        return await(BookRepository().importBook(path));
    }

    // Opens the page and hands the fake kernel page's load to it; waits until the start ran.
    std::unique_ptr<ReaderScreenState> open(
        const Book& book, std::optional<QString> initialCfi = std::nullopt, ReaderScreenHost host = {})
    {
        auto state = std::make_unique<ReaderScreenState>(book, initialCfi, factory(), host);
        state->initState();
        // Ends on a bridge or on an error, because a start that fails before a bridge exists would
        // otherwise use up the whole time limit. In that case there is nothing to report a page
        // load for, and the state goes back to the test as it is.
        if (!waitUntil([&] { return state->bridge() != nullptr || state->errorText(); }))
            return state;
        if (state->bridge()) {
            // Sets off the handing over of the book. The result of the wait below is not passed
            // on, so a state that is still loading is returned as well; a test that depends on the
            // end of the start checks isLoading() or the error text itself.
            m_callbacks.pageFinished(state->bridge());
            waitUntil([&] { return !state->isLoading(); });
        }
        return state;
    }

    // Calls the handler directly, so whatever a message changes at once can be checked on the next
    // line. Saves and questions that follow from it are asynchronous and need waitUntil().
    void send(ReaderScreenState& state, const Json& message)
    {
        state._onWebMessage(QString::fromStdString(message.dump()));
    }

    // Without a percentage the key is left out and not sent as null. currentPage matters in scroll
    // mode, where the difference between two reports gives the pages turned.
    static Json location(const QString& cfi, std::optional<double> percentage, int currentPage = 1)
    {
        Json m { { "type", "location" }, { "cfi", cfi.toStdString() }, { "currentPage", currentPage } };
        if (percentage)
            m["percentage"] = *percentage;
        return m;
    }

private slots:
    // Runs once, ahead of every init(). The page's assets then come from the temporary folder,
    // where index.html holds the text asset:assets/reader/index.html; by such texts a test tells a
    // renewed file from an old one.
    void initTestCase() { test::useStandInReaderAssets(m_assets.path()); }

    void init()
    {
        // Runs before each data row too. Preferences are emptied here, but neither the database
        // nor the book files are, so tests that search stored sessions or books go by id.
        m_calls.clear();
        m_served.clear();
        m_failWhen = nullptr;
        m_clock = std::make_unique<FakeClock>();
        Clock::setCurrent(m_clock.get());
        QVERIFY(await(PreferenceStore::instance().clear()));
    }

    void cleanup() { Clock::setCurrent(nullptr); }

    void readerFolderKeepsLibrariesButRenewsThePage()
    {
        // The first call creates the folder, then three files are altered for three cases. The
        // page is replaced although it has content, an empty library file is replaced, and a
        // library file with content is kept even though its text is not that of the asset.
        const QString dir = ReaderFolder::prepare();
        test::writeFile(dir + QStringLiteral("/index.html"), "old page");
        test::writeFile(dir + QStringLiteral("/jszip.min.js"), "");
        test::writeFile(dir + QStringLiteral("/epub.min.js"), "kept library");
        ReaderFolder::prepare();
        auto read = [&](const QString& name) {
            QFile f(dir + QLatin1Char('/') + name);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        };
        QCOMPARE(read(QStringLiteral("index.html")), QByteArray("asset:assets/reader/index.html"));
        QCOMPARE(read(QStringLiteral("jszip.min.js")), QByteArray("asset:assets/reader/jszip.min.js"));
        QCOMPARE(read(QStringLiteral("epub.min.js")), QByteArray("kept library"));
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/fonts/lxgw_wenkai.woff2")));
        QVERIFY(QFileInfo(dir + QStringLiteral("/cache")).isDir());
    }

    // A slice holds 1048576 bytes and the count is the size divided by that, rounded up: 1048577
    // bytes take 2 slices and 2097157 take 3. An empty file takes none, and the begin and finish
    // calls are still made.
    void streamsTheBookInSlices_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("slices");
        QTest::newRow("empty") << qint64(0) << 0;
        QTest::newRow("one byte") << qint64(1) << 1;
        QTest::newRow("exactly one slice") << qint64(1048576) << 1;
        QTest::newRow("one byte over") << qint64(1048577) << 2;
        QTest::newRow("three slices") << qint64(2 * 1048576 + 5) << 3;
    }
    void streamsTheBookInSlices()
    {
        QFETCH(qint64, size);
        QFETCH(int, slices);
        const Book book = bookWithBytes(size);
        auto state = open(book);
        QVERIFY(!state->isLoading());
        QStringList expected { QStringLiteral("window.beginBookBytes") };
        for (int i = 0; i < slices; ++i)
            expected << QStringLiteral("window.appendBookBytes");
        expected << QStringLiteral("window.finishBookBytes");
        QCOMPARE(names(m_calls), expected);
        // The total size is announced before the first slice, also when it is 0.
        QCOMPARE(parseCall(m_calls.first()).second[0].get<qint64>(), qint64(size));
        // The slices put back together are the file.
        QByteArray joined;
        // Each slice is encoded by itself. A full slice of 1048576 bytes is no multiple of 3 and
        // so ends in base64 padding, which is why the slices are decoded one by one and joined
        // afterwards, not the other way round.
        for (const QString& c : m_calls)
            if (c.startsWith(QLatin1String("window.appendBookBytes")))
                joined += QByteArray::fromBase64(QByteArray::fromStdString(parseCall(c).second[0].get<std::string>()));
        QFile f(book.filePath);
        f.open(QIODevice::ReadOnly);
        QCOMPARE(joined, f.readAll());
        // Reading time starts with the first page the kernel shows.
        QVERIFY(!state->tracker());
        send(*state, location(QStringLiteral("epubcfi(/6/2)"), 0.1));
        QVERIFY(state->tracker() && state->tracker()->isStarted());
    }

    // A bridge that can serve files gives the kernel the book's URL and nothing of its bytes; the
    // file served is where the data folder and the id say, whatever path the record holds.
    void aBridgeThatServesFilesHandsTheKernelTheBooksUrl()
    {
        m_servePrefix = QStringLiteral("vkbook:");
        // A failed check returns early, and init() leaves the prefix alone, so without the guard
        // later tests would get URLs where they expect bytes.
        const auto restore = qScopeGuard([this] { m_servePrefix.reset(); });
        Book book = bookWithBytes(3 * 1048576);
        // Kept before the record is pointed at a path where this test writes nothing. The entry in
        // m_served must name this path, not the one in the record.
        const QString stored = book.filePath;
        book.filePath = m_files.filePath(QStringLiteral("elsewhere.epub"));
        book.lastCfi = QStringLiteral("epubcfi(/6/4)");
        auto state = open(book);
        QVERIFY(!state->isLoading());
        QCOMPARE(names(m_calls), QStringList { QStringLiteral("window.openBookUrl") });
        const Json args = parseCall(m_calls.first()).second;
        // The URL comes first, followed by the options and the start position in the same order as
        // in finishBookBytes.
        QCOMPARE(args.size(), size_t(5));
        QCOMPARE(QString::fromStdString(args[0].get<std::string>()), QStringLiteral("vkbook:1700000000000"));
        QVERIFY(args[1].is_object());
        QCOMPARE(QString::fromStdString(args[2].get<std::string>()), QStringLiteral("epubcfi(/6/4)"));
        QCOMPARE(m_served, QStringList { QStringLiteral("1700000000000 ") + stored });
        // Three times 1048576 bytes would make 4194304 characters of base64, so a statement this
        // short cannot contain the book.
        QVERIFY(m_calls.first().size() < 4096);
    }

    // The reason picks the text, and for tooMany the second word picks among several. A word the
    // page does not know falls back to the text for a damaged file, so the reader still sees an
    // error and not an endless start.
    void bookTheKernelCannotOpenShowsTheErrorAndCountsNoTime_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::newRow("damaged") << "unreadable"
                                 << "" << QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");
        QTest::newRow("beyond the limits") << "tooLarge"
                                           << "" << QStringLiteral("书中的文件过大，无法打开");
        QTest::newRow("too many files") << "tooMany"
                                        << "entries" << QStringLiteral("书中的文件过多，无法打开");
        QTest::newRow("too many chapters") << "tooMany"
                                           << "spine" << QStringLiteral("书的章节过多，无法打开");
        QTest::newRow("contents too large") << "tooMany"
                                            << "nav" << QStringLiteral("书的目录过大，无法打开");
        QTest::newRow("style sheet too large") << "tooMany"
                                               << "stylesheet" << QStringLiteral("书中的样式表过大，无法打开");
        QTest::newRow("a count unknown here") << "tooMany"
                                              << "else" << QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");
    }
    void bookTheKernelCannotOpenShowsTheErrorAndCountsNoTime()
    {
        QFETCH(QString, reason);
        QFETCH(QString, what);
        QFETCH(QString, error);
        // An id of its own, because the check at the end searches all stored sessions by book id
        // and other tests read under the default id.
        const Book book = bookWithBytes(10, QStringLiteral("1700000000777"));
        {
            // The block ends the page before the database is read, so a session wrongly begun
            // would have been closed by then. The two minutes on the clock would give such a
            // session a duration to record.
            auto state = open(book);
            send(*state,
                Json { { "type", "openFailed" }, { "reason", reason.toStdString() }, { "what", what.toStdString() },
                    { "message", "no container" } });
            QCOMPARE(state->errorText(), std::optional<QString>(error));
            QVERIFY(!state->isLoading());
            // Nothing the kernel says afterwards starts a reading session.
            send(*state, location(QStringLiteral("epubcfi(/6/2)"), 0.1));
            QVERIFY(!state->tracker());
            m_clock->advance(120000);
        }
        const auto rows = await(ReadingStatsRepository(sharedDatabase()).allSessions());
        QVERIFY(std::none_of(rows.begin(), rows.end(), [&](const ReadingSession& r) { return r.bookId == book.id; }));
    }

    // A book whose first page does not come within the time limit, or whose web process grows
    // past the memory limit (before or after its first page), ends in the error view with the
    // kernel's work stopped, and no reading time counted.
    void pastItsBudgetTheBookStops_data()
    {
        QTest::addColumn<bool>("pageShown");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<QString>("error");
        QTest::newRow("no first page in time") << false << qint64(0) << ReadingPageBudget::timeText;
        QTest::newRow("growing while opening") << false << qint64(4096) << ReadingPageBudget::memoryText;
        QTest::newRow("growing while reading") << true << qint64(4096) << ReadingPageBudget::memoryText;
    }
    void pastItsBudgetTheBookStops()
    {
        QFETCH(bool, pageShown);
        QFETCH(qint64, memory);
        QFETCH(QString, error);
        const ReadingPageBudget::Limits before = ReadingPageBudget::limits();
        // The clock for the first page runs only where it is what the row is about.
        ReadingPageBudget::limits() = { .firstPageMs = memory ? 600000 : 300, .memoryBytes = 1024, .checkEveryMs = 10 };
        const Book book = bookWithBytes(10, QStringLiteral("1700000000888"));
        // Declared ahead of the state, whose bridge keeps its address, so it is destroyed after
        // the bridge.
        bool stopped = false;
        auto state = open(book);
        // The limits are shared by the whole process and go back as soon as the page is open. This
        // page has to go on with the lowered ones it started with: in the memory rows the growth
        // comes only afterwards and must still be measured against 1024.
        ReadingPageBudget::limits() = before;
        auto* bridge = static_cast<test::RecordingBridge*>(state->bridge());
        bridge->stopped = &stopped;
        if (pageShown) {
            send(*state, location(QStringLiteral("epubcfi(/6/2)"), 0.1));
            QVERIFY(state->tracker());
        }
        QVERIFY(!state->errorText());
        // Raised only after opening, so the page starts below the limit and the repeated check
        // finds the growth, 4096 against 1024. In the first row it stays 0, and the 300 ms for the
        // first page run out instead.
        bridge->memory = memory;
        // Nothing moves the fake clock here: the budget runs on real time, so the wait gets a
        // limit well above the 300 ms.
        QVERIFY(test::waitUntil([&] { return state->errorText().has_value(); }, 5000));
        QCOMPARE(*state->errorText(), error);
        QVERIFY(stopped);
        QVERIFY(!state->isLoading());
    }

    void finishCarriesOptionsStartAndCaches()
    {
        Book book = bookWithBytes(10);
        book.lastCfi = QStringLiteral("epubcfi(/6/4!/4/2/1:0)");
        book.lastPercentage = 0.3;
        QDir().mkpath(ReaderFolder::cachePath());
        const QString pageTable = QStringLiteral("{\"type\":\"pageTable\",\"v\":2,\"layouts\":[]}");
        test::writeFile(ReaderFolder::pageTableCacheFile(book.id), pageTable.toUtf8());
        // One cache is present and the other absent, so the call must carry the text of the first
        // and null for the second. The file is removed explicitly because nothing else in the
        // fixture clears the cache folder.
        QFile::remove(ReaderFolder::locationsCacheFile(book.id));
        {
            auto state = open(book);
            // The record has no highlights, so the last call is finishBookBytes. Its arguments are
            // the options, the start position, the saved locations and the page table.
            const Json args = parseCall(m_calls.last()).second;
            QCOMPARE(int(args.size()), 4);
            QCOMPARE(js(args[0]["background"]), QStringLiteral("\"#1C1C1E\""));
            QCOMPARE(js(args[1]), QStringLiteral("\"epubcfi(/6/4!/4/2/1:0)\""));
            QCOMPARE(js(args[2]), QStringLiteral("null"));
            QCOMPARE(args[3].get<std::string>(), pageTable.toStdString()); // handed back as the text it was
        }
        m_calls.clear();
        // A position given at opening takes precedence over the one in the record. This one is a
        // range, and it is passed on whole, not cut down to a point.
        auto state = open(book, QStringLiteral("epubcfi(/6/8!/4/2,/1:0,/1:4)"));
        QCOMPARE(js(parseCall(m_calls.last()).second[1]), QStringLiteral("\"epubcfi(/6/8!/4/2,/1:0,/1:4)\""));
    }

    // A chapter highlight without notes adds no entry, but the call for the entries is still made,
    // with an empty list. Two notes on one range give one entry with a count of 2. Without any
    // highlight neither call is made and the expected text is not used.
    void highlightsAreDrawnAtOpening_data()
    {
        QTest::addColumn<int>("chapterNotes");
        QTest::addColumn<bool>("withHighlight");
        QTest::addColumn<QString>("chapterEntries");
        QTest::newRow("no highlights: no highlight calls") << 0 << false << QString();
        QTest::newRow("no chapter thoughts: empty entries") << 0 << true << "[]";
        QTest::newRow("chapter thoughts counted") << 2 << true << "[{\"cfi\":\"epubcfi(/6/2)\",\"count\":2}]";
    }
    void highlightsAreDrawnAtOpening()
    {
        QFETCH(int, chapterNotes);
        QFETCH(bool, withHighlight);
        QFETCH(QString, chapterEntries);
        Book book = bookWithBytes(10);
        if (withHighlight)
            book.highlights << chapterHighlight(QStringLiteral("hl-1"), QStringLiteral("epubcfi(/6/2)"), chapterNotes);
        auto state = open(book);
        const QStringList n = names(m_calls);
        if (!withHighlight) {
            QVERIFY(!n.contains(QStringLiteral("window.loadHighlights")));
            QVERIFY(!n.contains(QStringLiteral("window.updateChapterEntries")));
            return;
        }
        // The two calls close the sequence, so they come after finishBookBytes, with the
        // highlights ahead of the chapter entries.
        QCOMPARE(n.mid(n.size() - 2),
            QStringList({ QStringLiteral("window.loadHighlights"), QStringLiteral("window.updateChapterEntries") }));
        const Json entry = parseCall(m_calls[m_calls.size() - 2]).second[0][0];
        // An entry carries a single note text, or null where there are no notes. The two notes
        // here read the same, so this does not tell which of them is used.
        QCOMPARE(QString::fromStdString(entry.dump()),
            QStringLiteral("{\"id\":\"hl-1\",\"cfiRange\":\"epubcfi(/6/2)\",\"style\":\"yellow\",\"type\":\"marker\","
                           "\"color\":\"yellow\",\"text\":\"道\",\"note\":%1,\"origin\":\"chapter\"}")
                .arg(chapterNotes ? QStringLiteral("\"想法\"") : QStringLiteral("null")));
        QCOMPARE(QString::fromStdString(parseCall(m_calls.last()).second[0].dump()), chapterEntries);
    }

    void aSecondPageLoadDoesNotStreamAgain()
    {
        auto state = open(bookWithBytes(100));
        const int before = int(m_calls.size());
        // Stands for a second load of the page. Awaiting it to the end leaves no call outstanding,
        // so an equal count means that it sent nothing.
        await(state->_startBook(state->bridge()));
        QCOMPARE(int(m_calls.size()), before);
    }

    void failedStartShowsTheErrorInsteadOfLoading_data()
    {
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<QString>("failingCall");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing file") << true << QString() << QStringLiteral("书籍文件不存在");
        const QString unreadable = QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");
        QTest::newRow("kernel call fails") << false << QStringLiteral("window.appendBookBytes") << unreadable;
        QTest::newRow("finish fails") << false << QStringLiteral("window.finishBookBytes") << unreadable;
    }
    void failedStartShowsTheErrorInsteadOfLoading()
    {
        QFETCH(bool, missingFile);
        QFETCH(QString, failingCall);
        QFETCH(QString, error);
        // 2000 bytes make one slice, so the append call that one row makes fail does take place.
        // The file is removed only after the record exists, so a missing file is first noticed at
        // opening.
        Book book = bookWithBytes(2000);
        if (missingFile)
            QFile::remove(book.filePath);
        if (!failingCall.isEmpty())
            m_failWhen = [failingCall](const QString& s) { return s.startsWith(failingCall); };
        auto state = open(book);
        QVERIFY(waitUntil([&] { return state->errorText().has_value(); }));
        QCOMPARE(*state->errorText(), error);
        QVERIFY(!state->isLoading());
        QVERIFY(!state->tracker());
    }

    // Records arrive by sync too, so the page trusts neither their path nor a malformed id: it
    // reads only the file that the data folder and the id name, and a malformed id names no file
    // and no cache at all.
    void theBookFileIsWhereTheIdSays()
    {
        Book book = bookWithBytes(300);
        const QString elsewhere = m_files.filePath(QStringLiteral("elsewhere.epub"));
        // Same length, other bytes: if the page followed the record's path, the number of bytes
        // sent would still fit and only the comparison of the content would tell.
        QVERIFY(test::writeFile(elsewhere, QByteArray(300, 'e')));
        book.filePath = elsewhere;
        {
            auto state = open(book);
            QVERIFY(!state->errorText());
            QByteArray sent;
            for (const QString& c : m_calls)
                if (c.startsWith(QLatin1String("window.appendBookBytes")))
                    sent
                        += QByteArray::fromBase64(QByteArray::fromStdString(parseCall(c).second[0].get<std::string>()));
            QFile stored(BookRepository::bookFilePath(book.id, BookFormat::epub));
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(sent, stored.readAll());
        }
        m_calls.clear();

        Book hostile = book;
        // Put into a path unchecked, this id would climb two folders. The record's own path still
        // names a readable file, so the error can come only from the id.
        hostile.id = QStringLiteral("../../escape");
        auto state = open(hostile);
        QVERIFY(waitUntil([&] { return state->errorText().has_value(); }));
        QCOMPARE(*state->errorText(), QStringLiteral("无效的书籍编号：../../escape"));
        QVERIFY(!state->tracker());
        for (const QString& c : m_calls)
            QVERIFY2(!c.startsWith(QLatin1String("window.appendBookBytes")), qPrintable(c));
        // A kernel report for it writes no cache file anywhere.
        send(*state, Json { { "type", "locationsSaved" }, { "locations", "{}" } });
        // Appended to the cache folder, the two steps up would end in the parent of the reader
        // folder. That place and the reader folder itself are both searched for the file.
        QVERIFY(!QFileInfo::exists(ReaderFolder::path() + QStringLiteral("/escape_locations_v2.json")));
        QVERIFY(!QFileInfo::exists(
            QFileInfo(ReaderFolder::path()).dir().absoluteFilePath(QStringLiteral("escape_locations_v2.json"))));
    }

    // The question names only the host, without scheme, path or query, so a?b=1 does not appear. A
    // host already in ASCII form is shown unchanged and not encoded a second time.
    void linkConfirmationShowsTheHostInAscii_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ascii host") << "https://example.org/a?b=1"
                                    << "example.org";
        QTest::newRow("host in another script") << QStringLiteral("https://例え.jp/") << "xn--r8jz45g.jp";
        // U+0430 is a Cyrillic letter that looks like the Latin a. In ASCII form the host no
        // longer resembles the word it imitates.
        QTest::newRow("look-alike letter") << QStringLiteral("https://\u0430pple.com/login") << "xn--pple-43d.com";
        QTest::newRow("ascii form given") << "http://xn--r8jz45g.jp/"
                                          << "xn--r8jz45g.jp";
    }
    void linkConfirmationShowsTheHostInAscii()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        // Shared with the callback, which the state keeps, so the text exists for as long as the
        // callback can run. The callback answers false, which declines the question, so the test
        // opens no browser.
        auto asked = std::make_shared<QString>();
        ReaderScreenHost host;
        host.confirm = [asked](QString text) -> QCoro::Task<bool> {
            *asked = text;
            co_return false;
        };
        auto state = open(bookWithBytes(10), std::nullopt, host);
        send(*state, Json { { "type", "externalLink" }, { "url", url.toStdString() } });
        QVERIFY(waitUntil([&] { return !asked->isEmpty(); }));
        QCOMPARE(*asked, QStringLiteral("在浏览器中打开？\n") + shown);
    }

    void locationUpdatesThePosition()
    {
        auto state = open(bookWithBytes(10));
        send(*state,
            Json { { "type", "location" }, { "cfi", "epubcfi(/6/2)" }, { "percentage", 0.4 },
                { "chapterTitle", "第一章" }, { "chapterCurrentPage", 2 }, { "chapterTotalPages", 9 },
                { "globalPage", 5 }, { "globalTotal", 120 } });
        QCOMPARE(state->positionCfi(), std::optional<QString>(QStringLiteral("epubcfi(/6/2)")));
        QCOMPARE(state->percentage(), 0.4);
        QCOMPARE(state->chapterTitle(), std::optional<QString>(QStringLiteral("第一章")));
        QCOMPARE(state->chapterPage(), 2);
        QCOMPARE(state->bookPages(), 120);
        // No cfi, no percentage, no title: all kept. A report without a percentage must not put
        // the book back to 0 %.
        send(*state, Json { { "type", "location" }, { "globalPage", 5 }, { "globalTotal", 0 } });
        QCOMPARE(state->positionCfi(), std::optional<QString>(QStringLiteral("epubcfi(/6/2)")));
        QCOMPARE(state->percentage(), 0.4);
        QCOMPARE(state->chapterTitle(), std::optional<QString>(QStringLiteral("第一章")));
        // The page counters follow the report, unlike the place: with a total of 0 the page shows
        // 0 of 0, although the report gives 5 as the page.
        QCOMPARE(state->bookPage(), 0);
        QCOMPARE(state->bookPages(), 0);
    }

    // Whole numbers past what an int holds read as absent: the page keeps what it showed, and a
    // selection takes the first revision.
    void numbersPastTheIntegerRangeReadAsAbsent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::newRow("chapter page") << "chapterCurrentPage" << 1e300;
        QTest::newRow("chapter pages") << "chapterTotalPages" << -1e300;
        // A whole number like any other, but above 2147483647, the largest a 32-bit int holds.
        QTest::newRow("book page") << "globalPage" << 3e9;
        QTest::newRow("revision") << "revision" << 1e300;
        // One below the smallest 32-bit int, -2147483648. A double holds this value exactly, so it
        // is not rounded back into the range.
        QTest::newRow("negative revision") << "revision" << -2147483649.0;
    }
    void numbersPastTheIntegerRangeReadAsAbsent()
    {
        QFETCH(QString, key);
        QFETCH(double, value);
        auto state = open(bookWithBytes(10));
        Json page { { "type", "pageChange" }, { "chapterCurrentPage", 2 }, { "chapterTotalPages", 9 },
            { "globalPage", 5 }, { "globalTotal", 120 } };
        send(*state, page);
        // Only this key differs from the report before, so a value that was cast, clamped or read
        // as 0 would move one of the four counters. In the revision rows the key is an extra one,
        // and it is the selection below that tests it.
        page[key.toStdString()] = value;
        send(*state, page);
        QCOMPARE(state->chapterPage(), 2);
        QCOMPARE(state->chapterPages(), 9);
        QCOMPARE(state->bookPage(), 5);
        QCOMPARE(state->bookPages(), 120);

        Json selection { { "type", "selection" }, { "sessionId", "s" }, { "text", "第一段" },
            { "cfiRange", "epubcfi(/6/2,/1:0,/1:3)" },
            { "rect", { { "left", 1 }, { "width", 10 }, { "height", 20 } } } };
        selection[key.toStdString()] = value;
        send(*state, selection);
        QVERIFY(state->selection());
        // Two ways lead here: in the page rows the selection has no revision, in the revision rows
        // it has one an int cannot hold. Both must end at 1.
        QCOMPARE(state->acceptedRevision(), 1);
    }

    void malformedMessagesChangeNothing_data()
    {
        // Where a row has a position it is /6/9, while the page stands at /6/2 and 0.2, so a
        // message taken over even in part becomes visible.
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "{oops";
        // Valid JSON with a proper type and CFI; only the 5000 nested arrays are wrong with it, so
        // nothing but a limit on the depth keeps it out.
        QTest::newRow("nested too deep") << "{\"type\":\"location\",\"cfi\":\"epubcfi(/6/9)\",\"x\":"
                + QString(5000, u'[') + QString(5000, u']') + "}";
        QTest::newRow("not an object") << "[1,2]";
        // A percentage of the wrong type rejects the whole message, and the CFI beside it is not
        // taken either. A number that is merely out of range is treated more mildly and reads as
        // absent.
        QTest::newRow("percentage is text")
            << "{\"type\":\"location\",\"cfi\":\"epubcfi(/6/9)\",\"percentage\":\"0.9\"}";
        QTest::newRow("no type") << "{\"cfi\":\"epubcfi(/6/9)\"}";
        QTest::newRow("unknown type") << "{\"type\":\"teleport\",\"cfi\":\"epubcfi(/6/9)\"}";
    }
    void malformedMessagesChangeNothing()
    {
        QFETCH(QString, text);
        auto state = open(bookWithBytes(10));
        send(*state, location(QStringLiteral("epubcfi(/6/2)"), 0.2));
        state->_onWebMessage(text);
        QCOMPARE(state->positionCfi(), std::optional<QString>(QStringLiteral("epubcfi(/6/2)")));
        QCOMPARE(state->percentage(), 0.2);
    }

    void pagesTurnedFollowTheTurnMode_data()
    {
        QTest::addColumn<QString>("turnMode");
        QTest::addColumn<QList<int>>("currentPages");
        QTest::addColumn<int>("pages");
        // Five reports, of which the first only sets the starting point, make 4. The page numbers
        // stay equal throughout, so they play no part in this mode.
        QTest::newRow("slide: one per report after the first") << "slide" << QList<int> { 1, 1, 1, 1, 1 } << 4;
        // From 3 to 10 is 7, and back to 4 counts nothing. The 0 is passed over without becoming
        // the new base, so the last step is 4 to 6, which is 2, and the sum is 9. Counted from 0,
        // the last step would give 6 and the sum would be 13.
        QTest::newRow("scroll: forward differences only") << "scroll" << QList<int> { 3, 10, 4, 0, 6 } << 9;
    }
    void pagesTurnedFollowTheTurnMode()
    {
        QFETCH(QString, turnMode);
        QFETCH(QList<int>, currentPages);
        QFETCH(int, pages);
        // Has to come before open(): the reader options do not store the turn mode, so the page
        // takes it from the settings when it starts.
        await(settingsControllerProvider().setScrollReadingMode(turnMode == QLatin1String("scroll")));
        // The length of the mode's name gives each row a book of its own: the id ends in 5 for
        // slide and in 6 for scroll.
        const Book book = bookWithBytes(10, QStringLiteral("17000000000%1").arg(turnMode.size()));
        auto state = open(book);
        QCOMPARE(state->options().turnMode, turnMode);
        for (int p : currentPages) {
            m_clock->advance(2000);
            send(*state, location(QStringLiteral("epubcfi(/6/%1)").arg(p * 2 + 2), 0.1, p));
        }
        ReadingSessionTracker* tracker = state->tracker();
        QVERIFY(tracker);
        // Copied while the page is open, because the page owns the tracker and the pointer is dead
        // after the reset below.
        QString rowId = *tracker->rowId();
        state.reset(); // leaving closes the tracker
        QVERIFY(waitUntil([&] {
            const auto rows = await(ReadingStatsRepository(sharedDatabase()).allSessions());
            return std::any_of(rows.begin(), rows.end(), [&](const ReadingSession& r) { return r.id == rowId; });
        }));
        for (const ReadingSession& r : await(ReadingStatsRepository(sharedDatabase()).allSessions()))
            if (r.id == rowId)
                QCOMPARE(r.pagesTurned, qint64(pages));
        // init() clears the stored preferences but does not touch the controller, so the mode is
        // set back here for the tests that expect slide.
        await(settingsControllerProvider().setScrollReadingMode(false));
    }

    // The page first holds session A at revision 5. Another session must be at least as new, so 3
    // is dropped and 5 is taken. Within session A, or with no session named, the revision is not
    // compared and even 1 is taken.
    void selectionAcceptance_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("taken");
        QTest::newRow("other session, older revision: dropped") << "B" << 3 << false;
        QTest::newRow("other session, same revision: taken") << "B" << 5 << true;
        QTest::newRow("same session, any revision: taken") << "A" << 1 << true;
        QTest::newRow("no session id: taken") << QString() << 1 << true;
    }
    void selectionAcceptance()
    {
        QFETCH(QString, sessionId);
        QFETCH(int, revision);
        QFETCH(bool, taken);
        auto state = open(bookWithBytes(10));
        auto selection = [](const QString& session, int rev, const QString& text) {
            Json m { { "type", "selection" }, { "revision", rev }, { "text", text.toStdString() },
                { "cfiRange", "epubcfi(/6/2,/1:0,/1:3)" },
                { "rect", { { "left", 10 }, { "top", 20 }, { "width", 100 }, { "height", 24 } } } };
            // Only a null string leaves the key out, as in the last row; an empty but non-null one
            // would be sent as an empty id.
            if (!session.isNull())
                m["sessionId"] = session.toStdString();
            return m;
        };
        send(*state, selection(QStringLiteral("A"), 5, QStringLiteral(" 第一段 ")));
        QCOMPARE(state->selection()->text, QStringLiteral("第一段"));
        QCOMPARE(state->selection()->rect, QRectF(10, 20, 100, 24));
        // The message has no end point, so the lower right corner of the rectangle serves: 10 +
        // 100 = 110 and 20 + 24 = 44. The start point has no such fallback and stays unset.
        QCOMPARE(state->selection()->endPoint, std::optional<QPointF>(QPointF(110, 44)));
        QVERIFY(!state->selection()->startPoint);
        send(*state, selection(sessionId, revision, QStringLiteral("第二段")));
        QCOMPARE(state->selection()->text, taken ? QStringLiteral("第二段") : QStringLiteral("第一段"));

        // Cancelling clears the accepted session, so any selection is taken afterwards.
        send(*state, Json { { "type", "selectionCancel" } });
        QVERIFY(!state->selection());
        // Revision 0 from a new session would be dropped if session A with its 5 were still the
        // accepted one.
        send(*state, selection(QStringLiteral("C"), 0, QStringLiteral("第三段")));
        QCOMPARE(state->selection()->text, QStringLiteral("第三段"));
    }

    // The rows show an order of precedence. A selection comes first: the tap clears it and turns
    // no page. Then a shown chrome: the tap hides it and again turns no page. Only when neither is
    // there does the action decide.
    void tapTurnsPagesOrTogglesTheChrome_data()
    {
        QTest::addColumn<bool>("withSelection");
        QTest::addColumn<bool>("chromeShown");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("chromeAfter");
        QTest::newRow("next turns the page") << false << false << "next"
                                             << "window.nextPage" << false;
        QTest::newRow("prev turns back") << false << false << "prev"
                                         << "window.prevPage" << false;
        QTest::newRow("middle shows the chrome") << false << false << "menu" << QString() << true;
        QTest::newRow("any tap hides a shown chrome") << false << true << "next" << QString() << false;
        QTest::newRow("a selection is only dismissed") << true << false << "next"
                                                       << "window.clearSelection" << false;
    }
    void tapTurnsPagesOrTogglesTheChrome()
    {
        QFETCH(bool, withSelection);
        QFETCH(bool, chromeShown);
        QFETCH(QString, action);
        QFETCH(QString, call);
        QFETCH(bool, chromeAfter);
        auto state = open(bookWithBytes(10));
        if (chromeShown)
            state->toggleControls();
        if (withSelection)
            send(*state,
                Json { { "type", "selection" }, { "text", "字" }, { "cfiRange", "epubcfi(/6/2,/1:0,/1:1)" },
                    { "rect", { { "left", 0 }, { "top", 0 }, { "width", 10 }, { "height", 10 } } } });
        // Removes the calls of the start, so the list holds what the tap alone caused.
        m_calls.clear();
        send(*state, Json { { "type", "tap" }, { "action", action.toStdString() } });
        // Where no call is expected the wait ends at once, and the comparison then covers the
        // calls made while the message was handled.
        QVERIFY(waitUntil([&] { return call.isEmpty() || !m_calls.isEmpty(); }));
        QCOMPARE(names(m_calls), call.isEmpty() ? QStringList() : QStringList { call });
        QCOMPARE(state->controlsVisible(), chromeAfter);
        QVERIFY(!state->selection());
    }

    void progressIsSavedOneSecondAfterTheLastReport()
    {
        const Book book = importedBook();
        auto state = open(book);
        // Reads the books from the repository at every call, so it can be polled. A book without a
        // saved place and a book that is not found both give nullopt.
        auto savedCfi = [&] {
            for (const Book& b : await(BookRepository().loadBooks()))
                if (b.id == book.id)
                    return b.lastCfi;
            return std::optional<QString>();
        };
        send(*state, location(QStringLiteral("epubcfi(/6/2)"), 0.1));
        m_clock->advance(900);
        send(*state, location(QStringLiteral("epubcfi(/6/4)"), 0.2));
        // Each report starts the second anew. After 1800 ms in total the last report is only 900
        // ms old and nothing is stored yet; the next 100 ms complete its second, and the place
        // saved is /6/4.
        m_clock->advance(900);
        QCOMPARE(savedCfi(), std::nullopt);
        m_clock->advance(100);
        QVERIFY(waitUntil([&] { return savedCfi() == std::optional<QString>(QStringLiteral("epubcfi(/6/4)")); }));
        // Blur saves at once, without the timer.
        send(*state, location(QStringLiteral("epubcfi(/6/6)"), 0.3));
        await(state->_onDesktopWindowBlur());
        QVERIFY(waitUntil([&] { return savedCfi() == std::optional<QString>(QStringLiteral("epubcfi(/6/6)")); }));
    }

    // A save at the place already stored (the window losing the focus on a page not turned) is no
    // reading: it must not overwrite a place another device has stored since.
    void anUnturnedPageKeepsAPlaceReadElsewhere()
    {
        // The record is taken back from the update, so the page opens with the same place, /6/4,
        // that is already stored.
        Book book = await(BookRepository().updateBookProgress(importedBook().id, QStringLiteral("epubcfi(/6/4)"), 0.2))
                        .value();
        auto state = open(book);
        auto stored = [&] {
            for (const Book& b : await(BookRepository().loadBooks()))
                if (b.id == book.id)
                    return b.lastCfi;
            return std::optional<QString>();
        };
        QStringList saves;
        // The hook is static and refers to a local list, so the guard must put the former one back
        // on every way out. Declared after the page, the guard also runs before the page is
        // destroyed, and a save made on closing goes to the former hook.
        const auto previousHook = BookRepository::onProgressSaved;
        BookRepository::onProgressSaved = [&](const QString& id) { saves << id; };
        const auto restore = qScopeGuard([&] { BookRepository::onProgressSaved = previousHook; });

        send(*state, location(QStringLiteral("epubcfi(/6/4)"), 0.2));
        // Plays the other device and is itself the first entry in the list. Neither the blur nor
        // the full second after it may add one, or /6/30 would be overwritten with the /6/4 this
        // page still shows.
        await(BookRepository().updateBookProgress(book.id, QStringLiteral("epubcfi(/6/30)"), 0.7));
        await(state->_onDesktopWindowBlur());
        m_clock->advance(1000);
        // Turned on, it saves, and that save is the only one since the other device's.
        send(*state, location(QStringLiteral("epubcfi(/6/6)"), 0.25));
        await(state->_onDesktopWindowBlur());
        QVERIFY(waitUntil([&] { return stored() == std::optional<QString>(QStringLiteral("epubcfi(/6/6)")); }));
        QCOMPARE(saves, QStringList({ book.id, book.id }));
        // The same place left twice is saved once.
        await(state->_onDesktopWindowBlur());
        send(*state, location(QStringLiteral("epubcfi(/6/8)"), 0.3));
        await(state->_onDesktopWindowBlur());
        QVERIFY(waitUntil([&] { return stored() == std::optional<QString>(QStringLiteral("epubcfi(/6/8)")); }));
        // The three are the other device's save, /6/6 and /6/8. The blur before the last turn
        // found /6/6 stored already and added nothing.
        QCOMPARE(saves.size(), 3);
    }

    void readingTo99PercentCompletesTheBook_data()
    {
        QTest::addColumn<double>("percentage");
        QTest::addColumn<bool>("completed");
        // The bound is inclusive and sharp: one thousandth below it the book does not count as
        // completed.
        QTest::newRow("0.989 is not done") << 0.989 << false;
        QTest::newRow("0.99 is done") << 0.99 << true;
    }
    void readingTo99PercentCompletesTheBook()
    {
        QFETCH(double, percentage);
        QFETCH(bool, completed);
        const Book book = importedBook();
        auto state = open(book);
        send(*state, location(QStringLiteral("epubcfi(/6/40)"), percentage));
        // Saves without the one-second timer, which would not run out here because nothing moves
        // the fake clock.
        state->_saveProgressNow();
        UserActivityRepository activities(sharedDatabase());
        if (completed)
            QVERIFY(waitUntil([&] { return await(activities.hasCompletedBook(book.id)); }));
        else {
            // That something does not happen cannot be polled for, so the asynchronous save gets
            // 200 ms of real time before the look.
            QTest::qWait(200);
            QVERIFY(!await(activities.hasCompletedBook(book.id)));
        }
    }

    // The open book is the one to reopen at the next start until the reader leaves it; a page
    // that goes away any other way (the program ends) leaves it to be reopened.
    void theOpenBookIsResumedUntilLeft()
    {
        const Book book = importedBook();
        const BookRepository repository;
        auto active = [&] { return await(repository.getActiveReadingBookId()); };
        {
            auto state = open(book);
            QVERIFY(waitUntil([&] { return active() == std::optional<QString>(book.id); }));
            QSignalSpy back(state.get(), &ReaderScreenState::backRequested);
            // Leaving is announced by a signal and clears the stored id. The page itself stays
            // until the end of the block, so the clearing is tied to this call and not to the
            // destruction.
            state->handleBack();
            QCOMPARE(back.size(), 1);
            QVERIFY(waitUntil([&] { return !active(); }));
        }
        {
            auto state = open(book);
            QVERIFY(waitUntil([&] { return active() == std::optional<QString>(book.id); }));
        }
        // Preference writes change the stored value at once, so nothing later can clear it.
        QCOMPARE(active(), std::optional<QString>(book.id));
        await(repository.setActiveReadingBookId(std::nullopt));
    }

    void leavingBeforeAnyReportKeepsTheStartPosition()
    {
        Book book = importedBook();
        auto state = open(book, QStringLiteral("epubcfi(/6/2!/4/8)"));
        // The position was given to open(), the imported record does not have it, and no report
        // has come. Closing must therefore save the place the page was asked to open at. The save
        // is asynchronous, hence the wait.
        state.reset();
        QVERIFY(waitUntil([&] {
            for (const Book& b : await(BookRepository().loadBooks()))
                if (b.id == book.id)
                    return b.lastCfi == std::optional<QString>(QStringLiteral("epubcfi(/6/2!/4/8)"));
            return false;
        }));
    }

    void turnModeGoesThroughTheSettingsController()
    {
        auto state = open(bookWithBytes(10));
        // Another screen changes a setting after the page has loaded its copy.
        await(settingsControllerProvider().setKeepScreenAwake(false));
        m_calls.clear();
        // The setting must be on before the kernel hears of the new mode.
        bool scrollWhenKernelHeard = false;
        // Set on the bridge directly, since the fixture's condition was copied when the bridge was
        // made. It returns false and so fails no call; it serves to read the setting at the moment
        // the kernel is called.
        static_cast<test::RecordingBridge*>(state->bridge())->failWhen = [&](const QString&) {
            scrollWhenKernelHeard = settingsControllerProvider().value().scrollReadingMode;
            return false;
        };
        await(state->_applyOptions(state->options().copyWith({ .turnMode = QStringLiteral("scroll") })));
        QVERIFY(scrollWhenKernelHeard);
        QCOMPARE(names(m_calls), QStringList { QStringLiteral("window.applyReaderOptions") });
        QCOMPARE(js(parseCall(m_calls.last()).second[0]["turnMode"]), QStringLiteral("\"scroll\""));
        // Loaded through a new repository, because the controller's value in memory would not show
        // whether the change was stored.
        const AppSettings stored = await(SettingsRepository().loadSettings());
        QVERIFY(stored.scrollReadingMode);
        QVERIFY(!stored.keepScreenAwake); // nothing stale written back
        QVERIFY(settingsControllerProvider().value().scrollReadingMode);

        // A font change alone leaves the settings alone and stores the option.
        await(state->_applyOptions(state->options().copyWith({ .fontSize = 21.0 })));
        QCOMPARE(PreferenceStore::instance().getDouble(ReaderOptions::fontSizeKey), std::optional<double>(21));
        await(settingsControllerProvider().setScrollReadingMode(false));
        await(settingsControllerProvider().setKeepScreenAwake(true));
    }

    void kernelCachesAreWrittenVerbatim()
    {
        const Book book = bookWithBytes(10, QStringLiteral("1700000000777"));
        auto state = open(book);
        send(*state, Json { { "type", "locationsSaved" }, { "locations", "{\"v\":2,\"cfis\":[\"a\"]}" } });
        // The two reports are kept in different ways. Locations come as a string that is written
        // as it stands, while for the page table the message itself is written, type included and
        // with its keys in the order they came.
        send(*state, Json { { "type", "pageTable" }, { "v", 2 }, { "book", "k" }, { "layouts", Json::array() } });
        auto read = [](const QString& path) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return QString::fromUtf8(f.readAll());
        };
        // Read right after the messages, with no wait, so both files must be complete when the
        // handler returns.
        QCOMPARE(read(ReaderFolder::locationsCacheFile(book.id)), QStringLiteral("{\"v\":2,\"cfis\":[\"a\"]}"));
        QCOMPARE(read(ReaderFolder::pageTableCacheFile(book.id)),
            QStringLiteral("{\"type\":\"pageTable\",\"v\":2,\"book\":\"k\",\"layouts\":[]}"));
    }

    // Books the cloud sync writes reach the open page; only this book read elsewhere to another
    // place is offered.
    void remoteProgressIsOfferedWhenReadElsewhere_data()
    {
        // The page stands at /6/10 and 0.3. A place 0.5 percent back (0.295) is offered, one 0.4
        // percent on (0.304) is not, so the distance counts in both directions. An equal CFI is
        // not offered even when its percentage says 0.5.
        QTest::addColumn<QString>("bookId");
        QTest::addColumn<QString>("cfi");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<bool>("offered");
        const QString id = QStringLiteral("1700000000000");
        QTest::newRow("further on") << id << QStringLiteral("epubcfi(/6/30)") << 0.5 << true;
        QTest::newRow("further back") << id << QStringLiteral("epubcfi(/6/2)") << 0.295 << true;
        QTest::newRow("another book") << QStringLiteral("1700000000001") << QStringLiteral("epubcfi(/6/30)") << 0.5
                                      << false;
        QTest::newRow("same place") << id << QStringLiteral("epubcfi(/6/10)") << 0.5 << false;
        QTest::newRow("no place") << id << QString() << 0.5 << false;
        QTest::newRow("under half a percent") << id << QStringLiteral("epubcfi(/6/12)") << 0.304 << false;
    }
    void remoteProgressIsOfferedWhenReadElsewhere()
    {
        QFETCH(QString, bookId);
        QFETCH(QString, cfi);
        QFETCH(double, percentage);
        QFETCH(bool, offered);
        auto state = open(bookWithBytes(10));
        send(*state, location(QStringLiteral("epubcfi(/6/10)"), 0.3));
        // Starts from the page's own record, so a row differs from it only in the id, the place
        // and the percentage.
        Book remote = state->book();
        remote.id = bookId;
        remote.lastCfi = cfi.isEmpty() ? std::nullopt : std::optional<QString>(cfi);
        remote.lastPercentage = percentage;
        Q_EMIT ReaderSyncController::instance().remoteBookStored(remote);
        // Checked straight after the signal, so the page must have dealt with the book before the
        // emit returns.
        QCOMPARE(state->remoteUpdate().has_value(), offered);
        if (!offered)
            return;
        // "跳转过去" goes there and the banner goes.
        m_calls.clear();
        state->takeRemoteUpdateAndJump();
        QVERIFY(!state->remoteUpdate());
        // value(0) gives an empty string if no call was made, so the comparison fails instead of
        // reading past the end of the list. The CFI is inserted as a JSON string, quotes included.
        QCOMPARE(m_calls.value(0), QStringLiteral("window.goToLocation(%1);").arg(js(Json(cfi.toStdString()))));
    }

    // A dark skin is there from the view's first frame, before the kernel page has loaded.
    void theViewStartsInTheSkinColour()
    {
        const ReaderSkin night = ReaderSkin::byId(QStringLiteral("night")); // the default skin
        auto state = open(bookWithBytes(10));
        const auto* bridge = static_cast<test::RecordingBridge*>(state->bridge());
        QVERIFY(!bridge->backgrounds.isEmpty());
        // The first colour is the one that counts: a right colour set later would still let
        // another one be seen before it.
        QCOMPARE(bridge->backgrounds.first(), night.background);
        QVERIFY(night.isDark);
    }

    void closingAsksForTheSnapshotPush()
    {
        int pushes = 0;
        // A static hook that refers to a local counter, so it is cleared again before the test
        // returns.
        UserActivityRepository::schedulePush = [&] { ++pushes; };
        auto state = open(bookWithBytes(10));
        send(*state, location(QStringLiteral("epubcfi(/6/10)"), 0.3));
        QCOMPARE(pushes, 0);
        // Called directly and not through the destructor, so the closed page can still be asked
        // for its state below. The report before it has asked for no push.
        state->dispose();
        QCOMPARE(pushes, 1);
        // A closed page takes no more books from the sync.
        Book remote = state->book();
        // An open page would offer this book: it has the same id, another CFI and a place 0.3
        // further on.
        remote.lastCfi = QStringLiteral("epubcfi(/6/30)");
        remote.lastPercentage = 0.6;
        Q_EMIT ReaderSyncController::instance().remoteBookStored(remote);
        QVERIFY(!state->remoteUpdate());
        UserActivityRepository::schedulePush = nullptr;
    }

    // Each change names the aspect it touched, so the screen rebuilds that part alone; a page turn
    // must not rebuild the lists, a tap on the chrome must not touch the progress.
    void changesSayWhichAspectChanged_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("fired");
        const QStringList none;
        QTest::newRow("location in the chapter shown") << "location" << QStringList { "progress" };
        QTest::newRow("location in a new chapter") << "location, new chapter" << QStringList { "contents", "progress" };
        QTest::newRow("page counters") << "pageChange" << QStringList { "progress" };
        QTest::newRow("tap showing the chrome") << "tap" << QStringList { "chrome" };
        QTest::newRow("bottom panel") << "bottom panel" << QStringList { "chrome" };
        QTest::newRow("selection") << "selection" << QStringList { "selection" };
        QTest::newRow("selection cancelled") << "selectionCancel" << QStringList { "selection" };
        // Two aspects at once: the list of highlights gains one, and the selection it was made
        // from goes away.
        QTest::newRow("highlight from the selection") << "highlight" << QStringList { "highlights", "selection" };
        QTest::newRow("table of contents") << "toc" << QStringList { "contents" };
        QTest::newRow("bookmark") << "bookmark" << QStringList { "contents" };
        QTest::newRow("jump with a way back") << "jump" << QStringList { "progress" };
        QTest::newRow("link preview") << "linkPreview" << QStringList { "linkPreview" };
        QTest::newRow("remote progress") << "remote" << QStringList { "remoteUpdate" };
        QTest::newRow("open failure") << "openFailed" << QStringList { "status" };
        // The empty list is a demand in itself: none of the nine signals watched below may fire.
        QTest::newRow("kernel log line") << "log" << none;
        QTest::newRow("search results") << "searchResults" << none;
    }
    void changesSayWhichAspectChanged()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, fired);
        auto state = open(bookWithBytes(10));
        Json first = location(QStringLiteral("epubcfi(/6/10)"), 0.3);
        // The chapter is set before any spy is attached. Without a title here, the next report
        // would bring a new chapter in every case, and the first row could not expect progress
        // alone.
        first["chapterTitle"] = "第一章";
        send(*state, first);
        const Json selection { { "type", "selection" }, { "text", "字" }, { "cfiRange", "epubcfi(/6/10,/1:0,/1:1)" },
            { "rect", { { "left", 0 }, { "top", 0 }, { "width", 10 }, { "height", 10 } } } };
        // These two steps need a selection to work on. It is made before the spies are attached,
        // so its own signal is not counted.
        if (step == QLatin1String("selectionCancel") || step == QLatin1String("highlight"))
            send(*state, selection);

        const std::vector<std::pair<QString, void (ReaderScreenState::*)()>> aspects {
            { "progress", &ReaderScreenState::progressChanged }, { "chrome", &ReaderScreenState::chromeChanged },
            { "highlights", &ReaderScreenState::highlightsChanged },
            { "selection", &ReaderScreenState::selectionChanged }, { "contents", &ReaderScreenState::contentsChanged },
            { "options", &ReaderScreenState::optionsChanged }, { "status", &ReaderScreenState::statusChanged },
            { "remoteUpdate", &ReaderScreenState::remoteUpdateChanged },
            { "linkPreview", &ReaderScreenState::linkPreviewChanged }
        };
        // QSignalSpy can be neither copied nor moved, so the vector holds pointers.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const auto& aspect : aspects)
            spies.push_back(std::make_unique<QSignalSpy>(state.get(), aspect.second));

        if (step == QLatin1String("location")) {
            // CFI, percentage and page all differ from the first report and only the title is the
            // same, so it is the title that decides whether the contents count as changed.
            Json next = location(QStringLiteral("epubcfi(/6/12)"), 0.31, 2);
            next["chapterTitle"] = "第一章";
            send(*state, next);
        } else if (step == QLatin1String("location, new chapter")) {
            Json next = location(QStringLiteral("epubcfi(/6/20)"), 0.4);
            next["chapterTitle"] = "第二章";
            send(*state, next);
        } else if (step == QLatin1String("pageChange")) {
            send(*state, Json { { "type", "pageChange" }, { "chapterCurrentPage", 2 }, { "chapterTotalPages", 9 } });
        } else if (step == QLatin1String("tap")) {
            send(*state, Json { { "type", "tap" }, { "action", "menu" } });
        } else if (step == QLatin1String("bottom panel")) {
            state->toggleBottomPanel(ReaderBottomPanelMode::typography);
        } else if (step == QLatin1String("selection")) {
            send(*state, selection);
        } else if (step == QLatin1String("selectionCancel")) {
            send(*state, Json { { "type", "selectionCancel" } });
        } else if (step == QLatin1String("highlight")) {
            QVERIFY(await(state->_applyHighlightFromSelection(HighlightType::marker, HighlightColor::yellow, false)));
        } else if (step == QLatin1String("toc")) {
            send(*state, Json { { "type", "toc" }, { "toc", Json::array() } });
        } else if (step == QLatin1String("bookmark")) {
            state->toggleBookmark();
        } else if (step == QLatin1String("jump")) {
            state->jumpToLocationWithAnchor(QStringLiteral("epubcfi(/6/30)"));
        } else if (step == QLatin1String("linkPreview")) {
            send(*state, Json { { "type", "linkPreview" }, { "target", "note1" }, { "html", "<p>注</p>" } });
        } else if (step == QLatin1String("remote")) {
            Book remote = state->book();
            remote.lastCfi = QStringLiteral("epubcfi(/6/40)");
            remote.lastPercentage = 0.8;
            Q_EMIT ReaderSyncController::instance().remoteBookStored(remote);
        } else if (step == QLatin1String("openFailed")) {
            // Before any page is shown, so the failure is the page's to show.
            state = open(bookWithBytes(10));
            // The old page is gone with the assignment above, so its spies are of no more use. The
            // new ones are attached after open(), which keeps the signals of the opening out of
            // the result.
            spies.clear();
            for (const auto& aspect : aspects)
                spies.push_back(std::make_unique<QSignalSpy>(state.get(), aspect.second));
            send(*state, Json { { "type", "openFailed" }, { "reason", "unreadable" } });
        } else if (step == QLatin1String("log")) {
            send(*state, Json { { "type", "log" }, { "message", "布局完成" } });
        } else if (step == QLatin1String("searchResults")) {
            send(*state, Json { { "type", "searchResults" }, { "results", Json::array() } });
        }

        QStringList actual;
        // Notes whether an aspect fired, not how often, so a step that emits the same signal twice
        // passes as well.
        for (size_t i = 0; i < aspects.size(); ++i)
            if (!spies[i]->isEmpty())
                actual << aspects[i].first;
        // A row names a set of aspects, not an order, so both lists are sorted before they are
        // compared.
        actual.sort();
        fired.sort();
        QCOMPARE(actual, fired);
    }

    void searchResultsArePublished()
    {
        auto state = open(bookWithBytes(10));
        QSignalSpy spy(state.get(), &ReaderScreenState::searchResultsPublished);
        // The list holds one proper match and a bare 7. The 7 is skipped and the match beside it
        // is kept. The second message has no results key and still publishes, with an empty list,
        // so whoever waits for the search hears of its end.
        send(*state,
            Json { { "type", "searchResults" },
                { "results", { { { "cfi", "epubcfi(/6/2)" }, { "excerpt", "…道…" } }, 7 } } });
        send(*state, Json { { "type", "searchResults" } });
        QCOMPARE(spy.size(), 2);
        const auto first = spy[0][0].value<QList<SearchMatchResult>>();
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].excerpt, QStringLiteral("…道…"));
        QVERIFY(spy[1][0].value<QList<SearchMatchResult>>().isEmpty());
    }
};

QTEST_MAIN(ReaderScreenStateTest)
#include "ReaderScreenStateTest.moc"
