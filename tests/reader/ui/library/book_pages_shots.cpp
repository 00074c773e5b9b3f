// A tool for looking at the book pages by eye (not a test). Run with a throw-away HOME:
//   book_pages_shots <output folder>
// renders the book detail page, its edit sheet, the scan page with results and the storage page
// (as a page and as the settings hub's tab), in light and dark, inside the whole program window.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "reader/support/LibraryFixtures.h"
#include "reader/support/ScanFixtures.h"
#include "reader/support/ShellTestSupport.h"
#include "reader/support/ShotTools.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "platform/MethodChannel.h"
#include "platform/widgets/BookScanner.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSession.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopSettingsHub.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/BookDetailScreen.h"
#include "reader/ui/library/BookScanScreen.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/StorageManagementScreen.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Writes one reading session straight into the shared database, without going through a reader
// screen. The day key comes from the start, and the end is worked out in milliseconds while the
// length stays in seconds: 2400 seconds gives an end 2,400,000 ms after the start. The title is
// fixed, so the book id passed in should be that of 菜根谭.
void addSession(const QString& id, const QString& bookId, const QDateTime& start, qint64 seconds)
{
    // Captures by value, so the job holds its own copies of the arguments wherever the database
    // runs it.
    std::function<void(db::Connection&)> job = [=](db::Connection& c) {
        auto s = ReadingSessionsCompanion::insert(id, bookId, QStringLiteral("菜根谭"),
            ReadingStatsRepository::_dateKey(start), start.toMSecsSinceEpoch(),
            start.toMSecsSinceEpoch() + seconds * 1000, seconds);
        c.upsert(s.toCompanion());
    };
    // Waiting here means the row is stored before a page that reads the sessions is built.
    test::await(sharedDatabase().run<void>(std::move(job)));
}

