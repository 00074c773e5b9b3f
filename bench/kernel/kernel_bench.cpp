// Prints how long the reader kernel takes to show the first page of a generated 1 MB and 10 MB
// book, without and with its caches, and how long a page turn takes.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include "EpubBuilder.h"
#include "KernelHarness.h"

using veskly::test::EpubBuilder;
using veskly::test::KernelHarness;

namespace {

QString prose(QRandomGenerator &rng, int chars)
{
    static const QString latin[] = {QStringLiteral("light"), QStringLiteral("harbour"), QStringLiteral("evening"), QStringLiteral("keeper")};
    QString s;
    s.reserve(chars + 64);
    while (s.size() < chars) {
        const int run = 8 + int(rng.bounded(18));
        for (int i = 0; i < run; ++i)
            s += QChar(char16_t(0x4E00 + rng.bounded(0x2000)));
        const quint32 r = rng.bounded(10);
        s += r < 6 ? QStringLiteral("，") : r < 9 ? QStringLiteral("。") : QStringLiteral(" %1 ").arg(latin[rng.bounded(4)]);
    }
    return s;
}

QByteArray noisePng(QRandomGenerator &rng, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(img.scanLine(y));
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
        textBytes += body.toUtf8().size() / 2;  // roughly what deflate leaves of it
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

double msSince(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

struct Caches { QString locations, pageTable; };

double openMs(KernelHarness &k, const QByteArray &book, const QJsonValue &start, const Caches *caches)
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
            k.run(KernelHarness::callText(QStringLiteral("__vkNoop"), {slice}));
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
        std::printf("  nextPage -> location:         %8.1f ms median, %.1f ms max (%lld turns)\n", turns[turns.size() / 2], turns.last(),
                    static_cast<long long>(turns.size()));
    k.mark();
    k.call(QStringLiteral("goToLocation"), {QStringLiteral("text/c2.xhtml")});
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
    const Caches caches{saved.value(QStringLiteral("locations")).toString(), QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact))};
    QList<double> warm;
    for (int i = 0; i < 3; ++i)
        warm.append(openMs(k, book, start, &caches));
    std::sort(warm.begin(), warm.end());
    std::printf("  first page, with caches:      %8.1f ms median of 3 (%.1f .. %.1f)\n", warm[1], warm.first(), warm.last());
    QTest::qWait(500);
}

} // namespace

int main(int argc, char **argv)
{
    if (::getuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    run(1, 12);
    run(10, 40);
    return 0;
}
