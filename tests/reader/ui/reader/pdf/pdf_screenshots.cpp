// Not a test: renders the PDF reading page to PNG files for a look by eye. The paged view with the
// three highlight types in the five colours, a page thought's mark, a selection with its handles and
// capsule, the thoughts panel, the bars with each bottom panel, the contents and the search modals,
// the margin crop off and on, and the continuous view, in the day and the night skin.
//
//   pdf_screenshots <output folder>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>

#include "reader/support/PdfTestSupport.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppTheme.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "reader/data/Highlight.h"
#include "reader/features/reader/ReaderOptions.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "reader/ui/reader/pdf/PdfPagedView.h"
#include "reader/ui/reader/pdf/PdfReaderChrome.h"
#include "reader/ui/reader/pdf/PdfReaderScreen.h"
#include "reader/ui/reader/pdf/PdfScrollView.h"
#include "reader/ui/reader/pdf/ZoomablePdfPage.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// The application theme as the app sets it, so that the modals follow it.
void useTheme(bool dark)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
    ActiveTheme::instance().set(theme);
}

void shoot(QWidget& window, const QString& path)
{
    test::waitUntil([] { return false; }, 400); // let fades and renders finish
    window.grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pdf-shots");
    QDir().mkpath(out);
    test::PdfBooks books;
    BookRepository repository;
    const Book book = test::await(repository.importBook(books.path(QStringLiteral("book.pdf"))));
    // Three stored highlights on page 1: marker, straight and wavy over the two lines of text.
    const QList<std::tuple<HighlightType, HighlightColor, PdfPageRect>> seeds {
        { HighlightType::marker, HighlightColor::yellow, { 0.115, 0.123, 0.33, 0.158 } },
        { HighlightType::straight, HighlightColor::red, { 0.34, 0.123, 0.6, 0.158 } },
        { HighlightType::wavy, HighlightColor::blue, { 0.115, 0.174, 0.62, 0.209 } },
    };
    // A page whose text block sits left and low: wide margins on the right and at the top.
    QList<test::PdfPageSpec> asymmetric(3);
    for (test::PdfPageSpec& page : asymmetric)
        for (int line = 0; line < 16; ++line)
            page.runs.append({ QStringLiteral("Line %1 of a block set left and low on the page.").arg(line + 1),
                QPointF(60, 380 + line * 24), 13 });
    const QString cropPath = QDir(out).filePath(QStringLiteral("asymmetric.pdf"));
    test::writePdf(cropPath, asymmetric);
    const Book cropBook = test::await(repository.importBook(cropPath));
    const Book outlineBook = test::await(repository.importBook(books.path(QStringLiteral("outline.pdf"))));
    int n = 0;
    for (const auto& [type, color, rect] : seeds)
        test::storePdfHighlight(book.id, QStringLiteral("hl-%1").arg(++n), type, color, 1, rect);
    // Page 3: every type in every colour, one row a type, and a page thought.
    const QList<HighlightType> types { HighlightType::marker, HighlightType::straight, HighlightType::wavy };
    const QList<HighlightColor> colors { HighlightColor::red, HighlightColor::purple, HighlightColor::blue,
        HighlightColor::green, HighlightColor::yellow };
    for (qsizetype t = 0; t < types.size(); ++t)
        for (qsizetype c = 0; c < colors.size(); ++c) {
            const double left = 0.1 + 0.16 * c;
            const double top = 0.32 + 0.08 * t;
            test::storePdfHighlight(book.id, QStringLiteral("hl-%1").arg(++n), types[t], colors[c], 3,
                { left, top, left + 0.14, top + 0.03 });
        }
    test::storePdfPageThought(
        book.id, QStringLiteral("hl-page-1"), 3, QStringLiteral("这一页的图表值得再看一遍，和第 2 页的结论对照。"));

    for (const QString& skin : { QStringLiteral("day"), QStringLiteral("night") }) {
        ReaderOptions options;
        options.skin = ReaderSkin::byId(skin);
        test::await(options.saveToPrefs());
        useTheme(skin == QLatin1String("night"));
        QWidget window;
        window.resize(1280, 820);
        auto* stack = new PageStack(&window);
        stack->resize(window.size());
        stack->setRootPage(new QWidget);
        window.show();
        auto* screen = new PdfReaderScreen(book);
        stack->push(screen);
        PdfReaderScreenState* s = screen->state();
        test::waitUntil([&] { return s->sessionReady() && s->pageCount() > 0; }, 15000);
        test::waitUntil([&] { return s->documentModel().tiles() && s->documentModel().tiles()->count() >= 2; }, 15000);
        shoot(window, out + QStringLiteral("/paged-highlights-%1.png").arg(skin));

        ZoomablePdfPage* page = screen->pagedView()->currentPage();
        const QRectF box = page->pageBox();
        test::await(page->longPressAt(QPointF(box.left() + 0.5 * box.width(), box.top() + 0.19 * box.height())));
        shoot(window, out + QStringLiteral("/paged-selection-%1.png").arg(skin));
        s->onSelectionChanged(std::nullopt);

        s->_openNotePanel(QStringLiteral("hl-1"));
        shoot(window, out + QStringLiteral("/paged-note-panel-%1.png").arg(skin));
        s->_closeNotePanel();
        test::waitUntil([&] { return !s->notePanelHighlightId(); }, 3000);

        // The bars, then each bottom panel.
        s->_toggleControls();
        shoot(window, out + QStringLiteral("/bars-%1.png").arg(skin));
        s->_togglePanel(PdfBottomPanel::reading);
        shoot(window, out + QStringLiteral("/bars-reading-panel-%1.png").arg(skin));
        s->_togglePanel(PdfBottomPanel::background);
        shoot(window, out + QStringLiteral("/bars-background-panel-%1.png").arg(skin));
        s->_hideControls();

        // The search modal with its hits.
        screen->_openSearchSheet();
        auto* search = screen->openModal()->findChild<ReaderSearchSheet*>();
        search->field()->setText(QStringLiteral("line"));
        search->triggerSearch();
        test::waitUntil([&] { return !search->queryState().isSearching(); }, 10000);
        shoot(window, out + QStringLiteral("/search-modal-%1.png").arg(skin));
        screen->openModal()->close();
        test::waitUntil([&] { return !screen->openModal(); }, 3000);

        s->_goToPage(3);
        test::waitUntil([&] { return s->currentPage() == 3; }, 5000);
        test::waitUntil([] { return false; }, 600);
        shoot(window, out + QStringLiteral("/paged-styles-and-page-thought-%1.png").arg(skin));
        s->_goToPage(1);
        test::waitUntil([&] { return s->currentPage() == 1; }, 5000);

        test::await(s->_switchScrollMode(true));
        test::waitUntil([&] { return screen->scrollView() && screen->scrollView()->isReady(); }, 5000);
        screen->scrollView()->verticalScrollBar()->setValue(int(screen->scrollView()->pageRect(2).top() - 420));
        test::waitUntil([&] { return s->documentModel().tiles()->count() >= 4; }, 10000);
        shoot(window, out + QStringLiteral("/scroll-%1.png").arg(skin));
        test::await(s->_switchScrollMode(false));
        stack->pop();
        test::waitUntil([&] { return stack->depth() == 1; }, 5000);

        // The contents modal over a book with an outline and bookmarks.
        auto* outlineScreen = new PdfReaderScreen(outlineBook);
        stack->push(outlineScreen);
        PdfReaderScreenState* o = outlineScreen->state();
        test::waitUntil([&] { return o->sessionReady() && !o->outline().isEmpty(); }, 15000);
        if (o->bookmarks().isEmpty()) {
            test::await(o->_toggleBookmark());
            o->_goToPage(5);
            test::await(o->_toggleBookmark());
        }
        o->_goToPage(6);
        outlineScreen->_openTocSheet();
        test::waitUntil([] { return false; }, 300);
        shoot(window, out + QStringLiteral("/contents-modal-%1.png").arg(skin));
        outlineScreen->openModal()->findChild<ReaderTocSheet*>()->tabBar()->setCurrentIndex(1);
        shoot(window, out + QStringLiteral("/contents-modal-bookmarks-%1.png").arg(skin));
        outlineScreen->openModal()->close();
        test::waitUntil([&] { return !outlineScreen->openModal(); }, 3000);
        stack->pop();
        test::waitUntil([&] { return stack->depth() == 1; }, 5000);

        // The margin crop off and on, on the page with the off-centre block.
        auto* cropScreen = new PdfReaderScreen(cropBook);
        stack->push(cropScreen);
        PdfReaderScreenState* c = cropScreen->state();
        test::waitUntil([&] { return c->sessionReady() && c->pageCount() > 0; }, 15000);
        test::await(c->_toggleAutoCrop(false));
        test::waitUntil([&] { return c->documentModel().tiles() && c->documentModel().tiles()->count() >= 2; }, 15000);
        shoot(window, out + QStringLiteral("/crop-off-%1.png").arg(skin));
        test::await(c->_toggleAutoCrop(true));
        test::waitUntil([&] { return c->documentModel().tiles()->count() >= 3; }, 15000);
        shoot(window, out + QStringLiteral("/crop-on-%1.png").arg(skin));
        stack->pop();
        test::waitUntil([&] { return stack->depth() == 1; }, 5000);
    }
    return 0;
}
