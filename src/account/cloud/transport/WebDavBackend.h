#pragma once

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include "account/cloud/engine/CloudBackend.h"
#include "platform/HttpClient.h"

namespace veskly {

// A WebDAV drive reached with HTTP Basic authentication: MKCOL for folders, PUT, GET, PROPFIND
// listings and DELETE for the connection test's probe. Passing failures (503/504, time-outs,
// dropped connections) are tried again after 500 ms and 1000 ms.
//
// The password never travels in the clear: the server must use https, except on this machine's
// own loopback address, and a redirect to another origin loses the credentials.
class WebDavBackend : public CloudBackend {
public:
    struct Settings {
        int connectTimeoutMs = 30000;
        int receiveTimeoutMs = 60000;
        int sendTimeoutMs = 60000;
        int retryDelayMs = 500; // doubled for each further attempt
        DriveLimits limits;
    };
    static constexpr int maxAttempts = 3;

    WebDavBackend();
    explicit WebDavBackend(Settings settings);
    ~WebDavBackend() override;

    QCoro::Task<> init(CloudCredential credential, QString workDir) override;
    QCoro::Task<bool> testConnection() override;
    QString testFailure() const override { return m_testFailure; }
    QCoro::Task<QList<CloudFile>> listFiles(QString folder) override;
    QCoro::Task<QByteArray> downloadBytes(QString path) override;
    QCoro::Task<std::optional<QString>> uploadBytes(QByteArray bytes, QString path) override;
    // Sent and received piece by piece: a large book file is never held whole.
    QCoro::Task<> uploadFile(QString localPath, QString path) override;
    QCoro::Task<> downloadToFile(QString path, QString localPath) override;
    QCoro::Task<> deleteFile(QString path) override;
    void dispose() override;

    // The work folder as a server path ("/QxReader"); empty before init.
    QString workDir() const { return m_workDir.value_or(QString()); }

    // The files of a folder's PROPFIND answer, the folder itself (at the decoded ownPath) left out.
    // Files listed without an entity tag get a version from their time and length, settled by
    // listedAt (the answer's time). Throws CloudError for an answer that is no multistatus or a
    // listing cut short.
    static QList<CloudFile> readListing(
        const QByteArray& body, int status, const QString& ownPath, const QDateTime& listedAt);
    // The entity tag a Depth 0 answer gives for serverPath; throws CloudError for an answer that
    // is not XML.
    static std::optional<QString> readEtag(const QByteArray& body, int status, const QString& serverPath);

private:
    QCoro::Task<HttpResponse> _withRetry(HttpRequest request);
    QCoro::Task<> _ensureDir(QString serverPath);
    QCoro::Task<std::optional<QString>> _propfindEtag(QString serverPath);
    QCoro::Task<HttpResponse> put(QByteArray bytes, QString serverPath);

    // The request URL of a server path: the server URL followed by the path, every segment
    // percent-encoded.
    QString urlFor(const QString& serverPath) const;
    QString filePath(const QString& relativePath) const;
    void requireInit() const;

    Settings m_settings;
    std::unique_ptr<HttpClient> m_client;
    std::optional<QString> m_workDir;
    QString m_serverUrl; // scheme, host, port and path of the server URL, without user info or "/" at the end
    QSet<QString> m_knownDirs; // folders made or found by this instance
    QString m_testFailure;
};

} // namespace veskly
