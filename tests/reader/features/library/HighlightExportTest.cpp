/*
 * Checks the Markdown export of highlights, from the text and file names it builds to the file,
 * the share request, the snack bar message and the log entry an export leaves behind. Small
 * builders put together books, which go either straight into the service's own functions or
 * through a whole export that is awaited to its end. The clock and the share service are replaced
 * for the whole run, so file names are predictable and no share dialog opens. Before each test the
 * stored books, the temporary folder, the screen and the recorded requests are reset. Long outputs
 * are compared with golden files, short ones inline.
 */
#include "account/log/UnifiedLog.h"
#include "kit/ShareService.h"
#include "kit/SnackBar.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "reader/data/BooksStorage.h"
#include "reader/features/library/HighlightExportService.h"
#include "reader/ui/library/HighlightExportShare.h"

#include "support/ProgramLog.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QWidget>

#include <ctime>

using namespace veskly;
using namespace veskly::test;

namespace {

// Local times below are read in this zone.
constexpr const char* kZone = "Asia/Shanghai";

// The value is in local time, so the instant it means depends on the zone set in initTestCase.
// With Asia/Shanghai, 2024-03-07 08:05 is 00:05 UTC.
QDateTime at(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

HighlightNote note(const QString& id, const QString& content, const QDateTime& created)
{
    HighlightNote n;
    n.id = id;
    n.content = content;
    n.createdAt = created;
    return n;
}

// The messages built here share one time, 09:00, so within a thread only their place in the list
// tells them apart. Without a mode the field stays empty, which is different from an empty string.
AiMessage message(AiRole role, const QString& content, std::optional<QString> mode = std::nullopt)
{
    AiMessage m;
    m.role = role;
    m.content = content;
    m.at = at(2024, 3, 7, 9, 0);
    m.mode = std::move(mode);
    return m;
}

// The id is appended to the range so that no two highlights of a book share one. The book id is
// left unset here because book() fills it in, and updatedAt stays empty unless a test sets it.
Highlight highlight(const QString& id, const QString& chapter, const QString& text, double percentage,
    const QDateTime& created, HighlightOrigin origin = HighlightOrigin::manual)
{
    Highlight h;
    h.id = id;
    h.cfiRange = QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:4)") + id;
    h.chapterTitle = chapter;
    h.text = text;
    h.percentage = percentage;
    h.createdAt = created;
    h.origin = origin;
    return h;
}

// Takes the highlights by value because each copy is stamped with this book's id before it is
// stored. The path is only text, "/books/1.epub" for id 1, and no such file is created.
Book book(
    const QString& id, const QString& title, const QString& author, QList<Highlight> highlights, const QDateTime& added)
{
    Book b;
    b.id = id;
    b.title = title;
    b.author = author;
    b.filePath = QStringLiteral("/books/") + id + QStringLiteral(".epub");
    b.addedAt = added;
    for (Highlight& h : highlights)
        h.bookId = id;
    b.highlights = std::move(highlights);
    return b;
}

// A book with every kind of entry: repeated and returning chapters, the three origins, a passage of
// three lines, a thought without passage, an empty thought, an AI thread with an explore answer and
// a blank message, an update time equal to and one different from the creation time, and a
// highlight with nothing to export in the middle.
Book classicBook()
{
    // The passage has spaces at both ends and two inner line breaks, so the golden files show what
    // becomes of outer blanks and of each line.
    Highlight first = highlight(QStringLiteral("hl-1"), QStringLiteral("第一章 南山经"),
        QStringLiteral("  招摇之山，临于西海之上。\n多桂，多金玉。\n有草焉。  "), 0.12345, at(2024, 3, 7, 8, 5));
    first.updatedAt = first.createdAt;
    first.notes = { note(QStringLiteral("note-1"), QStringLiteral("桂树与金玉同在一山。"), at(2024, 3, 7, 8, 6)),
        note(QStringLiteral("note-2"), QString(), at(2024, 3, 7, 8, 7)) };

    Highlight query = highlight(QStringLiteral("hl-2"), QStringLiteral("第一章 南山经"), QStringLiteral("狌狌"), 0.5,
        at(2024, 3, 7, 9, 0), HighlightOrigin::query);
    // The thread opens with an answer and holds one user message, so it adds one thread and one
    // question to the counts in the log entry. The blank last message is an assistant's and does
    // not touch the question count.
    AiThread thread;
    thread.id = QStringLiteral("ait-1");
    thread.createdAt = at(2024, 3, 7, 9, 1);
    thread.model = QStringLiteral("deepseek-chat");
    thread.messages = { message(AiRole::assistant, QStringLiteral("狌狌是传说中的兽。"), QStringLiteral("explain")),
        message(AiRole::user, QStringLiteral("它长什么样？")),
        message(AiRole::assistant, QStringLiteral("其状如禺而白耳，\n伏行人走。"), QStringLiteral("explore")),
        message(AiRole::assistant, QStringLiteral("   ")) };
    query.aiThreads = { thread };
    query.updatedAt = at(2024, 3, 8, 10, 30);

    Highlight thoughtOnly = highlight(
        QStringLiteral("hl-3"), QStringLiteral("第二章 西山经"), QStringLiteral(" \n "), 0.25, at(2024, 3, 9, 21, 0));
    thoughtOnly.notes
        = { note(QStringLiteral("note-3"), QStringLiteral("只有想法，没有原文。"), at(2024, 3, 9, 21, 0)) };

    // Blank text, no thoughts and no threads make _hasContent false. It stands between a highlight
    // of the second chapter and one that returns to the first, so leaving it out must not disturb
    // the chapter headings around it.
    Highlight nothing = highlight(
        QStringLiteral("hl-4"), QStringLiteral("第二章 西山经"), QStringLiteral("   "), 0.3, at(2024, 3, 9, 22, 0));

    Highlight chapter = highlight(QStringLiteral("hl-5"), QStringLiteral("第一章 南山经"),
        QStringLiteral("第一章 南山经"), 0.1, at(2024, 3, 10, 7, 30), HighlightOrigin::chapter);
    chapter.notes
        = { note(QStringLiteral("note-4"), QStringLiteral("一章读完，山名多而兽奇。"), at(2024, 3, 10, 7, 30)) };

    return book(QStringLiteral("1"), QStringLiteral("山海经"), QStringLiteral("佚名"),
        { first, query, thoughtOnly, nothing, chapter }, at(2024, 3, 1, 12, 0));
}

// No author, no chapter title, an AI thread without a model whose last question is unanswered.
Book untitledBook()
{
    // The highlight is made in the last minute of 2023 and its thread two minutes later in 2024,
    // so the two times differ in year as well as in day.
    Highlight h
        = highlight(QStringLiteral("hl-10"), QString(), QStringLiteral("一行字"), 1.0, at(2023, 12, 31, 23, 59));
    AiThread thread;
    thread.id = QStringLiteral("ait-2");
    thread.createdAt = at(2024, 1, 1, 0, 1);
    thread.status = AiThreadStatus::partial;
    // Two user messages, one answered and one not. Both count as questions, which is why the
    // library export expects three: one from classicBook and two from here.
    thread.messages
        = { message(AiRole::assistant, QStringLiteral("答一")), message(AiRole::user, QStringLiteral("追问一")),
              message(AiRole::assistant, QStringLiteral("答二")), message(AiRole::user, QStringLiteral("尾问")) };
    h.aiThreads = { thread };
    return book(QStringLiteral("2"), QStringLiteral("无名之书"), QString(), { h }, at(2024, 2, 1, 12, 0));
}

// The book does have a highlight, but its text is whitespace only. This tells a check for
// exportable content apart from a mere check for an empty highlight list.
Book blankBook()
{
    return book(QStringLiteral("3"), QStringLiteral("空白"), QStringLiteral("某人"),
        { highlight(
            QStringLiteral("hl-20"), QStringLiteral("序"), QStringLiteral("\n\t "), 0.0, at(2024, 1, 2, 3, 4)) },
        at(2024, 1, 2, 3, 0));
}

QString readText(const QString& path)
{
    // The file is read without text mode, so line endings are compared as they were written. A
    // file that cannot be opened gives an empty string, so a missing golden file shows up as a
    // mismatch with any text that is not empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Compares with the golden file; on a mismatch the produced text is written beside the test binary.
void compareGolden(const QString& actual, const QString& name)
{
    const QString expected = readText(sourceDir() + QStringLiteral("/tests/reader/features/library/golden/") + name);
    if (actual != expected) {
        // The name gets ".actual" appended, as in library.md.actual, so the golden file itself is
        // never overwritten by a test run.
        QFile out(QCoreApplication::applicationDirPath() + QStringLiteral("/") + name + QStringLiteral(".actual"));
        if (out.open(QIODevice::WriteOnly))
            out.write(actual.toUtf8());
    }
    // QCOMPARE returns from this helper only. After a mismatch the test is marked as failed, but
    // the calling test function still runs its remaining lines.
    QCOMPARE(actual, expected);
}

// Records what would have been shared instead of asking anyone.
class RecordingShare : public ShareService {
public:
    QList<ShareFileRequest> requests;
    // When set, shareFile throws a ShareError with this text. init() empties it, so a failure set
    // by one test does not reach the next.
    std::optional<QString> failWith;

    QCoro::Task<> shareFile(QWidget*, ShareFileRequest request) override
    {
        // Recorded before the throw, so a test of a failing share can still look up the path of
        // the file that was offered.
        requests.append(request);
        if (failWith)
            throw ShareError(*failWith);
        // Makes this function a coroutine. Because of that, the ShareError above is kept in the
        // task and reaches the caller when it awaits, not at the moment of the call.
        co_return;
    }
};

void storeBooks(const QList<Book>& books)
{
    // The write is given both the books stored at that moment and the new list. Awaiting it means
    // a test can start an export on the next line and find the books in place.
    await(BooksStorage::instance().run<void>(
        [books]() -> QCoro::Task<> { co_await BooksStorage::writeBooks(BooksStorage::readBooks(), books); }));
}

std::optional<nlohmann::ordered_json> lastExportEvent()
{
    const QList<nlohmann::ordered_json> entries = test::recentLog();
    // The log gathers entries from earlier tests of the run too, so the search goes from the
    // newest backwards and stops at the export just made. The default in value() lets entries
    // without "op" pass by instead of throwing. The ordered JSON type keeps the keys in written
    // order, so callers can compare the dumped text as a whole.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->value("op", std::string()) == "highlight_export")
            return *it;
    return std::nullopt;
}

} // namespace

// The clock and the share recorder are members because the services hold plain pointers to them
// for the whole run. The screen is made anew for each test, so a snack bar text left by one test
// cannot satisfy the next.
class HighlightExportTest : public QObject {
    Q_OBJECT

private:
    // 2024-03-12 14:07 in Shanghai.
    FakeClock m_clock { 1710223620000 };
    RecordingShare m_share;
    std::unique_ptr<QWidget> m_screen;

