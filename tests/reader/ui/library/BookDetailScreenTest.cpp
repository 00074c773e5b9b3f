/*
 * Checks the text helpers for a book's details as plain functions, then drives the detail page,
 * its edit and action sheets, and the shelf that opens it. Most page tests import a generated EPUB
 * into the shared database, push the page over an empty root, wait for loading to end, and read
 * labels by object name. Clicks and keys then go through the page stack's modals and snack bar,
 * and outcomes are checked on screen and again in the repository. The database and the temporary
 * directory are shared between tests, so a test that imports a book also has it deleted before it
 * ends.
 */
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "reader/support/LibraryFixtures.h"
#include "reader/support/NotebookScreenSupport.h"
#include "reader/support/ShellTestSupport.h"
#include "kit/BoomSheet.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSession.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/features/library/BookDetailTexts.h"
#include "reader/ui/library/BookActionSheet.h"
#include "reader/ui/library/BookDetailScreen.h"
#include "reader/ui/library/LibraryScreen.h"
#include "support/EpubBuilder.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;

namespace {

// Builds just enough of a highlight for counting: the passage is the same for each, while origin
// and number of thoughts vary. Note ids are the highlight id plus an index, so "c" with two notes
// holds "c0" and "c1"; zero notes leaves the list empty.
Highlight highlightOf(const QString& id, HighlightOrigin origin, int notes)
{
    Highlight h;
    h.id = id;
    h.origin = origin;
    h.text = QStringLiteral("一句");
    for (int i = 0; i < notes; ++i)
        h.notes.append(HighlightNote {
            id + QString::number(i), QStringLiteral("想"), QDateTime::currentDateTime(), std::nullopt });
    return h;
}

// Stores one finished reading session and blocks until it is written, so a page opened next finds
// it. The end is worked out from the length: 1800 seconds gives an end 1,800,000 ms after the
// start. The day key comes from the start, so a session running past midnight would count under
// the day it began.
void insertSession(const QString& id, const QString& bookId, const QDateTime& start, qint64 seconds)
{
    // Captures by copy, so the job carries its own ids and start time instead of references into
    // the caller.
    std::function<void(db::Connection&)> job = [=](db::Connection& c) {
        auto s = ReadingSessionsCompanion::insert(id, bookId, QStringLiteral("书"),
            ReadingStatsRepository::_dateKey(start), start.toMSecsSinceEpoch(),
            start.toMSecsSinceEpoch() + seconds * 1000, seconds);
        c.upsert(s.toCompanion());
    };
    await(sharedDatabase().run<void>(std::move(job)));
}

QString text(QWidget* page, const char* name)
{
    auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

using PushResult = std::shared_ptr<std::optional<std::optional<QVariant>>>;

// Parameters by value: the page may close after the harness is gone.
QCoro::Task<> pushAndKeep(PageStack* stack, QWidget* page, PushResult out)
{
    *out = co_await stack->push(page);
}

// The detail page pushed over a root page, as the shelf pushes it.
struct DetailHarness {
    // The empty widget is the root page, so the stack depth is 1 before the detail page is pushed
    // and 2 while it is open.
    test::PageHarness h { new QWidget };
    // Becomes null when the page is deleted, which lets loaded() answer false after a close
    // instead of reading a dead object.
    QPointer<BookDetailScreen> page;
    // Two levels of optional: the outer one stays empty until push() returns, which tells "still
    // open" from "closed"; the inner one is the value the page closed with. It is held by shared
    // pointer because the coroutine may write to it after this harness has been destroyed.
    PushResult result = std::make_shared<std::optional<std::optional<QVariant>>>();

    explicit DetailHarness(const Book& book)
    {
        page = new BookDetailScreen(book);
        // Not awaited: the coroutine runs up to the suspended push and then returns here, leaving
        // the page open. Its loading may still be under way at that point, so tests wait on
        // loaded() before reading anything that comes from the database or the disk.
        pushAndKeep(h.stack, page, result);
    }
    bool loaded() const { return page && !page->loading(); }
};

} // namespace

class BookDetailScreenTest : public QObject {
    Q_OBJECT

private:
    // The generated EPUBs are written here, and the directory is removed together with the test
    // object.
    QTemporaryDir m_files;

