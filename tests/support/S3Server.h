#pragma once

#include <QProcess>
#include <QString>

#include <optional>

namespace veskly::test {

// A real S3-compatible server (s3rver, from tools/s3rver) started for a test on 127.0.0.1 with a
// free port, one bucket and one key pair, checking every Signature Version 4 it is sent; stopped
// (and its folder removed) when the object goes.
class S3Server {
public:
    // Throws std::runtime_error with the reason when the server does not come up.
    explicit S3Server(QString bucket = QStringLiteral("veskly-test"),
        QString accessKey = QStringLiteral("VESKLYTESTKEY"),
        QString secretKey = QStringLiteral("veskly/Test+Secret-5521"));
    ~S3Server();
    S3Server(const S3Server&) = delete;
    S3Server& operator=(const S3Server&) = delete;

    QString endpoint() const; // "http://127.0.0.1:<port>"
    quint16 port() const { return m_port; }
    const QString& bucket() const { return m_bucket; }
    const QString& accessKey() const { return m_accessKey; }
    const QString& secretKey() const { return m_secretKey; }
    // The bytes stored under an object key, read from the server's folder; none when absent.
    std::optional<QByteArray> object(const QString& key) const;

private:
    bool start();
    void stop();

    QString m_bucket;
    QString m_accessKey;
    QString m_secretKey;
    QString m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace veskly::test