    QString snackText() const { return SnackBarHost::of(m_screen.get())->currentText(); }

private Q_SLOTS:
    void initTestCase()
    {
        // qputenv only changes the environment, and tzset makes the C library read it again. Both
        // come before any test builds a local time, or the expected hours would depend on the
        // machine's own zone.
        qputenv("TZ", kZone);
        tzset();
        Clock::setCurrent(&m_clock);
        ShareService::setCurrent(&m_share);
        // Entries written before the log's set-up reach only the console.
        await(UnifiedLog::init());
    }

    void cleanupTestCase()
    {
        // Both pointers lead to members of this object, so they are taken back before it is
        // destroyed.
        ShareService::setCurrent(nullptr);
        Clock::setCurrent(nullptr);
    }

    void init()
    {
        m_share.requests.clear();
        m_share.failWith.reset();
        m_screen = std::make_unique<QWidget>();
        m_screen->resize(800, 600);
        storeBooks({});
        // Files of an earlier test would spoil the check that nothing was written, and the fixed
        // clock makes names repeat between tests.
        QDir(AppPaths::temporaryDir()).removeRecursively();
    }

    void cleanup() { m_screen.reset(); }

    void markdownOfSeveralBooks()
    {
        const Book classic = classicBook();
        const Book untitled = untitledBook();
        QList<HighlightExportEntry> entries;
        for (const Book& b : { classic, untitled }) {
            // Entries pair a book with the highlights chosen for it, so the choice is made here
            // with _hasContent. Of the five highlights in classicBook four are kept, and hl-4
            // never reaches _buildMarkdown.
            QList<Highlight> kept;
            for (const Highlight& h : b.highlights)
                if (HighlightExportService::_hasContent(h))
                    kept.append(h);
            entries.append({ b, kept });
        }
        compareGolden(
            HighlightExportService::_buildMarkdown(entries, m_clock.now()), QStringLiteral("several_books.md"));
    }

