#include "PdfWorker.h"

#include <QThread>

#include <atomic>

namespace veskly {

namespace {
std::atomic<QThread*> g_workerThread { nullptr };
}

// Never let the thread expire: objects created on it (documents) must keep one thread for life.
PdfWorker::PdfWorker()
    : m_pool(QStringLiteral("PdfWorker"), 1, WorkPool::keepThreads)
{
    m_pool.post([] { g_workerThread = QThread::currentThread(); });
}

PdfWorker& PdfWorker::instance()
{
    // Deliberately never destroyed: documents may still be released on the worker while the
    // process exits, and the pool must not be torn down under them.
    static PdfWorker* worker = new PdfWorker;
    return *worker;
}

void PdfWorker::post(std::function<void()> fn)
{
    m_pool.post(std::move(fn));
}

bool PdfWorker::isWorkerThread() const
{
    return QThread::currentThread() == g_workerThread.load();
}

} // namespace veskly
