/*
 * Drives the notebook screen with mouse clicks and checks what follows both in its widgets and in
 * the stored books. Before each test the sample library is stored anew and a fresh page is opened
 * on it, so edits to its highlights do not carry over into the next test. An edit runs from a
 * card's button, in some cases through a dialog, to storage, and the page then emits its reloaded
 * signal. Tests wait for that signal before they search the timeline again. One fixed clock and
 * one replacement PDF screen serve the whole run.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "reader/support/NotebookFixtures.h"
#include "reader/support/NotebookScreenSupport.h"
#include "account/log/UnifiedLog.h"
#include "kit/ClampedLabel.h"
#include "kit/VirtualRowList.h"
#include "platform/Clock.h"
#include "reader/data/BookRepository.h"
#include "reader/features/library/NotebookMarkdown.h"
#include "reader/ui/library/NotebookRows.h"
#include "reader/ui/library/NotebookScreen.h"
#include "reader/ui/reader/BookReaderScreen.h"
#include "reader/ui/reader/ReaderNotesMarkdownDialog.h"
#include "support/ProgramLog.h"

using namespace veskly;
using veskly::test::PageHarness;
using veskly::test::waitUntil;

namespace {

// These ids, like the "hl-" ids further down, have to match the ones the sample library gives its
// books and highlights.
const QString kCaigen = QStringLiteral("1700000000001");
const QString kUnknown = QStringLiteral("1700000000002");

// Reduces the notes to their texts in stored order, so a comparison covers content, count and
// order but no other note field.
QStringList noteContents(const Highlight& h)
{
    QStringList out;
    for (const HighlightNote& n : h.notes)
        out << n.content;
    return out;
}

// Looks in storage, not in the page's state, so a test sees what was really written. The result is
// empty when the book no longer holds the highlight. Callers that dereference it directly rely on
// the highlight still being there.
std::optional<Highlight> stored(const QString& bookId, const QString& highlightId)
{
    for (const Highlight& h : test::storedBook(bookId).highlights)
        if (h.id == highlightId)
            return h;
    return std::nullopt;
}

} // namespace

class NotebookScreenTest : public QObject {
    Q_OBJECT

private:
    FakeClock m_clock;
    QDateTime m_now;
    std::unique_ptr<PageHarness> m_h;
    NotebookScreen* m_page = nullptr;
    // Book id and start position of each PDF opening, in order. The factory set in initTestCase
    // appends to it and init empties it.
    QList<std::pair<QString, std::optional<QString>>> m_opened;

    // Returns once the page has loaded, so a test can look for cards straight away. A failed check
    // here only leaves this helper. That is enough because init calls it last, and Qt Test skips
    // the test function when init has failed.
    void open()
    {
        m_page = new NotebookScreen(0);
        // Tall enough that every card of the sample library is built.
        m_h = std::make_unique<PageHarness>(m_page, QSize(1100, 1600));
        QVERIFY(waitUntil([&] { return m_page->state().phase() == NotebookState::Phase::loaded; }));
    }
    // The built timeline rows of a kind, in order.
    template <typename Row> QList<Row*> rows(VirtualRowList* list)
    {
        // Goes through the rows that currently have a widget and keeps those of the wanted class.
        // A row the list has not built is missing from the result, so an absent card proves
        // something only while the window is tall enough to build them all.
        QList<Row*> out;
        for (const int row : list->builtRows())
            if (auto* w = qobject_cast<Row*>(list->widgetForRow(row)))
                out << w;
        return out;
    }
    // Matches the whole text and returns null when no built card has it. Tests use it both to find
    // a thought and to show that one is gone.
    SparkCard* sparkWithNote(const QString& text)
    {
        for (SparkCard* card : rows<SparkCard>(m_page->timelineList()))
            if (card->noteText() == text)
                return card;
        return nullptr;
    }
    // Thought cards carry a quote too, so they are skipped. A passage is found here only while it
    // has no thought, which is the state in which its card offers the write button.
    SparkCard* sparkWithQuote(const QString& text)
    {
        for (SparkCard* card : rows<SparkCard>(m_page->timelineList()))
            if (!card->isThought() && card->quote()->quoteLabel()->fullText() == text)
                return card;
        return nullptr;
    }
    // The spy is connected before the action runs, so a reload that finishes inside the action is
    // counted as well. Returns false if no reload comes within the limit.
    bool reloadAfter(const std::function<void()>& action)
    {
        QSignalSpy reloaded(m_page, &NotebookScreen::reloaded);
        action();
        return waitUntil([&] { return reloaded.count() > 0; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        test::await(UnifiedLog::init());
        // The clock stands at 20:00 of the current day, so the sample thought of 09:20 is already
        // past and still belongs to today. It is not moved afterwards, and the tests build their
        // expected dates from the same m_now.
        m_now = QDateTime(QDate::currentDate(), QTime(20, 0));
        m_clock.setNowMs(m_now.toMSecsSinceEpoch());
        Clock::setCurrent(&m_clock);
        // "回到书中" opens PDF books through this factory; the books here are made PDF books so the
        // test sees the start position without a web engine.
        setPdfReaderScreenFactory([this](const Book& book, std::optional<QString> initialCfi, QWidget*) -> QWidget* {
            m_opened.append({ book.id, initialCfi });
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("StandInReader"));
            return page;
        });
    }
    void init()
    {
        // Storage is filled before the page opens, because the page loads its books on opening.
        // The format is changed on every book so that opening any of them goes through the factory
        // above.
        QList<Book> books = test::sampleLibrary(m_now);
        for (Book& b : books)
            b.format = BookFormat::pdf;
        test::seedLibrary(books);
        m_opened.clear();
        open();
    }
    void cleanup()
    {
        // The harness goes first, then the bare pointer is cleared so that nothing can reach the
        // old page through it.
        m_h.reset();
        m_page = nullptr;
    }

    // No highlight anywhere: the empty state, no tabs and no export.
    void emptyLibrary()
    {
        // The page has already loaded the sample library, so the reload has to take it from full
        // to empty. One book remains in storage, which shows that the empty state depends on
        // highlights and not on books.
        test::seedLibrary({ test::makeBook(kCaigen, QStringLiteral("菜根谭"), QString(), 1700000000000) });
        QVERIFY(reloadAfter([&] { m_page->refresh(); }));
        QCOMPARE(m_page->bodyState(), QStringLiteral("empty"));
        QCOMPARE(m_page->emptyState()->text(), QStringLiteral("暂无划线与笔记"));
        QVERIFY(!m_page->exportButton()->isVisible());
    }

    // The timeline: the filter with both counts, today's and yesterday's headers with their
    // counts, cards in time order; "notebook_load" logged with its figures.
    void timelineByDay()
    {
        QCOMPARE(m_page->bodyState(), QStringLiteral("content"));
        QVERIFY(m_page->exportButton()->isVisible());
        const QList<NotebookFilterRow*> filters = rows<NotebookFilterRow>(m_page->timelineList());
        QCOMPARE(filters.size(), 1);
        // The count is of timeline entries, not highlights. The sample has 6 highlights and 4
        // thoughts. Three highlights carry the thoughts, one of them two, and each thought is an
        // entry. The other three highlights are entries of their own, so 4 + 3 = 7.
        QCOMPARE(filters[0]->allPill()->text(), QStringLiteral("全部 (7)"));
        QCOMPARE(filters[0]->thoughtsPill()->text(), QStringLiteral("仅看想法 (4)"));
        QVERIFY(filters[0]->allPill()->isSelected());

        const QList<NotebookDayHeaderRow*> headers = rows<NotebookDayHeaderRow>(m_page->timelineList());
        QVERIFY(headers.size() >= 2);
        const QDate today = m_now.date();
        // Month and day are written without leading zeros, so the fifth of March gives "3月5日".
        QCOMPARE(headers[0]->headerText(), QStringLiteral("今天 · %1月%2日").arg(today.month()).arg(today.day()));
        QCOMPARE(headers[0]->countText(), QStringLiteral("2 条"));
        const QDate yesterday = today.addDays(-1);
        QCOMPARE(
            headers[1]->headerText(), QStringLiteral("昨天 · %1月%2日").arg(yesterday.month()).arg(yesterday.day()));
        QCOMPARE(headers[1]->countText(), QStringLiteral("3 条"));

        const QList<SparkCard*> cards = rows<SparkCard>(m_page->timelineList());
        QVERIFY(cards.size() >= 4);
        QVERIFY(cards[0]->isThought());
        QCOMPARE(cards[0]->noteText(), QStringLiteral("读到这里想起了去年秋天在山里的那个下午，风很轻。"));
        QCOMPARE(cards[0]->clockText(), QStringLiteral("09:20"));
        QCOMPARE(cards[0]->sourceLine()->bookText(), QStringLiteral("《菜根谭》"));
        QVERIFY(!cards[1]->isThought());
        QCOMPARE(cards[1]->sourceLine()->chapterText(), QStringLiteral("概论"));
        // Visibility is asked relative to the card, so the answer does not depend on whether the
        // card's own parents are shown.
        QVERIFY(cards[1]->writeButton()->isVisibleTo(cards[1]));
        // A thought on a whole chapter quotes "本章想法" and offers no quote card.
        SparkCard* chapter = sparkWithNote(QStringLiteral("整章都在讲如何在忙里偷闲。"));
        QVERIFY(chapter);
        QCOMPARE(chapter->quote()->quoteLabel()->fullText(), QStringLiteral("本章想法"));
        QVERIFY(!chapter->shareButton()->isVisibleTo(chapter));

        bool logged = false;
        for (const nlohmann::ordered_json& line : test::recentLog()) {
            // The op is tested first because reading an absent key from a const JSON object with
            // [] is not allowed, and other log lines need not have these fields. The figures count
            // all 3 loaded books, including the one without highlights, and 6 highlights, not the
            // 7 timeline entries.
            if (line.value("op", "") == "notebook_load" && line["input"]["books"] == 3
                && line["output"]["highlights"] == 6 && line.contains("ms"))
                logged = true;
        }
        QVERIFY(logged);
    }

    // The only-thoughts filter keeps to thought cards, stays on over a reload and a tab switch,
    // and shows its own empty text when no thought is left.
    void onlyThoughtsFilter()
    {
        test::click(rows<NotebookFilterRow>(m_page->timelineList())[0]->thoughtsPill());
        QVERIFY(m_page->state().onlyThoughts());
        // Without this check the loop below would also pass on an empty list.
        QVERIFY(!rows<SparkCard>(m_page->timelineList()).isEmpty());
        for (SparkCard* card : rows<SparkCard>(m_page->timelineList()))
            QVERIFY(card->isThought());
        QVERIFY(rows<NotebookFilterRow>(m_page->timelineList())[0]->thoughtsPill()->isSelected());

        QVERIFY(reloadAfter([&] { m_page->refresh(); }));
        // Tabs are not widgets of their own, so the click is aimed at the middle of the tab's
        // rectangle. The check that follows proves the switch happened; otherwise the return to
        // the first tab would show nothing about the filter.
        QTest::mouseClick(m_page->tabBar(), Qt::LeftButton, Qt::NoModifier, m_page->tabBar()->tabRect(1).center());
        QCOMPARE(m_page->state().selectedTab(), 1);
        QTest::mouseClick(m_page->tabBar(), Qt::LeftButton, Qt::NoModifier, m_page->tabBar()->tabRect(0).center());
        QVERIFY(m_page->state().onlyThoughts());

        // Only the notes are removed. The 6 highlights stay, so the page as a whole is not empty
        // and the message must come from the timeline's own empty state.
        QList<Book> books = test::sampleLibrary(m_now);
        for (Book& b : books)
            for (Highlight& h : b.highlights)
                h.notes.clear();
        test::seedLibrary(books);
        QVERIFY(reloadAfter([&] { m_page->refresh(); }));
        QVERIFY(m_page->timelineEmptyState()->isVisible());
        QCOMPARE(m_page->timelineEmptyState()->text(), QStringLiteral("暂无带想法的思考手记"));
    }

    // The books with highlights with their totals, newest read first.
    void byBook()
    {
        QTest::mouseClick(m_page->tabBar(), Qt::LeftButton, Qt::NoModifier, m_page->tabBar()->tabRect(1).center());
        QVERIFY(m_page->booksList()->isVisible());
        const QList<NotebookSummaryRow*> summary = rows<NotebookSummaryRow>(m_page->booksList());
        QCOMPARE(summary.size(), 1);
        // The third sample book has no highlights and is left out. The totals are the sums of the
        // two rows below: 4 + 2 highlights and 2 + 2 thoughts.
        QCOMPARE(summary[0]->values(),
            (QStringList { QStringLiteral("2 本"), QStringLiteral("6 处"), QStringLiteral("4 条") }));
        const QList<NotebookBookRow*> books = rows<NotebookBookRow>(m_page->booksList());
        QCOMPARE(books.size(), 2);
        QCOMPARE(books[0]->titleText(), QStringLiteral("菜根谭"));
        QCOMPARE(books[0]->metaText(), QStringLiteral("洪应明 · 4 处划线 · 2 条想法"));
        QCOMPARE(
            books[0]->latestText(), QStringLiteral("最新：“宠辱不惊，闲看庭前花开花落；去留无意，漫随天外云卷云舒。”"));
        QCOMPARE(books[1]->metaText(), QStringLiteral("佚名 · 2 处划线 · 2 条想法"));

        // An entry opens the book's notebook; coming back reloads.
        QSignalSpy reloaded(m_page, &NotebookScreen::reloaded);
        test::click(books[1]);
        QVERIFY(waitUntil([&] { return m_h->stack->depth() == 2; }));
        QCOMPARE(m_h->stack->topPage()->objectName(), QStringLiteral("BookNotebookScreen"));
        m_h->stack->pop();
        QVERIFY(waitUntil([&] { return reloaded.count() > 0; }));
    }

    // "写想法" stores the thought with the highlight, records it, and the reloaded timeline shows it.
    void writeThought()
    {
        SparkCard* plain = sparkWithQuote(QStringLiteral("信人者，人未必尽诚，己则独诚矣。"));
        QVERIFY(plain);
        QSignalSpy reloaded(m_page, &NotebookScreen::reloaded);
        test::click(plain->writeButton());
        // The answer has blanks at both ends, while the stored text and the card are expected
        // without them.
        QVERIFY(m_h->answerNoteDialog(QStringLiteral("  诚是自己的事  ")));
        QVERIFY(waitUntil([&] { return reloaded.count() > 0; }, 10000));
        QCOMPARE(
            noteContents(*stored(kCaigen, QStringLiteral("hl-1002"))), QStringList { QStringLiteral("诚是自己的事") });
        QVERIFY(sparkWithNote(QStringLiteral("诚是自己的事")));
        // The records are joined into one string because the thought may be only a part of a
        // record's text.
        QVERIFY(test::storedActivities().join(QLatin1Char('\n')).contains(QStringLiteral("诚是自己的事")));

        // A dialog closed without text changes nothing.
        test::click(sparkWithNote(QStringLiteral("诚是自己的事"))->editButton());
        // An empty optional stands for closing the dialog without an answer. Storage is read only
        // after the dialog has gone.
        QVERIFY(m_h->answerNoteDialog(std::nullopt));
        QVERIFY(waitUntil([&] { return !m_h->topModal(); }));
        QCOMPARE(
            noteContents(*stored(kCaigen, QStringLiteral("hl-1002"))), QStringList { QStringLiteral("诚是自己的事") });
    }

    // Deleting the only thought on a whole chapter removes the anchor from every view.
    void deleteChapterThought()
    {
        SparkCard* chapter = sparkWithNote(QStringLiteral("整章都在讲如何在忙里偷闲。"));
        QVERIFY(chapter);
        QVERIFY(reloadAfter([&] { test::click(chapter->deleteButton()); }));
        // A highlight on a whole chapter goes away with its last thought. One on a passage stays
        // with an empty note list, as the quick deletes below show.
        QVERIFY(!stored(kCaigen, QStringLiteral("hl-1003")));
        QVERIFY(!sparkWithNote(QStringLiteral("整章都在讲如何在忙里偷闲。")));
    }

    // Two thoughts of one highlight deleted in quick succession: the second delete no longer
    // brings back the first.
    void quickDeletesOfOneHighlight()
    {
        // Both cards are fetched before the first click, and no reload is awaited between the
        // clicks. The second delete therefore starts from a card that was built while both
        // thoughts existed.
        SparkCard* first = sparkWithNote(QStringLiteral("一个问题问了一整晚。"));
        SparkCard* second = sparkWithNote(QStringLiteral("第二天再读，答案变了。"));
        QVERIFY(first && second);
        QSignalSpy reloaded(m_page, &NotebookScreen::reloaded);
        test::click(first->deleteButton());
        test::click(second->deleteButton());
        // Each delete brings its own reload. Stopping at the first could read storage before the
        // second delete has been written.
        QVERIFY(waitUntil([&] { return reloaded.count() >= 2; }, 10000));
        QCOMPARE(noteContents(*stored(kUnknown, QStringLiteral("hl-1101"))), QStringList {});
    }

    // A write that fails tells the reader and shows what is stored.
    void failedWrite()
    {
        // Set up before the dialog is answered, so that the save of this thought already meets the
        // failure.
        test::FailingWrites failing(QStringLiteral("highlight_notes"));
        SparkCard* plain = sparkWithQuote(QStringLiteral("信人者，人未必尽诚，己则独诚矣。"));
        test::click(plain->writeButton());
        QVERIFY(m_h->answerNoteDialog(QStringLiteral("存不下的想法")));
        QVERIFY(waitUntil([&] { return m_h->snack() == QStringLiteral("保存失败，请稍后重试"); }, 10000));
        QVERIFY(noteContents(*stored(kCaigen, QStringLiteral("hl-1002"))).isEmpty());
        QVERIFY(!sparkWithNote(QStringLiteral("存不下的想法")));
        // The activity record must depend on the save: a thought that was not stored leaves no
        // trace there either.
        QVERIFY(test::storedActivities().isEmpty());
    }

    // "回到书中" opens the book at the highlight's range; coming back reloads.
    void openReaderAtHighlight()
    {
        SparkCard* plain = sparkWithQuote(QStringLiteral("信人者，人未必尽诚，己则独诚矣。"));
        QSignalSpy reloaded(m_page, &NotebookScreen::reloaded);
        test::click(plain->openButton());
        QVERIFY(waitUntil([&] { return m_h->stack->depth() == 2; }));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0].first, kCaigen);
        // The expected range is read from storage, so the check holds for whatever range the
        // sample gives this highlight.
        QCOMPARE(m_opened[0].second, stored(kCaigen, QStringLiteral("hl-1002"))->cfiRange);
        m_h->stack->pop();
        QVERIFY(waitUntil([&] { return reloaded.count() > 0; }));
        // A tap on the card outside its controls does the same.
        test::click(sparkWithQuote(QStringLiteral("信人者，人未必尽诚，己则独诚矣。"))->sourceLine());
        QVERIFY(waitUntil([&] { return m_h->stack->depth() == 2; }));
        // The list is not emptied within a test, so a second entry means the tap on the card
        // called the factory once more.
        QCOMPARE(m_opened.size(), 2);
    }

    // The export of all books: its dialog, its text, and the copy onto the clipboard.
    void exportAllBooks()
    {
        test::click(m_page->exportButton());
        ReaderNotesMarkdownDialog* dialog = nullptr;
        // The search is repeated until the dialog exists, and the pointer is assigned inside the
        // condition so that it can be used afterwards.
        QVERIFY(waitUntil([&] { return (dialog = m_h->window.findChild<ReaderNotesMarkdownDialog*>()) != nullptr; }));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("markdownDialogTitle"))->text(),
            QStringLiteral("全部书籍笔记导出 (Markdown)"));
        QCOMPARE(dialog->copyButton()->text(), QStringLiteral("复制 Markdown"));
        // The expected text comes from the Markdown function itself, applied to the stored books
        // and the fixed time. The test thus covers the text's way into the dialog and the
        // clipboard, not the Markdown format.
        const QString expected = notebook::allBooksMarkdown(test::await(BookRepository().loadBooks()), m_now);
        QCOMPARE(dialog->content()->toPlainText(), expected);
        // Emptied first, so that text left from an earlier copy cannot pass for the result.
        QApplication::clipboard()->clear();
        test::click(dialog->copyButton());
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QVERIFY(waitUntil([&] { return m_h->snack() == QStringLiteral("已复制 Markdown 笔记到剪贴板"); }));
        QVERIFY(!m_h->topModal());
    }

    // The reload after an edit keeps the reader's place in the list.
    void placeKeptAfterAnEdit()
    {
        // A low window makes the list longer than its view; at the usual height there might be
        // nothing to scroll.
        m_h->window.resize(900, 420);
        m_h->stack->resize(900, 420);
        VirtualRowList* list = m_page->timelineList();
        // A scroll bar limits its value to its range, so setting a position before the range
        // exists would leave the list at the top.
        QVERIFY(waitUntil([&] { return list->verticalScrollBar()->maximum() > 0; }));
        // Row 3 is today's passage without thoughts: filter, header, today's thought, then it.
        list->verticalScrollBar()->setValue(list->rowTop(3));
        auto* card = qobject_cast<SparkCard*>(list->widgetForRow(3));
        QVERIFY(card && !card->isThought());
        QCOMPARE(list->visibleRows().first(), 3);
        QSignalSpy reloaded(m_page, &NotebookScreen::reloaded);
        test::click(card->writeButton());
        QVERIFY(m_h->answerNoteDialog(QStringLiteral("往下翻时写下的想法")));
        QVERIFY(waitUntil([&] { return reloaded.count() > 0; }, 10000));
        // The row has gained a thought and may have another height, so its top is asked for again
        // after the reload. Both checks are needed: row 3 must be the first visible row and must
        // also start exactly at the upper edge. A list that jumped back to the top would report
        // row 0.
        QCOMPARE(list->visibleRows().first(), 3);
        QCOMPARE(list->verticalScrollBar()->value(), list->rowTop(3));
    }
};

// The main function made here creates the QApplication that widgets need. The moc output is
// included below because the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(NotebookScreenTest)
#include "NotebookScreenTest.moc"
