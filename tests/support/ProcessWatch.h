#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace veskly::test {

// Sentinel files outside the data folder that a hostile book names (in an <img src>, a link, a
// title): the watch says whether anything opened or read one of them. inotify on each file, so
// nothing in the program under test has to be changed or preloaded.
class FileOpenWatch {
public:
    FileOpenWatch();
    ~FileOpenWatch();
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    // Creates the file (a small PNG, so a renderer that reaches it would really read it) and
    // watches it. False when the watch cannot be set.
    bool addSentinel(const QString& path);
    // Watches a file that exists already.
    bool watch(const QString& path);
    // The sentinels opened or read since the watch began (each once).
    QStringList opened();

private:
    int m_fd = -1;
    QStringList m_paths; // by watch descriptor - 1
    QStringList m_seen;
};

// A process (this one unless another is named) and every process below it (the web engine's
// helpers), each with the text of its /proc/<pid>/<file> ("stat", "status", "smaps_rollup"); a
// process that has gone meanwhile is left out.
struct TreeProcess {
    qint64 pid = 0;
    QByteArray text;
};
QList<TreeProcess> processTree(const char* file, qint64 root = 0);

// The peak resident memory of this process and every process it started (the web engine's
// helpers), sampled every 20 ms on a thread of its own so a busy event loop does not hide a peak.
// Shared pages count once per process, so the figure is on the high side.
class ProcessTreeMemory {
public:
    ProcessTreeMemory();
    ~ProcessTreeMemory();
    ProcessTreeMemory(const ProcessTreeMemory&) = delete;
    ProcessTreeMemory& operator=(const ProcessTreeMemory&) = delete;

    qint64 peakBytes() const { return m_peak.load(); }
    // Starts a new peak from the current figure.
    void reset();
    // The resident bytes of the tree right now.
    static qint64 currentBytes();

private:
    std::atomic<qint64> m_peak { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace veskly::test