// Prepares the data once, then walks the same pages in each theme. Every step puts back what it
// opened, so the next picture starts from the library page.
int shots(const QString& out)
{
    QDir().mkpath(out);
    test::prepareShellTest();
    auto* root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    root->show();
    // The order of the conditions matters: the workspace can still be null at first, and the book
    // list is only worth counting once it has loaded. Two books are expected.
    test::waitUntil(
        [&] {
            return root->shell()->workspace() && root->shell()->workspace()->libraryScreen()->booksLoaded()
                && root->shell()->workspace()->libraryScreen()->books().size() == 2;
        },
        20000);
    LibraryScreen* library = root->shell()->workspace()->libraryScreen();
    // The first book is only a fallback; the loop replaces it when 菜根谭 is on the shelf.
    Book book = library->books().first();
    for (const Book& b : library->books())
        if (b.title == QStringLiteral("菜根谭"))
            book = b;
    // Some reading and notes, so every row shows.
    test::await(BookRepository().updateBookProgress(book.id, QStringLiteral("epubcfi(/6/4)"), 0.37));
    // One moment serves all the offsets below, so the sessions, highlights and bookmark keep their
    // distances from each other.
    const QDateTime now = QDateTime::currentDateTime();
    addSession(QStringLiteral("shot-1"), book.id, now.addDays(-12), 2400);
    addSession(QStringLiteral("shot-2"), book.id, now.addDays(-2), 1500);
    // The element step 2 * i + 2 gives 2, 4 and 6, so each highlight has its own place; EPUB
    // positions use even numbers for elements. They are dated today, yesterday and the day before,
    // and only the first has a thought.
    for (int i = 0; i < 3; ++i) {
        Highlight h;
        h.id = QStringLiteral("hl-shot-%1").arg(i);
        h.bookId = book.id;
        h.cfiRange = QStringLiteral("epubcfi(/6/8!/4/2/%1,/1:0,/1:6)").arg(2 * i + 2);
        h.text = QStringLiteral("径路窄处，留一步与人行");
        h.createdAt = now.addDays(-i);
        if (i == 0)
            h.notes.append(HighlightNote {
                QStringLiteral("note-shot"), QStringLiteral("让一步，路反而宽了。"), now, std::nullopt });
        test::await(HighlightRepository::instance().upsertSilent(book.id, h));
    }
    Bookmark mark;
    mark.id = QStringLiteral("bm-shot");
    mark.cfi = QStringLiteral("epubcfi(/6/10)");
    mark.createdAt = now;
    test::await(BookRepository().addBookmark(book.id, mark));
    // The copy taken from the library is older than the progress, highlights and bookmark just
    // stored, so the detail page gets a freshly loaded one. The dereference relies on the book
    // still being there.
    book = *test::await(BookRepository().loadBook(book.id));

    // A folder to scan: new books, one already on the shelf, a PDF.
    QTemporaryDir scanRoot;
    // The folder is deleted with scanRoot, which lives until the end of this function, so both
    // rounds can scan the same files.
    const QString folder = scanRoot.filePath(QStringLiteral("下载"));
    test::writeEpubAt(folder + "/静夜集.epub", "静夜集", "佚名");
    test::writeEpubAt(folder + "/小说/长夜将尽.epub", "长夜将尽", "某人");
    test::writePdfAt(folder + "/资料/年度报告 2025.pdf", { test::PdfPageSpec {} });
    test::writeEpubAt(folder + "/菜根谭.epub", "菜根谭", "洪应明");
    // The scan screens reach the scanner through this messenger, so the channel is served before
    // the first of them is built.
    BinaryMessenger messenger;
    serveBookScannerChannel(&messenger, nullptr);

    PageStack* stack = PageStack::of(library);
    for (const bool dark : { false, true }) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Set before this round's pages are built. Six pictures follow for each theme, twelve in
        // all.
        test::await(
            settingsControllerProvider().setThemeMode(dark ? ThemeModePreference::dark : ThemeModePreference::light));

        auto* detail = new BookDetailScreen(book);
        stack->push(detail);
        // Without this wait the picture could show the page while it is still loading.
        test::waitUntil([&] { return !detail->loading(); });
        test::saveShot(root, out, theme + QStringLiteral("-1-detail"));
        // The sheet lies over the detail page, so it is closed before the page beneath it is
        // popped.
        detail->_editMetadata();
        test::saveShot(root, out, theme + QStringLiteral("-2-edit-sheet"));
        test::closeModals(root);
        stack->pop();
        test::settle();

        auto* scan = new BookScanScreen(BookScannerService(&messenger));
        stack->push(scan);
        test::waitUntil([&] { return scan->ready(); });
        test::saveShot(root, out, theme + QStringLiteral("-3-scan-idle"));
        // Starts the scan directly with a known folder, so no folder has to be picked by hand. The
        // results picture is taken once the scan has finished.
        test::await(scan->_scan(ScannedFolder { QStringLiteral("下载"), folder }));
        test::saveShot(root, out, theme + QStringLiteral("-4-scan-results"));
        stack->pop();
        test::settle();

        auto* storage = new StorageManagementScreen;
        stack->push(storage);
        // The label holds this placeholder until the folder has been measured.
        test::waitUntil([&] { return storage->sizeLabel() != QStringLiteral("计算中..."); });
        test::saveShot(root, out, theme + QStringLiteral("-5-storage-page"));
        stack->pop();
        test::settle();
        // The hub is closed as a modal, not popped from the page stack as the storage page was.
        showDesktopSettingsHub(library, DesktopSettingsTab::storage);
        test::saveShot(root, out, theme + QStringLiteral("-6-storage-hub"));
        test::closeModals(root);
    }
    return 0;
}

} // namespace

// Without an output folder it prints the usage and returns 2 before any window or data is made.
// The application name is set first because Qt builds its standard data paths from it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("veskly"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: book_pages_shots <output folder>\n");
        return 2;
    }
    return shots(QString::fromLocal8Bit(argv[1]));
}
