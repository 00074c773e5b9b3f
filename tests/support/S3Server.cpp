/*
 * Runs s3rver under node on a loopback port, storing its objects in a temporary folder that lives
 * as long as this object. The constructor retries start() on a new port until the server reports
 * that it listens, and throws once the attempts run out. object() reads the stored file straight
 * from that folder instead of asking over HTTP.
 */
#include "S3Server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include "TestSupport.h"
#include "WebDavServer.h"

namespace veskly::test {

namespace {

// Another process can take a picked port before node binds it, so one failed start is not final.
constexpr int kStartAttempts = 4;
constexpr int kStartTimeoutMs = 30000;

QString toolDir()
{
    return sourceDir() + QStringLiteral("/tools/s3rver");
}

} // namespace

S3Server::S3Server(QString bucket, QString accessKey, QString secretKey)
    : m_bucket(std::move(bucket))
    , m_accessKey(std::move(accessKey))
    , m_secretKey(std::move(secretKey))
{
    if (!QFile::exists(toolDir() + QStringLiteral("/node_modules/s3rver/package.json")))
        throw std::runtime_error("s3rver is not installed: run scripts/build.sh (npm ci in tools/s3rver)");
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veskly-s3-XXXXXX"));
    // The QTemporaryDir dies with the constructor but the folder must outlive it, so it is removed
    // by hand.
    dir.setAutoRemove(false);
    m_dir = dir.path();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = freeLoopbackPort();
        if (start())
            return;
        // A start that timed out may leave node running, and QProcess refuses to start again while
        // it is.
        stop();
    }
    const QByteArray why = m_process.readAllStandardError().right(2000);
    // A constructor that throws gets no destructor call, so the folder has to go here.
    QDir(m_dir).removeRecursively();
    throw std::runtime_error("s3rver did not start: " + why.toStdString());
}

S3Server::~S3Server()
{
    // The server ends first, so it cannot write into the folder while it is being removed.
    stop();
    QDir(m_dir).removeRecursively();
}

QString S3Server::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::optional<QByteArray> S3Server::object(const QString& key) const
{
    // s3rver keeps each object as "<key>._S3rver_object" under the bucket's folder.
    QFile file(m_dir + QLatin1Char('/') + m_bucket + QLatin1Char('/') + key + QStringLiteral("._S3rver_object"));
    // A missing object gives nullopt, a stored empty one an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool S3Server::start()
{
    // Standard output is searched for the ready word, while standard error is kept apart for the
    // exception's text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setWorkingDirectory(toolDir());
    // s3rver seals its listing continuation tokens with DES, which OpenSSL 3 keeps in its legacy
    // provider: without it every listing longer than one page fails.
    m_process.start(QStringLiteral("node"),
        { QStringLiteral("--openssl-legacy-provider"), toolDir() + QStringLiteral("/serve.js"),
            QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--directory"), m_dir,
            QStringLiteral("--access-key"), m_accessKey, QStringLiteral("--secret-key"), m_secretKey,
            QStringLiteral("--bucket"), m_bucket });
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return false;
    // The server says "listening" once its port is bound; a taken port ends it at once.
    QByteArray output;
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        // Output is gathered because the word may arrive split, as "listen" and then "ing".
        output += m_process.readAllStandardOutput();
        if (output.contains("listening"))
            return true;
    }
    return false;
}

void S3Server::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks node to end and kills it after 10 s without an exit.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace veskly::test
