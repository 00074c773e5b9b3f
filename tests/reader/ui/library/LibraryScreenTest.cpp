/*
 * Tests the shelf screen inside a real window, from the first start with an empty library to
 * syncing, importing, the action sheet, the midnight reload, resuming a book and the reading
 * trail. Most slots build a harness, wait until the shelf has loaded, act through widget events or
 * the screen's own methods, and check the snack text, the open sheet, the page stack or the
 * database. The database outlives the harnesses and the slots run in the order declared, so that
 * order matters: the starter books need an empty library, and resuming needs the PDF that the
 * picker test leaves behind.
 */
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "account/cloud/CloudTestSupport.h"
#include "reader/support/LibraryFixtures.h"
#include "reader/support/ShellTestSupport.h"
#include "kit/BoomSheet.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/PullToRefresh.h"
#include "kit/SnackBar.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/library/BookActionSheet.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/ReadingTrailBanner.h"
#include "reader/ui/parts/BookCoverWidget.h"
#include "support/EpubBuilder.h"
#include "support/TestSupport.h"

using veskly::test::MemoryBackend;
using veskly::test::MemoryDrive;

using namespace veskly;

// The shelf inside a page stack and a window with the modal and snack-bar overlays, as the
// program has it.
struct ShelfHarness {
    // Owned by value and the parent of the page stack, so the stack goes when the harness does. A
    // block around a harness therefore stands for one run of the program.
    QWidget window;
    PageStack* stack;
    LibraryScreen* library;

    explicit ShelfHarness(std::optional<Book> startup = std::nullopt)
    {
        window.resize(1100, 760);
        stack = new PageStack(&window);
        stack->resize(window.size());
        library = new LibraryScreen(std::move(startup));
        stack->setRootPage(library);
        ModalHost::install(&window);
        SnackBarHost::install(&window);
        window.show();
    }
    // The lookup takes a plain pointer, hence the cast; the window is not changed by reading the
    // text.
    QString snack() const { return SnackBarHost::of(const_cast<QWidget*>(&window))->currentText(); }
    // Null when no sheet is open, which the tests use to see that one has closed.
    ModalRoute* topSheet() { return ModalHost::of(&window)->top(); }
};

class LibraryScreenTest : public QObject {
    Q_OBJECT

private:
    // Holds the files to import and lasts as long as the test object, so a path handed to the
    // picker stays valid across slots.
    QTemporaryDir m_files;
    // One picker for all slots. It keeps its answer and goes on counting calls, so a slot sets the
    // answer it needs and compares counts with a value taken beforehand.
    test::ScriptedFilePicker m_picker;

    // Sorted, so a comparison does not depend on the order on the shelf. Expected lists must be in
    // sorted order too: 菜 (U+83DC) comes before 遇 (U+9047).
    QStringList titles(const QList<Book>& books)
    {
        QStringList out;
        for (const Book& b : books)
            out << b.title;
        out.sort();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        FilePicker::setCurrent(&m_picker);
    }

