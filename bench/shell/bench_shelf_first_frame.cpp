// The bookshelf with a large library: time from the window being shown to the first painted
// frame of the shelf, the time of a full scroll through it, and how many covers were decoded.
//   bench_shelf_first_frame [books=2000]
// Run with a throw-away HOME (it writes that many books into the library of that HOME).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>

#include "platform/AsyncEvent.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/features/library/BooksStorage.h"
#include "reader/features/library/ui/BookCoverWidget.h"
#include "reader/features/library/ui/BookshelfView.h"
#include "reader/features/library/ui/LibraryScreen.h"
#include "reader/ui/ReaderVeskApp.h"

using namespace veskly;

namespace {

// Paints of the shelf's viewport are counted here.
class PaintProbe : public QObject
{
public:
    qint64 firstPaintNs = -1;
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && firstPaintNs < 0 && clock)
            firstPaintNs = clock->nsecsElapsed();
        return false;
    }
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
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
        [](std::vector<Json> l, bool *d) -> QCoro::Task<> {
            co_await BooksStorage::writeRaw(l);
            *d = true;
        }(list, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    auto *root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    LibraryScreen *library = root->findChild<LibraryScreen *>();
    QElapsedTimer clock;
    PaintProbe probe;
    probe.clock = &clock;
    CoverCache::instance().clear();

    clock.start();
    root->show();
    const qint64 shownNs = clock.nsecsElapsed();
    // The shelf's first frame with books in it.
    while (!(library && library->booksLoaded() && library->shelfView()->isVisible()) && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!library)
            library = root->findChild<LibraryScreen *>();
    }
    const qint64 loadedNs = clock.nsecsElapsed();
    BookshelfView *shelf = library->shelfView();
    shelf->viewport()->installEventFilter(&probe);
    shelf->viewport()->repaint();
    const qint64 firstFrameNs = probe.firstPaintNs > 0 ? probe.firstPaintNs : clock.nsecsElapsed();
    const int decodedAtFirstFrame = CoverCache::instance().decodedCount();

    // Let the visible covers come in, then scroll through the whole shelf page by page.
    spin(300);
    const int decodedVisible = CoverCache::instance().decodedCount();
    QElapsedTimer scroll;
    scroll.start();
    int pages = 0;
    QScrollBar *bar = shelf->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        shelf->viewport()->repaint();
        QCoreApplication::processEvents();
        ++pages;
    }
    const double scrollMs = scroll.nsecsElapsed() / 1e6;

    std::printf("books: %d (%d with cover pictures)\n", count, (count + 1) / 2);
    std::printf("window shown → books loaded: %.1f ms\n", (loadedNs - shownNs) / 1e6);
    std::printf("window shown → first shelf frame: %.1f ms\n", (firstFrameNs - shownNs) / 1e6);
    std::printf("covers decoded at first frame: %d; after 300 ms: %d (visible ones only)\n", decodedAtFirstFrame, decodedVisible);
    std::printf("scroll through %d pages: %.1f ms (%.2f ms per page); covers decoded meanwhile: %d\n", pages, scrollMs,
                pages ? scrollMs / pages : 0.0, CoverCache::instance().decodedCount() - decodedVisible);
    return 0;
}
