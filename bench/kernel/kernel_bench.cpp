// Prints how long the reader kernel takes to show the first page of a generated 1 MB and 10 MB
// book, without and with its caches, and how long a page turn takes. The slices and the reopen from
// the caches are also timed through the program's own web-view bridge, with the CPU time that all
// processes spent, which a shared machine disturbs less than the clock. A reopen starts, as in the
// program, with a new web view loading the kernel.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "support/EpubBuilder.h"
#include "KernelHarness.h"
#include "reader/web/WebViewReaderBridge.h"
#include "support/ProcessWatch.h"
#include "support/TestSupport.h"

using veskly::test::EpubBuilder;
using veskly::test::KernelHarness;

namespace {

QString prose(QRandomGenerator& rng, int chars)
{
    static const QString latin[]
        = { QStringLiteral("light"), QStringLiteral("harbour"), QStringLiteral("evening"), QStringLiteral("keeper") };
    QString s;
    s.reserve(chars + 64);
    while (s.size() < chars) {
        const int run = 8 + int(rng.bounded(18));
        for (int i = 0; i < run; ++i)
            s += QChar(char16_t(0x4E00 + rng.bounded(0x2000)));
        const quint32 r = rng.bounded(10);
        s += r < 6  ? QStringLiteral("，")
            : r < 9 ? QStringLiteral("。")
                    : QStringLiteral(" %1 ").arg(latin[rng.bounded(4)]);
    }
    return s;
}

QByteArray noisePng(QRandomGenerator& rng, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000u | rng.generate();
    }
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// About `megabytes` of EPUB: Chinese chapters of ~25,000 characters and noise pictures making up
// the rest, as in an illustrated novel.
QByteArray makeBook(double megabytes, int chapters)
{
    QRandomGenerator rng(42);
    EpubBuilder b(QStringLiteral("基准之书"));
    const qint64 target = qint64(megabytes * 1024 * 1024);
    qint64 textBytes = 0;
    for (int c = 0; c < chapters; ++c) {
        QString body = QStringLiteral("<h1>第%1章</h1>\n").arg(c + 1);
        for (int p = 0; p < 60; ++p)
            body += QStringLiteral("<p>%1</p>\n").arg(prose(rng, 420));
        textBytes += body.toUtf8().size() / 2; // roughly what deflate leaves of it
        b.chapter(QStringLiteral("c%1.xhtml").arg(c + 1), QStringLiteral("第%1章").arg(c + 1), body);
    }
    qint64 left = target - textBytes;
    int n = 0;
    while (left > 40000) {
        const int side = left > 600000 ? 400 : 100;
        const QByteArray png = noisePng(rng, side, side);
        b.resource(QStringLiteral("images/i%1.png").arg(++n), png, QStringLiteral("image/png"));
        left -= png.size();
    }
    return b.build();
}

double msSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

struct Caches {
    QString locations, pageTable;
};

double median(QList<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU time so far of this process and every process below it (the web engine's renderer), from
// /proc.
double treeCpuMs()
{
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const veskly::test::TreeProcess& process : veskly::test::processTree("stat")) {
        const QByteArray& line = process.text;
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() >= 13)
            total += (fields[11].toLongLong() + fields[12].toLongLong()) * tick;
    }
    return total;
}

// The kernel behind the program's own bridge, fed the way the reading page feeds it. Waits sleep
// in the event loop instead of spinning, so the figures are not inflated by the waiting itself.
class BridgeKernel {
public:
    bool load()
    {
        if (!m_dir.isValid() || !KernelHarness::copyBuiltAssets(m_dir.path()))
            return false;
        veskly::ReaderWebViewBridge::Callbacks callbacks;
        callbacks.pageFinished = [this](veskly::ReaderWebViewBridge*) {
            m_finished = true;
            wake();
        };
        callbacks.message = [this](const QString& text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
            wake();
        };
        bridge = veskly::test::await(veskly::WebViewReaderBridge::create(callbacks, m_dir.path()));
        bridge->view()->resize(760, 900);
        bridge->view()->show();
        return sleepUntil([this] { return m_finished; }, 30000);
    }

    void run(const QString& statement) { veskly::test::await(bridge->runJavaScript(statement), 60000); }

    void openBook(const QByteArray& epub, const QJsonValue& start, const Caches& caches)
    {
        veskly::test::await(stream(bridge.get(), epub, start, caches), 120000);
    }

