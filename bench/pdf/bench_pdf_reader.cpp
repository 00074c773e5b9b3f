// The PDF reading page on a generated 1,000-page book, with two outside renderers of the same
// page measured in the same run (`pdftoppm -r 144` and `mutool draw -r 144`):
//   1. open at the saved page 600 until that page is drawn;
//   2. the next page shown after a key (its neighbours were rendered ahead): until the first frame of
//      the turn that draws it from its rendered image, for five turns in a row;
//   3. one page rendered at 2× from a cold open to a PNG file, each renderer a process of its own
//      (ours: this program with --render, the program's own PDF layer), rounds interleaved, with
//      the ratios; then the same page on the open document of the reading page, for reference;
//   4. the text layer of a dense CJK page (read, ordered, judged);
//   5. scrolling all 1,000 pages in the continuous view: time, peak RSS and the page cache;
//   6. full-text search: first hits, the whole book against `pdftotext` of the same file, a cancel;
//   7. margin crop detection of the document.
//
//   bench_pdf_reader [pages=1000]
//   bench_pdf_reader --render <file> <page> <out.png>   (one cold render, for step 3)
//
// Runs in a throw-away HOME, so the user's own library is never touched.

#include "reader/support/LibraryFixtures.h"
#include "reader/core/pdf/PdfDocument.h"
#include "reader/data/BookRepository.h"
#include "reader/features/reader/pdf/PdfMarginCropper.h"
#include "reader/features/reader/pdf/PdfPageTextLayer.h"
#include "reader/features/reader/pdf/PdfTextSearchService.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/reader/pdf/PdfPagedView.h"
#include "reader/ui/reader/pdf/PdfReaderScreen.h"
#include "reader/ui/reader/pdf/PdfScrollView.h"
#include "reader/ui/reader/pdf/ZoomablePdfPage.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace veskly;

namespace {

const QString kCjk = QStringLiteral("山水风月书灯夜雨心路人城花云梦远天地日星江河湖海春夏秋冬");

// Latin and CJK lines on every page; page 600 is packed with CJK text.
bool writeBook(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
    QPainter p;
    if (!p.begin(&writer))
        return false;
    QFont latin(QStringLiteral("DejaVu Sans"));
    latin.setPointSizeF(11);
    QFont cjk(QStringLiteral("Noto Sans CJK SC"));
    for (int n = 1; n <= pages; ++n) {
        if (n > 1)
            writer.newPage();
        const bool dense = n == 600;
        cjk.setPointSizeF(dense ? 10 : 12);
        for (int line = 0; line < (dense ? 60 : 24); ++line) {
            const double y = 60 + line * (dense ? 11.5 : 28);
            if (!dense && line % 3 == 0) {
                p.setFont(latin);
                p.drawText(QPointF(60, y),
                    QStringLiteral("Page %1, line %2: the quick brown fox jumps over the lazy dog.").arg(n).arg(line));
            } else {
                p.setFont(cjk);
                QString text;
                for (int i = 0; i < (dense ? 48 : 38); ++i)
                    text += kCjk[(n * 7 + line * 3 + i * 5) % kCjk.size()];
                text.insert(text.size() / 2, QStringLiteral("，"));
                text += QStringLiteral("。");
                p.drawText(QPointF(60, y), text);
            }
        }
    }
    return p.end();
}

bool spinUntil(const std::function<bool()>& done, int ms = 30000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

template <typename T> T await(QCoro::Task<T>&& task)
{
    std::optional<T> value;
    auto run = [](QCoro::Task<T> t, std::optional<T>* out) -> QCoro::Task<> { out->emplace(co_await std::move(t)); };
    auto runner = run(std::move(task), &value);
    spinUntil([&] { return value.has_value(); }, 120000);
    return std::move(*value);
}

void awaitDone(QCoro::Task<>&& task)
{
    bool done = false;
    auto run = [](QCoro::Task<> t, bool* out) -> QCoro::Task<> {
        co_await std::move(t);
        *out = true;
    };
    auto runner = run(std::move(task), &done);
    spinUntil([&] { return done; }, 120000);
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

double runTool(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

long peakRssKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The shown page has its rendered image, and a paint of it has happened.
bool pageDrawn(PdfReaderScreen& screen, int page)
{
    PdfPagedView* view = screen.pagedView();
    if (!view || view->currentPage()->pageNumber() != page || view->isAnimating())
        return false;
    ZoomablePdfPage* shown = view->currentPage();
    PdfTileCache* tiles = screen.state()->documentModel().tiles();
    const int width = int(std::lround(shown->pageBox().width() * shown->devicePixelRatioF()));
    if (!tiles || !tiles->contains(PdfTileKey { page - 1, width }))
        return false;
    shown->repaint();
    return true;
}

// Sees the first paint of a page view that shows a given page, on screen, from its rendered image.
class PaintWatch : public QObject {
public:
    PaintWatch(PdfReaderScreen& screen)
        : m_screen(screen)
    {
        for (ZoomablePdfPage* page : screen.pagedView()->findChildren<ZoomablePdfPage*>())
            page->installEventFilter(this);
    }
    void expect(int page)
    {
        m_page = page;
        m_seen = false;
    }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* page = qobject_cast<ZoomablePdfPage*>(watched);
        if (event->type() != QEvent::Paint || !page || page->pageNumber() != m_page)
            return false;
        PdfTileCache* tiles = m_screen.state()->documentModel().tiles();
        const int width = int(std::lround(page->pageBox().width() * page->devicePixelRatioF()));
        if (page->geometry().intersects(page->parentWidget()->rect()) && tiles
            && tiles->contains(PdfTileKey { m_page - 1, width }))
            m_seen = true;
        return false;
    }

private:
    PdfReaderScreen& m_screen;
    int m_page = 0;
    bool m_seen = false;
};

} // namespace

// One cold render as the outside tools do it: open the file, render the page at 144 dpi, write PNG.
int renderOne(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[2]);
    const int page = QString::fromLocal8Bit(argv[3]).toInt() - 1;
    const std::shared_ptr<PdfDocument> document = await(PdfDocument::open(file, {}, page));
    const QSizeF points = document->pageSize(page);
    const QImage image = await(document->render(page, (points * 2).toSize()));
    return image.save(QString::fromLocal8Bit(argv[4]), "PNG") ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--render")
        return renderOne(argc, argv);
    const int pages = argc > 1 ? std::max(610, QString::fromLocal8Bit(argv[1]).toInt()) : 1000;
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("veskly-bench"));

