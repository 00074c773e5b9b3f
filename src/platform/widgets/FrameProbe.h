#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class QWidget;

namespace veskly {

// Tells a benchmark when the real program first put something on the screen. With the
// environment variable VESKLY_FRAME_PROBE naming a file, each name is written there once, as
// "<name> <CLOCK_MONOTONIC nanoseconds>", the clock a benchmark reads before it starts the
// program. Without the variable every call returns at once.
class FrameProbe {
public:
    static bool enabled();

    // Watches the top-level window: "first-frame" when its first frame has been drawn and handed
    // to the window system, and every name noted meanwhile once the frame that shows it has been.
    static void watchWindow(QWidget* window);

    // The frame being painted shows `name`. Written after that frame is handed on when a window is
    // watched, at once otherwise.
    static void note(const char* name);

    // Writes `name` now.
    static void mark(const char* name);

    // The clock of the written times: CLOCK_MONOTONIC in nanoseconds.
    static qint64 nowNs();
    // What a probe file holds, for the benchmark: each name with its time in milliseconds after
    // startNs (a nowNs time).
    static QHash<QByteArray, double> read(const QString& path, qint64 startNs);
};

} // namespace veskly