    // Only the slices: beginBookBytes and every appendBookBytes, no finishBookBytes.
    void sendSlices(const QByteArray& epub) { veskly::test::await(slices(bridge.get(), epub), 120000); }

    // The first message of `type` from index `from` on, or an empty object.
    QJsonObject waitFor(const QString& type, int from, int timeoutMs = 60000)
    {
        QJsonObject found;
        sleepUntil(
            [&] {
                for (int i = from; i < messages.size(); ++i)
                    if (messages[i].value(QStringLiteral("type")).toString() == type) {
                        found = messages[i];
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }

    std::unique_ptr<veskly::ReaderWebViewBridge> bridge;
    QList<QJsonObject> messages;

private:
    static QCoro::Task<> slices(veskly::ReaderWebViewBridge* b, QByteArray epub)
    {
        const QString begin = KernelHarness::callText(QStringLiteral("beginBookBytes"), { double(epub.size()) });
        co_await b->runJavaScript(begin);
        for (qsizetype off = 0; off < epub.size(); off += 1048576) {
            const QString append = QStringLiteral("window.appendBookBytes(\"%1\");")
                                       .arg(QString::fromLatin1(epub.mid(off, 1048576).toBase64()));
            co_await b->runJavaScript(append);
        }
    }

    static QCoro::Task<> stream(veskly::ReaderWebViewBridge* b, QByteArray epub, QJsonValue start, Caches caches)
    {
        const QString begin = KernelHarness::callText(QStringLiteral("beginBookBytes"), { double(epub.size()) });
        co_await b->runJavaScript(begin);
        constexpr qsizetype slice = 1048576;
        for (qsizetype off = 0; off < epub.size(); off += slice) {
            const QString append = QStringLiteral("window.appendBookBytes(\"%1\");")
                                       .arg(QString::fromLatin1(epub.mid(off, slice).toBase64()));
            co_await b->runJavaScript(append);
        }
        const QString finish = KernelHarness::callText(
            QStringLiteral("finishBookBytes"), { KernelHarness::options(), start, caches.locations, caches.pageTable });
        co_await b->runJavaScript(finish);
    }

    void wake()
    {
        if (m_loop)
            m_loop->quit();
    }

    bool sleepUntil(const std::function<bool()>& done, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < timeoutMs) {
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            m_loop = nullptr;
        }
        return done();
    }

    QTemporaryDir m_dir;
    bool m_finished = false;
    QEventLoop* m_loop = nullptr;
};

// Reopens from the caches through the bridge `rounds` times as the program does it: every book
// opens in a new web view that loads the kernel first, so each round builds a fresh bridge. Prints
// the median time from the view's creation to the first "location", the part of it the kernel page
// took to load, the streaming alone (first call to the last call done) and the CPU time.
void bridgeReopen(const QByteArray& book, const QJsonValue& start, const Caches& caches, int rounds)
{
    QList<double> shown, loaded, streamed, cpu;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        const double c0 = treeCpuMs();
        BridgeKernel k;
        if (!k.load())
            continue;
        loaded.append(t.nsecsElapsed() / 1e6);
        QElapsedTimer s;
        s.start();
        k.openBook(book, start, caches);
        streamed.append(s.nsecsElapsed() / 1e6);
        if (k.waitFor(QStringLiteral("location"), 0).isEmpty())
            continue;
        shown.append(t.nsecsElapsed() / 1e6);
        cpu.append(treeCpuMs() - c0);
        if (qEnvironmentVariableIsSet("VESKLY_BENCH_PHASES"))
            for (int m = 0; m < k.messages.size(); ++m) {
                const QString text = k.messages[m].value(QStringLiteral("message")).toString();
                if (text.startsWith(QLatin1String("first page:")))
                    std::printf("    kernel %s\n", qPrintable(text));
            }
        QTest::qWait(300);
    }
    std::printf("  cached reopen, new view:      %8.1f ms median of %lld to the first page (kernel page loaded "
                "after %.1f ms; streaming %.1f ms); CPU %.1f ms\n",
        median(shown), static_cast<long long>(shown.size()), median(loaded), median(streamed), median(cpu));
}

// The slices of the book alone (beginBookBytes and every appendBookBytes), `rounds` times.
void bridgeSlices(BridgeKernel& k, const QByteArray& book, int rounds)
{
    QList<double> times, cpu;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        const double c0 = treeCpuMs();
        k.sendSlices(book);
        times.append(t.nsecsElapsed() / 1e6);
        cpu.append(treeCpuMs() - c0);
        QTest::qWait(200);
    }
    std::printf(
        "  all slices:                   %8.1f ms median of %d; CPU %.1f ms\n", median(times), rounds, median(cpu));
}

// What one 1 MB slice costs the bridge alone: a call of the same size that does nothing, with a
// different slice each time (the engine caches scripts it has compiled before).
void bridgeSliceCost(BridgeKernel& k, const QByteArray& book)
{
    QList<double> times, cpu;
    for (int i = 0; i < 9; ++i) {
        QByteArray bytes = book.left(1048576);
        bytes[i] = char(bytes[i] ^ 0x5A);
        const QString call = QStringLiteral("window.__vkNoop(\"%1\");").arg(QString::fromLatin1(bytes.toBase64()));
        QElapsedTimer t;
        t.start();
        const double c0 = treeCpuMs();
        k.run(call);
        times.append(t.nsecsElapsed() / 1e6);
        cpu.append(treeCpuMs() - c0);
    }
    std::printf("  empty 1 MB call, new slices:  %8.1f ms median of %lld; CPU %.1f ms\n", median(times),
        static_cast<long long>(times.size()), median(cpu));
}

double openMs(KernelHarness& k, const QByteArray& book, const QJsonValue& start, const Caches* caches)
{
    k.mark();
    QElapsedTimer t;
    t.start();
    k.openBook(book, KernelHarness::options(), start, caches ? QJsonValue(caches->locations) : QJsonValue::Null,
        caches ? QJsonValue(caches->pageTable) : QJsonValue::Null);
    if (k.waitFor(QStringLiteral("location"), {}, 120000).isEmpty())
        return -1;
    return msSince(t);
}

void run(double megabytes, int chapters)
{
    const QByteArray book = makeBook(megabytes, chapters);
    std::printf("\n%.1f MB book (%d chapters, %lld bytes)\n", megabytes, chapters, static_cast<long long>(book.size()));

    KernelHarness k(QSize(760, 900));
    if (!k.load()) {
        std::printf("  kernel did not load\n");
        return;
    }
    {
        // What one slice costs the host's web view alone: a call of the same size that does nothing.
        const QString slice = QString::fromLatin1(book.left(1048576).toBase64());
        k.run(QStringLiteral("window.__vkNoop = function () {};"));
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 5; ++i)
            k.run(KernelHarness::callText(QStringLiteral("__vkNoop"), { slice }));
        std::printf("  one 1 MB slice, empty call:   %8.1f ms\n", msSince(t) / 5);
    }
    const double cold = openMs(k, book, QJsonValue::Null, nullptr);
    std::printf("  first page, no caches:        %8.1f ms\n", cold);

