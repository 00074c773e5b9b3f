/*
 * Records when named things first reach the screen by appending a line per name to a file. Once a
 * window is watched, note() only queues names; the watcher's event filter lets the frame be
 * painted and then writes the queue, so the time is taken after that frame. mark() goes past the
 * queue. The functions share one ProbeState, so watchWindow() has to run before note() for a name
 * to wait for its frame.
 */
#include "FrameProbe.h"

#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace veskly {

namespace {

struct ProbeState {
    QByteArray path;
    QSet<QByteArray> written;
    QList<QByteArray> pending;
    bool watching = false;
};

ProbeState& probe()
{
    // The variable is read once, on the first call; changing it later has no effect.
    static ProbeState state { qgetenv("VESKLY_FRAME_PROBE"), {}, {}, false };
    return state;
}

void writeLine(const QByteArray& name)
{
    ProbeState& state = probe();
    if (state.written.contains(name))
        return;
    // Recorded before the file is opened, so a name is tried once even if opening fails.
    state.written.insert(name);
    const QByteArray line = name + ' ' + QByteArray::number(FrameProbe::nowNs()) + '\n';
    const int fd = ::open(state.path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

void writePending()
{
    ProbeState& state = probe();
    const QList<QByteArray> pending = std::exchange(state.pending, {});
    for (const QByteArray& name : pending)
        writeLine(name);
}

// Lets the window's frame be drawn and handed to the window system first (widgets paint and flush
// while handling these two events), then writes what that frame showed.
class FrameWatcher : public QObject {
public:
    explicit FrameWatcher(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Expose events go to the native window, not to the widget, so that window needs the
        // filter too; it is there by the time of Show.
        if (watched == m_window && type == QEvent::Show && !m_handleWatched && m_window->windowHandle()) {
            m_window->windowHandle()->installEventFilter(this);
            m_handleWatched = true;
        }
        // Painting can bring on further events of these kinds; the nested ones pass through and
        // the outer call does the writing.
        if (m_inside || (type != QEvent::UpdateRequest && type != QEvent::Expose))
            return false;
        m_inside = true;
        // Delivered by hand so that painting is over when the lines below run; returning true then
        // keeps Qt from delivering the event twice.
        watched->event(event);
        m_inside = false;
        if (m_window && m_window->windowHandle() && m_window->windowHandle()->isExposed())
            writeLine("first-frame");
        writePending();
        return true;
    }

private:
    QPointer<QWidget> m_window;
    bool m_inside = false;
    bool m_handleWatched = false;
};

} // namespace

bool FrameProbe::enabled()
{
    return !probe().path.isEmpty();
}

void FrameProbe::watchWindow(QWidget* window)
{
    if (!enabled() || !window || probe().watching)
        return;
    probe().watching = true;
    new FrameWatcher(window);
}

void FrameProbe::note(const char* name)
{
    if (!enabled())
        return;
    ProbeState& state = probe();
    const QByteArray key(name);
    // A name noted again on a later repaint, or twice before one frame, is dropped here.
    if (state.written.contains(key) || state.pending.contains(key))
        return;
    if (state.watching)
        state.pending.append(key);
    else
        writeLine(key);
}

void FrameProbe::mark(const char* name)
{
    if (enabled())
        writeLine(QByteArray(name));
}

qint64 FrameProbe::nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + qint64(now.tv_nsec);
}

QHash<QByteArray, double> FrameProbe::read(const QString& path, qint64 startNs)
{
    QHash<QByteArray, double> moments;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return moments;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        // A line "list 5000000" with startNs 2000000 gives 3.0; for a repeated name the first line
        // wins.
        if (parts.size() == 2 && !moments.contains(parts[0]))
            moments.insert(parts[0], (parts[1].toLongLong() - startNs) / 1e6);
    }
    return moments;
}

} // namespace veskly
