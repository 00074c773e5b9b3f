#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

#include "reader/support/PdfPageFixture.h"
#include "reader/support/PdfTestSupport.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/Sqlite.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/support/HighlightStoreFaults.h"
#include "reader/ui/reader/pdf/PdfPagedView.h"
#include "reader/ui/reader/pdf/ZoomablePdfPage.h"
#include "support/TestSupport.h"

using namespace veskly;
using test::OpenPage;

namespace {

QList<Highlight> inStorage(const QString& bookId)
{
    return test::await(HighlightRepository::instance().loadByBook(bookId));
}

QString snackText(QWidget* window)
{
    SnackBarHost* bar = SnackBarHost::of(window);
    return bar && bar->isShowing() ? bar->currentText() : QString();
}

} // namespace

// Note-taking on the PDF page against real files and the real database: highlights from a
// selection, restyles and deletions with undo, thoughts on highlights and on pages, bookmarks,
// copies and quote cards; what storage refuses is put back, and all of it is there after a reopen.
class PdfNotesTest : public QObject {
    Q_OBJECT

    test::PdfBooks m_books;
    std::unique_ptr<FakeClock> m_clock;
    QStringList m_noteAnswers; // the next answers of the thought input; none left cancels
    QStringList m_noteQuotes;
    QStringList m_noteInitials;
    std::optional<QuoteShareRequest> m_shared;
    int m_pushes = 0;

    Book import()
    {
        BookRepository repository;
        return test::await(repository.importBook(m_books.path(QStringLiteral("book.pdf"))));
    }

    std::unique_ptr<OpenPage> open(const Book& book)
    {
        auto page = test::openPdfPage(book);
        auto& host = const_cast<PdfReaderScreenHost&>(page->state()->host());
        host.askNote = [this](QString quote, QString initial, QRgb, QRgb) -> QCoro::Task<std::optional<QString>> {
            m_noteQuotes << quote;
            m_noteInitials << initial;
            std::optional<QString> answer;
            if (!m_noteAnswers.isEmpty())
                answer = m_noteAnswers.takeFirst();
            co_return answer;
        };
        host.shareQuote = [this](QuoteShareRequest request) { m_shared = request; };
        return page;
    }

