/*
 * Two observers for tests, both fed by the Linux kernel. File opens arrive as inotify events on
 * one descriptor, which watch() adds files to and opened() drains, finding each path by its watch
 * descriptor. Memory is summed by walking /proc from a root pid down, and a sampling thread raises
 * an atomic peak that the test may read or reset meanwhile.
 */
#include "ProcessWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <chrono>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace veskly::test {

namespace {

// A 1×1 PNG.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

} // namespace

// Non-blocking, so the read loop in opened() ends at an empty queue instead of waiting;
// close-on-exec keeps the descriptor out of programs the test starts.
FileOpenWatch::FileOpenWatch()
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

FileOpenWatch::~FileOpenWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileOpenWatch::addSentinel(const QString& path)
{
    if (m_fd < 0)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(kPng) != kPng.size())
        return false;
    file.close();
    // Writing it opened it; the watch starts afterwards.
    return watch(path);
}

bool FileOpenWatch::watch(const QString& path)
{
    if (m_fd < 0)
        return false;
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    if (wd < 0)
        return false;
    // The list is padded up to the descriptor: a first wd of 3 gives two empty names and the path
    // at index 2. A file watched twice gets the same wd, so its slot is overwritten.
    while (m_paths.size() < wd)
        m_paths.append(QString());
    m_paths[wd - 1] = path;
    return true;
}

QStringList FileOpenWatch::opened()
{
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->wd >= 1 && event->wd <= m_paths.size() && !m_seen.contains(m_paths[event->wd - 1]))
                m_seen.append(m_paths[event->wd - 1]);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
    return m_seen;
}

ProcessTreeMemory::ProcessTreeMemory()
{
    m_peak = currentBytes();
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            const qint64 now = currentBytes();
            qint64 peak = m_peak.load();
            // A failed exchange reloads peak, so the loop ends once the sample is stored or a
            // figure at least as high stands there.
            while (now > peak && !m_peak.compare_exchange_weak(peak, now)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

ProcessTreeMemory::~ProcessTreeMemory()
{
    // Set before the join, or the loop would not end; the join may last one sleep and one sample.
    m_stop = true;
    m_thread.join();
}

void ProcessTreeMemory::reset()
{
    m_peak = currentBytes();
}

QList<TreeProcess> processTree(const char* file, qint64 root)
{
    // The parent of every process, then the tree below this one.
    QMap<qint64, QList<qint64>> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // Skipping two characters passes ") ", so "12 (a) b) S 7" gives "S" and then the parent,
        // 7.
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid …": the command may hold blanks and parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields[1].toLongLong()].append(pid);
    }
    QList<TreeProcess> tree;
    QList<qint64> todo { root > 0 ? root : qint64(getpid()) };
    // The stat files are read one after another while processes come and go, so a pid could turn
    // up twice; it is visited once.
    QSet<qint64> done;
    while (!todo.isEmpty()) {
        const qint64 pid = todo.takeLast();
        if (done.contains(pid))
            continue;
        done.insert(pid);
        todo.append(children.value(pid));
        QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
        if (f.open(QIODevice::ReadOnly))
            tree.append({ pid, f.readAll() });
    }
    return tree;
}

qint64 ProcessTreeMemory::currentBytes()
{
    qint64 total = 0;
    for (const TreeProcess& process : processTree("status")) {
        for (const QByteArray& line : process.text.split('\n')) {
            if (line.startsWith("VmRSS:")) {
                // "VmRSS:  1234 kB" adds 1234 * 1024 = 1263616 bytes.
                total += line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
                break;
            }
        }
    }
    return total;
}

} // namespace veskly::test