    QElapsedTimer t;
    t.start();
    const int from = k.cursor;
    const QJsonObject saved = k.waitFor(QStringLiteral("locationsSaved"), {}, 300000);
    std::printf("  locations built after:        %8.1f ms\n", msSince(t) + cold);
    k.cursor = from;
    const QJsonObject table = k.waitFor(QStringLiteral("pageTable"), {}, 600000);
    std::printf("  page table built after:       %8.1f ms\n", msSince(t) + cold);

    // Page turns within a chapter, then one across a chapter boundary.
    QList<double> turns;
    for (int i = 0; i < 20; ++i) {
        k.mark();
        QElapsedTimer tt;
        tt.start();
        k.call(QStringLiteral("nextPage"));
        if (k.waitFor(QStringLiteral("location"), {}, 10000).isEmpty())
            break;
        turns.append(msSince(tt));
    }
    std::sort(turns.begin(), turns.end());
    if (!turns.isEmpty())
        std::printf("  nextPage -> location:         %8.1f ms median, %.1f ms max (%lld turns)\n",
            turns[turns.size() / 2], turns.last(), static_cast<long long>(turns.size()));
    k.mark();
    k.call(QStringLiteral("goToLocation"), { QStringLiteral("text/c2.xhtml") });
    k.waitFor(QStringLiteral("location"));
    k.mark();
    k.call(QStringLiteral("prevPage"));
    QElapsedTimer cross;
    cross.start();
    k.waitFor(QStringLiteral("location"));
    k.mark();
    cross.restart();
    k.call(QStringLiteral("nextPage"));
    k.waitFor(QStringLiteral("location"));
    std::printf("  nextPage into next chapter:   %8.1f ms\n", msSince(cross));

