#include "SecureStore.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace veskly {

namespace {

QString g_serviceName = QStringLiteral("veskly");

const char* errorName(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return "no error";
    case QKeychain::EntryNotFound:
        return "entry not found";
    case QKeychain::CouldNotDeleteEntry:
        return "could not delete the entry";
    case QKeychain::AccessDeniedByUser:
        return "access denied by the user";
    case QKeychain::AccessDenied:
        return "access denied";
    case QKeychain::NoBackendAvailable:
        return "no Secret Service available";
    case QKeychain::NotImplemented:
        return "not implemented";
    case QKeychain::OtherError:
        return "other error";
    }
    return "unknown error";
}

// Jobs never fall back to a clear-text file, and stay ours to delete.
void prepare(QKeychain::Job& job, const QString& key)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
}

// Runs the job to its end. The finished signal may come from inside start() when no backend
// answers, so the wait is set up first.
QCoro::Task<> run(QKeychain::Job& job)
{
    auto finished = qCoro(&job, &QKeychain::Job::finished);
    job.start();
    co_await std::move(finished);
}

[[noreturn]] void fail(const char* operation, const QString& key, const QKeychain::Job& job)
{
    // The backend's own text names the failure (locked, no service…); it never holds the secret.
    throw SecureStoreError(
        QStringLiteral("secure store: %1 of \"%2\" failed: %3 (%4)")
            .arg(QLatin1String(operation), key, QLatin1String(errorName(job.error())), job.errorString())
            .toStdString());
}

} // namespace

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(g_serviceName);
    prepare(job, key);
    co_await run(job);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        fail("read", key, job);
    co_return job.textData();
}

QCoro::Task<> SecureStore::write(QString key, QString value)
{
    QKeychain::WritePasswordJob job(g_serviceName);
    prepare(job, key);
    job.setTextData(value);
    co_await run(job);
    if (job.error() != QKeychain::NoError)
        fail("write", key, job);
}

QCoro::Task<> SecureStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(g_serviceName);
    prepare(job, key);
    co_await run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fail("remove", key, job);
}

void SecureStore::setServiceName(const QString& service)
{
    g_serviceName = service;
}

QString SecureStore::serviceName()
{
    return g_serviceName;
}

} // namespace veskly
