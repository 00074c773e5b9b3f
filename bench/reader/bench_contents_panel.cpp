// The contents panel of a book with a long contents (reference books, collections): time from
// building the panel to its first painted frame, to a new set of contents, and to the last entry
// painted after a jump to the end. Median of several runs; the figure to hold is 150 ms to the
// first frame with 10,000 entries.
//   bench_contents_panel [entries=10000] [runs=7]
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "reader/ui/reader/ReaderTocSheet.h"

using namespace veskly;

namespace {

// Parts of fifty chapters, every tenth chapter with three sections.
QList<TocItem> contents(int entries)
{
    QList<TocItem> parts;
    int made = 0;
    for (int p = 0; made < entries; ++p) {
        TocItem part { QStringLiteral("part%1.xhtml").arg(p), QStringLiteral("第%1部 山川与河流的记忆").arg(p + 1),
            {} };
        ++made;
        for (int c = 0; c < 50 && made < entries; ++c) {
            TocItem chapter { QStringLiteral("p%1c%2.xhtml").arg(p).arg(c),
                QStringLiteral("第%1章 一段足够长、在窄栏里要折成两行的章节标题").arg(c + 1), {} };
            ++made;
            for (int s = 0; c % 10 == 0 && s < 3 && made < entries; ++s, ++made)
                chapter.subitems.append({ QStringLiteral("p%1c%2s%3.xhtml").arg(p).arg(c).arg(s),
                    QStringLiteral("第%1节").arg(s + 1), {} });
            part.subitems.append(chapter);
        }
        parts.append(part);
    }
    return parts;
}

// Runs the loop until the contents list has painted once after `since`.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
    void waitForPaint()
    {
        painted = false;
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 7;
    const QList<TocItem> toc = contents(entries);
    std::vector<double> first, refill, toEnd;
    for (int run = 0; run < runs; ++run) {
        QWidget window;
        window.resize(360, 800);
        PaintWatch watch;
        QElapsedTimer clock;
        clock.start();
        ReaderTocSheet::Inputs inputs;
        inputs.contents = toc;
        inputs.currentChapter = QStringLiteral("第3章 一段足够长、在窄栏里要折成两行的章节标题");
        inputs.embedded = true;
        auto* sheet = new ReaderTocSheet(inputs, {}, &window);
        sheet->resize(window.size());
        sheet->tocList()->viewport()->installEventFilter(&watch);
        window.show();
        watch.waitForPaint();
        first.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        inputs.currentChapter = QStringLiteral("第9章");
        sheet->setInputs(inputs);
        watch.waitForPaint();
        refill.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        QListView* list = sheet->tocList();
        list->scrollTo(list->model()->index(list->model()->rowCount() - 1, 0));
        watch.waitForPaint();
        toEnd.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("contents panel, %d entries (%d runs, median)\n", entries, runs);
    std::printf("  first frame:          %7.1f ms\n", median(first));
    std::printf("  new contents painted: %7.1f ms\n", median(refill));
    std::printf("  last entry painted:   %7.1f ms\n", median(toEnd));
    return 0;
}