    if (saved.isEmpty() || table.isEmpty()) {
        std::printf("  caches missing; no warm figures\n");
        return;
    }
    const QJsonValue start = k.messages.last().value(QStringLiteral("cfi"));
    const Caches caches { saved.value(QStringLiteral("locations")).toString(),
        QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)) };
    // The program opens every book in a new web view: each round loads the kernel page anew.
    QList<double> warm;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer w;
        w.start();
        KernelHarness fresh(QSize(760, 900));
        if (!fresh.load())
            continue;
        if (openMs(fresh, book, start, &caches) >= 0)
            warm.append(msSince(w));
    }
    std::sort(warm.begin(), warm.end());
    if (!warm.isEmpty())
        std::printf("  first page, caches, new view: %8.1f ms median of %lld (%.1f .. %.1f)\n", warm[warm.size() / 2],
            static_cast<long long>(warm.size()), warm.first(), warm.last());
    QTest::qWait(500);

    std::printf("  through the program's bridge:\n");
    BridgeKernel b;
    if (!b.load()) {
        std::printf("  bridge kernel did not load\n");
        return;
    }
    b.run(QStringLiteral("window.__vkNoop = function () {};"));
    const int rounds = qEnvironmentVariableIntValue("VESKLY_BENCH_ROUNDS") > 0
        ? qEnvironmentVariableIntValue("VESKLY_BENCH_ROUNDS")
        : 5;
    bridgeSliceCost(b, book);
    bridgeSlices(b, book, rounds);
    bridgeReopen(book, start, caches, rounds);
    QTest::qWait(500);
}

// One chapter of about `megabytes` of text: turns pressed right after the first page, while the
// locations and the page table build behind them. Prints how long each turn took to report its
// page, and when the two background results arrived.
void longChapter(double megabytes)
{
    QRandomGenerator rng(7);
    QString body = QStringLiteral("<h1>长章</h1>\n");
    const qint64 target = qint64(megabytes * 1024 * 1024);
    while (body.toUtf8().size() < target)
        body += QStringLiteral("<p>%1</p>\n").arg(prose(rng, 420));
    const QByteArray book = EpubBuilder(QStringLiteral("一章之书"))
                                .chapter(QStringLiteral("c1.xhtml"), QStringLiteral("长章"), body)
                                .build();
    std::printf(
        "\none chapter of %.1f MB of text (%lld bytes zipped)\n", megabytes, static_cast<long long>(book.size()));
    KernelHarness k(QSize(760, 900));
    if (!k.load()) {
        std::printf("  kernel did not load\n");
        return;
    }
    const double first = openMs(k, book, QJsonValue::Null, nullptr);
    std::printf("  first page:                   %8.1f ms\n", first);
    QElapsedTimer since;
    since.start();
    const int from = k.cursor;
    QList<double> turns;
    double worst = 0;
    while (since.elapsed() < 15000) {
        k.mark();
        QElapsedTimer tt;
        tt.start();
        k.call(QStringLiteral("nextPage"));
        if (k.waitFor(QStringLiteral("location"), {}, 30000).isEmpty())
            break;
        turns.append(msSince(tt));
        worst = std::max(worst, turns.last());
        QTest::qWait(150);
    }
    std::sort(turns.begin(), turns.end());
    if (!turns.isEmpty())
        std::printf("  turns in the first 15 s:      %8.1f ms median, %.1f ms max (%lld turns)\n",
            turns[turns.size() / 2], worst, static_cast<long long>(turns.size()));
    k.cursor = from;
    const bool table = !k.waitFor(QStringLiteral("pageTable"), {}, 1).isEmpty();
    k.cursor = from;
    const bool saved = !k.waitFor(QStringLiteral("locationsSaved"), {}, 1).isEmpty();
    std::printf(
        "  within them: page table %s, locations %s\n", table ? "built" : "not yet", saved ? "built" : "not yet");
}

} // namespace

int main(int argc, char** argv)
{
    if (::getuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    // VESKLY_BENCH_ONLY=10 runs the 10 MB book alone.
    const int only = qEnvironmentVariableIntValue("VESKLY_BENCH_ONLY");
    if (only == 0 || only == 1)
        run(1, 12);
    if (only == 0 || only == 10)
        run(10, 40);
    // VESKLY_BENCH_ONLY=2 runs the long chapter alone.
    if (only == 0 || only == 2)
        longChapter(2.1);
    return 0;
}
