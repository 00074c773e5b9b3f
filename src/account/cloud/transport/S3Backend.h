#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "account/cloud/engine/CloudBackend.h"
#include "platform/HttpClient.h"

namespace veskly {

// S3-compatible object storage: objects named by the work folder and the relative path, listed with
// ListObjectsV2, written with PUT, read with GET. Every request is signed with Signature Version 4
// here; the secret key never leaves the signing step. Nothing is retried: the engine's throttle
// reads a 429 or 503 from the error.
class S3Backend : public CloudBackend {
public:
    // The connection settings of a credential.
    struct CloudConfig {
        QString endpoint;
        QString accessKey;
        QString secretKey;
        QString bucket;
        QString region = QStringLiteral("us-east-1");
        bool pathStyle = false;

        // "pathStyle" as a boolean or as the text "true" in any case; absent or anything else:
        // detectPathStyle decides. Only an absent "region" gets "us-east-1".
        static CloudConfig fromCredentialFields(const Json& fields);
    };

    struct Settings {
        int connectTimeoutMs = 30000;
        int receiveTimeoutMs = 60000;
        int sendTimeoutMs = 60000;
        // A listing longer than this many pages of 1000 is refused rather than returned short.
        int maxListPages = 100;
        DriveLimits limits;
    };

    S3Backend();
    explicit S3Backend(Settings settings);
    ~S3Backend() override;

    QCoro::Task<> init(CloudCredential credential, QString workDir) override;
    QCoro::Task<bool> testConnection() override;
    QString testFailure() const override { return m_testFailure; }
    QCoro::Task<QList<CloudFile>> listFiles(QString folder) override;
    QCoro::Task<QByteArray> downloadBytes(QString path) override;
    QCoro::Task<std::optional<QString>> uploadBytes(QByteArray bytes, QString path) override;
    // Book files, with the time and size a file may take.
    QCoro::Task<> uploadFile(QString localPath, QString path) override;
    QCoro::Task<> downloadToFile(QString path, QString localPath) override;
    QCoro::Task<> deleteFile(QString path) override;
    void dispose() override;

    // Whether an endpoint is addressed with the bucket in the path: IP addresses, "localhost",
    // MinIO hosts and one public provider's storage domain.
    static bool detectPathStyle(const QString& endpoint);

    // What init made of the credential (tests and diagnostics).
    QString baseUrl() const { return m_baseUrl; }
    QString bucketPath() const { return m_bucketPath; }
    // The Host header the requests carry and sign.
    QString hostHeader() const { return m_host; }

    // One page of a listing.
    struct ListPage {
        QList<CloudFile> files;
        bool truncated = false;
        std::optional<QString> lastKey; // the page's last key, listed or passed over
    };
    // Direct children of the prefix ("QxReader/books/"): folder markers and deeper keys are passed
    // over. Throws when the answer is no listing.
    static ListPage parseListXml(const QByteArray& answer, const QString& prefix);

private:
    struct S3Call {
        QByteArray method;
        QString requestPath; // not encoded
        QList<QPair<QString, QString>> query; // not encoded
        std::optional<QByteArray> body;
        QString what; // the operation as error texts name it
        int deadlineMs = 0; // 0: a record's
        qint64 maxBytes = 0;
    };
    // Signs and sends; a refused status becomes a CloudError with the status and S3's error code.
    QCoro::Task<HttpResponse> send(S3Call call);
    QCoro::Task<std::optional<QString>> _putObject(QByteArray bytes, QString requestPath, bool file = false);
    QCoro::Task<QByteArray> _getObject(QString requestPath, bool file = false);
    QCoro::Task<> _deleteObject(QString requestPath);

    // The object key of a path relative to the work folder.
    QString keyOf(const QString& relativePath) const;
    QString _fullPath(const QString& key) const;
    void requireInit() const;

    Settings m_settings;
    CloudConfig m_config;
    QString m_keyPrefix; // the work folder without the "/" at either end; empty for the drive's root
    std::unique_ptr<HttpClient> m_client;
    QString m_baseUrl;
    QString m_bucketPath;
    QString m_host;
    QString m_testFailure;
};

} // namespace veskly
