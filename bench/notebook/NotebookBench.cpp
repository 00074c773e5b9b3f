// The notebooks on a large library (2,000 books, 50,000 highlights over two years, half of them
// with a thought): from choosing "笔记" in the sidebar to the first frame with cards, scrolling the
// timeline step by step, and filtering a book notebook of 5,000 highlights key by key.
// Peers from the same run: the book load alone (the floor of any first frame), the timeline's
// build alone, and one card widget per spark for the first 2,000 sparks (what a list without
// virtualisation would build).
//   notebook_bench            (run on a display: xvfb-run -a notebook_bench)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "LibrarySeed.h"
#include "reader/support/ShellTestSupport.h"
#include "kit/VirtualRowList.h"
#include "platform/Clock.h"
#include "reader/data/BookRepository.h"
#include "reader/features/library/NotebookTimeline.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/NotebookRows.h"
#include "reader/ui/library/NotebookScreen.h"

using namespace veskly;

namespace {

constexpr int kBooks = 2000;
constexpr int kHighlights = 50000;
constexpr int kBookNotebookHighlights = 5000;

// The first paint of any notebook card after arm().
class CardPaintProbe : public QObject {
public:
    QElapsedTimer clock;
    qint64 firstNs = -1;
    void arm()
    {
        firstNs = -1;
        clock.start();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && firstNs < 0 && qobject_cast<SparkCard*>(watched))
            firstNs = clock.nsecsElapsed();
        return false;
    }
};

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Stats {
    double mean = 0;
    double p95 = 0;
    double max = 0;
};

