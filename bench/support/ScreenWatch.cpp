/*
 * Lets a benchmark notice changes on the screen by comparing hashes of grabbed frames, and shuts
 * down the programs it started.
 */
#include "ScreenWatch.h"

#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

namespace veskly::bench {

quint64 screenHash(QScreen* screen, const QRect& area)
{
    const QImage image = area.isEmpty()
        ? screen->grabWindow(0).toImage()
        : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    quint64 h = 1469598103934665603ULL;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const quint64*>(image.constScanLine(y));
        const int words = int(image.bytesPerLine() / 8);
        // x counts 8-byte words, so a step of 3 takes one word in every 24 bytes.
        for (int x = 0; x < words; x += 3)
            h = (h ^ line[x]) * 1099511628211ULL;
    }
    return h;
}

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        // Waits again so that the process has ended before its QProcess goes away.
        process.waitForFinished(5000);
    }
}

} // namespace veskly::bench
