/*
 * Drives the notebook page of a single book: header counts, highlight cards, search, writing and
 * deleting thoughts, undo, and the Markdown export. Before each test the library is seeded again
 * and the page opened on the first sample book; tests that need another book call open() again.
 * The page shows a change at once and stores it afterwards, so tests look at the card first and
 * then wait for a signal, a snack bar or the stored book. A fake clock fixed at 20:00 today serves
 * both the sample data and the page, which makes the times predictable.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "reader/support/NotebookFixtures.h"
#include "reader/support/NotebookScreenSupport.h"
#include "kit/ClampedLabel.h"
#include "platform/Clock.h"
#include "reader/features/library/NotebookMarkdown.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/reader/ReaderNotesMarkdownDialog.h"

using namespace veskly;
using veskly::test::PageHarness;
using veskly::test::waitUntil;

namespace {

// Ids of books in the seeded sample library, so they have to match the fixture's. The first is the
// one init() opens.
const QString kCaigen = QStringLiteral("1700000000001");
const QString kUnknown = QStringLiteral("1700000000002");

QStringList noteContents(const Highlight& h)
{
    QStringList out;
    for (const HighlightNote& n : h.notes)
        out << n.content;
    return out;
}

// Reads the book from storage on each call, so it can be polled while a write is under way. An
// empty result means the highlight is not stored.
std::optional<Highlight> stored(const QString& bookId, const QString& highlightId)
{
    for (const Highlight& h : test::storedBook(bookId).highlights)
        if (h.id == highlightId)
            return h;
    return std::nullopt;
}

} // namespace

class BookNotebookScreenTest : public QObject {
    Q_OBJECT

private:
    // Clock keeps using this object by address. Being declared before the harness, it is destroyed
    // after it, so a page never outlives its clock.
    FakeClock m_clock;
    QDateTime m_now;
    std::unique_ptr<PageHarness> m_h;
    // A borrowed pointer to the page handed to the harness, valid until the harness is replaced or
    // reset.
    BookNotebookScreen* m_page = nullptr;

    // Starts from the book as stored, which is how a test checks that a change survives reopening.
    // A second call replaces page and harness, so cards fetched earlier must not be used after it.
    void open(const QString& bookId)
    {
        m_page = new BookNotebookScreen(test::storedBook(bookId));
        m_h = std::make_unique<PageHarness>(m_page, QSize(1000, 1600));
    }
    // The page reports indices into its current book's highlights. Turning them into ids lets a
    // check name the highlights and their order, whatever their position in the book.
    QStringList shownIds() const
    {
        QStringList out;
        for (const int i : m_page->shownHighlights())
            out << m_page->currentBook().highlights[i].id;
        return out;
    }
    BookHighlightCard* card(const QString& id) { return m_page->cardFor(id); }
    // Sees only signals sent after the call, so it must follow the action directly, with no event
    // processing in between. A signal sent earlier would be missed and the wait would run its full
    // 10 seconds; tests that wait for something else first set up their own spy.
    bool settled()
    {
        QSignalSpy spy(m_page, &BookNotebookScreen::writesSettled);
        return waitUntil([&] { return spy.count() > 0; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_now = QDateTime(QDate::currentDate(), QTime(20, 0));
        m_clock.setNowMs(m_now.toMSecsSinceEpoch());
        Clock::setCurrent(&m_clock);
    }
    // Runs before each test function and also before each data row, so changes made by one test do
    // not reach the next.
    void init()
    {
        test::seedLibrary(test::sampleLibrary(m_now));
        open(kCaigen);
    }
    void cleanup()
    {
        // The harness goes first; the page pointer is stale from then on and is cleared.
        m_h.reset();
        m_page = nullptr;
    }

    // Title, counts, cards newest first with location, time and anchor badges.
    void cardsAndHeader()
    {
        QCOMPARE(m_page->titleText(), QStringLiteral("菜根谭"));
        // The four include hl-1003, the thought on a whole chapter. The two thoughts are the one
        // on hl-1001 and the one on hl-1003.
        QCOMPARE(m_page->countsText(), QStringLiteral("4 处划线 · 2 条想法"));
        QVERIFY(m_page->exportButton()->isVisible());
        QCOMPARE(m_page->exportButton()->toolTip(), QStringLiteral("导出本书笔记"));
        QCOMPARE(shownIds(),
            (QStringList { QStringLiteral("hl-1001"), QStringLiteral("hl-1002"), QStringLiteral("hl-1003"),
                QStringLiteral("hl-1004") }));

        BookHighlightCard* withThought = card(QStringLiteral("hl-1001"));
        QCOMPARE(withThought->locationText(), QStringLiteral("修省 · 12.5%"));
        QCOMPARE(withThought->noteTexts(),
            QStringList { QStringLiteral("读到这里想起了去年秋天在山里的那个下午，风很轻。") });
        QCOMPARE(withThought->writeButton()->text(), QStringLiteral("追加想法"));
        QCOMPARE(withThought->badgeText(), QString());

        BookHighlightCard* plain = card(QStringLiteral("hl-1002"));
        QCOMPARE(plain->writeButton()->text(), QStringLiteral("写想法"));
        // 8 * 3600 seconds after the start of the day is 08:00, twelve hours before the fake time.
        // A highlight of the current year shows no year.
        QCOMPARE(
            plain->timeText(), m_now.date().startOfDay().addSecs(8 * 3600).toString(QStringLiteral("MM-dd HH:mm")));
        QCOMPARE(plain->deleteButton()->toolTip(), QStringLiteral("删除划线"));
        QCOMPARE(plain->shareButton()->toolTip(), QStringLiteral("生成书摘卡片"));

        // A chapter highlight has a fixed text in place of a quoted passage, its own wording for
        // deletion, and no share button.
        BookHighlightCard* chapter = card(QStringLiteral("hl-1003"));
        QCOMPARE(chapter->quote()->quoteLabel()->fullText(), QStringLiteral("本章想法"));
        QCOMPARE(chapter->deleteButton()->toolTip(), QStringLiteral("删除本章想法"));
        QVERIFY(!chapter->shareButton()->isVisibleTo(chapter));
        QCOMPARE(card(QStringLiteral("hl-1004"))->badgeText(), QStringLiteral("锚点失效"));

        // The second book holds a highlight with two thoughts and one that is 400 days old. No
        // year is that long, so its date falls in an earlier year on whatever day the test runs.
        open(kUnknown);
        QCOMPARE(card(QStringLiteral("hl-1101"))->badgeText(), QStringLiteral("锚点待修复"));
        QCOMPARE(card(QStringLiteral("hl-1101"))->noteTexts().size(), 2);
        // A highlight of an earlier year carries the year.
        QVERIFY(card(QStringLiteral("hl-1102"))
                    ->timeText()
                    .startsWith(QString::number(m_now.date().addDays(-400).year()) + QLatin1Char('-')));
    }

    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("passage") << QStringLiteral("庭前") << QStringList { QStringLiteral("hl-1001") };
        QTest::newRow("thought only") << QStringLiteral("忙里") << QStringList { QStringLiteral("hl-1003") };
        QTest::newRow("chapter only") << QStringLiteral("应酬") << QStringList { QStringLiteral("hl-1004") };
        // Blanks alone are no search term, so all four highlights stay.
        QTest::newRow("blanks") << QStringLiteral("   ")
                                << QStringList { QStringLiteral("hl-1001"), QStringLiteral("hl-1002"),
                                       QStringLiteral("hl-1003"), QStringLiteral("hl-1004") };
        // The surrounding blanks are trimmed: the empty state quotes the term without them.
        QTest::newRow("none") << QStringLiteral(" 山峰 ") << QStringList {};
    }

    // The search looks at passages, thoughts and chapter titles; leaving it shows everything.
    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        test::click(m_page->searchButton());
        QVERIFY(m_page->searchMode());
        QVERIFY(m_page->searchField()->hasFocus());
        QCOMPARE(m_page->searchField()->placeholderText(), QStringLiteral("搜索划线原文、想法或章节..."));
        QVERIFY(!m_page->exportButton()->isVisible());
        test::typeText(m_page->searchField(), typed);
        QCOMPARE(shownIds(), shown);
        // The expected message has the term written out, so it fits the "none" row only. Another
        // row without hits would need its own text.
        if (shown.isEmpty()) {
            QVERIFY(m_page->showsEmptyState());
            QCOMPARE(m_page->emptyState()->text(), QStringLiteral("未搜索到包含 \"山峰\" 的划线或想法"));
        }
        // Leaving the search also clears the field, so the old term does not keep filtering the
        // list.
        test::click(m_page->closeSearchButton());
        QVERIFY(!m_page->searchMode());
        QVERIFY(m_page->searchField()->text().isEmpty());
        QCOMPARE(shownIds().size(), 4);
    }

    void latinSearchIgnoresCase()
    {
        open(kUnknown);
        m_page->setSearchMode(true);
        QTest::keyClicks(m_page->searchField(), QStringLiteral("THYSELF"));
        QCOMPARE(shownIds(), QStringList { QStringLiteral("hl-1102") });
    }

    // A deleted highlight leaves at once; "撤销" appends it at the end and stores it again; after
    // a reload it is back at its place.
    void deleteHighlightWithUndo()
    {
        test::click(card(QStringLiteral("hl-1002"))->deleteButton());
        QVERIFY(!shownIds().contains(QStringLiteral("hl-1002")));
        // The message is expected once the deletion is stored, which is why the next line reads
        // storage without waiting again.
        QVERIFY(waitUntil([&] { return m_h->snack() == QStringLiteral("已删除划线"); }, 10000));
        QVERIFY(!stored(kCaigen, QStringLiteral("hl-1002")));
        QCOMPARE(m_h->snackBar()->currentDurationMs(), 5000);
        QCOMPARE(m_h->snackBar()->actionButton()->text(), QStringLiteral("撤销"));
        test::click(m_h->snackBar()->actionButton());
        // Undo puts the card back on screen at once, at the end of the list, while the write still
        // needs the wait below.
        QCOMPARE(shownIds().last(), QStringLiteral("hl-1002"));
        QVERIFY(waitUntil([&] { return stored(kCaigen, QStringLiteral("hl-1002")).has_value(); }, 10000));
        // Reloading restores the newest-first order, which brings the highlight from the last
        // place back to index 1.
        test::await(m_page->_refreshBook());
        QCOMPARE(shownIds().at(1), QStringLiteral("hl-1002"));
    }

    // Deleting the only thought on a whole chapter removes the anchor, with an undo that brings
    // back the thought. (Emptying it does the same; the dialog never returns blanks, so that is
    // covered where the change is worked out.)
    void chapterThoughtGoesWithItsAnchor()
    {
        BookHighlightCard* chapter = card(QStringLiteral("hl-1003"));
        // Index 0 is the only thought on this highlight, so deleting it leaves nothing to keep the
        // anchor for.
        test::click(chapter->noteDeleteButton(0));
        QVERIFY(!shownIds().contains(QStringLiteral("hl-1003")));
        QVERIFY(waitUntil([&] { return m_h->snack() == QStringLiteral("已删除本章想法"); }, 10000));
        QVERIFY(!stored(kCaigen, QStringLiteral("hl-1003")));
        test::click(m_h->snackBar()->actionButton());
        QVERIFY(waitUntil([&] { return stored(kCaigen, QStringLiteral("hl-1003")).has_value(); }, 10000));
        QCOMPARE(noteContents(*stored(kCaigen, QStringLiteral("hl-1003"))),
            QStringList { QStringLiteral("整章都在讲如何在忙里偷闲。") });
    }

    // A thought deleted from a highlight that keeps others: no snack bar, no undo.
    void deleteOneOfTwoThoughts()
    {
        open(kUnknown);
        test::click(card(QStringLiteral("hl-1101"))->noteDeleteButton(0));
        // Waits right after the click, as settled() needs. No message appears in this case, so the
        // signal is what tells that the write is done.
        QVERIFY(settled());
        QCOMPARE(noteContents(*stored(kUnknown, QStringLiteral("hl-1101"))),
            QStringList { QStringLiteral("第二天再读，答案变了。") });
        QCOMPARE(
            card(QStringLiteral("hl-1101"))->noteTexts(), QStringList { QStringLiteral("第二天再读，答案变了。") });
        QVERIFY(!m_h->snackBar()->isShowing());
    }

    // A thought added while another is deleted right away: both land, and the card shows both
    // changes; a later page opened on the stored book shows the same.
    void addThenDeleteAtOnce()
    {
        test::click(card(QStringLiteral("hl-1001"))->writeButton());
        // Set up before the dialog is answered, because the writes may settle during the waits
        // that follow.
        QSignalSpy writes(m_page, &BookNotebookScreen::writesSettled);
        QVERIFY(m_h->answerNoteDialog(QStringLiteral("新的想法")));
        // The add is being written now; the old thought is deleted before it is back.
        QVERIFY(waitUntil([&] { return card(QStringLiteral("hl-1001"))->noteTexts().size() == 2; }));
        // The new thought was appended, so index 0 is still the old one.
        test::click(card(QStringLiteral("hl-1001"))->noteDeleteButton(0));
        QCOMPARE(card(QStringLiteral("hl-1001"))->noteTexts(), QStringList { QStringLiteral("新的想法") });
        QVERIFY(waitUntil([&] { return writes.count() > 0; }, 10000));
        QCOMPARE(noteContents(*stored(kCaigen, QStringLiteral("hl-1001"))), QStringList { QStringLiteral("新的想法") });
        QCOMPARE(card(QStringLiteral("hl-1001"))->noteTexts(), QStringList { QStringLiteral("新的想法") });
        // Two thoughts plus one added and one deleted makes two again.
        QCOMPARE(m_page->countsText(), QStringLiteral("4 处划线 · 2 条想法"));

        open(kCaigen);
        QCOMPARE(card(QStringLiteral("hl-1001"))->noteTexts(), QStringList { QStringLiteral("新的想法") });
    }

    // A failed write puts the card back as stored and tells the reader.
    void failedWritePutsTheCardBack()
    {
        // Writes to this table are made to fail while the object is in scope. The library was
        // seeded in init(), before it existed, and reading still works.
        test::FailingWrites failing(QStringLiteral("highlight_notes"));
        test::click(card(QStringLiteral("hl-1002"))->writeButton());
        QSignalSpy writes(m_page, &BookNotebookScreen::writesSettled);
        QVERIFY(m_h->answerNoteDialog(QStringLiteral("存不下")));
        QVERIFY(waitUntil([&] { return writes.count() > 0; }, 10000));
        QCOMPARE(m_h->snack(), QStringLiteral("保存失败，请稍后重试"));
        QCOMPARE(card(QStringLiteral("hl-1002"))->noteTexts(), QStringList {});
        QCOMPARE(card(QStringLiteral("hl-1002"))->writeButton()->text(), QStringLiteral("写想法"));
        QVERIFY(noteContents(*stored(kCaigen, QStringLiteral("hl-1002"))).isEmpty());
        // A thought that could not be stored must not leave an entry among the activities either.
        QVERIFY(test::storedActivities().isEmpty());
    }

    void failedDeletePutsTheCardBack()
    {
        test::FailingWrites failing(QStringLiteral("highlight_notes"));
        // A thought deleted from a highlight keeping another is a write of the highlight.
        open(kUnknown);
        // Created before the click, since the failed write can come back so early that a later spy
        // would miss it.
        QSignalSpy writes(m_page, &BookNotebookScreen::writesSettled);
        test::click(card(QStringLiteral("hl-1101"))->noteDeleteButton(0));
        // The card shows the deletion at once, unless the failed write has already put it back.
        QVERIFY(writes.count() > 0 || card(QStringLiteral("hl-1101"))->noteTexts().size() == 1);
        QVERIFY(waitUntil([&] { return writes.count() > 0; }, 10000));
        QCOMPARE(m_h->snack(), QStringLiteral("保存失败，请稍后重试"));
        QCOMPARE(card(QStringLiteral("hl-1101"))->noteTexts().size(), 2);
    }

    void exportBook()
    {
        test::click(m_page->exportButton());
        ReaderNotesMarkdownDialog* dialog = nullptr;
        // The dialog is searched for under the window, not among the stack's modals, and the
        // predicate keeps the pointer it finds.
        QVERIFY(waitUntil([&] { return (dialog = m_h->window.findChild<ReaderNotesMarkdownDialog*>()) != nullptr; }));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("markdownDialogTitle"))->text(),
            QStringLiteral("《菜根谭》笔记导出"));
        // Built with the same function, book and time as the page should use. This checks that the
        // dialog gets the right input, not the Markdown format itself.
        const QString expected = notebook::bookMarkdown(test::storedBook(kCaigen), m_now);
        QCOMPARE(dialog->content()->toPlainText(), expected);
        // Emptied first, so that text left by an earlier copy cannot satisfy the check.
        QApplication::clipboard()->clear();
        test::click(dialog->copyButton());
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QVERIFY(waitUntil([&] { return m_h->snack() == QStringLiteral("已复制 Markdown 笔记到剪贴板"); }));
    }

    // A book without highlights: its empty state and no export.
    void bookWithoutHighlights()
    {
        // The third sample book, which has no highlights. The empty state has different wording
        // here than after a search without hits.
        open(QStringLiteral("1700000000003"));
        QVERIFY(m_page->showsEmptyState());
        QCOMPARE(m_page->emptyState()->text(), QStringLiteral("本书暂无划线与想法"));
        QVERIFY(!m_page->exportButton()->isVisible());
        QCOMPARE(m_page->countsText(), QStringLiteral("0 处划线 · 0 条想法"));
    }
};

QTEST_MAIN(BookNotebookScreenTest)
#include "BookNotebookScreenTest.moc"
