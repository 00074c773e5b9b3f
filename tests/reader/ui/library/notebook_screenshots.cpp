// Tools for looking at the notebooks by eye (not tests). Run with a throw-away HOME.
//   notebook_screenshots shots <output folder>
//       seeds a small library and renders the timeline, the by-book view, a book notebook, its
//       search and the export dialog, in light and dark, to PNG files;
//   notebook_screenshots seed-starter
//       gives the starter books already in this HOME's library highlights and thoughts at real
//       positions of their text, for trying the notebooks in the program itself.
#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include "reader/support/NotebookFixtures.h"
#include "reader/support/ShellTestSupport.h"
#include "reader/support/ShotTools.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "platform/Clock.h"
#include "reader/data/BookRepository.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/NotebookScreen.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Seeds the library before the window exists, so the first load already finds the highlights. Each
// theme then gives eight pictures, sixteen in all, and ends back in the library section.
int shots(const QString& out)
{
    QDir().mkpath(out);
    const QDateTime now = QDateTime::currentDateTime();
    QList<Book> books = test::sampleLibrary(now);
    // A few more days and a long thought, so the timeline scrolls.
    for (int i = 0; i < 6; ++i) {
        // For i from 0 to 5 this gives chapters 3 to 8, dates 5, 8, 11, 14, 17 and 20 days back,
        // and progress from 0 to 0.5. The colour index wraps at five, so the sixth highlight has
        // the colour of the first.
        Highlight h = test::makeHighlight(books[0].id, QStringLiteral("hl-20%1").arg(i),
            QStringLiteral(
                "天地有万古，此身不再得；人生只百年，此日最易过。幸生其间者，不可不知有生之乐，亦不可不怀虚生之忧。"),
            QStringLiteral("第%1章").arg(i + 3), now.addDays(-5 - i * 3).toMSecsSinceEpoch(), 0.1 * i,
            HighlightOrigin::manual, HighlightColor::Value(i % 5));
        // Only i = 0, 2 and 4 get a thought, dated one minute after its highlight. The mix makes
        // the thoughts-only picture differ from the full timeline.
        if (i % 2 == 0)
            h.notes = { test::makeNote(QStringLiteral("note-20%1").arg(i),
                QStringLiteral(
                    "这一段读了好几遍。人生只百年，此日最易过——每一个普通的日子其实都很珍贵，值得好好地过。"),
                now.addDays(-5 - i * 3).toMSecsSinceEpoch() + 60000) };
        books[0].highlights.append(h);
    }
    // Up to here the highlights exist only in the local list; this call hands the whole list over
    // for storing.
    test::seedLibrary(books);

    auto* root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    root->show();
    // The workspace may not exist yet, so it is tested before its library screen is asked for.
    test::waitUntil(
        [&] { return root->shell()->workspace() && root->shell()->workspace()->libraryScreen()->booksLoaded(); },
        15000);
    DesktopWorkspaceShell* workspace = root->shell()->workspace();

    for (const bool dark : { false, true }) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        test::await(
            settingsControllerProvider().setThemeMode(dark ? ThemeModePreference::dark : ThemeModePreference::light));
        // The section is chosen before its screen is fetched, and the screen must have loaded
        // before its tabs are used.
        workspace->_selectSection(DesktopNavSection::notebook);
        NotebookScreen* notebook = workspace->notebookScreen();
        test::waitUntil([&] { return notebook->state().phase() == NotebookState::Phase::loaded; });
        // Set explicitly because the light round ends on tab 1, while the first picture needs the
        // timeline.
        notebook->state().selectTab(0);
        test::saveShot(root, out, theme + QStringLiteral("-1-timeline"));
        notebook->state().setOnlyThoughts(true);
        test::saveShot(root, out, theme + QStringLiteral("-2-timeline-thoughts"));
        // The filter is taken off again so that it can't affect the pictures that follow.
        notebook->state().setOnlyThoughts(false);
        notebook->state().selectTab(1);
        test::saveShot(root, out, theme + QStringLiteral("-3-by-book"));
        notebook->_exportAllHighlights();
        test::saveShot(root, out, theme + QStringLiteral("-4-export-all"));
        // The export dialog would otherwise cover the book notebook in the next picture.
        test::closeModals(root);

        notebook->_openBookNotebook(0);
        PageStack* stack = PageStack::of(notebook);
        // A depth of 2 means the book page now lies over the notebook. Only then is the top page
        // the one the cast expects.
        test::waitUntil([&] { return stack->depth() == 2; });
        auto* bookPage = qobject_cast<BookNotebookScreen*>(stack->topPage());
        test::saveShot(root, out, theme + QStringLiteral("-5-book-notebook"));
        bookPage->setSearchMode(true);
        // The first word occurs in the highlights seeded above and gives results; the second is
        // there to show the page with none.
        bookPage->searchField()->setText(QStringLiteral("人生"));
        test::saveShot(root, out, theme + QStringLiteral("-6-book-search"));
        bookPage->searchField()->setText(QStringLiteral("没有的词"));
        test::saveShot(root, out, theme + QStringLiteral("-7-book-search-none"));
        // Search ends before the deletion, so the undo picture isn't narrowed by the last search
        // text.
        bookPage->setSearchMode(false);
        // Index 1 needs a book with at least two highlights.
        bookPage->_deleteHighlight(bookPage->currentBook().highlights[1].id);
        test::saveShot(root, out, theme + QStringLiteral("-8-book-undo"));
        stack->pop();
        test::settle();
        // Leaving the section lets the next round enter the notebook in the same way.
        workspace->_selectSection(DesktopNavSection::library);
    }
    return 0;
}

