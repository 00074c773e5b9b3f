/*
 * Runs one end-to-end pass over a PDF book: it is imported through the repository, opened from the
 * library screen, paged, closed and opened again. The window holds a page stack whose root is the
 * library, so depth 1 means the shelf is showing and depth 2 means a reader lies on top. Loading
 * and saving finish asynchronously, so the steps poll with timeouts between actions, and each step
 * relies on the page left by the one before.
 */
#include <QTest>

#include "reader/support/PdfTestSupport.h"
#include "reader/support/ShellTestSupport.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "reader/data/BookRepository.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/reader/pdf/PdfReaderScreen.h"
#include "reader/ui/reader/pdf/PdfScrollView.h"
#include "support/TestSupport.h"

using namespace veskly;

// A PDF read from the shelf as a reader does it: open, turn by keys, switch to the continuous view,
// leave with Esc, and open it again on the same page in the same view.
class PdfShelfTest : public QObject {
    Q_OBJECT

    test::PdfBooks m_books;

    static PdfReaderScreen* reader(QWidget& window) { return window.findChild<PdfReaderScreen*>(); }
    static bool ready(PdfReaderScreen* screen)
    {
        // The null check comes first because findChild returns null until a reader exists, which
        // lets this be polled from the moment a book is activated.
        return screen && screen->state()->sessionReady() && screen->state()->pageCount() > 0;
    }

private slots:
    void initTestCase()
    {
        test::prepareShellTest();
        QVERIFY(m_books.isValid());
    }

    void readLeaveAndComeBack()
    {
        const Book imported = test::await(BookRepository().importBook(m_books.path(QStringLiteral("book.pdf"))));
        QWidget window;
        window.resize(1100, 760);
        auto* stack = new PageStack(&window);
        stack->resize(window.size());
        auto* library = new LibraryScreen();
        stack->setRootPage(library);
        ModalHost::install(&window);
        SnackBarHost::install(&window);
        window.show();
        // The size check also guards the first() call below, which needs a non-empty list.
        QVERIFY(test::waitUntil([&] { return library->booksLoaded() && library->books().size() == 1; }, 20000));

        emit library->shelfView()->bookActivated(library->books().first());
        QVERIFY(test::waitUntil([&] { return stack->depth() == 2 && ready(reader(window)); }, 20000));
        PdfReaderScreen* screen = reader(window);
        QVERIFY(screen->pagedView());
        QTest::keyClick(screen, Qt::Key_Right);
        QTest::keyClick(screen, Qt::Key_Right);
        // Two Right presses from page 1 give 1 + 2 = 3.
        QCOMPARE(screen->state()->currentPage(), 3);
        test::await(screen->state()->_switchScrollMode(true));
        QVERIFY(test::waitUntil([&] { return screen->scrollView() && screen->scrollView()->isReady(); }));
        QTest::keyClick(screen, Qt::Key_Space);
        QCOMPARE(screen->state()->currentPage(), 4);
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(test::waitUntil([&] { return stack->depth() == 1; }, 15000));
        // Polled separately from the stack depth, since the shelf may still hold the old position
        // when the reader has gone.
        QVERIFY(test::waitUntil(
            [&] {
                return library->books().size() == 1
                    && library->books().first().lastCfi == std::optional<QString>("pdf:p=4");
            },
            15000));
        QCOMPARE(library->books().first().id, imported.id);
        // Page 4 of 6, so the fraction counts the current page as read.
        QCOMPARE(library->books().first().lastPercentage, 4.0 / 6.0);

        emit library->shelfView()->bookActivated(library->books().first());
        QVERIFY(test::waitUntil([&] { return stack->depth() == 2 && ready(reader(window)); }, 20000));
        // Looked up again because the earlier pointer belongs to the reader that Esc closed.
        screen = reader(window);
        QVERIFY(screen->state()->scrollMode());
        QCOMPARE(screen->state()->currentPage(), 4);
        QVERIFY(test::waitUntil([&] { return screen->scrollView() && screen->scrollView()->pageInView() == 4; }));
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(test::waitUntil([&] { return stack->depth() == 1; }, 15000));
    }
};

QTEST_MAIN(PdfShelfTest)
#include "PdfShelfTest.moc"