    // Selects the word "quick" on the page shown, by a long press as the reader does.
    void selectQuick(OpenPage& page)
    {
        ZoomablePdfPage* shown = page.screen->pagedView()->currentPage();
        test::await(shown->longPressAt(shown->pageBox().center()));
        const PdfPageTextLayer& layer = shown->textLayer();
        const qsizetype at = layer.text().indexOf(QStringLiteral("quick"));
        QVERIFY(at >= 0);
        const PdfPageRect r = layer.rects()[at + 2];
        const QRectF box = shown->pageBox();
        test::await(shown->longPressAt(QPointF(
            box.left() + (r.left + r.right) / 2 * box.width(), box.top() + (r.top + r.bottom) / 2 * box.height())));
        QVERIFY(page.state()->activeSelection());
        QVERIFY(page.state()->activeSelection()->text.contains(QStringLiteral("quick")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_books.isValid());
        UserActivityRepository::schedulePush = [this] { ++m_pushes; };
    }

    void init()
    {
        m_clock = std::make_unique<FakeClock>(QDateTime::currentMSecsSinceEpoch());
        Clock::setCurrent(m_clock.get());
        m_noteAnswers.clear();
        m_noteQuotes.clear();
        m_noteInitials.clear();
        m_shared.reset();
        m_pushes = 0;
    }

    void cleanup()
    {
        test::allowHighlightWrites();
        Clock::setCurrent(nullptr);
    }

    void highlightRestyleAndThoughtSurviveAReopen()
    {
        const Book book = import();
        QString id;
        {
            auto page = open(book);
            PdfReaderScreenState* s = page->state();
            selectQuick(*page);
            QVERIFY(page->screen->selectionCapsule());
            const PdfActiveSelection selection = *s->activeSelection();
            const std::optional<Highlight> made = test::await(s->_createHighlightFromSelection());
            QVERIFY(made);
            QVERIFY(!s->activeSelection());
            QVERIFY(test::waitUntil([&] { return !page->screen->selectionCapsule(); }));
            QCOMPARE(made->cfiRange, PdfLocator::encodeHighlight(1, selection.lineRects));
            QCOMPARE(made->chapterTitle, QStringLiteral("第 1 页"));
            QCOMPARE(made->percentage, 1.0 / s->pageCount());
            QCOMPARE(made->type, s->lastHighlightType());
            QCOMPARE(s->_highlightsForPage(1).size(), 1);
            id = made->id;

            // Restyled in the panel: stored, and the style of the next highlight.
            s->onStoredHighlightTapped(*made);
            QCOMPARE(s->notePanelHighlightId(), std::optional<QString>(id));
            QVERIFY(page->screen->notePanel());
            test::await(s->editor().updateStyle(id, HighlightType::wavy, HighlightColor::blue));
            QCOMPARE(s->lastHighlightColor(), HighlightColor::blue);

            // A thought written in the panel quotes the passage.
            m_noteAnswers << QStringLiteral("  值得记住 ");
            test::await(s->editor().writeNote(id));
            QCOMPARE(m_noteQuotes.last(), made->text);
            QCOMPARE(page->screen->notePanel()->highlight().notes.size(), 1);
            QVERIFY(m_pushes >= 3);
        }
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        const std::optional<Highlight> found = s->_findHighlightById(id);
        QVERIFY(found);
        QCOMPARE(found->type, HighlightType::wavy);
        QCOMPARE(found->color, HighlightColor::blue);
        QCOMPARE(found->notes.size(), 1);
        QCOMPARE(found->notes.first().content, QStringLiteral("值得记住"));
        QCOMPARE(s->_highlightsForPage(1).size(), 1);
        QCOMPARE(s->lastHighlightType(), HighlightType::wavy);
    }

    void thoughtOnASelection()
    {
        const Book book = import();
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        selectQuick(*page);
        // Cancelled: nothing is made and the selection stays.
        test::await(s->_handleSelectionWriteNote());
        QVERIFY(s->activeSelection());
        QVERIFY(s->highlights().isEmpty());
        m_noteAnswers << QStringLiteral("一个想法");
        test::await(s->_handleSelectionWriteNote());
        QVERIFY(!s->activeSelection());
        const QList<Highlight> stored = inStorage(book.id);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().notes.size(), 1);
        QCOMPARE(stored.first().notes.first().content, QStringLiteral("一个想法"));
    }

    void deleteWithUndo()
    {
        const Book book = import();
        test::storePdfHighlight(book.id, QStringLiteral("hl-1"), HighlightType::marker, HighlightColor::yellow, 1,
            PdfPageRect { 0.1, 0.1, 0.5, 0.12 });
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        s->_openNotePanel(QStringLiteral("hl-1"));
        QVERIFY(page->screen->notePanel());
        test::await(s->editor().deleteWithUndo(*s->_findHighlightById(QStringLiteral("hl-1"))));
        // The panel of the deleted highlight goes at once.
        QVERIFY(!s->notePanelHighlightId());
        QVERIFY(inStorage(book.id).isEmpty());
        QCOMPARE(snackText(page->window.get()), QStringLiteral("已删除划线"));
        SnackBarHost::of(page->window.get())->actionButton()->click();
        QVERIFY(test::waitUntil([&] { return inStorage(book.id).size() == 1; }));
        QCOMPARE(s->_highlightsForPage(1).size(), 1);
    }