// Highlights at real places of the starter books' text (spine item, paragraph, offsets).
int seedStarter()
{
    // The books are changed in memory only, and the complete list goes back in one call at the
    // end, with the skipped books in it.
    QList<Book> books = test::await(BookRepository().loadBooks());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 hour = 3600 * 1000;
    int seeded = 0;
    for (Book& book : books) {
        // This book has its highlights replaced whatever it held before. Other books are touched
        // only when they have a title and no highlights, so existing notes on them stay.
        if (book.title == QStringLiteral("菜根谭")) {
            // The id is built from the creation time, so the offsets of 2 and 30 hours also keep
            // the two ids of this book apart.
            Highlight a = test::makeHighlight(book.id, QStringLiteral("hl-%1").arg(now - 2 * hour),
                QStringLiteral("径路窄处，留一步与人行"), QStringLiteral("第二章 涉世"), now - 2 * hour, 0.31,
                HighlightOrigin::manual, HighlightColor::green);
            a.cfiRange = QStringLiteral("epubcfi(/6/8!/4/2/6,/1:0,/1:10)");
            // One second after its highlight, in both id and time, so the thought never comes
            // before the text it belongs to.
            a.notes = { test::makeNote(QStringLiteral("note-%1").arg(now - 2 * hour + 1000),
                QStringLiteral("让一步，路反而宽了。"), now - 2 * hour + 1000) };
            Highlight b = test::makeHighlight(book.id, QStringLiteral("hl-%1").arg(now - 30 * hour),
                QStringLiteral("宠利毋居人前，德业毋落人后"), QStringLiteral("第二章 涉世"), now - 30 * hour, 0.33,
                HighlightOrigin::manual, HighlightColor::blue);
            // The two offsets are the start and end within the text node: 0 and 13 span the
            // thirteen characters of the quote, comma included.
            b.cfiRange = QStringLiteral("epubcfi(/6/8!/4/2/8,/1:0,/1:13)");
            book.highlights = { a, b };
            ++seeded;
        } else if (!book.highlights.isEmpty() || book.title.isEmpty()) {
            continue;
        } else {
            Highlight c = test::makeHighlight(book.id, QStringLiteral("hl-%1").arg(now - 50 * hour),
                QStringLiteral("原来一个人累到一定程度，脸会自己替他说话"), QStringLiteral("一 末班车"),
                now - 50 * hour, 0.12, HighlightOrigin::manual, HighlightColor::purple);
            c.cfiRange = QStringLiteral("epubcfi(/6/6!/4/2/8,/1:0,/1:19)");
            book.highlights = { c };
            ++seeded;
        }
    }
    // Runs even when no book was changed; the printed number counts books, not highlights.
    test::seedLibrary(books);
    std::printf("seeded highlights into %d books\n", seeded);
    return 0;
}

} // namespace

// The shell set-up runs before either mode touches the library. A missing or unknown mode prints
// the usage and returns 2, while the shots mode without a folder writes to "shots" in the current
// directory.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    test::prepareShellTest();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QStringLiteral("seed-starter"))
        return seedStarter();
    if (mode == QStringLiteral("shots"))
        return shots(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("shots"));
    std::fprintf(stderr, "usage: notebook_screenshots shots <folder> | seed-starter\n");
    return 2;
}
