/*
 * Runs a real WebDAV server as a child process over a temporary folder of its own. The constructor
 * lays out the folder, then tries to start the server on a fresh port until a TCP connection
 * succeeds and the child is still running; start() writes the configuration for the chosen kind
 * each time, because Apache's holds the port. If no attempt succeeds, it throws with the end of
 * the server's own output. stop() serves both the failed attempts and the destructor.
 */
#include "WebDavServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace veskly::test {

namespace {

constexpr int kStartAttempts = 4;
// Applied twice in each attempt, to launching the program and then to waiting for its port, so
// four failing attempts can take about 4 x (20 + 20) = 160 seconds.
constexpr int kStartTimeoutMs = 20000;

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Apache's workers run as www-data when the test runs as root; they need the folders they write.
void handOverToWorkers(const QString& path)
{
    if (geteuid() != 0)
        return;
    const passwd* user = getpwnam("www-data");
    const group* grp = getgrnam("www-data");
    if (user && grp && chown(QFile::encodeName(path).constData(), user->pw_uid, grp->gr_gid) != 0)
        qWarning("WebDavServer: cannot hand %s to www-data", qPrintable(path));
}

QByteArray apacheConfig(const QString& dir, quint16 port)
{
    QByteArray config = R"(ServerRoot "@DIR@"
ServerName 127.0.0.1
Listen 127.0.0.1:@PORT@
PidFile "@DIR@/logs/httpd.pid"
ErrorLog "@DIR@/logs/error.log"
LogLevel warn
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authn_core_module /usr/lib/apache2/modules/mod_authn_core.so
LoadModule authn_file_module /usr/lib/apache2/modules/mod_authn_file.so
LoadModule auth_basic_module /usr/lib/apache2/modules/mod_auth_basic.so
LoadModule authz_user_module /usr/lib/apache2/modules/mod_authz_user.so
LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so
LoadModule dav_module /usr/lib/apache2/modules/mod_dav.so
LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so
@USER@
DavLockDB "@DIR@/lock/DavLock"
Alias /dav "@DIR@/data"
<Directory "@DIR@/data">
  Dav On
  AuthType Basic
  AuthName "veskly-test"
  AuthUserFile "@DIR@/htpasswd"
  Require valid-user
</Directory>
)";
    config.replace("@DIR@", QFile::encodeName(dir));
    config.replace("@PORT@", QByteArray::number(port));
    // Apache can switch its workers to another user only when started as root; otherwise the line
    // stays empty and they run as the user of the test.
    config.replace("@USER@", geteuid() == 0 ? "User www-data\nGroup www-data" : "");
    return config;
}

} // namespace

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    // The probe closes on return, so the port is free but not reserved. Another process can take
    // it before the server binds, which is why the constructor picks a new one for each attempt.
    return probe.serverPort();
}

QString WebDavServer::kindName(Kind kind)
{
    return kind == Kind::Apache ? QStringLiteral("apache") : QStringLiteral("rclone");
}

WebDavServer::WebDavServer(Kind kind, QString user, QString password)
    : m_kind(kind)
    , m_user(std::move(user))
    , m_password(std::move(password))
{
    // Under root the folder must be reachable by Apache's www-data workers, which the private
    // temporary folder of a test is not.
    const QString base = geteuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath();
    // mkdtemp() writes the chosen name over the X characters in place, so the pattern is a mutable
    // buffer and the folder name is read back from it.
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/veskly-dav-XXXXXX"));
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for the WebDAV server");
    m_dir = QFile::decodeName(pattern);
    // mkdtemp() makes the folder with mode 0700; 0711 lets the workers pass through to the folders
    // below without being able to list this one.
    chmod(pattern.constData(), 0711);
    for (const char* sub : { "data", "logs", "lock" })
        QDir(m_dir).mkpath(QString::fromLatin1(sub));
    handOverToWorkers(dataDir());
    handOverToWorkers(m_dir + QStringLiteral("/lock"));

    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = freeLoopbackPort();
        if (start())
            return;
        // A server that runs but never answered must end first: a QProcess cannot be started again
        // while it is running.
        stop();
    }
    // The destructor does not run when a constructor throws, so the folder is removed here, after
    // its log has been read. Rclone writes no such log; its reason comes from standard error.
    QFile log(m_dir + QStringLiteral("/logs/error.log"));
    log.open(QIODevice::ReadOnly);
    const QByteArray why = log.readAll().right(2000) + m_process.readAllStandardError().right(2000);
    QDir(m_dir).removeRecursively();
    throw std::runtime_error("the " + name().toStdString() + " WebDAV server did not start: " + why.toStdString());
}

WebDavServer::~WebDavServer()
{
    // The server goes first, as it could still write into the folder while that is being removed.
    stop();
    QDir(m_dir).removeRecursively();
}

QString WebDavServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString WebDavServer::basePath() const
{
    return m_kind == Kind::Apache ? QStringLiteral("/dav") : QString();
}

QString WebDavServer::baseUrl() const
{
    return origin() + basePath();
}

QString WebDavServer::dataDir() const
{
    return m_dir + QStringLiteral("/data");
}

bool WebDavServer::start()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (m_kind == Kind::Apache) {
        // The {SHA} form of an htpasswd line holds the Base64 of the raw 20-byte digest, not of
        // its hex text.
        const QByteArray digest = QCryptographicHash::hash(m_password.toUtf8(), QCryptographicHash::Sha1).toBase64();
        writeFile(m_dir + QStringLiteral("/htpasswd"), m_user.toUtf8() + ":{SHA}" + digest + '\n');
        const QString config = m_dir + QStringLiteral("/httpd.conf");
        writeFile(config, apacheConfig(m_dir, m_port));
        // Without FOREGROUND Apache detaches from the process started here, and m_process could
        // then neither tell whether it runs nor stop it.
        m_process.start(
            QStringLiteral("/usr/sbin/apache2"), { QStringLiteral("-f"), config, QStringLiteral("-DFOREGROUND") });
    } else {
        const QString config = m_dir + QStringLiteral("/rclone.conf");
        // An empty configuration of its own keeps the settings in the user's rclone file out of
        // the test.
        writeFile(config, {});
        m_process.start(QStringLiteral("rclone"),
            { QStringLiteral("serve"), QStringLiteral("webdav"), dataDir(), QStringLiteral("--addr"),
                QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--user"), m_user, QStringLiteral("--pass"),
                m_password, QStringLiteral("--config"), config,
                // Files a test writes straight into the folder are seen within a second.
                QStringLiteral("--dir-cache-time"), QStringLiteral("1s") });
    }
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return false;

    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // A server that exits early, for example on a bad configuration, ends the wait at once
        // instead of using up the whole time limit.
        if (m_process.state() != QProcess::Running)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200)) {
            // Another process may hold the port; ours then ends at once, failing to bind.
            QThread::msleep(100);
            return m_process.state() == QProcess::Running;
        }
        // A refused connection returns immediately, so without this pause the loop would spin
        // until the server listens.
        QThread::msleep(50);
    }
    return false;
}

void WebDavServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A polite request first, so Apache's parent can end its workers too; the kill comes only
    // after ten seconds without an exit.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace veskly::test