Stats statsOf(std::vector<double> ms)
{
    Stats s;
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    s.mean = sum / double(ms.size());
    s.p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    s.max = ms.back();
    return s;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// One book with many highlights, each third with a thought, made in memory.
Book bigBook()
{
    Book b;
    b.id = QStringLiteral("1800000000000");
    b.title = QStringLiteral("一本划满了的书");
    b.author = QStringLiteral("某位作者");
    const qint64 newest = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < kBookNotebookHighlights; ++i) {
        Highlight h;
        h.id = QStringLiteral("hl-%1").arg(1800000000000LL + i);
        h.bookId = b.id;
        h.cfiRange = QStringLiteral("epubcfi(/6/4!/4/%1,/1:0,/1:20)").arg(i);
        h.text = QStringLiteral("第 %1 段被划下来的文字，长度和真实的书摘差不多，用来估计筛选的开销。").arg(i);
        h.chapterTitle = QStringLiteral("第%1章").arg(i % 40 + 1);
        h.percentage = (i % 1000) / 1000.0;
        h.createdAt = QDateTime::fromMSecsSinceEpoch(newest - qint64(i) * 600000);
        if (i % 3 == 0)
            h.notes = { HighlightNote { QStringLiteral("note-%1").arg(i), QStringLiteral("读到这里的想法 %1").arg(i),
                h.createdAt, std::nullopt } };
        b.highlights.append(h);
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    nameSystemTimeZoneWhenUnset();
    QApplication app(argc, argv);

    bench::SeedOptions plan;
    plan.books = kBooks;
    plan.highlights = kHighlights;
    plan.sessions = 0;
    plan.firstHighlightMs = QDateTime::currentMSecsSinceEpoch();
    plan.highlightStepMs = -20 * 60 * 1000; // one every 20 minutes, back over about two years
    plan.notesEvery = 2;
    QElapsedTimer seeding;
    seeding.start();
    QCoro::waitFor(bench::seedLibrary(plan));
    std::printf("seeded %d books, %d highlights (%d with a thought) in %.0f ms\n", kBooks, kHighlights, kHighlights / 2,
        double(seeding.elapsed()));

    // Peers: the load alone and the timeline's build alone.
    std::vector<double> loads;
    QList<Book> books;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        books = QCoro::waitFor(BookRepository().loadBooks());
        loads.push_back(msSince(t));
    }
    std::vector<double> builds;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const notebook::Timeline timeline = notebook::Timeline::build(books, false, QDateTime::currentDateTime());
        builds.push_back(msSince(t));
    }
    const Stats load = statsOf(loads);
    const Stats build = statsOf(builds);

    // The program's window with the workspace, the bookshelf loaded first.
    // The privacy consent of an earlier start, so the window opens on the workspace.
    test::giveStoredConsent();
    auto* root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    root->show();
    DesktopWorkspaceShell* workspace = nullptr;
    spinUntil([&] {
        workspace = root->shell() ? root->shell()->workspace() : nullptr;
        return workspace && workspace->libraryScreen()->booksLoaded();
    });
    CardPaintProbe probe;
    app.installEventFilter(&probe);

    // Cold: the section made and loaded on the first choice; warm: chosen again, it reloads.
    std::vector<double> firstFrames;
    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            workspace->_selectSection(DesktopNavSection::library);
            spinUntil([&] { return workspace->libraryScreen()->isVisible(); });
        }
        probe.arm();
        workspace->_selectSection(DesktopNavSection::notebook);
        spinUntil([&] { return probe.firstNs >= 0; });
        firstFrames.push_back(double(probe.firstNs) / 1e6);
    }
    NotebookScreen* notebookPage = workspace->notebookScreen();
    VirtualRowList* timeline = notebookPage->timelineList();
    const int rows = int(notebookPage->state().timeline().rows.size());

    // Scrolling: a wheel notch (three steps) at a time, each step painted before the next.
    QScrollBar* bar = timeline->verticalScrollBar();
    std::vector<double> wheel;
    for (int i = 0; i < 400 && bar->value() < bar->maximum(); ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->value() + 3 * bar->singleStep());
        timeline->repaint();
        QCoreApplication::processEvents();
        wheel.push_back(msSince(t));
    }
    std::vector<double> pages;
    for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->value() + bar->pageStep());
        timeline->repaint();
        QCoreApplication::processEvents();
        pages.push_back(msSince(t));
    }
    std::vector<double> jumps;
    for (int i = 1; i <= 20; ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->maximum() * (i % 2 ? i : 20 - i) / 20);
        timeline->repaint();
        QCoreApplication::processEvents();
        jumps.push_back(msSince(t));
    }
    const int created = timeline->widgetsCreated();

    // Peer: one card widget per spark for the first 2,000 sparks, in an ordinary scroll area.
    double columnMs = 0;
    {
        const notebook::Timeline& t = notebookPage->state().timeline();
        QScrollArea area;
        area.resize(1040, 760);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        QElapsedTimer timer;
        timer.start();
        int made = 0;
        for (const ReadingSpark& spark : t.sparks) {
            if (made++ == 2000)
                break;
            auto* card = new SparkCard(spark.note != nullptr);
            card->bind(spark);
            layout->addWidget(card);
        }
        area.setWidget(column);
        area.setWidgetResizable(true);
        area.show();
        area.repaint();
        QCoreApplication::processEvents();
        columnMs = msSince(timer);
    }

    // The book notebook of 5,000 highlights: the query typed key by key, then erased.
    auto* bookPage = new BookNotebookScreen(bigBook());
    bookPage->resize(1040, 760);
    bookPage->show();
    spinUntil([&] { return bookPage->isVisible(); });
    bookPage->setSearchMode(true);
    std::vector<double> keys;
    const QString typed = QStringLiteral("想法 12");
    int lastShown = 0;
    for (const QChar ch : typed) {
        QElapsedTimer t;
        t.start();
        bookPage->searchField()->insert(QString(ch));
        bookPage->repaint();
        keys.push_back(msSince(t));
        lastShown = int(bookPage->shownHighlights().size());
    }
    for (int i = 0; i < typed.size(); ++i) {
        QElapsedTimer t;
        t.start();
        bookPage->searchField()->backspace();
        bookPage->repaint();
        keys.push_back(msSince(t));
    }

    const Stats first = statsOf({ firstFrames.begin() + 1, firstFrames.end() });
    const Stats step = statsOf(wheel);
    const Stats page = statsOf(pages);
    const Stats jump = statsOf(jumps);
    const Stats key = statsOf(keys);
    std::printf("\nnotebook of all books (%d timeline rows)\n", rows);
    std::printf(
        "  \"笔记\" chosen → first frame with cards, first time (page made, books loaded): %.1f ms\n", firstFrames[0]);
    std::printf("  chosen again (reload) → first frame with cards: mean %.1f ms, max %.1f ms\n", first.mean, first.max);
    std::printf(
        "  scroll by a wheel notch (120 px), %zu steps: mean %.2f ms, p95 %.2f ms, max %.2f ms per painted step\n",
        wheel.size(), step.mean, step.p95, step.max);
    std::printf("  scroll by a page, %zu steps: mean %.2f ms, p95 %.2f ms, max %.2f ms\n", pages.size(), page.mean,
        page.p95, page.max);
    std::printf(
        "  jump anywhere by the scroll bar, %zu jumps: mean %.2f ms, max %.2f ms\n", jumps.size(), jump.mean, jump.max);
    std::printf("  row widgets ever made for the timeline: %d\n", created);
    std::printf(
        "book notebook of %d highlights: %zu keystrokes (\"%s\" typed and erased, %d shown at the end of typing):\n"
        "  mean %.2f ms, p95 %.2f ms, max %.2f ms per keystroke, painted\n",
        kBookNotebookHighlights, keys.size(), typed.toUtf8().constData(), lastShown, key.mean, key.p95, key.max);
    std::printf("peers from the same run:\n");
    std::printf("  BookRepository::loadBooks alone: mean %.1f ms, max %.1f ms\n", load.mean, load.max);
    std::printf(
        "  the timeline's build alone (sparks, sort, days): mean %.1f ms, max %.1f ms\n", build.mean, build.max);
    std::printf("  one card widget per spark, first 2,000 sparks only, to first frame: %.0f ms (all %d: ~%.0f ms)\n",
        columnMs, kHighlights / 2 + kHighlights / 2, columnMs * double(kHighlights) / 2000.0);
    delete bookPage;
    delete root;
    return 0;
}
