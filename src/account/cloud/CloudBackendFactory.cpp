/*
 * Turns a stored credential into a working drive connection: it picks the backend by the
 * credential's type, works out the folder to use and can try the connection out. Baidu backends
 * draw their token manager from a process-wide registry, which the connection test shares because
 * it makes its backend in the same way. A new backend must be initialised with the credential and
 * folder before use and disposed of afterwards, as the connection test does.
 */
#include "account/cloud/CloudBackendFactory.h"

#include <vector>

#include "account/cloud/CloudEndpoints.h"
#include "account/cloud/OrvellCloudPaths.h"
#include "account/cloud/transport/BaiduPanBackend.h"
#include "account/cloud/transport/S3Backend.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/utils/AccountErrors.h"

namespace veskly {

namespace {

// The reader's drive folder when the credential names none.
const QString kReaderAppCode = QStringLiteral("reader");

// The default way to keep renewed credentials: a value is saved to the account, and an empty
// optional clears the stored one.
QCoro::Task<> persistThroughAccount(std::optional<CloudCredential> credential)
{
    if (credential)
        co_await OrvellAccount::saveCloudCredential(std::move(*credential));
    else
        co_await OrvellAccount::clearCloudCredential();
}

struct BaiduTokenManagers {
    BaiduOAuthTokenManager::Persist persist = persistThroughAccount;
    // Kept for the life of the process: a backend made later from an older copy of a credential
    // still finds the manager that renewed it.
    std::vector<std::shared_ptr<BaiduOAuthTokenManager>> managers;
};

BaiduTokenManagers& managers()
{
    static BaiduTokenManagers registry;
    return registry;
}

} // namespace

// Asks each registered manager whether it knows the credential and returns the first that does.
// Otherwise a new manager adopts the credential before anyone else can see it.
std::shared_ptr<BaiduOAuthTokenManager> CloudBackendFactory::baiduTokens(const CloudCredential& credential)
{
    BaiduTokenManagers& registry = managers();
    for (const auto& manager : registry.managers) {
        if (manager->knows(credential))
            return manager;
    }
    BaiduOAuthTokenManager::Settings settings;
    settings.accountServerBase = CloudEndpoints::current().accountServer();
    auto manager = std::make_shared<BaiduOAuthTokenManager>(settings, registry.persist);
    manager->adopt(credential);
    // A credential without a refresh token gets a manager of its own that is not registered, so
    // the next call with it builds another.
    if (!credential[QStringLiteral("refreshToken")].value_or(QString()).isEmpty())
        registry.managers.push_back(manager);
    return manager;
}

void CloudBackendFactory::setBaiduPersist(BaiduOAuthTokenManager::Persist persist)
{
    managers().persist = persist ? std::move(persist) : persistThroughAccount;
}

// Forgets the registered managers and also puts the default persist function back.
void CloudBackendFactory::resetForTests()
{
    managers() = BaiduTokenManagers {};
}

std::unique_ptr<CloudBackend> createCloudBackend(const CloudCredential& credential)
{
    if (credential.type() == QLatin1String("webdav"))
        return std::make_unique<WebDavBackend>();
    if (credential.type() == QLatin1String("baidu"))
        return std::make_unique<BaiduPanBackend>(CloudBackendFactory::baiduTokens(credential));
    return std::make_unique<S3Backend>();
}

// " /Books/2024/ " becomes "/Books/2024". The default is chosen before the slashes are stripped,
// so "//" is not taken for a missing name and ends as "/".
QString cloudWorkDir(const CloudCredential& credential)
{
    QString folder = credential[QStringLiteral("workDir")].value_or(QString()).trimmed();
    if (folder.isEmpty())
        folder = OrvellCloudPaths::webdavWorkDir(kReaderAppCode);
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return QLatin1Char('/') + folder;
}

// Both arguments are taken by value because the coroutine can outlive the caller's own copies. The
// provider may be null; it only selects the wording of a failure.
QCoro::Task<CloudTestResult> testCloudConnection(
    std::shared_ptr<const CloudProviderAdapter> provider, CloudCredential credential)
{
    if (!credential.isComplete())
        co_return CloudTestResult { false, QStringLiteral("配置还不完整，请填齐再测试") };
    std::unique_ptr<CloudBackend> backend = createCloudBackend(credential);
    CloudTestResult result;
    try {
        const QString workDir = cloudWorkDir(credential);
        co_await backend->init(credential, workDir);
        const bool ok = co_await backend->testConnection();
        // The backend's own reason wins over the general hints, which are used only when it gives
        // none.
        const QString why = ok ? QString() : backend->testFailure();
        if (ok)
            result = { true, QStringLiteral("连接成功") };
        else if (!why.isEmpty())
            result = { false, QStringLiteral("连接失败：") + why };
        else if (provider && provider->id() == QLatin1String("webdav"))
            result = { false, QStringLiteral("连接失败：请检查服务地址、账号与应用密码") };
        else
            result = { false, QStringLiteral("连接失败：请检查各项配置") };
    } catch (const std::exception& e) {
        result = { false, QStringLiteral("连接失败：") + exceptionText(e) };
    }
    // Reached after success, failure and a caught exception alike, so the backend is disposed of
    // in each case.
    backend->dispose();
    co_return result;
}

} // namespace veskly
