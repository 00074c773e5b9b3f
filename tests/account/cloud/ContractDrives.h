/*
 * Puts real storage servers and a fixture behind one abstract drive, so that the same checks can
 * run against each of them. startDrive picks the concrete drive by name, and that object owns its
 * server by value. A check takes a credential from the drive, lets makeBackend build the matching
 * backend and initialises it on a work folder, which backend() does in one call. stored() and
 * seed() reach the drive's contents by a shorter way than the backend where the server has one, so
 * what the backend reports can be compared with what the drive really holds.
 */
#pragma once

// The drives the backend contract and the engine runs are checked against: real WebDAV servers
// (Apache, rclone), a real S3-compatible server (s3rver) and our Baidu Netdisk fixture, each with
// the backend that reaches it.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

#include "CloudTestSupport.h"
#include "account/cloud/CloudBackendFactory.h"
#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/transport/BaiduPanBackend.h"
#include "account/cloud/transport/S3Backend.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "platform/Clock.h"
#include "support/BaiduPanFixture.h"
#include "support/S3Server.h"
#include "support/TestSupport.h"
#include "support/WebDavServer.h"

namespace veskly::test {

// The default for `via` stands on this base declaration alone and the overrides do not repeat it,
// so credential() without an argument has to be called through a ContractDrive.
class ContractDrive {
public:
    // startDrive hands drives out as pointers to this base; without a virtual destructor, deleting
    // one would not run the destructor of the server member in the derived class.
    virtual ~ContractDrive() = default;
    virtual QString name() const = 0;
    // The credential that reaches the drive (through `via`, a proxy's origin, when given).
    virtual CloudCredential credential(const QString& via = QString()) const = 0;
    // The same drive with a secret it refuses.
    virtual CloudCredential refusedCredential() const = 0;
    // The result is not initialised yet. WebDAV and S3 ignore the credential here because init()
    // receives it later, while Baidu has to load it into a token manager at this point.
    virtual std::unique_ptr<CloudBackend> makeBackend(const CloudCredential& credential) const = 0;
    // The drive's origin, for a proxy to stand in front of.
    virtual QString origin() const = 0;
    // What the drive holds at a path inside the work folder; none when it holds nothing there.
    virtual std::optional<QByteArray> stored(const QString& workDir, const QString& path) const = 0;
    // Files put straight onto the drive (or as fast as it takes them); returns once they list.
    virtual void seed(CloudBackend& backend, const QString& workDir, const QString& folder, const QStringList& names)
        = 0;