    void exportableContent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("exportable");
        QTest::newRow("passage") << QStringLiteral("x") << 0 << 0 << true;
        QTest::newRow("blank passage") << QStringLiteral(" \n\t") << 0 << 0 << false;
        // The thought made for this row has empty content, and the thread in the next row has no
        // messages. Both still expect true: having a thought or a thread is enough, whatever it
        // contains.
        QTest::newRow("blank passage, thought") << QStringLiteral(" ") << 1 << 0 << true;
        QTest::newRow("blank passage, AI thread") << QString() << 0 << 1 << true;
    }
    void exportableContent()
    {
        QFETCH(QString, text);
        QFETCH(int, notes);
        QFETCH(int, threads);
        QFETCH(bool, exportable);
        Highlight h = highlight(QStringLiteral("hl-1"), QString(), text, 0, at(2024, 1, 1, 0, 0));
        for (int i = 0; i < notes; ++i)
            h.notes.append(note(QStringLiteral("note-%1").arg(i), QString(), h.createdAt));
        for (int i = 0; i < threads; ++i)
            h.aiThreads.append(AiThread {});
        QCOMPARE(HighlightExportService::_hasContent(h), exportable);
        const Book b = book(QStringLiteral("1"), QStringLiteral("t"), QString(), { h }, h.createdAt);
        // The book holds just this one highlight, so the answer for the book must equal the answer
        // for the highlight.
        QCOMPARE(HighlightExportService::instance().hasExportableContent(b), exportable);
    }