    // Writes an EPUB named after the title and imports it. The title must therefore be valid as a
    // file name, and a repeated title would reuse the same path. If writing fails the result is a
    // default Book, because QVERIFY returns without a value and cannot be used in a function that
    // returns one; a caller can notice this by the empty id.
    Book importEpub(const QString& title, const QString& author = QStringLiteral("作者"))
    {
        const QString path = m_files.filePath(title + QStringLiteral(".epub"));
        if (!test::writeEpub(path, title, author))
            return {};
        return await(BookRepository().importBook(path));
    }

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(); }

    // The percentage is a fraction that is rounded to a whole percent before the wording is
    // chosen: 0.004 becomes 0 and reads as unopened, 0.996 becomes 100 and reads as finished.
    // Anything above 1, such as 1.2, also counts as finished and does not show as 120%.
    void progressTexts_data()
    {
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("status");
        QTest::newRow("never opened") << 0.0 << QStringLiteral("尚未翻开");
        QTest::newRow("rounds down to zero") << 0.004 << QStringLiteral("尚未翻开");
        // 0.125 has an exact binary form, so 12.5 is a true half. Rounding half to even would give
        // 12 here, which is what this row rules out.
        QTest::newRow("half rounds away from zero") << 0.125 << QStringLiteral("已读 13%");
        QTest::newRow("rounds up to the end") << 0.996 << QStringLiteral("已读完");
        QTest::newRow("past the end") << 1.2 << QStringLiteral("已读完");
    }
    void progressTexts()
    {
        QFETCH(double, percentage);
        QFETCH(QString, status);
        QCOMPARE(BookDetailTexts::progressStatusText(percentage), status);
    }