    // The first start with an empty library imports the two starter books and shows them; a later
    // start imports nothing more.
    void starterBooksOnEmptyLibrary()
    {
        {
            ShelfHarness h;
            // The import of the starter books runs after the constructor, so their number is
            // waited for, with a longer limit than a plain load gets.
            QVERIFY(test::waitUntil([&] { return h.library->books().size() == 2; }, 15000));
            QCOMPARE(titles(h.library->books()),
                (QStringList { QStringLiteral("菜根谭"), QStringLiteral("遇见未知的自己") }));
            QVERIFY(!h.library->startupCoverVisible());
            QCOMPARE(h.library->shelfView()->books().size(), 2);
        }
        ShelfHarness again;
        // The count is taken after the startup flow has ended. Taken earlier, it would be 2 even
        // if a second import were still to come.
        QSignalSpy finished(again.library, &LibraryScreen::startupFlowFinished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(test::await(BookRepository().loadBooks()).size(), 2);
    }

    // Pulling the shelf down past its top with the wheel runs a manual sync when a drive is set, and
    // nothing without one; the indicator goes once the run is over.
    void pullingTheShelfSyncs()
    {
        ShelfHarness h;
        QVERIFY(test::waitUntil([&] { return h.library->shelfView()->isVisible(); }, 15000));
        ReaderSyncController& sync = ReaderSyncController::instance();
        // With automatic runs off, a run seen below comes from the pull or from setting the drive.
        sync.setAutomaticRuns(false);
        QStringList triggers;
        connect(&sync, &ReaderSyncController::statusChanged, this, [&] {
            // Notes the moments at which the controller reports that it is syncing. Changes to
            // other phases are not counted as runs.
            if (sync.status().phase == SyncPhase::syncing)
                triggers << QStringLiteral("run");
        });
        QSignalSpy pulls(h.library->pullToSync(), &PullToRefresh::refreshStarted);
        // One full pull, from the wheel turns to the hidden indicator. It is used both without and
        // with a drive, so it checks just what the two cases share and leaves the sync itself to
        // the caller.
        const auto pull = [&] {
            QWidget* viewport = h.library->shelfView()->viewport();
            const QPointF at(viewport->width() / 2.0, 40);
            const qsizetype before = pulls.size();
            // Three upward turns of 120 each. The shelf is at its top already, so they go into the
            // pull, and together they must start one refresh and not three.
            for (int i = 0; i < 3; ++i) {
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &wheel);
            }
            // A pull without a drive ends at once: the pulls are counted as they start.
            QTRY_COMPARE(pulls.size(), before + 1);
            // The refresh ends first and the indicator may take a little longer to go, so the two
            // are waited for one after the other.
            QTRY_VERIFY(!h.library->pullToSync()->isRefreshing());
            QTRY_VERIFY(!h.library->pullToSync()->isVisible());
        };
        pull();
        QVERIFY(triggers.isEmpty());

        // The factory keeps a share of the drive, so the backends it makes all work on the same
        // storage, and the drive lives as long as the factory is kept.
        auto drive = std::make_shared<MemoryDrive>();
        sync.setBackendFactory([drive](const CloudCredential&) { return std::make_unique<MemoryBackend>(drive); });
        // The factory ignores the credential, so the address and the login are placeholders that
        // the memory backend never sees.
        test::await(sync.applyCredential(CloudCredential(QStringLiteral("webdav"),
            Json { { "serverUrl", "https://dav.example.org/" }, { "username", "u" }, { "password", "p" } })));
        QVERIFY(sync.hasEngines());
        // Setting the drive can start a run of its own. That one has to finish and be forgotten
        // before the pull, or it would pass for the pull's run.
        QTRY_VERIFY(!sync.isBusy());
        triggers.clear();
        pull();
        QVERIFY(!triggers.isEmpty());
        QVERIFY(!sync.isBusy());
        // Takes the drive away again, so the slots that follow work without sync.
        test::await(sync.applyCredential(std::nullopt));
    }

