#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace veskly::test {

// A real WebDAV server started for a test on 127.0.0.1 with a free port and Basic authentication,
// serving a fresh folder; stopped (and the folder removed) when the object goes.
//   Apache httpd with mod_dav_fs, serving under "/dav"; rclone serve webdav, serving at "/" (it sees
//   files written straight into its folder only after a second).
class WebDavServer {
public:
    enum class Kind { Apache, Rclone };

    // Throws std::runtime_error with the reason when the server does not come up.
    explicit WebDavServer(
        Kind kind, QString user = QStringLiteral("reader"), QString password = QStringLiteral("pw-Dav-7391"));
    ~WebDavServer();
    WebDavServer(const WebDavServer&) = delete;
    WebDavServer& operator=(const WebDavServer&) = delete;

    Kind kind() const { return m_kind; }
    QString name() const { return kindName(m_kind); }
    static QString kindName(Kind kind);

    QString origin() const; // "http://127.0.0.1:<port>"
    QString baseUrl() const; // the WebDAV root: origin + "/dav" for Apache, origin for rclone
    QString basePath() const; // "/dav" or ""
    quint16 port() const { return m_port; }
    QString dataDir() const; // the served folder on disk
    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }

private:
    bool start();
    void stop();

    Kind m_kind;
    QString m_user;
    QString m_password;
    QString m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

// A port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();

} // namespace veskly::test
