#pragma once

#include <QString>
#include <QStringList>

namespace veskly {

// The hosts and fixed values the drive providers need, kept in one place; tests point the hosts at
// loopback servers.
struct CloudEndpoints {
    // Baidu Netdisk: the open platform's OAuth pages, the file API and the upload API.
    QString baiduOAuthBase = QStringLiteral("https://openapi.baidu.com");
    QString baiduApiBase = QStringLiteral("https://pan.baidu.com");
    QString baiduUploadBase = QStringLiteral("https://d.pcs.baidu.com");
    QString baiduUserAgent = QStringLiteral("pan.baidu.com");
    // Download links whose host ends in one of these (over https) get the access token; no other host does.
    QStringList baiduDownloadHostSuffixes { QStringLiteral(".baidu.com"), QStringLiteral(".baidupcs.com") };
    QString baiduClientId = QStringLiteral("veskly-reader");
    // The program's own folder under the app folders of the drive.
    QString baiduSandboxRoot = QStringLiteral("/apps/Veskly");

    // The program's account server, which exchanges and refreshes the Baidu tokens; no "/" at the end.
    // Empty: the account layer's API address.
    QString accountServerBase;

    QString nutstoreWebDavUrl = QStringLiteral("https://dav.jianguoyun.com/dav/");
    QString s3EndpointHint = QStringLiteral("https://s3.us-east-1.amazonaws.com");
    // The one public provider whose endpoints take the bucket in the path.
    QString s3PathStyleDomain = QStringLiteral("r2.cloudflarestorage.com");

    // The settings in force: the defaults above unless a test replaced them.
    static const CloudEndpoints& current();
    static void setCurrent(const CloudEndpoints& endpoints);
    static void resetToDefaults();

    // accountServerBase, or the account layer's API address without its trailing "/".
    QString accountServer() const;
};

} // namespace veskly