    // The picker offers EPUB and PDF files only; a picked file is imported and shown.
    void importThroughThePicker_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("pdf");
        QTest::newRow("epub") << QStringLiteral("静夜集.epub") << false;
        // The capitals check that the suffix is recognised whatever its letter case.
        QTest::newRow("pdf in capitals") << QStringLiteral("扫描件.PDF") << true;
    }
    void importThroughThePicker()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, pdf);
        const QString path = m_files.filePath(fileName);
        if (pdf)
            QVERIFY(test::writePdf(path, { test::PdfPageSpec {} }));
        else
            QVERIFY(test::writeEpub(path, QStringLiteral("静夜集"), QStringLiteral("佚名")));
        ShelfHarness h;
        QVERIFY(test::waitUntil([&] { return h.library->booksLoaded(); }));
        // Taken for each row, since the book imported by the first row is still on the shelf when
        // the second one runs.
        const int before = int(h.library->books().size());
        m_picker.answer = path;
        QSignalSpy reloaded(h.library, &LibraryScreen::booksReloaded);
        test::await(h.library->_pickAndImportBook());
        QVERIFY(m_picker.lastFilter.contains(QStringLiteral("*.epub")));
        QVERIFY(m_picker.lastFilter.contains(QStringLiteral("*.pdf")));
        QCOMPARE(h.library->books().size(), before + 1);
        // Searches by format and title together, because the shelf also holds the starter books
        // and whatever earlier rows imported.
        const auto added = std::find_if(h.library->books().begin(), h.library->books().end(), [&](const Book& b) {
            return b.format == (pdf ? BookFormat::pdf : BookFormat::epub)
                && b.title.startsWith(pdf ? QStringLiteral("扫描件") : QStringLiteral("静夜集"));
        });
        QVERIFY(added != h.library->books().end());
        QVERIFY(h.snack().isEmpty());
        // The new book is put on the shelf, newest first, without reading the library again.
        QCOMPARE(h.library->shelfView()->books().first().id, added->id);
        // The spy was attached after the first load, so zero means that the import itself caused
        // no reload.
        QCOMPARE(reloaded.count(), 0);
    }

    void importFailures_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("pickerFails");
        QTest::addColumn<QString>("snack");
        // An empty answer is how the picker reports a cancel. That and an address that is no local
        // file end quietly, while the other rows expect a message.
        QTest::newRow("cancelled") << QString() << false << QString();
        QTest::newRow("not a local file") << QStringLiteral("https://example.com/a.epub") << false << QString();
        QTest::newRow("vanished file") << QStringLiteral("/nonexistent/无此书.epub") << false
                                       << QStringLiteral("导入失败：文件不存在");
        QTest::newRow("picker broken") << QString() << true << QStringLiteral("文件选择器打开失败：no file dialog");
        // Plain text under an .epub name gets past a check of the suffix, so the content has to
        // give it away. The file closes when this function returns, before the first row runs.
        const QString text = m_files.filePath(QStringLiteral("笔记.epub"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("only some notes") > 0);
        QTest::newRow("not a book") << text << false << QStringLiteral("不是有效的 EPUB 文件");
    }
    void importFailures()
    {
        QFETCH(QString, answer);
        QFETCH(bool, pickerFails);
        QFETCH(QString, snack);
        ShelfHarness h;
        QVERIFY(test::waitUntil([&] { return h.library->booksLoaded(); }));
        // Counted in the database and not on the shelf, so a record left by a failed import would
        // be noticed even if the shelf did not show it.
        const int before = int(test::await(BookRepository().loadBooks()).size());
        m_picker.answer = answer;
        m_picker.fail = pickerFails;
        test::await(h.library->_pickAndImportBook());
        // Put back before the checks, because a failing check leaves the function at once and the
        // next row would meet a picker that is still broken.
        m_picker.fail = false;
        QCOMPARE(h.snack(), snack);
        QCOMPARE(int(test::await(BookRepository().loadBooks()).size()), before);
    }

    // The sheet's pick entry closes the sheet and then runs the picker.
    void importSheetPickEntry()
    {
        ShelfHarness h;
        QVERIFY(test::waitUntil([&] { return h.library->booksLoaded(); }));
        // The empty answer makes the picker act as cancelled. This test is about the picker being
        // called, not about an import.
        m_picker.answer.clear();
        const int calls = m_picker.calls;
        h.library->openImportSheet();
        QVERIFY(h.topSheet());
        QCOMPARE(h.topSheet()->findChild<QLabel*>(QStringLiteral("BoomTitle"))->text(), QStringLiteral("添加书籍"));
        test::clickWidget(h.topSheet()->findChild<QWidget*>(QStringLiteral("ImportPickButton")));
        QVERIFY(test::waitUntil([&] { return m_picker.calls == calls + 1; }));
        // Checked once the picker has been called: by then the sheet must have gone.
        QVERIFY(!h.topSheet());

        // From the keyboard: the pick entry has the keys, and Return is a click on it.
        h.library->openImportSheet();
        QVERIFY(h.topSheet());
        auto* pick = h.topSheet()->findChild<QWidget*>(QStringLiteral("ImportPickButton"));
        // Asks the window which of its children has the focus. Unlike hasFocus(), this does not
        // need the window to be the active one, which a test run cannot count on.
        QVERIFY(test::waitUntil([&] { return pick->window()->focusWidget() == pick; }));
        QTest::keyClick(pick, Qt::Key_Return);
        QVERIFY(test::waitUntil([&] { return m_picker.calls == calls + 2; }));
        QVERIFY(!h.topSheet());
    }

    void viewFollowsTheSetting()
    {
        ShelfHarness h;
        // At least one book is needed, because the checks below measure the item at index 0.
        QVERIFY(test::waitUntil([&] { return h.library->booksLoaded() && !h.library->books().isEmpty(); }));
        SettingsController& settings = settingsControllerProvider();
        test::await(settings.setIsGridView(false));
        QVERIFY(!h.library->isGridView());
        QVERIFY(!h.library->shelfView()->isGridView());
        // In the list every book is one full-width row.
        QCOMPARE(h.library->shelfView()->itemRect(0).height(), BookshelfView::kListRowHeight);
        test::await(settings.setIsGridView(true));
        QVERIFY(h.library->shelfView()->isGridView());
        // A cell is held to a maximum width, while a list row takes the full width. The slot ends
        // with the grid switched on for those after it.
        QVERIFY(h.library->shelfView()->itemRect(0).width() <= BookshelfView::kMaxCellWidth);
    }

    void progressTexts_data()
    {
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QString>("list");
        // The same 0.1234 is cut to a whole 12% for the small grid cell and keeps one decimal,
        // 12.3%, in the list. Zero has a word of its own in both.
        QTest::newRow("started") << 0.1234 << QStringLiteral("12%") << QStringLiteral("已读 12.3%");
        QTest::newRow("unread") << 0.0 << QStringLiteral("未读") << QStringLiteral("未读");
        QTest::newRow("done") << 1.0 << QStringLiteral("100%") << QStringLiteral("已读 100.0%");
    }
    void progressTexts()
    {
        QFETCH(double, percentage);
        QFETCH(QString, grid);
        QFETCH(QString, list);
        QCOMPARE(BookshelfView::gridProgressText(percentage), grid);
        QCOMPARE(BookshelfView::listProgressText(percentage), list);
    }

    void coverColour_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("index");
        // The keys with fixed numbers pin the mapping down: if the function changed, books without
        // a cover would change colour. An empty key is valid and gives 0.
        QTest::newRow("abc") << QStringLiteral("abc") << 2;
        QTest::newRow("菜根谭") << QStringLiteral("菜根谭") << 0;
        QTest::newRow("empty") << QString() << 0;
        // Long keys wrap around 64 bits.
        QTest::newRow("long") << QString(200, QLatin1Char('z')) << pickCoverColorIndex(QString(200, QLatin1Char('z')));
    }
    void coverColour()
    {
        QFETCH(QString, key);
        QFETCH(int, index);
        QCOMPARE(pickCoverColorIndex(key), index);
        // This matters most for the long key, whose expected index comes from the function itself.
        // A remainder that went negative after wrapping would be caught here.
        QVERIFY(index >= 0 && index < 8);
    }

    void actionSheetTexts_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("subtitle");
        // An author of nothing but spaces counts as missing, so neither it nor its separator
        // appears.
        QTest::newRow("blank author unread") << QStringLiteral("  ") << 0.0 << QStringLiteral("EPUB · 未开始");
        // 0.4% rounds to 0% but is not shown as 未开始: the value itself decides that, not the
        // rounded number. In the next row 50.5 rounds up to 51.
        QTest::newRow("barely started") << QStringLiteral("洪应明") << 0.004 << QStringLiteral("洪应明 · EPUB · 0%");
        QTest::newRow("half") << QStringLiteral("洪应明") << 0.505 << QStringLiteral("洪应明 · EPUB · 51%");
    }
    void actionSheetTexts()
    {
        QFETCH(QString, author);
        QFETCH(double, percentage);
        QFETCH(QString, subtitle);
        // No format is set, so the expected EPUB in the texts comes from the default of a new
        // book.
        Book book;
        book.id = QStringLiteral("1");
        book.author = author;
        book.lastPercentage = percentage;
        QCOMPARE(BookActionSheetTexts::subtitleText(book), subtitle);
    }

    // The shelf loads no highlights; the action sheet still counts the book's highlights and
    // thoughts, from the database.
    void actionSheetCountsTheBooksHighlights()
    {
        ShelfHarness h;
        QVERIFY(test::waitUntil([&] { return h.library->booksLoaded() && !h.library->books().isEmpty(); }));
        const Book book = h.library->books().first();
        // Makes sure of the premise: the book handed to the sheet has no highlights, so the
        // numbers on the label cannot come from it.
        QVERIFY(book.highlights.isEmpty());
        for (int i = 0; i < 2; ++i) {
            Highlight highlight;
            highlight.id = QStringLiteral("hl-sheet-%1").arg(i);
            highlight.bookId = book.id;
            // The range and the time differ for the two, so they are distinct highlights and not
            // one stored twice. Only the first gets a note, which gives two highlights and one
            // thought.
            highlight.cfiRange = QStringLiteral("epubcfi(/6/4!/4/%1,/1:0,/1:5)").arg(i);
            highlight.text = QStringLiteral("一句");
            highlight.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i);
            if (i == 0)
                highlight.notes.append(HighlightNote {
                    QStringLiteral("note-sheet"), QStringLiteral("想法"), highlight.createdAt, std::nullopt });
            test::await(HighlightRepository::instance().upsertSilent(book.id, highlight));
        }
        h.library->_onBookLongPress(book);
        QLabel* label = nullptr;
        // The numbers come from the database after the sheet has been asked for, so both the sheet
        // and its label are waited for.
        QVERIFY(test::waitUntil([&] {
            label = h.topSheet() ? h.topSheet()->findChild<QLabel*>(QStringLiteral("NotesLabel")) : nullptr;
            return label != nullptr;
        }));
        QCOMPARE(label->text(), QStringLiteral("2 划 · 1 想"));
        // The book stays in the shared database, so its two test highlights are taken out again.
        for (int i = 0; i < 2; ++i)
            test::await(HighlightRepository::instance().removeSilent(book.id, QStringLiteral("hl-sheet-%1").arg(i)));
    }

    // A secondary click on a book opens its action sheet; a delete needs confirming.
    void rightClickOpensActionSheet()
    {
        // Declared outside the block, because it is compared after the harness has been destroyed.
        int before = 0;
        {
            ShelfHarness h;
            QVERIFY(test::waitUntil([&] { return h.library->booksLoaded() && !h.library->books().isEmpty(); }));
            BookshelfView* view = h.library->shelfView();
            // The rectangle is in viewport coordinates, so the event goes to the viewport and its
            // global position is mapped from there.
            const QRect first = view->itemRect(0);
            QContextMenuEvent event(
                QContextMenuEvent::Mouse, first.center(), view->viewport()->mapToGlobal(first.center()));
            QCoreApplication::sendEvent(view->viewport(), &event);
            QVERIFY(test::waitUntil([&] { return h.topSheet() != nullptr; }));
            QStringList rows;
            for (BoomMenuRow* row : h.topSheet()->findChildren<BoomMenuRow*>())
                rows << row->title();
            QCOMPARE(rows,
                (QStringList { QStringLiteral("书籍详情"), QStringLiteral("编辑信息"), QStringLiteral("本书笔记"),
                    QStringLiteral("删除书籍") }));

            before = int(h.library->books().size());
            // The four titles were just checked and differ, so one row matches. Its signal is sent
            // directly, without a mouse click.
            for (BoomMenuRow* row : h.topSheet()->findChildren<BoomMenuRow*>())
                if (row->title() == QStringLiteral("删除书籍"))
                    Q_EMIT row->tapped();
            // A sheet is open before and after the tap, so a check for any sheet would pass too
            // early. The message label shows that the confirmation is the one on top.
            QVERIFY(test::waitUntil([&] {
                ModalRoute* top = h.topSheet();
                return top && top->findChild<QLabel*>(QStringLiteral("DeleteBookMessage"));
            }));
            // "取消" keeps the book.
            test::clickWidget(h.topSheet()->findChild<QWidget*>(QStringLiteral("BoomSecondary")));
            QVERIFY(test::waitUntil([&] { return !h.topSheet(); }));
        }
        // The delete flow ends on a later turn of the loop, after its screen has gone; let it end
        // within this test, so anything it leaves behind shows here.
        test::waitUntil([] { return false; }, 100);
        // The condition of the wait above never holds, so it simply runs the event loop for 100
        // ms. An unchanged count then shows that cancelling deleted nothing.
        QCOMPARE(int(test::await(BookRepository().loadBooks()).size()), before);
    }

    // At every local midnight the shelf reloads, also on the days after.
    void midnightReload()
    {
        // One minute before midnight in local time, since it is the local day that counts.
        QDateTime start(QDate(2026, 3, 1), QTime(23, 59, 0));
        FakeClock clock(start.toMSecsSinceEpoch());
        // Set before the harness is built, so the screen plans its first reload by this clock.
        Clock::setCurrent(&clock);
        {
            ShelfHarness h;
            QVERIFY(test::waitUntil([&] { return h.library->booksLoaded(); }));
            QSignalSpy reloaded(h.library, &LibraryScreen::booksReloaded);
            // Brings the clock to 23:59:59, a second short of midnight.
            clock.advance(59 * 1000);
            // Nothing is expected here, so there is no condition to wait for. The loop runs for
            // 100 ms to give a reload that came too early the chance to show.
            test::waitUntil([] { return false; }, 100);
            QCOMPARE(reloaded.count(), 0);
            clock.advance(1000);
            // The reload may already have been signalled while the clock was moved. The wait then
            // sees no further signal and gives false, so the count is accepted as well.
            QVERIFY(reloaded.wait(5000) || reloaded.count() == 1);
            // A full day later the next midnight is due. A timer set just once would pass the
            // first check and fail this one.
            clock.advance(24 * 3600 * 1000);
            QVERIFY(test::waitUntil([&] { return reloaded.count() == 2; }));
        }
        // The clock is a local object, so it is unset before it goes. The block above has already
        // destroyed the screen that used it.
        Clock::setCurrent(nullptr);
    }

    // With a book to resume, the shelf stays covered, the reader opens over everything, and the
    // shelf shows once it closes.
    void resumeBookOpensTheReader()
    {
        // A PDF book: its page needs no web engine here.
        const QList<Book> books = test::await(BookRepository().loadBooks());
        const auto pdf
            = std::find_if(books.begin(), books.end(), [](const Book& b) { return b.format == BookFormat::pdf; });
        // Depends on importThroughThePicker having run: its PDF stays in the library. Run alone,
        // this slot stops here.
        QVERIFY(pdf != books.end());
        ShelfHarness h(*pdf);
        // Checked right after construction, before the event loop runs: the shelf must not show
        // for a moment before the reader opens.
        QVERIFY(h.library->startupCoverVisible());
        // Depth 2 is the shelf with the reader on top of it.
        QVERIFY(test::waitUntil([&] { return h.stack->depth() == 2; }, 10000));
        QVERIFY(h.library->startupCoverVisible());
        // Attached while the reader is still open, since closing it is what ends the startup flow.
        QSignalSpy finished(h.library, &LibraryScreen::startupFlowFinished);
        h.stack->pop();
        QVERIFY(finished.wait(5000));
        QVERIFY(!h.library->startupCoverVisible());
    }

    // A resume book whose file is gone: a message, and the shelf.
    void resumeBookWithoutFile()
    {
        Book ghost;
        ghost.id = QStringLiteral("123456");
        ghost.title = QStringLiteral("不存在");
        // The path does not exist and the book is not in the library either, so the reader has
        // nothing to open.
        ghost.filePath = QStringLiteral("/nonexistent/123456.epub");
        ShelfHarness h(ghost);
        QVERIFY(test::waitUntil([&] { return !h.library->startupCoverVisible(); }, 10000));
        QCOMPARE(h.snack(), QStringLiteral("书籍文件还没同步到本机，请检查网络后重试"));
        // The reader was not pushed, so the shelf is the only page.
        QCOMPARE(h.stack->depth(), 1);
    }

    // The shelf's books come without their highlights. The trail still makes today's sparks from
    // today's highlights, and a finished book's "回顾笔记" opens its notebook with all of them.
    void trailHasTheHighlightsItNeeds()
    {
        // Empties the activities table directly. The test expects exactly one item in the trail,
        // so activities recorded by earlier slots must not add to it. It is called again at the
        // end because this test records a finished book.
        const auto clearActivities = [] {
            std::function<void(db::Connection&)> job
                = [](db::Connection& c) { c.execute(QStringLiteral("DELETE FROM user_activities")); };
            test::await(sharedDatabase().run<void>(std::move(job)));
        };
        clearActivities();
        const QList<Book> shelf = test::await(BookRepository().loadShelfBooks());
        QVERIFY(!shelf.isEmpty());
        const Book book = shelf.first();
        const QDateTime now = QDateTime::currentDateTime();
        Highlight old;
        old.id = QStringLiteral("trail-old");
        old.text = QStringLiteral("三天前的划线");
        old.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:3)");
        // Three days back, so the first highlight is well outside today. The second one has the
        // current time and a note.
        old.createdAt = now.addDays(-3);
        Highlight fresh;
        fresh.id = QStringLiteral("trail-fresh");
        fresh.text = QStringLiteral("今天的划线");
        fresh.cfiRange = QStringLiteral("epubcfi(/6/2!/4/4,/1:0,/1:3)");
        fresh.createdAt = now;
        fresh.notes.append(HighlightNote { QStringLiteral("trail-note"), QStringLiteral("今天的想法"), now, {} });
        HighlightRepository& highlights = HighlightRepository::instance();
        test::await(highlights.upsertSilent(book.id, old));
        test::await(highlights.upsertSilent(book.id, fresh));
        // Counts everything stored for the book, so the notebook is compared with the real number
        // even if the book had other highlights.
        const int stored = int(test::await(BookRepository().loadBook(book.id))->highlights.size());
        {
            ShelfHarness h;
            ReadingTrailBanner* banner = h.library->trailBanner();
            QVERIFY(test::waitUntil([&] { return banner->hasValues() && !banner->items().isEmpty(); }));
            QCOMPARE(banner->items().size(), 1); // the old highlight is no spark of today
            // The thought is the main text and the highlighted passage is its quote, so both parts
            // of today's highlight must have reached the trail.
            QCOMPARE(banner->items().first().mainText, QStringLiteral("今天的想法"));
            QCOMPARE(banner->items().first().quote.value_or(QString()), QStringLiteral("今天的划线"));
        }
        // Recorded between the two harnesses, so the second shelf finds the finished book when it
        // loads its trail.
        test::await(UserActivityRepository().recordBookCompleted(book));
        {
            ShelfHarness h;
            ReadingTrailBanner* banner = h.library->trailBanner();
            // Waits for the action as well as for the item, because the action is called below and
            // calling an empty function would throw.
            QVERIFY(test::waitUntil(
                [&] { return banner->hasValues() && banner->items().size() == 1 && banner->items().first().action; }));
            QCOMPARE(banner->items().first().actionLabel, QStringLiteral("回顾笔记"));
            banner->items().first().action();
            QVERIFY(test::waitUntil([&] { return h.stack->depth() == 2; }));
            auto* notebook = qobject_cast<BookNotebookScreen*>(h.stack->topPage());
            QVERIFY(notebook);
            QCOMPARE(notebook->currentBook().id, book.id);
            // The shelf's books come without highlights, so a full count means that the book was
            // loaded again for the notebook.
            QCOMPARE(int(notebook->currentBook().highlights.size()), stored);
            // Without this, the comparison above would also pass if neither highlight had been
            // stored and both sides were zero.
            QVERIFY(stored >= 2);
        }
        clearActivities();
        test::await(highlights.removeSilent(book.id, old.id));
        test::await(highlights.removeSilent(book.id, fresh.id));
    }
};

// In a program built with the widgets module, this macro makes a QApplication, which the windows
// above need.
QTEST_MAIN(LibraryScreenTest)
#include "LibraryScreenTest.moc"