    // A write storage refuses leaves the page as it was and says so.
    void refusedWritesPutThePageBack_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("message");
        QTest::newRow("new highlight") << "create"
                                       << "INSERT"
                                       << "保存失败，请稍后重试";
        QTest::newRow("restyle") << "restyle"
                                 << "INSERT"
                                 << "保存失败，请稍后重试";
        QTest::newRow("thought on a highlight") << "thought"
                                                << "INSERT"
                                                << "保存失败，请稍后重试";
        QTest::newRow("page thought") << "pageThought"
                                      << "INSERT"
                                      << "保存失败，请稍后重试";
        QTest::newRow("delete") << "delete"
                                << "DELETE"
                                << "删除失败，请稍后重试";
    }
    void refusedWritesPutThePageBack()
    {
        QFETCH(QString, operation);
        QFETCH(QString, refused);
        QFETCH(QString, message);
        const Book book = import();
        test::storePdfHighlight(book.id, QStringLiteral("hl-1"), HighlightType::marker, HighlightColor::yellow, 1,
            PdfPageRect { 0.1, 0.1, 0.5, 0.12 });
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        const QList<Highlight> before = s->highlights();
        if (operation == QLatin1String("create"))
            selectQuick(*page);
        test::failHighlightWrites(refused);
        const int pushes = m_pushes;
        if (operation == QLatin1String("create")) {
            QVERIFY(!test::await(s->_createHighlightFromSelection()));
        } else if (operation == QLatin1String("restyle")) {
            test::await(s->editor().updateStyle(QStringLiteral("hl-1"), HighlightType::wavy, HighlightColor::green));
        } else if (operation == QLatin1String("thought")) {
            m_noteAnswers << QStringLiteral("想法");
            test::await(s->editor().writeNote(QStringLiteral("hl-1")));
        } else if (operation == QLatin1String("pageThought")) {
            m_noteAnswers << QStringLiteral("本页");
            test::await(s->_handlePageThoughtTap());
            QVERIFY(!page->screen->pageThoughtMarker());
        } else {
            test::await(s->editor().deleteWithUndo(before.first()));
        }
        QCOMPARE(s->highlights().size(), before.size());
        QCOMPARE(s->highlights().first().type, before.first().type);
        QCOMPARE(s->highlights().first().color, before.first().color);
        QCOMPARE(s->highlights().first().notes.size(), before.first().notes.size());
        QCOMPARE(s->_highlightsForPage(1).size(), 1);
        QCOMPARE(inStorage(book.id).size(), 1);
        QCOMPARE(snackText(page->window.get()), message);
        QCOMPARE(m_pushes, pushes); // nothing changed, nothing to push
    }

    void pageThoughts()
    {
        const Book book = import();
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        s->_goToPage(4); // the scanned page: a page thought is the way to note something there
        QVERIFY(test::waitUntil([&] { return s->currentPage() == 4; }));
        const qint64 ms = m_clock->now().toMSecsSinceEpoch();
        m_noteAnswers << QStringLiteral(" 扫描页的想法 ");
        test::await(s->_handlePageThoughtTap());
        QCOMPARE(m_noteQuotes.last(), QStringLiteral("第 4 页想法"));
        const std::optional<Highlight> anchor = s->_currentPageThoughtAnchor();
        QVERIFY(anchor);
        QCOMPARE(anchor->id, QStringLiteral("hl-page-%1").arg(ms));
        QCOMPARE(anchor->cfiRange, QStringLiteral("pdf:p=4"));
        QCOMPARE(anchor->notes.first().id, QStringLiteral("note-%1").arg(ms));
        QCOMPARE(anchor->notes.first().content, QStringLiteral("扫描页的想法"));
        QVERIFY(s->_highlightsForPage(4).isEmpty()); // never drawn
        QVERIFY(page->screen->pageThoughtMarker());
        QCOMPARE(page->screen->pageThoughtMarker()->count(), 1);

        // The next tap opens its panel; a second thought counts on the marker.
        test::await(s->_handlePageThoughtTap());
        QCOMPARE(s->notePanelHighlightId(), std::optional<QString>(anchor->id));
        m_clock->advance(1000);
        m_noteAnswers << QStringLiteral("第二条");
        test::await(s->editor().writeNote(anchor->id));
        QCOMPARE(page->screen->pageThoughtMarker()->count(), 2);
        QCOMPARE(m_noteQuotes.last(), QString()); // a page thought quotes no passage

        // Edited to blank, a thought goes; the anchor with no thought left goes with it.
        m_noteAnswers << QStringLiteral("   ");
        test::await(s->editor().editNote(anchor->id, s->_currentPageThoughtAnchor()->notes.first()));
        QCOMPARE(s->_currentPageThoughtAnchor()->notes.size(), 1);
        QCOMPARE(inStorage(book.id).first().notes.first().content, QStringLiteral("第二条"));
        m_noteAnswers << QString();
        test::await(s->editor().editNote(anchor->id, s->_currentPageThoughtAnchor()->notes.first()));
        QVERIFY(!s->_currentPageThoughtAnchor());
        QVERIFY(inStorage(book.id).isEmpty());
        QVERIFY(!s->notePanelHighlightId());
        QVERIFY(test::waitUntil([&] { return !page->screen->pageThoughtMarker(); }));
    }

    void blankEditKeepsAHighlightsThought()
    {
        const Book book = import();
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        selectQuick(*page);
        m_noteAnswers << QStringLiteral("原文想法") << QStringLiteral("  ");
        test::await(s->_handleSelectionWriteNote());
        const Highlight h = s->highlights().first();
        test::await(s->editor().editNote(h.id, h.notes.first()));
        QCOMPARE(inStorage(book.id).first().notes.size(), 1);
        QCOMPARE(s->highlights().first().notes.first().content, QStringLiteral("原文想法"));
    }

    void bookmarksByKeyAndAfterTheBookHasGone()
    {
        const Book book = import();
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        const auto storedBookmarks = [&] {
            for (const Book& b : test::await(BookRepository().loadBooks()))
                if (b.id == book.id)
                    return b.bookmarks;
            return QList<Bookmark> {};
        };
        s->_goToPage(2);
        QVERIFY(test::waitUntil([&] { return s->currentPage() == 2; }));
        QTest::keyClick(page->screen, Qt::Key_D);
        QVERIFY(test::waitUntil([&] { return s->_isCurrentBookmarked(); }));
        QCOMPARE(s->bookmarks().first().cfi, QStringLiteral("pdf:p=2"));
        QCOMPARE(s->bookmarks().first().chapterTitle, QStringLiteral("第 2 页"));
        QVERIFY(s->bookmarks().first().id.startsWith(QStringLiteral("bm-")));
        QCOMPARE(storedBookmarks().size(), 1);
        QVERIFY(m_pushes >= 1);
        test::await(s->_toggleBookmark());
        QVERIFY(!s->_isCurrentBookmarked());
        QVERIFY(storedBookmarks().isEmpty());

        // The book deleted meanwhile: nothing is stored, so nothing is shown as stored.
        test::await(BookRepository().deleteBook(book));
        test::await(s->_toggleBookmark());
        QVERIFY(!s->_isCurrentBookmarked());
        QCOMPARE(snackText(page->window.get()), QStringLiteral("保存失败，请稍后重试"));
    }

    void copyAndQuote()
    {
        const Book book = import();
        auto page = open(book);
        PdfReaderScreenState* s = page->state();
        selectQuick(*page);
        const QString text = s->activeSelection()->text;
        s->_handleSelectionCopy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QVERIFY(!s->activeSelection());
        QCOMPARE(snackText(page->window.get()), PdfReaderScreenState::copiedText);

        selectQuick(*page);
        s->_handleSelectionShareQuote();
        QVERIFY(!s->activeSelection());
        QVERIFY(m_shared);
        QCOMPARE(m_shared->text, text);
        QCOMPARE(m_shared->chapterTitle, std::optional<QString>(QStringLiteral("第 1 页")));
        QCOMPARE(m_shared->bookId, std::optional<QString>(book.id));
        QVERIFY(m_shared->thoughts.isEmpty());

        // A page thought as a card: its first thought stands for the passage.
        m_noteAnswers << QStringLiteral("整页的想法");
        test::await(s->_handlePageThoughtTap());
        s->_shareQuoteHighlight(*s->_currentPageThoughtAnchor());
        QCOMPARE(m_shared->text, QStringLiteral("整页的想法"));
        QCOMPARE(m_shared->thoughts, QStringList({ QStringLiteral("整页的想法") }));
    }
};

QTEST_MAIN(PdfNotesTest)
#include "PdfNotesTest.moc"