    // A backend initialised on the work folder.
    std::unique_ptr<CloudBackend> backend(const QString& workDir, const CloudCredential& credential) const
    {
        // The same credential goes to makeBackend and to init(); passing different ones would
        // leave the Baidu token manager holding other tokens than the backend was initialised
        // with.
        std::unique_ptr<CloudBackend> made = makeBackend(credential);
        await(made->init(credential, workDir));
        return made;
    }
    std::unique_ptr<CloudBackend> backend(const QString& workDir) const { return backend(workDir, credential()); }
};

// Serves both WebDAV servers: the Kind chosen at construction is the one difference, and address,
// user and data folder are read from the server object.
class WebDavDrive : public ContractDrive {
public:
    explicit WebDavDrive(WebDavServer::Kind kind)
        : m_server(kind)
    {
    }
    QString name() const override { return m_server.name(); }
    QString origin() const override { return m_server.origin(); }
    CloudCredential credential(const QString& via) const override
    {
        // Just the origin is swapped for a proxy. The base path is appended in both cases, so
        // `via` must come without a path of its own.
        return webdavCredential(
            (via.isEmpty() ? m_server.origin() : via) + m_server.basePath(), m_server.user(), m_server.password());
    }
    CloudCredential refusedCredential() const override
    {
        // Address and user stay valid, which leaves the password as the one reason to refuse.
        return webdavCredential(m_server.baseUrl(), m_server.user(), QStringLiteral("wrong-password"));
    }
    std::unique_ptr<CloudBackend> makeBackend(const CloudCredential&) const override
    {
        return std::make_unique<WebDavBackend>(quickWebDav());
    }
    std::optional<QByteArray> stored(const QString& workDir, const QString& path) const override
    {
        // Read from the server's folder on disk, not over WebDAV, so the backend under test has no
        // part in the answer. workDir brings its own leading slash: /W and books/a.json give
        // dataDir + /W/books/a.json.
        QFile file(m_server.dataDir() + workDir + QLatin1Char('/') + path);
        // A file that cannot be opened counts as absent; an empty file still yields an empty byte
        // array, so the two stay apart.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    void seed(CloudBackend& backend, const QString& workDir, const QString& folder, const QStringList& names) override
    {
        QDir dir(m_server.dataDir() + workDir + QLatin1Char('/') + folder);
        // Creates the folder itself with its parents, since opening a QFile for writing does not
        // create missing directories.
        dir.mkpath(QStringLiteral("."));
        // The wait after this loop looks for exactly names.size() entries, so the names must be
        // distinct and the folder empty beforehand: one older file beside three new ones lists as
        // four.
        for (const QString& name : names) {
            // Scoped to one pass of the loop, so the file is flushed and closed before the listing
            // is polled.
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write("{}");
        }
        // rclone sees files written behind its back only after a second.
        waitUntil([&] { return await(backend.listFiles(folder)).size() == names.size(); }, 10000);
    }

private:
    WebDavServer m_server;
};

class S3Drive : public ContractDrive {
public:
    QString name() const override { return QStringLiteral("s3rver"); }
    QString origin() const override { return m_server.endpoint(); }
    CloudCredential credential(const QString& via) const override
    {
        // A proxy's origin replaces the whole endpoint here; the bucket is a separate field and
        // stays the same.
        return CloudCredential(QStringLiteral("s3"),
            Json { { "endpoint", toStd(via.isEmpty() ? m_server.endpoint() : via) },
                { "accessKey", toStd(m_server.accessKey()) }, { "secretKey", toStd(m_server.secretKey()) },
                { "bucket", toStd(m_server.bucket()) } });
    }
    CloudCredential refusedCredential() const override
    {
        // Access key and bucket are the valid ones. S3 requests are signed with the secret, so the
        // signature is what the server finds wrong.
        return CloudCredential(QStringLiteral("s3"),
            Json { { "endpoint", toStd(m_server.endpoint()) }, { "accessKey", toStd(m_server.accessKey()) },
                { "secretKey", "not-the-secret" }, { "bucket", toStd(m_server.bucket()) } });
    }
    std::unique_ptr<CloudBackend> makeBackend(const CloudCredential&) const override
    {
        S3Backend::Settings settings;
        // The receive timeout is half the request deadline, so a wait ended by the one at 2 s can
        // be told from one ended by the other at 4 s.
        settings.receiveTimeoutMs = 2000;
        settings.limits.requestDeadlineMs = 4000;
        settings.limits.listingDeadlineMs = 4000;
        // The cap is 1048576 bytes, small enough for a check to exceed it with little data.
        settings.limits.maxRecordBytes = qint64(1) << 20;
        return std::make_unique<S3Backend>(settings);
    }
    std::optional<QByteArray> stored(const QString& workDir, const QString& path) const override
    {
        // Object keys have no leading slash, so it is cut from the work folder: /W and
        // books/a.json become W/books/a.json.
        return m_server.object(workDir.mid(1) + QLatin1Char('/') + path);
    }
    // The work folder goes unused because uploadBytes takes paths relative to the one the backend
    // was initialised on; an uninitialised backend will not do.
    void seed(CloudBackend& backend, const QString&, const QString& folder, const QStringList& names) override
    {
        // S3 has no folder to write into behind the server's back: the objects go in over HTTP,
        // many at a time.
        constexpr int parallel = 16;
        // Goes through the names in batches and finishes one before starting the next: 40 names
        // are sent as 16, 16 and 8.
        for (qsizetype start = 0; start < names.size(); start += parallel) {
            // A QCoro task starts running when it is created, so filling this vector already puts
            // the batch's uploads under way side by side.
            std::vector<QCoro::Task<std::optional<QString>>> uploads;
            for (qsizetype i = start; i < std::min(names.size(), start + parallel); ++i)
                uploads.push_back(backend.uploadBytes(QByteArrayLiteral("{}"), folder + QLatin1Char('/') + names[i]));
            // Waiting for each upload's answer takes the place of the listing poll that
            // WebDavDrive needs.
            for (auto& upload : uploads)
                await(std::move(upload));
        }
    }
    const S3Server& server() const { return m_server; }

private:
    S3Server m_server;
};

class BaiduDrive : public ContractDrive {
public:
    BaiduDrive()
    {
        // Takes over the current endpoints and changes the account server alone. The setting is
        // process-wide, so the drive constructed last decides it.
        CloudEndpoints endpoints = CloudEndpoints::current();
        endpoints.accountServerBase = m_fixture.baseUrl();
        CloudEndpoints::setCurrent(endpoints);
        // Issued once per drive, so each credential() call carries the same pair of tokens.
        m_tokens = m_fixture.issueTokens();
    }
    QString name() const override { return QStringLiteral("baidu-fixture"); }
    QString origin() const override { return m_fixture.baseUrl(); }
    // A proxy's origin has no effect here: the backend gets the fixture's address from settings(),
    // not from the credential.
    CloudCredential credential(const QString&) const override
    {
        // The expiry lies ten days, or 864000000 ms, ahead of the replaceable Clock, so the tokens
        // count as current under a fake clock too.
        return CloudCredential(QStringLiteral("baidu"),
            m_fixture.credentialFields(
                m_tokens, Clock::current().nowMs() + 10LL * 24 * 3600 * 1000, QStringLiteral("/apps/Veskly")));
    }
    CloudCredential refusedCredential() const override
    {
        // The expiry is as far ahead as in the working credential, so the refusal has to come from
        // the server's answer and not from a local look at the time.
        return CloudCredential(QStringLiteral("baidu"),
            m_fixture.credentialFields(BaiduPanFixture::Tokens { QStringLiteral("revoked"), QStringLiteral("revoked") },
                Clock::current().nowMs() + 10LL * 24 * 3600 * 1000));
    }
    std::unique_ptr<CloudBackend> makeBackend(const CloudCredential& credential) const override
    {
        // A manager of its own: the refused credential must not share the working one's.
        BaiduOAuthTokenManager::Settings tokenSettings;
        tokenSettings.accountServerBase = m_fixture.baseUrl();
        auto tokens = std::make_shared<BaiduOAuthTokenManager>(tokenSettings, nullptr);
        // Done before the backend is built, so its first request already finds the tokens in the
        // manager.
        tokens->adopt(credential);
        return std::make_unique<BaiduPanBackend>(tokens, settings());
    }
    std::optional<QByteArray> stored(const QString& workDir, const QString& path) const override
    {
        // The fixture stores full paths, so the app folder goes in front: /apps/Veskly, then /W,
        // then /books/a.json.
        return m_fixture.file(QStringLiteral("/apps/Veskly") + workDir + QLatin1Char('/') + path);
    }
    // Writes straight into the fixture without HTTP, so neither the backend nor a wait for the
    // listing is needed.
    void seed(CloudBackend&, const QString& workDir, const QString& folder, const QStringList& names) override
    {
        for (const QString& name : names)
            m_fixture.putFile(
                QStringLiteral("/apps/Veskly") + workDir + QLatin1Char('/') + folder + QLatin1Char('/') + name, "{}");
    }
    BaiduPanBackend::Settings settings() const
    {
        BaiduPanBackend::Settings settings = BaiduPanBackend::Settings::fromEndpoints();
        // Both addresses must point at the fixture; the values taken from the endpoints would
        // otherwise decide where API calls and uploads go.
        settings.apiBase = m_fixture.baseUrl();
        settings.uploadBase = m_fixture.baseUrl();
        settings.receiveTimeoutMs = 2000;
        settings.limits.requestDeadlineMs = 4000;
        settings.limits.listingDeadlineMs = 4000;
        settings.limits.maxRecordBytes = qint64(1) << 20;
        return settings;
    }
    BaiduPanFixture& fixture() { return m_fixture; }

private:
    // Mutable so that const methods such as stored() and credential() can call the fixture whether
    // or not its own methods are const.
    mutable BaiduPanFixture m_fixture;
    BaiduPanFixture::Tokens m_tokens;
};

// One of each kind of drive, started once for a test case.
inline std::unique_ptr<ContractDrive> startDrive(const QString& name)
{
    if (name == QLatin1String("apache"))
        return std::make_unique<WebDavDrive>(WebDavServer::Kind::Apache);
    if (name == QLatin1String("rclone"))
        return std::make_unique<WebDavDrive>(WebDavServer::Kind::Rclone);
    if (name == QLatin1String("s3rver"))
        return std::make_unique<S3Drive>();
    // The Baidu fixture is the fallback and has no comparison of its own, so a misspelt name
    // starts it as well.
    return std::make_unique<BaiduDrive>();
}

inline const QStringList& contractDriveNames()
{
    // The first three must match the strings startDrive compares with; a new entry here needs a
    // branch there.
    static const QStringList names { QStringLiteral("apache"), QStringLiteral("rclone"), QStringLiteral("s3rver"),
        QStringLiteral("baidu-fixture") };
    return names;
}

} // namespace veskly::test