    const QString file = home.filePath(QStringLiteral("big.pdf"));
    QElapsedTimer t;
    t.start();
    if (!writeBook(file, pages)) {
        std::fprintf(stderr, "could not write the book\n");
        return 1;
    }
    std::printf("generated %d pages in %.1f s (%.1f MB)\n", pages, t.elapsed() / 1000.0, QFileInfo(file).size() / 1e6);

    BookRepository repository;
    Book book = await(repository.importBook(file));
    book = *await(repository.updateBookProgress(book.id, QStringLiteral("pdf:p=600"), 0.6));
    awaitDone(settingsControllerProvider().ready());

    // 1. Open at the saved page 600.
    QWidget window;
    window.resize(1280, 820);
    window.show();
    t.restart();
    auto* screen = new PdfReaderScreen(book, std::nullopt, &window);
    const double madeMs = t.nsecsElapsed() / 1e6;
    // Where the time goes: the document open on the worker, the session start, the page's render.
    double documentMs = -1, sessionMs = -1, renderedMs = -1;
    QObject::connect(screen->state(), &PdfReaderScreenState::documentReady, screen, [&] {
        documentMs = t.nsecsElapsed() / 1e6;
        QObject::connect(
            screen->state()->documentModel().tiles(), &PdfTileCache::tileReady, screen, [&](const PdfTileKey& key) {
                if (key.page == 599 && renderedMs < 0)
                    renderedMs = t.nsecsElapsed() / 1e6;
            });
    });
    QObject::connect(screen->state(), &PdfReaderScreenState::changed, screen, [&] {
        if (sessionMs < 0 && screen->state()->sessionReady())
            sessionMs = t.nsecsElapsed() / 1e6;
    });
    screen->resize(window.size());
    screen->show();
    const bool opened = spinUntil([&] { return pageDrawn(*screen, 600); });
    const double openMs = t.nsecsElapsed() / 1e6;
    std::printf("open at page 600, first page drawn: %.1f ms%s (page made %.1f, document open %.1f, session "
                "ready %.1f, page rendered %.1f ms)\n",
        openMs, opened ? "" : " (NOT DRAWN)", madeMs, documentMs, sessionMs, renderedMs);

