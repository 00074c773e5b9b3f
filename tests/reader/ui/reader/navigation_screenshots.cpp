// Pictures of the reading page with the contents panel open and with the search modal showing
// hits, in a light and a dark skin, on a starter book, and of a note's preview on a small made-up
// book, for a look by eye:
//   tests/support/run-test.sh display 0 <build>/bin/navigation_screenshots [output folder]
// The folder defaults to <build>/screenshots/navigation. Run through run-test.sh: the program
// imports the book into whatever home it is given.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <cstdio>

#include "support/EpubBuilder.h"
#include "reader/support/KernelPageSupport.h"
#include "platform/AppPaths.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/ui/reader/LinkPreviewPanel.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "reader/web/WebViewReaderBridge.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::builtAssets;
using veskly::test::evaluate;
using veskly::test::waitUntil;

namespace {

const QString kBuildDir = QStringLiteral(VESKLY_BUILD_DIR);

// The application theme as the app sets it, so that sheets and modals follow it.
void useTheme(bool dark)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
    ActiveTheme::instance().set(theme);
}

bool save(ReaderScreen* screen, const QString& path)
{
    // A fixed pause for the last changes to reach the screen, which is where the next line reads
    // from.
    QTest::qWait(700);
    // Takes the window's pixels from the screen instead of asking the widgets to paint, so the web
    // content is in the picture, and so is anything that covers the window.
    const bool ok = screen->screen()->grabWindow(screen->winId()).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool shoot(const Book& book, const QString& skin, bool dark, const QString& dir)
{
    useTheme(dark);
    // ReaderScreen is given only the book, so the skin reaches it through the saved preferences.
    // The write is awaited so that it is done before the screen is made.
    await(ReaderOptions().copyWith({ .skin = ReaderSkin::byId(skin) }).saveToPrefs());
    ReaderScreen screen(book);
    screen.resize(1200, 800);
    screen.show();
    ReaderScreenState* s = screen.state();
    // The wait ends on success or on an error; the second look at errorText tells the two apart,
    // and no text at all means that time ran out. More than two contents entries are needed
    // because entry 2 is used below.
    if (!waitUntil(
            [&] { return s->errorText() || (!s->isLoading() && s->chapterPage() > 0 && s->toc().size() > 2); }, 30000)
        || s->errorText()) {
        std::fprintf(
            stderr, "the book did not open: %s\n", qPrintable(s->errorText().value_or(QStringLiteral("time-out"))));
        return false;
    }
    // Pictures once the kernel has measured the book's pages, with nothing of that under way.
    waitUntil([&] { return s->bookPages() > 0; }, 20000);
    // A page of text rather than the cover.
    s->jumpToLocationWithAnchor(s->toc().at(2).href);
    waitUntil([&] { return s->chapterTitle() == s->toc().at(2).label; }, 10000);
    // Without this the anchor left by the jump above could bring its pill into the first pictures
    // and end the wait for the pill after the search hit too early.
    s->clearJumpAnchor();

    bool ok = true;
    s->panels().toggleContentsPanel();
    waitUntil([&] { return screen.contentsPanel() != nullptr; });
    ok &= save(&screen, dir + QStringLiteral("/contents-%1.png").arg(skin));
    s->panels().toggleContentsPanel();

    screen.openSearch(QStringLiteral("心"));
    ReaderSearchSheet* sheet = nullptr;
    // The sheet is sought again on each pass, from the top window down, since it may not exist yet
    // on the first ones; hits have to be in the list before the picture.
    waitUntil(
        [&] {
            sheet = screen.window()->findChild<ReaderSearchSheet*>();
            return sheet && sheet->resultList()->isVisible() && sheet->resultList()->count() > 0;
        },
        15000);
    ok &= save(&screen, dir + QStringLiteral("/search-%1.png").arg(skin));

    // The way back after choosing a hit.
    if (sheet && sheet->resultList()->count() > 3) {
        // Index 3 is the fourth hit, hence the count above 3; with fewer hits this picture is left
        // out and the result stays as it was.
        sheet->tapResult(3);
        waitUntil([&] { return screen.jumpAnchorPill()->isVisible(); }, 10000);
        ok &= save(&screen, dir + QStringLiteral("/jump-anchor-%1.png").arg(skin));
    }
    return ok;
}

bool shootNotePreview(const Book& book, const QString& skin, bool dark, const QString& dir)
{
    useTheme(dark);
    await(ReaderOptions().copyWith({ .skin = ReaderSkin::byId(skin) }).saveToPrefs());
    ReaderScreen screen(book);
    screen.resize(1200, 800);
    screen.show();
    ReaderScreenState* s = screen.state();
    if (!waitUntil([&] { return s->errorText() || (!s->isLoading() && s->chapterPage() > 0); }, 30000)
        || s->errorText())
        return false;
    waitUntil([&] { return s->bookPages() > 0; }, 20000);
    // Finds the link in the iframes that show the book, leaving out those used for measuring. A
    // rectangle taken inside an iframe starts at that iframe's own corner, so the iframe's offset
    // is added: left 100 + 50 and half of a width of 10 give x = 155. With no link the list is
    // empty, and the size check below ends the attempt.
    const QVariantList xy = evaluate(&screen,
        QStringLiteral("(function () {"
                       "  for (const f of document.querySelectorAll('#stage .vk-viewer:not(.vk-measure) iframe')) {"
                       "    const a = f.contentDocument && f.contentDocument.querySelector('a[href$=\"#n1\"]');"
                       "    if (!a) continue;"
                       "    const fr = f.getBoundingClientRect(), b = a.getBoundingClientRect();"
                       "    return [fr.left + b.left + b.width / 2, fr.top + b.top + b.height / 2];"
                       "  }"
                       "  return []; })()"))
                                .toList();
    if (xy.size() != 2)
        return false;
    QWidget* view = s->bridge()->view();
    // A web engine view hands its input to a child widget, its focus proxy; mouse events sent to
    // the view itself would not reach the page.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    const QPoint p(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
    QTest::mousePress(target, Qt::LeftButton, {}, p);
    QTest::qWait(40);
    QTest::mouseRelease(target, Qt::LeftButton, {}, p);
    if (!waitUntil([&] { return screen.linkPreviewPanel() != nullptr; }, 10000))
        return false;
    return save(&screen, dir + QStringLiteral("/note-preview-%1.png").arg(skin));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : kBuildDir + QStringLiteral("/screenshots/navigation");
    const QString assets = kBuildDir + QStringLiteral("/bin/assets");
    const QString bookFile = assets + QStringLiteral("/books/caigentan.epub");
    // Exit code 2 means that the assets or the starter book are not built; 1, at the end, that a
    // picture failed.
    if (!QFileInfo::exists(assets + QStringLiteral("/reader/index.html")) || !QFileInfo::exists(bookFile)) {
        std::fprintf(stderr, "build the targets reader_assets and starter_books first\n");
        return 2;
    }
    AppPaths::setAssetsDirOverride(assets);
    QDir().mkpath(dir);
    const Book book = await(BookRepository().importBook(bookFile), 30000);
    bool ok = shoot(book, QStringLiteral("day"), false, dir);
    // &= evaluates its right side even when ok is already false, so one failed skin does not keep
    // the others from being drawn.
    ok &= shoot(book, QStringLiteral("night"), true, dir);

    QTemporaryDir files;
    test::EpubExtras extras;
    extras.footnote = QStringLiteral("菜根：粗茶淡饭之意。<em>咬得菜根</em>，则百事可做。语出宋人汪革，"
                                     "后人取以名书，言淡泊之中自有滋味。");
    const QString notesFile = files.filePath(QStringLiteral("notes.epub"));
    test::writeFile(notesFile, test::makeEpub(QStringLiteral("注释示例"), { QStringLiteral("第一章") }, 6, extras));
    const Book notes = await(BookRepository().importBook(notesFile), 30000);
    ok &= shootNotePreview(notes, QStringLiteral("day"), false, dir);
    ok &= shootNotePreview(notes, QStringLiteral("night"), true, dir);
    return ok ? 0 : 1;
}