    void bookFileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        // The end of every expected name comes from the fake clock, 14:07 on 12 March 2024.
        const QString tail = QStringLiteral("-笔记-20240312-1407.md");
        QTest::newRow("separators") << QStringLiteral("a/b:c") << QStringLiteral("a_b_c") + tail;
        QTest::newRow("a run is one mark") << QStringLiteral("///") << QStringLiteral("_") + tail;
        // Eleven refused characters in a row between x and y become a single underscore. In the
        // first row the slash and the colon are apart, so each gets its own.
        QTest::newRow("all refused characters") << QStringLiteral("x\\/:*?\"<>|\r\ny") << QStringLiteral("x_y") + tail;
        // The question mark becomes an underscore and the two leading spaces go. The inner space
        // stays, as it is no longer at the end of the title.
        QTest::newRow("trimmed after replacing") << QStringLiteral("  书名 ?") << QStringLiteral("书名 _") + tail;
        // Trimming leaves nothing of this title, so a default name takes its place and the file
        // name never starts with the bare tail.
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("书籍笔记") + tail;
        // With the tail behind them the two dots are part of an ordinary file name and no longer
        // mean the parent folder.
        QTest::newRow("dots stay inside the folder") << QStringLiteral("..") << QStringLiteral("..") + tail;
        QTest::newRow("control characters")
            << QStringLiteral("a\tb") + QChar(0) + QStringLiteral("c") << QStringLiteral("a_b_c") + tail;
    }
    void bookFileName()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(HighlightExportService::_bookFileName(title, m_clock.now()), expected);
    }

    void longTitleStillGivesAWritableName()
    {
        // Each of the 200 characters takes 3 bytes in UTF-8, 600 in all, while common file systems
        // allow 255 bytes for a name. The tail takes 24 bytes and must survive the cut, along with
        // at least 50 characters of the title. Writing the file then proves that the system
        // accepts the name.
        const QString title = QString(200, QChar(0x4E66)) + QStringLiteral("😀end");
        const QString name = HighlightExportService::_bookFileName(title, m_clock.now());
        QVERIFY(name.toUtf8().size() <= 255);
        QVERIFY(name.endsWith(QStringLiteral("-笔记-20240312-1407.md")));
        QVERIFY(name.startsWith(QString(50, QChar(0x4E66))));
        const QString path = HighlightExportService::_writeFile(name, QStringLiteral("x"));
        QCOMPARE(readText(path), QStringLiteral("x"));
    }

    void timeTexts()
    {
        const QDateTime t = at(2024, 3, 7, 8, 5);
        QCOMPARE(HighlightExportService::_formatDateTime(t), QStringLiteral("20240307 08:05"));
        QCOMPARE(HighlightExportService::_stamp(t), QStringLiteral("20240307-0805"));
        QCOMPARE(HighlightExportService::_libraryFileName(t), QStringLiteral("Veskly划线与释义-20240307-0805.md"));
        // Written in local time whatever zone the value carries.
        QCOMPARE(HighlightExportService::_formatDateTime(t.toUTC()), QStringLiteral("20240307 08:05"));
    }

    void oneBookIsWrittenAndShared()
    {
        Book b = classicBook();
        b.title = QStringLiteral("山海经/校注");
        // The book is handed over directly and was never stored, since init() leaves the library
        // empty. The subject keeps the slash of the title, while the file name has an underscore
        // in its place.
        await(exportBookHighlightsAndShare(m_screen.get(), b));

        QCOMPARE(m_share.requests.size(), 1);
        const ShareFileRequest& r = m_share.requests.first();
        const QString name = QStringLiteral("山海经_校注-笔记-20240312-1407.md");
        QCOMPARE(r.title, name);
        QCOMPARE(r.mimeType, QStringLiteral("text/markdown"));
        QCOMPARE(r.subject, QStringLiteral("《山海经/校注》读书笔记"));
        QCOMPARE(QFileInfo(r.filePath).absolutePath(), QDir(AppPaths::temporaryDir()).absolutePath());
        QCOMPARE(QFileInfo(r.filePath).fileName(), name);
        compareGolden(readText(r.filePath), QStringLiteral("one_book.md"));

        const auto event = lastExportEvent();
        QVERIFY(event);
        // Five highlights less the blank hl-4 make four. The four thoughts include the empty
        // note-2, so thoughts are counted whether or not they have text.
        QCOMPARE(QString::fromStdString((*event)["output"].dump()),
            QStringLiteral(R"({"scope":"single_book","books":1,"highlights":4,"notes":4,"threads":1,"questions":1})"));
    }

    void exportingAgainOverwritesTheFile()
    {
        const QString name = HighlightExportService::_bookFileName(QStringLiteral("无名之书"), m_clock.now());
        // The file is opened without creating the folder first, although init() has just removed
        // it, so this step relies on temporaryDir() returning a folder that exists.
        QFile old(QDir(AppPaths::temporaryDir()).filePath(name));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is 10000 bytes of x, far longer than this book's export. If the file
        // were not truncated, its end would remain, and as the book's own text has no x, the last
        // check would find it.
        old.write(QByteArray(10000, 'x'));
        old.close();
        await(exportBookHighlightsAndShare(m_screen.get(), untitledBook()));
        QCOMPARE(m_share.requests.size(), 1);
        QVERIFY(readText(m_share.requests.first().filePath).startsWith(QStringLiteral("# Veskly · 划线与释义导出\n")));
        QVERIFY(!readText(m_share.requests.first().filePath).contains(QLatin1Char('x')));
    }

    void bookWithoutContentSharesNothing()
    {
        await(exportBookHighlightsAndShare(m_screen.get(), blankBook()));
        QVERIFY(m_share.requests.isEmpty());
        QCOMPARE(snackText(), QStringLiteral("本书暂无可导出的笔记数据"));
        QCOMPARE(SnackBarHost::of(m_screen.get())->currentDurationMs(), 4000);
        // The content check has to come before the write, so not even an unused file may be left
        // in the folder.
        QVERIFY(QDir(AppPaths::temporaryDir()).entryList(QDir::Files).isEmpty());
    }

    void libraryExportFollowsTheLibraryOrder()
    {
        // Stored in this order; the library lists the most recently read first.
        Book classic = classicBook();
        Book untitled = untitledBook();
        // Only this book has a reading time, so it must come before classicBook although it is
        // stored last. The blank book between them is dropped, which leaves two books in the log
        // entry.
        untitled.lastReadAt = at(2024, 3, 11, 20, 0);
        storeBooks({ classic, blankBook(), untitled });

        await(exportHighlightsAndShare(m_screen.get()));

        QCOMPARE(m_share.requests.size(), 1);
        const ShareFileRequest& r = m_share.requests.first();
        QCOMPARE(r.title, QStringLiteral("Veskly划线与释义-20240312-1407.md"));
        QCOMPARE(r.subject, QStringLiteral("Veskly划线与释义导出"));
        QCOMPARE(r.mimeType, QStringLiteral("text/markdown"));
        compareGolden(readText(r.filePath), QStringLiteral("library.md"));

        const auto event = lastExportEvent();
        QVERIFY(event);
        // The sums over both books: 4 and 1 highlights, 4 and 0 thoughts, 1 and 1 threads, 1 and 2
        // questions. Unlike the export of one book, this entry has no "scope".
        QCOMPARE(QString::fromStdString((*event)["output"].dump()),
            QStringLiteral(R"({"books":2,"highlights":5,"notes":4,"threads":2,"questions":3})"));
    }

    void libraryWithoutContentSharesNothing()
    {
        storeBooks({ blankBook() });
        await(exportHighlightsAndShare(m_screen.get()));
        QVERIFY(m_share.requests.isEmpty());
        QCOMPARE(snackText(), QStringLiteral("暂无可导出的划线数据"));
    }

    void failedShareIsReportedAndTheFileStays()
    {
        storeBooks({ untitledBook() });
        m_share.failWith = QStringLiteral("保存失败：磁盘已满");
        await(exportHighlightsAndShare(m_screen.get()));
        QCOMPARE(snackText(), QStringLiteral("导出失败：保存失败：磁盘已满"));
        QCOMPARE(m_share.requests.size(), 1);
        // The share fails only after the file was written, and the failure must not delete it.
        QVERIFY(QFileInfo::exists(m_share.requests.first().filePath));

        QVERIFY(test::loggedMessages(QStringLiteral("HighlightExportService"))
                    .contains(QStringLiteral("export failed: 保存失败：磁盘已满")));
    }

    void unwritableFileIsReportedWithoutSharing()
    {
        // A folder where the file should go makes the write fail.
        const QString name = HighlightExportService::_bookFileName(QStringLiteral("无名之书"), m_clock.now());
        QVERIFY(QDir(AppPaths::temporaryDir()).mkpath(name));
        await(exportBookHighlightsAndShare(m_screen.get(), untitledBook()));
        QVERIFY(m_share.requests.isEmpty());
        // Only the beginning of the message is fixed here, and the text after the colon is left
        // open.
        QVERIFY(snackText().startsWith(QStringLiteral("导出失败：无法写入导出文件：")));
    }
};

// The tests create a QWidget, which needs a QApplication, and QTEST_MAIN provides one when the
// widgets module is in use. The moc file is included below because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(HighlightExportTest)
#include "HighlightExportTest.moc"