    // Durations are cut down to whole minutes and not rounded: 7199 seconds is 1 hour, 59 minutes
    // and 59 seconds and shows 59 minutes. From 1 to 59 seconds there is a separate "less than a
    // minute" text, zero and negative lengths share the zero text, and an exact hour leaves out
    // the minutes part.
    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << QStringLiteral("0 分钟");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("0 分钟");
        QTest::newRow("under a minute") << qint64(59) << QStringLiteral("< 1 分钟");
        QTest::newRow("ten minutes") << qint64(600) << QStringLiteral("10 分钟");
        QTest::newRow("one hour") << qint64(3600) << QStringLiteral("1 小时");
        QTest::newRow("hour and minute") << qint64(3660) << QStringLiteral("1 小时 1 分");
        QTest::newRow("seconds cut") << qint64(7199) << QStringLiteral("1 小时 59 分");
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(BookDetailTexts::formatDuration(seconds), text);
    }

    // Units step by 1024, plain bytes carry no decimals, and the larger units carry one.
    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.0 KB");
        // The unit is picked from the byte count before rounding. 1048575 bytes is one short of a
        // megabyte, so it stays in KB, and 1023.999 then rounds up to "1024.0 KB".
        QTest::newRow("just under a MB") << qint64(1048575) << QStringLiteral("1024.0 KB");
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.0 MB");
        // Five megabytes plus half of one (524288 bytes), so the decimal is exactly 5.
        QTest::newRow("many MB") << qint64(5 * 1048576 + 524288) << QStringLiteral("5.5 MB");
    }
    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(BookDetailTexts::formatFileSize(bytes), text);
    }

    // Dates are the local ones, padded.
    void dates()
    {
        // A local time with 59 seconds, so that formatDateTime has to drop the seconds: rounding
        // would give 08:06.
        const QDateTime t(QDate(2026, 3, 7), QTime(8, 5, 59));
        QCOMPARE(BookDetailTexts::formatDate(t), QStringLiteral("2026-03-07"));
        QCOMPARE(BookDetailTexts::formatDateTime(t), QStringLiteral("2026-03-07 08:05"));
        QCOMPARE(BookDetailTexts::formatShortDate(t), QStringLiteral("03/07"));
        // The same instant expressed in UTC has to give the local day. In a zone nine hours ahead,
        // 08:05 on 7 March is 23:05 on 6 March in UTC, so formatting without converting back would
        // show the wrong date there.
        QCOMPARE(BookDetailTexts::formatDate(t.toUTC()), QStringLiteral("2026-03-07"));
    }

    // Manual highlights count as h; thoughts count on every highlight, whatever its origin.
    void notesCounts_data()
    {
        QTest::addColumn<QList<Highlight>>("highlights");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QList<Highlight> {} << QStringLiteral("暂无");
        QTest::newRow("two manual, no thoughts") << QList<Highlight> { highlightOf("a", HighlightOrigin::manual, 0),
            highlightOf("b", HighlightOrigin::manual, 0) }
                                                 << QStringLiteral("2 划 · 0 想");
        QTest::newRow("chapter thoughts only")
            << QList<Highlight> { highlightOf("c", HighlightOrigin::chapter, 2) } << QStringLiteral("0 划 · 2 想");
        // Each of the two highlights carries one thought, which makes two thoughts, but only "m"
        // is manual, so the first number is 1.
        QTest::newRow("query highlight not counted") << QList<Highlight> { highlightOf("q", HighlightOrigin::query, 1),
            highlightOf("m", HighlightOrigin::manual, 1) }
                                                     << QStringLiteral("1 划 · 2 想");
    }
    void notesCounts()
    {
        QFETCH(QList<Highlight>, highlights);
        QFETCH(QString, text);
        Book book;
        book.highlights = highlights;
        QCOMPARE(BookDetailTexts::notesCountText(book), text);
    }

    // The file's state as the page words it. A file that is neither here nor in the cloud drive
    // never reads as "in the cloud".
    void fileStateTexts_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("availability"); // -1: none
        QTest::addColumn<qint64>("size"); // -1: unknown
        QTest::addColumn<QString>("formatText");
        QTest::addColumn<QString>("storageText");
        // Apart from the loading flag this row has the same input as "unknown" below. The flag has
        // to win, or the page would report a missing file while it is still checking.
        QTest::newRow("loading") << true << -1 << qint64(-1) << QStringLiteral("EPUB") << QStringLiteral("检查中…");
        QTest::newRow("here") << false << int(BookFileAvailability::localReady) << qint64(2048)
                              << QStringLiteral("EPUB · 2.0 KB") << QStringLiteral("已存于本机");
        QTest::newRow("cloud only") << false << int(BookFileAvailability::cloudOnly) << qint64(-1)
                                    << QStringLiteral("EPUB · 仅在云端") << QStringLiteral("仅在云端（阅读时下载）");
        QTest::newRow("missing") << false << int(BookFileAvailability::missing) << qint64(-1)
                                 << QStringLiteral("EPUB · 文件缺失") << QStringLiteral("文件缺失（本机与云端都没有）");
        // An availability that was never determined is worded like a missing file once loading is
        // over.
        QTest::newRow("unknown") << false << -1 << qint64(-1) << QStringLiteral("EPUB · 文件缺失")
                                 << QStringLiteral("文件缺失（本机与云端都没有）");
    }
    void fileStateTexts()
    {
        QFETCH(bool, loading);
        QFETCH(int, availability);
        QFETCH(qint64, size);
        QFETCH(QString, formatText);
        QFETCH(QString, storageText);
        BookDetailTexts::FileState state;
        state.loading = loading;
        // A negative value leaves the optional unset. Casting -1 to the enum would set it to
        // something that is none of its values.
        if (availability >= 0)
            state.availability = BookFileAvailability(availability);
        if (size >= 0)
            state.size = size;
        QCOMPARE(BookDetailTexts::formatAndSizeText(BookFormat::epub, state), formatText);
        QCOMPARE(BookDetailTexts::storageStatusText(state), storageText);
    }

    // A real book of the library: the page shows its file as stored, the reading totals from the
    // database, and after the file is gone it says the file is missing, not that it is in the cloud.
    void showsTheStoredBook()
    {
        // The author is two blanks, not an empty string: the page has to treat it as not filled
        // in.
        const Book book = importEpub(QStringLiteral("山居笔记"), QStringLiteral("  "));
        QVERIFY(!book.id.isEmpty());
        // Two sessions on different days: 1800 + 1860 = 3660 seconds, shown below as 1 hour 1
        // minute over 2 sessions, with the earlier day as the first read.
        insertSession(QStringLiteral("s-detail-1"), book.id, QDateTime(QDate(2026, 2, 3), QTime(9, 0)), 1800);
        insertSession(QStringLiteral("s-detail-2"), book.id, QDateTime(QDate(2026, 2, 4), QTime(9, 0)), 1860);
        {
            // The block closes the first page before the file is deleted, so the second page
            // starts from its own fresh check of the disk.
            DetailHarness d(book);
            QVERIFY(waitUntil([&] { return d.loaded(); }));
            QCOMPARE(text(d.page, "DetailStorage"), QStringLiteral("已存于本机"));
            // The expected size is taken from the file on disk, since the length of the generated
            // EPUB is not fixed in the test.
            QCOMPARE(text(d.page, "DetailFormatSize"),
                QStringLiteral("EPUB · ") + BookDetailTexts::formatFileSize(QFileInfo(book.filePath).size()));
            QCOMPARE(text(d.page, "DetailAuthor"), QStringLiteral("未填写作者"));
            QCOMPARE(text(d.page, "DetailTotalTime"), QStringLiteral("1 小时 1 分"));
            QCOMPARE(text(d.page, "DetailSessionCount"), QStringLiteral("2 次"));
            QCOMPARE(text(d.page, "DetailFirstRead"), QStringLiteral("02/03"));
            QCOMPARE(text(d.page, "DetailPath"), book.filePath);
            // The sessions went straight into their own table and left the book's reading position
            // alone. So the page shows an hour of reading time and still words the progress and
            // last read as never opened.
            QCOMPARE(text(d.page, "DetailLastRead"), QStringLiteral("尚未翻开"));
            QCOMPARE(text(d.page, "DetailProgressText"), QStringLiteral("尚未翻开"));
            QCOMPARE(d.page->findChild<QPushButton*>("DetailRead")->text(), QStringLiteral("开始阅读"));
            // No bookmarks, no exportable notes: neither row.
            QVERIFY(!d.page->findChild<QWidget*>("DetailBookmarksRow")->isVisibleTo(d.page));
            QVERIFY(!d.page->findChild<QWidget*>("DetailExportRow")->isVisibleTo(d.page));

            // The path row copies the path.
            test::click(d.page->findChild<QWidget*>("DetailCopyPath"));
            QCOMPARE(QApplication::clipboard()->text(), book.filePath);
            QCOMPARE(d.h.snack(), QStringLiteral("已复制本地路径"));
        }
        // Removes the file behind the repository's back. The book's row stays, so this is a known
        // book whose file is gone.
        QVERIFY(QFile::remove(book.filePath));
        DetailHarness gone(book);
        QVERIFY(waitUntil([&] { return gone.loaded(); }));
        QCOMPARE(text(gone.page, "DetailStorage"), QStringLiteral("文件缺失（本机与云端都没有）"));
        QCOMPARE(text(gone.page, "DetailFormatSize"), QStringLiteral("EPUB · 文件缺失"));
        // Opening it tries the file service first, and says why it cannot.
        test::click(gone.page->findChild<QWidget*>("DetailRead"));
        QVERIFY(waitUntil([&] { return !gone.h.snack().isEmpty(); }));
        QCOMPARE(gone.h.snack(), QStringLiteral("书籍文件还没同步到本机，请检查网络后重试"));
        // Still the root and the detail page: the failed attempt has not put a reader page on the
        // stack.
        QCOMPARE(gone.h.stack->depth(), 2);
        await(BookRepository().deleteBook(book));
    }

    // The button and the colour follow the raw percentage, the text the rounded one.
    void progressLooks_data()
    {
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<QString>("button");
        QTest::newRow("unread") << 0.0 << QStringLiteral("尚未翻开") << false << QStringLiteral("开始阅读");
        // The text rounds 0.4 percent to zero and says unopened, while the raw value is above
        // zero, so the accent is on and the button offers to continue.
        QTest::newRow("barely") << 0.004 << QStringLiteral("尚未翻开") << true << QStringLiteral("继续阅读");
        QTest::newRow("almost") << 0.996 << QStringLiteral("已读完") << true << QStringLiteral("继续阅读");
    }
    void progressLooks()
    {
        QFETCH(double, percentage);
        QFETCH(QString, status);
        QFETCH(bool, accent);
        QFETCH(QString, button);
        Book book;
        // This book is never stored. The page has to work from the object it is given, and the
        // checks below run before loading has ended, so these labels must be filled on
        // construction.
        book.id = QStringLiteral("900001");
        book.title = QStringLiteral("进度");
        book.addedAt = QDateTime::currentDateTime();
        book.lastPercentage = percentage;
        // Two default bookmarks are enough: the row only needs the count to become visible and to
        // show "2".
        book.bookmarks.append(Bookmark {});
        book.bookmarks.append(Bookmark {});
        DetailHarness d(book);
        QCOMPARE(text(d.page, "DetailProgressText"), status);
        QCOMPARE(d.page->findChild<QLabel*>("DetailProgressText")->property("accent").toBool(), accent);
        QCOMPARE(d.page->findChild<QPushButton*>("DetailRead")->text(), button);
        QVERIFY(d.page->findChild<QWidget*>("DetailBookmarksRow")->isVisibleTo(d.page));
        QCOMPARE(d.page->findChild<QWidget*>("DetailBookmarksRow")->findChild<QLabel*>("RowTrailing")->text(),
            QStringLiteral("2 个"));
        // Loading must also come to an end for a book the database does not hold, and it is over
        // before the harness is torn down.
        QVERIFY(waitUntil([&] { return d.loaded(); }));
    }

    // The edit button: a change is saved and shown; saving unchanged values writes nothing.
    void editsTitleAndAuthor()
    {
        const Book book = importEpub(QStringLiteral("旧书名"), QStringLiteral("旧作者"));
        DetailHarness d(book);
        QVERIFY(waitUntil([&] { return d.loaded(); }));

        test::click(d.page->findChild<QWidget*>("DetailEdit"));
        QLineEdit* title = nullptr;
        // The sheet opens asynchronously. The predicate assigns the title field as a side effect,
        // so once the wait succeeds the pointer belongs to the sheet now on top. The second
        // opening below repeats the lookup because that is a different sheet.
        QVERIFY(
            waitUntil([&] { return d.h.topModal() && (title = d.h.topModal()->findChild<QLineEdit*>("EditTitle")); }));
        auto* save = d.h.topModal()->findChild<QPushButton*>("EditSave");
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !d.h.topModal(); }));
        // There is no event to wait for when nothing should happen, so the test allows 50 ms for a
        // wrong "saved" message to appear.
        QTest::qWait(50);
        QCOMPARE(d.h.snack(), QString());

        test::click(d.page->findChild<QWidget*>("DetailEdit"));
        QVERIFY(
            waitUntil([&] { return d.h.topModal() && (title = d.h.topModal()->findChild<QLineEdit*>("EditTitle")); }));
        // The blanks around the new title must be trimmed before saving. An empty author is a
        // valid answer, unlike an empty title.
        title->setText(QStringLiteral("  新书名 "));
        d.h.topModal()->findChild<QLineEdit*>("EditAuthor")->setText(QString());
        QTest::mouseClick(d.h.topModal()->findChild<QPushButton*>("EditSave"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return d.h.snack() == QStringLiteral("已保存"); }));
        QCOMPARE(text(d.page, "DetailAuthor"), QStringLiteral("未填写作者"));
        QCOMPARE(d.page->book().title, QStringLiteral("新书名"));
        // Read back from the database, since the checks above cover just the page's own copy.
        const std::optional<Book> stored = await(BookRepository().loadBook(book.id));
        QCOMPARE(stored->title, QStringLiteral("新书名"));
        QCOMPARE(stored->author, QString());
        await(BookRepository().deleteBook(book));
    }

    // The edit sheet: a blank title keeps "保存" off and done in the author field does nothing;
    // the draft comes back trimmed; the title takes at most 120 characters.
    void editSheetRules()
    {
        test::PageHarness h(new QWidget);
        // The outer optional says whether the sheet has returned at all, the inner one whether it
        // returned a draft.
        std::optional<std::optional<BookMetadataDraft>> answer;
        // A coroutine lambda keeps its captures in the lambda object and not in the coroutine
        // frame. It therefore has to be a named local that outlives the suspended call; invoking a
        // temporary would leave the references dangling after the first suspension.
        const auto open = [&]() -> QCoro::Task<> {
            answer = co_await showEditBookSheet(h.stack, QStringLiteral("作者"), QStringLiteral("书名"));
        };
        open();
        QLineEdit* title = nullptr;
        QVERIFY(waitUntil([&] { return h.topModal() && (title = h.topModal()->findChild<QLineEdit*>("EditTitle")); }));
        auto* author = h.topModal()->findChild<QLineEdit*>("EditAuthor");
        auto* save = h.topModal()->findChild<QPushButton*>("EditSave");
        // The form opens with the keyboard in its first field.
        QTRY_VERIFY(title->hasFocus());
        // Each field's clear button says what it does, and empties its field.
        for (QLineEdit* edit : { title, author }) {
            auto* clear = edit->findChild<QToolButton*>();
            QVERIFY(clear);
            QCOMPARE(clear->toolTip(), QStringLiteral("清空"));
        }
        title->findChild<QToolButton*>()->click();
        QVERIFY(title->text().isEmpty());
        title->setText(QStringLiteral("   "));
        QVERIFY(!save->isEnabled());
        // Return in the author field submits the form, so it has to obey the same rule as the
        // disabled button. The short wait gives a wrong answer time to arrive.
        author->setFocus();
        QTest::keyClick(author, Qt::Key_Return);
        QTest::qWait(50);
        QVERIFY(!answer);
        title->setFocus();
        // The selection makes the typing replace the three blanks. Otherwise they would take up
        // part of the 120 characters. One more than the limit is typed, and the last one must be
        // dropped.
        title->selectAll();
        test::typeText(title, QString(121, QChar(u'书')));
        QCOMPARE(title->text().size(), 120);
        title->setText(QStringLiteral(" 书名 "));
        author->setText(QStringLiteral(" 某人 "));
        QVERIFY(save->isEnabled());
        // The same key that did nothing before now submits, because the title is no longer blank.
        author->setFocus();
        QTest::keyClick(author, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return answer.has_value(); }));
        // The sheet has returned; this makes sure that it returned a draft, which the lines below
        // dereference.
        QVERIFY(answer->has_value());
        QCOMPARE((*answer)->title, QStringLiteral("书名"));
        QCOMPARE((*answer)->author, QStringLiteral("某人"));
    }

    // The file rows of the action sheet follow where the file lives.
    void actionSheetRowsByAvailability_data()
    {
        QTest::addColumn<int>("availability"); // -1: none known
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QStringList>("fileRows");
        // The backup flag makes a difference for a local file only: releasing the local copy is
        // offered when a backup exists and left out when none does. Missing and unknown files get
        // no file row even with the flag set.
        QTest::newRow("cloud only") << int(BookFileAvailability::cloudOnly) << true << QStringList { "下载到本地" };
        QTest::newRow("local with backup")
            << int(BookFileAvailability::localReady) << true << QStringList { "释放本机缓存" };
        QTest::newRow("local without backup") << int(BookFileAvailability::localReady) << false << QStringList {};
        QTest::newRow("missing") << int(BookFileAvailability::missing) << true << QStringList {};
        QTest::newRow("unknown") << -1 << true << QStringList {};
    }
    void actionSheetRowsByAvailability()
    {
        QFETCH(int, availability);
        QFETCH(bool, backup);
        QFETCH(QStringList, fileRows);
        test::PageHarness h(new QWidget);
        Book book;
        book.id = QStringLiteral("900002");
        book.title = QStringLiteral("行");
        std::optional<BookFileAvailability> where;
        if (availability >= 0)
            where = BookFileAvailability(availability);
        std::optional<std::optional<BookAction>> picked;
        // Kept as a named local for as long as the sheet is open, because the coroutine reads its
        // captures through this object.
        const auto open
            = [&]() -> QCoro::Task<> { picked = co_await showBookActionSheet(h.stack, book, where, backup); };
        open();
        QVERIFY(waitUntil([&] { return h.topModal() != nullptr; }));
        QStringList rows;
        for (BoomMenuRow* row : h.topModal()->findChildren<BoomMenuRow*>())
            rows << row->title();
        // The whole list is compared, so an extra, missing or misplaced row fails. The file rows
        // belong between the notes and the delete row, and an empty list adds nothing there.
        QCOMPARE(rows,
            QStringList { "书籍详情" } << "编辑信息"
                                       << "本书笔记" << fileRows << "删除书籍");
        // Emits the row's signal directly, so the result does not depend on where the row lies in
        // the sheet.
        for (BoomMenuRow* row : h.topModal()->findChildren<BoomMenuRow*>())
            if (row->title() == QStringLiteral("编辑信息"))
                Q_EMIT row->tapped();
        QVERIFY(waitUntil([&] { return picked.has_value(); }));
        QCOMPARE(*picked, std::optional<BookAction>(BookAction::edit));
    }

    // Deleting from the page: "取消" keeps the book; "删除" removes it with its file and closes the
    // page with true.
    void deletesTheBook()
    {
        const Book book = importEpub(QStringLiteral("将删除"));
        DetailHarness d(book);
        QVERIFY(waitUntil([&] { return d.loaded(); }));
        // Cancel has to come first: the second pass clicks delete on the same page again, which
        // works only if cancelling left the page open. Waiting for the modal to close keeps the
        // second pass from finding the first dialog.
        for (const char* button : { "BoomSecondary", "BoomDangerFilled" }) {
            test::click(d.page->findChild<QWidget*>("DetailDelete"));
            QVERIFY(
                waitUntil([&] { return d.h.topModal() && d.h.topModal()->findChild<QLabel*>("DeleteBookMessage"); }));
            QCOMPARE(d.h.topModal()->findChild<QLabel*>("DeleteBookMessage")->text(),
                QStringLiteral("确定要将《将删除》从书架中移除吗？本地书籍文件也将一并删除。"));
            test::click(d.h.topModal()->findChild<QWidget*>(QString::fromLatin1(button)));
            QVERIFY(waitUntil([&] { return !d.h.topModal(); }));
        }
        QVERIFY(waitUntil([&] { return d.result->has_value(); }));
        // The first star goes through the shared pointer, the second through the outer optional,
        // which leaves the value the page closed with.
        QCOMPARE(**d.result, std::optional<QVariant>(QVariant(true)));
        QVERIFY(!await(BookRepository().loadBook(book.id)));
        QVERIFY(!QFileInfo::exists(book.filePath));
    }

    // From the shelf: "书籍详情" of the action sheet opens the page for that book; the shelf
    // reloads when it closes.
    void shelfOpensTheDetailPage()
    {
        const Book book = importEpub(QStringLiteral("书架上的书"));
        auto* library = new LibraryScreen(std::nullopt);
        test::PageHarness h(library);
        QVERIFY(waitUntil([&] { return library->booksLoaded(); }));
        // Calls the long-press handler directly instead of holding the mouse on a cover.
        library->_onBookLongPress(book);
        QVERIFY(waitUntil([&] { return h.topModal() != nullptr; }));
        for (BoomMenuRow* row : h.topModal()->findChildren<BoomMenuRow*>())
            if (row->title() == QStringLiteral("书籍详情"))
                Q_EMIT row->tapped();
        QVERIFY(waitUntil([&] { return qobject_cast<BookDetailScreen*>(h.stack->topPage()) != nullptr; }));
        auto* page = qobject_cast<BookDetailScreen*>(h.stack->topPage());
        QCOMPARE(page->book().id, book.id);
        // Created after the shelf's first load, so that load is not counted and the single reload
        // expected below can only come from here on.
        QSignalSpy reloaded(library, &LibraryScreen::booksReloaded);
        QTest::keyClick(page, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return reloaded.count() == 1; }));
        // Only the shelf is left on the stack, so Escape has closed the detail page.
        QCOMPARE(h.stack->depth(), 1);
        await(BookRepository().deleteBook(book));
    }
};

// QTEST_MAIN sets up the application object and runs the private slots. The class with Q_OBJECT is
// defined in this source file, so its moc output is included after it.
QTEST_MAIN(BookDetailScreenTest)
#include "BookDetailScreenTest.moc"