    // 2. The next page: rendered ahead while the reader looked at the page before. Shown is the first
    // frame of the turn that draws it (the turn slides on for 220 ms from there).
    PdfTileCache* pageCache = screen->state()->documentModel().tiles();
    const auto renderedAhead = [&](int page) {
        ZoomablePdfPage* shown = screen->pagedView()->currentPage();
        const int width = int(std::lround(shown->pageBox().width() * shown->devicePixelRatioF()));
        return pageCache->contains(PdfTileKey { page - 1, width });
    };
    PaintWatch watch(*screen);
    QList<double> nextMs;
    for (int page = 601; page <= 605; ++page) {
        spinUntil([&] { return renderedAhead(page) && !screen->pagedView()->isAnimating(); });
        watch.expect(page);
        t.restart();
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(screen, &right);
        spinUntil([&] { return watch.seen(); });
        nextMs.append(t.nsecsElapsed() / 1e6);
        spinUntil([&] { return pageDrawn(*screen, page); });
    }
    const double nextWorst = *std::max_element(nextMs.begin(), nextMs.end());
    t.restart();
    screen->state()->_goToPage(608); // a jump: two beyond what was rendered ahead
    spinUntil([&] { return pageDrawn(*screen, 608); });
    const double coldJump = t.nsecsElapsed() / 1e6;
    spinUntil([&] { return renderedAhead(609); });
    t.restart();
    screen->state()->_goToPage(609);
    spinUntil([&] { return pageDrawn(*screen, 609); });
    const double nextNoSlide = t.nsecsElapsed() / 1e6;
    std::printf("next page shown (rendered ahead), 5 turns: median %.1f ms, worst %.1f ms; a turn without the slide "
                "%.1f ms; a cold jump to an unrendered page %.1f ms\n",
        median(nextMs), nextWorst, nextNoSlide, coldJump);

