// Times a quote card from its inputs to the PNG at three times its size: the layout, the drawing
// and the PNG encoding, as "保存到相册" and the share actions run them. The peer is ImageMagick's
// `convert -annotate` setting the same passage in the same serif on a canvas of the same size.
//   quote_card_bench [rounds=30]
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/AppFonts.h"
#include "reader/features/reader/quote/QuoteCardFiles.h"
#include "reader/features/reader/quote/QuoteShareCard.h"

using namespace veskly;

namespace {

// Fixed text and a fixed date, so the rounds and repeated runs set the same content and differ
// only in style. The sentence has 35 characters and is repeated four times, which gives a passage
// of 140.
QuoteShareRequest passage()
{
    QuoteShareRequest r;
    r.text
        = QString(QStringLiteral("长安城里的荔枝，要从岭南一路快马送来，五千里路，十一天，一天也不能晚。")).repeated(4);
    r.bookTitle = QStringLiteral("长安的荔枝（典藏版）");
    r.author = QStringLiteral("马伯庸");
    r.chapterTitle = QStringLiteral("第三章 驿路");
    r.time = QDateTime(QDate(2025, 3, 5), QTime(9, 0));
    r.thoughts = { QStringLiteral("小人物在大机器里的挣扎，写得真切。"), QStringLiteral("想到了杜牧那句诗。") };
    return r;
}

// Milliseconds. `first` belongs to the earliest round, `median` and `worst` to all rounds, the
// first included.
struct Figures {
    double first = 0;
    double median = 0;
    double worst = 0;
};

// Takes its own copy: `first` must be read before the sort loses the round order, and main still
// reads `layout.front()` and its siblings as the first card's parts. The list must not be empty.
// With an even count the median is the upper middle value, index 15 of 30.
Figures summarize(std::vector<double> ms)
{
    Figures f;
    f.first = ms.front();
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.worst = ms.back();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // An argument that is no number gives 0 from atoi and is raised to 1, so at least one sample
    // exists for summarize() and the front() calls.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    // The program registers the card fonts at start, before any card is made.
    QElapsedTimer startup;
    startup.start();
    AppFonts::registerAll();
    const double registration = startup.nsecsElapsed() / 1e6;

    std::vector<double> ours, layout, draw, encode;
    qsizetype bytes = 0;
    QSize size;
    const QList<QuoteCardLayout> layouts = quoteCardLayouts();
    for (int i = 0; i < rounds; ++i) {
        // The three indices advance together, so round 10 takes font 1 and background 2. As 3 and
        // 8 share no factor, 24 rounds pass through each pairing of font and background index
        // once. The style is made before the timer starts.
        const QuoteCardStyle style { layouts[i % layouts.size()], quoteCardFonts()[i % 3], quoteCardBgColors()[i % 8] };
        QElapsedTimer timer;
        timer.start();
        const QuoteShareCard card(passage(), style);
        // The stamps count from one start, so each part is a difference: stamps of 5, 25 and 60 ms
        // mean 5 layout, 20 drawing and 35 encoding. Building the passage counts as layout.
        const qint64 laidOut = timer.nsecsElapsed();
        const QImage image = card.render(3.0);
        const qint64 drawn = timer.nsecsElapsed();
        const QByteArray png = QuoteCardFiles::encodePng(image);
        const qint64 done = timer.nsecsElapsed();
        ours.push_back(done / 1e6);
        layout.push_back(laidOut / 1e6);
        draw.push_back((drawn - laidOut) / 1e6);
        encode.push_back((done - drawn) / 1e6);
        bytes = png.size();
        // Overwritten each round: the printed size and the peer's canvas height come from the last
        // card.
        size = image.size();
    }
    const Figures f = summarize(ours);
    std::printf("quote card -> 3x PNG (%dx%d, %lld bytes), %d rounds over every layout, font and background\n",
        size.width(), size.height(), (long long)bytes, rounds);
    std::printf("  start-up font registration (once per run, not part of a card): %.1f ms\n", registration);
    std::printf("  ours:  first card %.1f ms (glyphs not cached yet), median %.1f ms, worst %.1f ms  [budget 300 ms]\n",
        f.first, f.median, f.worst);
    std::printf("         first card's parts: layout %.1f ms, drawing at 3x %.1f ms, PNG encoding %.1f ms\n",
        layout.front(), draw.front(), encode.front());
    // Each median is taken on its own, so the three need not add up to the median of the whole
    // card.
    std::printf("         median parts: layout %.1f ms, drawing at 3x %.1f ms, PNG encoding %.1f ms\n",
        summarize(layout).median, summarize(draw).median, summarize(encode).median);

    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"), { QStringLiteral("/usr/bin") });
    if (convert.isEmpty()) {
        std::printf("  peer:  ImageMagick convert not found, skipped\n");
        return 0;
    }
    // ImageMagick breaks no Chinese lines itself: the passage goes in with its lines already broken.
    QString lines = passage().text;
    // Sixteen characters a line; the step is 17 because each inserted break shifts the rest by
    // one. Breaks land at 16, 33, 50 and so on: 140 characters become nine lines, the last of 12.
    for (qsizetype at = 16; at < lines.size(); at += 17)
        lines.insert(at, QLatin1Char('\n'));
    QTemporaryDir dir;
    std::vector<double> peer;
    const int peerRounds = std::min(rounds, 10);
    for (int i = 0; i < peerRounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString out = dir.filePath(QStringLiteral("peer.png"));
        // Blocks until convert exits, so the time also covers writing the PNG to disk, while the
        // card's encoding ends in memory.
        const int code = QProcess::execute(convert,
            { QStringLiteral("-size"), QStringLiteral("1020x%1").arg(size.height()), QStringLiteral("xc:#FCFAF6"),
                QStringLiteral("-font"), QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc"),
                QStringLiteral("-pointsize"), QStringLiteral("52"), QStringLiteral("-fill"), QStringLiteral("#1E1E1E"),
                QStringLiteral("-annotate"), QStringLiteral("+78+100"), lines, out });
        peer.push_back(timer.nsecsElapsed() / 1e6);
        if (code != 0 || !QFile::exists(out)) {
            std::printf("  peer:  convert failed (%d), skipped\n", code);
            return 0;
        }
    }
    const Figures p = summarize(peer);
    std::printf(
        "  peer:  ImageMagick convert -annotate (passage only, process start included) first %.1f ms, median %.1f "
        "ms, worst %.1f ms\n",
        p.first, p.median, p.worst);
    return 0;
}
