#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/transport/BaiduOAuthTokenManager.h"
#include "platform/HttpClient.h"

namespace veskly {

// Baidu Netdisk through its open platform: the file API lists, makes folders and deletes, the
// metadata API gives download links, the upload API writes files. Every request carries the
// access token of the shared token manager; a listing or metadata request that the drive refuses
// for its token is renewed once and sent again.
//
// Entity tags are the file's second-granular modification time with its size and content hash,
// so two writes within one second are still told apart.
class BaiduPanBackend : public CloudBackend {
public:
    struct Settings {
        QString apiBase; // scheme and host of the file and metadata APIs
        QString uploadBase;
        QString userAgent;
        QStringList downloadHostSuffixes; // download links elsewhere never get the token
        QString defaultSandboxRoot;
        int connectTimeoutMs = 30000;
        int receiveTimeoutMs = 60000;
        int sendTimeoutMs = 60000;
        DriveLimits limits;

        static Settings fromEndpoints(); // CloudEndpoints::current()
    };

    explicit BaiduPanBackend(std::shared_ptr<BaiduOAuthTokenManager> tokens);
    BaiduPanBackend(std::shared_ptr<BaiduOAuthTokenManager> tokens, Settings settings);
    ~BaiduPanBackend() override;

    QCoro::Task<> init(CloudCredential credential, QString workDir) override;
    QCoro::Task<bool> testConnection() override;
    QCoro::Task<QList<CloudFile>> listFiles(QString folder) override;
    QCoro::Task<QByteArray> downloadBytes(QString path) override;
    QCoro::Task<std::optional<QString>> uploadBytes(QByteArray bytes, QString path) override;
    // Book files, with the time and size a file may take.
    QCoro::Task<> uploadFile(QString localPath, QString path) override;
    QCoro::Task<> downloadToFile(QString path, QString localPath) override;
    QCoro::Task<> deleteFile(QString path) override;
    void dispose() override;

    // The credential's "sandboxRoot", else the program's own folder.
    QString sandboxRoot() const;
    // The work folder as an absolute drive path ("/apps/Veskly/QxReader").
    QString workDir() const { return m_workDir; }
    const std::shared_ptr<BaiduOAuthTokenManager>& tokens() const { return m_tokens; }

    // The tag of a listing entry or an upload answer: "<seconds>-<size>[-<md5>]"; none without a time.
    static std::optional<QString> entityTagOf(const Json& entry, const char* timeKey);

private:
    struct Call {
        QByteArray method = "GET";
        QString base; // the API or upload host
        QString path;
        QList<QPair<QString, QString>> query; // without the token
        std::optional<QList<QPair<QString, QString>>> form;
        std::optional<QList<MultipartField>> multipart;
        int deadlineMs = 0; // 0: a record's
        qint64 maxBytes = 0;
    };
    // Sends with a fresh token and reads the answer object; with renew set, a refusal of the token
    // (errno -6 or 31045, with any status) renews it once and sends again.
    QCoro::Task<Json> send(Call call, bool renew);
    QCoro::Task<Json> _get(QString apiPath, QList<QPair<QString, QString>> query, bool listing = false);
    QCoro::Task<> _ensureDir(QString drivePath);
    QCoro::Task<QString> _lookupFsId(QString relativePath);
    // The file's metadata with its download link.
    QCoro::Task<Json> fileMetas(QString fileId);
    QCoro::Task<QByteArray> fetchLink(QString link, bool file);
    QCoro::Task<std::optional<QString>> upload(QByteArray bytes, QString path, bool file);
    QCoro::Task<QByteArray> download(QString path, bool file);

    QString _abs(const QString& relativePath) const;
    QString relativeOf(const QString& drivePath) const;
    void requireInit() const;

    std::shared_ptr<BaiduOAuthTokenManager> m_tokens;
    Settings m_settings;
    std::unique_ptr<HttpClient> m_client;
    std::optional<CloudCredential> m_credential;
    QString m_workDir;
    QMap<QString, QString> m_fileIds; // relative path → "fs_id"
};

} // namespace veskly