    // 3. One page at 2× from a cold open, each renderer a process: open, render, write a PNG.
    QList<double> ours, poppler, mupdf;
    const QString self = QCoreApplication::applicationFilePath();
    for (int i = 0; i < 7; ++i) {
        ours.append(runTool(self,
            { QStringLiteral("--render"), file, QStringLiteral("600"), home.filePath(QStringLiteral("ours.png")) }));
        poppler.append(runTool(QStringLiteral("pdftoppm"),
            { QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-f"), QStringLiteral("600"),
                QStringLiteral("-l"), QStringLiteral("600"), QStringLiteral("-png"), file,
                home.filePath(QStringLiteral("pp")) }));
        mupdf.append(runTool(QStringLiteral("mutool"),
            { QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("144"),
                QStringLiteral("-o"), home.filePath(QStringLiteral("mu.png")), file, QStringLiteral("600") }));
    }
    std::printf("page 600 at 2x, cold open to a PNG, a process each (median of 7, interleaved): ours %.1f ms, "
                "pdftoppm -r 144 %.1f ms, mutool draw -r 144 %.1f ms; ratio %.2f× pdftoppm, %.2f× mutool\n",
        median(ours), median(poppler), median(mupdf), median(ours) / median(poppler), median(ours) / median(mupdf));
    const std::shared_ptr<PdfDocument> document = screen->state()->documentModel().document();
    const QSize twice(612 * 2, 792 * 2);
    QList<double> warm;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        await(document->render(599, twice));
        warm.append(t.nsecsElapsed() / 1e6);
    }
    std::printf("  the same page on the reading page's open document (no open, no file): %.1f ms\n", median(warm));

    // 4. The text layer of the dense CJK page.
    QList<double> textMs;
    int characters = 0;
    PdfPageTextHealth health = PdfPageTextHealth::noTextLayer;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        const PdfPageText raw = await(document->pageText(599));
        PdfPageTextLayer layer;
        layer.load(raw, document->pageSize(599));
        textMs.append(t.nsecsElapsed() / 1e6);
        characters = int(layer.text().size());
        health = layer.health();
    }
    std::printf("text layer of page 600 (%d characters, %s): median %.1f ms, first %.1f ms\n", characters,
        health == PdfPageTextHealth::ok ? "ok" : "not ok", median(textMs), textMs.first());

    // 5. Scroll every page from the top in the continuous view.
    awaitDone(screen->state()->_switchScrollMode(true));
    PdfScrollView* scroll = screen->scrollView();
    spinUntil([&] { return scroll && scroll->isReady(); });
    scroll->verticalScrollBar()->setValue(0);
    const long rssBefore = peakRssKb();
    qint64 peakCache = 0;
    t.restart();
    int drawnPages = 0;
    PdfTileCache* tiles = pageCache;
    const int width = int(
        std::lround(std::min(scroll->viewport()->width() - 2 * PdfScrollView::sideMargin, PdfScrollView::maxPageWidth)
            * scroll->devicePixelRatioF()));
    for (int page = 1; page <= pages; ++page) {
        scroll->goToPage(page);
        scroll->viewport()->repaint();
        if (spinUntil([&] { return tiles->contains(PdfTileKey { page - 1, width }); }, 5000))
            ++drawnPages;
        peakCache = std::max(peakCache, tiles->bytes());
    }
    const double scrollS = t.elapsed() / 1000.0;
    std::printf("scrolled %d pages (%d drawn) in %.1f s, %.1f ms a page; page cache peak %.1f MB (cap %.0f MB); "
                "peak RSS %.1f MB before scrolling, %.1f MB after\n",
        pages, drawnPages, scrollS, scrollS * 1000 / pages, peakCache / 1048576.0, tiles->capBytes() / 1048576.0,
        rssBefore / 1024.0, peakRssKb() / 1024.0);

    // 6. Full-text search over the whole book, against pdftotext of the same file.
    auto searchTimed = [&](const QString& query, const std::function<bool()>& cancelled, double* firstMs, int* hits) {
        QElapsedTimer clock;
        clock.start();
        *firstMs = -1;
        *hits = 0;
        auto onResults = [&](const QList<SearchMatchResult>& results) {
            if (*firstMs < 0 && !results.isEmpty())
                *firstMs = clock.nsecsElapsed() / 1e6;
            *hits = int(results.size());
        };
        awaitDone(PdfTextSearchService::search(document, query, cancelled, onResults));
        return clock.nsecsElapsed() / 1e6;
    };
    double firstMs = 0;
    int hits = 0;
    const double commonMs = searchTimed(QStringLiteral("quick brown"), {}, &firstMs, &hits);
    std::printf("search \"quick brown\": first hits after %.1f ms, stopped at %d hits after %.1f ms\n", firstMs, hits,
        commonMs);
    QList<double> wholeMs, textMs2;
    for (int i = 0; i < 3; ++i) {
        wholeMs.append(searchTimed(QStringLiteral("page %1,").arg(pages), {}, &firstMs, &hits));
        textMs2.append(runTool(QStringLiteral("pdftotext"), { file, home.filePath(QStringLiteral("all.txt")) }));
    }
    std::printf("search of the whole book (hits on the last page only: %d): median %.1f ms; pdftotext %.1f ms "
                "(%.2fx)\n",
        hits, median(wholeMs), median(textMs2), median(wholeMs) / median(textMs2));
    QList<double> cancelMs;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer since;
        bool cancel = false;
        QTimer::singleShot(150 + 100 * i, [&] {
            cancel = true;
            since.start();
        });
        searchTimed(
            QStringLiteral("page %1,").arg(pages), [&] { return cancel; }, &firstMs, &hits);
        cancelMs.append(since.isValid() ? since.nsecsElapsed() / 1e6 : -1);
    }
    std::printf("cancel to the end of the search: %.2f / %.2f / %.2f ms\n", cancelMs[0], cancelMs[1], cancelMs[2]);

    // 7. Margin crop detection of the document (the first time in this run: four small renders).
    t.restart();
    const PdfPageRect crop = await(PdfMarginCropper::detectForDocument(document, 600));
    const double cropMs = t.nsecsElapsed() / 1e6;
    t.restart();
    await(PdfMarginCropper::detectForDocument(document, 1));
    std::printf("crop detection: %.1f ms (then %.3f ms from memory); content %.3f,%.3f - %.3f,%.3f\n", cropMs,
        t.nsecsElapsed() / 1e6, crop.left, crop.top, crop.right, crop.bottom);
    delete screen;
    return 0;
}
