// The bookshelf with a large library, inside this process: time from building the app root (when
// the shelf starts loading) to the first frame that shows the books and to the frame with every
// visible cover, as the program's frame probe writes them after each frame is handed on; then a
// full scroll through the shelf, and how many covers were decoded. The program's start from exec
// is timed by bench/startup.
//   bench_shelf_first_frame [books=2000]
// Run with a throw-away HOME (it writes that many books into the library of that HOME).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include "reader/support/ShellTestSupport.h"
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QHash>

#include <cstdio>

#include "platform/AsyncEvent.h"
#include "platform/widgets/FrameProbe.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/BooksStorage.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/parts/BookCoverWidget.h"

using namespace veskly;

namespace {

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The program's own frame probe tells when a frame with the books has been handed on.
    QTemporaryDir probeDir;
    const QString probeFile = probeDir.filePath(QStringLiteral("probe.txt"));
    qputenv("VESKLY_FRAME_PROBE", QFile::encodeName(probeFile));
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;

    // A library of `count` books; every other one has a cover picture of a typical size.
    const QString data = AppStoragePaths::resolveDataDirectory();
    QDir().mkpath(data + QStringLiteral("/covers"));
    QDir().mkpath(data + QStringLiteral("/books"));
    QImage cover(600, 900, QImage::Format_RGB32);
    {
        QPainter p(&cover);
        p.fillRect(cover.rect(), QColor(60, 80, 120));
        p.setPen(Qt::white);
        p.drawEllipse(QRect(150, 250, 300, 300));
    }
    std::vector<Json> list;
    for (int i = 0; i < count; ++i) {
        const QString id = QString::number(1700000000000LL + i);
        Book book;
        book.id = id;
        book.title = QStringLiteral("第 %1 本书：安静的阅读").arg(i + 1);
        book.author = QStringLiteral("作者 %1").arg(i % 97);
        book.filePath = data + QStringLiteral("/books/") + id + QStringLiteral(".epub");
        book.addedAt = QDateTime::currentDateTime().addSecs(-i);
        book.lastPercentage = (i % 5) * 0.2;
        if (i % 2 == 0) {
            const QString path = data + QStringLiteral("/covers/") + id + QStringLiteral(".jpg");
            cover.save(path, "JPG", 85);
            book.coverPath = path;
        }
        list.push_back(book.toJson());
    }
    {
        bool done = false;
        [](std::vector<Json> l, bool* d) -> QCoro::Task<> {
            co_await BooksStorage::writeRaw(l);
            *d = true;
        }(list, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // The clock starts before the app root exists: its shelf starts loading when it is built.
    CoverCache::instance().clear();
    const qint64 startNs = FrameProbe::nowNs();
    // The privacy consent of an earlier start, so the window opens on the workspace.
    test::giveStoredConsent();
    auto* root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    FrameProbe::watchWindow(root);
    root->show();
    QHash<QByteArray, double> moments;
    QElapsedTimer wait;
    wait.start();
    while (!(moments.contains("shelf-books") && moments.contains("shelf-covers")) && wait.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        moments = FrameProbe::read(probeFile, startNs);
    }
    LibraryScreen* library = root->findChild<LibraryScreen*>();
    if (!library) {
        std::printf("no shelf\n");
        return 1;
    }
    BookshelfView* shelf = library->shelfView();
    const int decodedAtFirstFrame = CoverCache::instance().decodedCount();

    // Let the visible covers come in, then scroll through the whole shelf page by page.
    spin(300);
    const int decodedVisible = CoverCache::instance().decodedCount();
    QElapsedTimer scroll;
    scroll.start();
    int pages = 0;
    QScrollBar* bar = shelf->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        shelf->viewport()->repaint();
        QCoreApplication::processEvents();
        ++pages;
    }
    const double scrollMs = scroll.nsecsElapsed() / 1e6;

    std::printf("books: %d (%d with cover pictures)\n", count, (count + 1) / 2);
    std::printf("app root built → first frame: %.1f ms\n", moments.value("first-frame", -1));
    std::printf("app root built → first frame with the books: %.1f ms\n", moments.value("shelf-books", -1));
    std::printf("app root built → every visible cover drawn: %.1f ms\n", moments.value("shelf-covers", -1));
    std::printf(
        "covers decoded when all visible ones were drawn: %d; 300 ms later: %d\n", decodedAtFirstFrame, decodedVisible);
    std::printf("scroll through %d pages: %.1f ms (%.2f ms per page); covers decoded meanwhile: %d\n", pages, scrollMs,
        pages ? scrollMs / pages : 0.0, CoverCache::instance().decodedCount() - decodedVisible);
    return 0;
}
