#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "account/cloud/CloudProviderRegistry.h"
#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/transport/BaiduOAuthTokenManager.h"

namespace veskly {

// A new backend for the credential's drive, not yet initialised: the caller inits and disposes it.
// "webdav" gets WebDAV, "baidu" Baidu Netdisk over the authorisation's one token manager, any other
// type S3.
std::unique_ptr<CloudBackend> createCloudBackend(const CloudCredential& credential);
// The credential's "workDir" as "/" + its folder ("/QxReader" when it names none); only slashes
// give "/", the drive's root.
QString cloudWorkDir(const CloudCredential& credential);
// Writes, reads back and deletes the probe; never throws.
QCoro::Task<CloudTestResult> testCloudConnection(
    std::shared_ptr<const CloudProviderAdapter> provider, CloudCredential credential);

class CloudBackendFactory {
public:
    // The token manager of a Baidu authorisation, the same for every backend made from the credential
    // or from any credential it was renewed from, so a refresh token is never spent twice.
    static std::shared_ptr<BaiduOAuthTokenManager> baiduTokens(const CloudCredential& credential);

    // Tests: where renewed credentials go (the account layer by default), and a fresh start.
    static void setBaiduPersist(BaiduOAuthTokenManager::Persist persist);
    static void resetForTests();
};

} // namespace veskly
