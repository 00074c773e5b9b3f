#include "DatabaseWorker.h"

namespace veskly {

DatabaseWorker::DatabaseWorker(QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("sqlite"));
    m_context = new QObject;
    m_context->moveToThread(this);
    connect(this, &QThread::finished, m_context, &QObject::deleteLater);
    start();
}

DatabaseWorker::~DatabaseWorker()
{
    // Queued behind every job already posted, so none is dropped.
    post([this] { quit(); });
    wait();
}

void DatabaseWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

} // namespace veskly
