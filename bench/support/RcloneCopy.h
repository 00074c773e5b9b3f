#pragma once

// rclone, the peer of the drive benchmarks: copies to a WebDAV server given on the command line.
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <cstdio>

#include "support/WebDavServer.h"

namespace veskly::bench {

// The password in rclone's obscured form.
inline QString rcloneObscured(const QString& password)
{
    QProcess obscure;
    obscure.start(QStringLiteral("rclone"), { QStringLiteral("obscure"), password });
    obscure.waitForFinished();
    return QString::fromUtf8(obscure.readAllStandardOutput()).trimmed();
}

// Wall time of one `rclone copy from :webdav:to`, or -1 when it failed.
inline qint64 rcloneCopy(const QString& from, const test::WebDavServer& server, const QString& obscured,
    const QString& to, const QString& config, const QStringList& extra = {})
{
    QStringList args { QStringLiteral("copy"), from, QStringLiteral(":webdav:") + to, QStringLiteral("--webdav-url"),
        server.baseUrl(), QStringLiteral("--webdav-user"), server.user(), QStringLiteral("--webdav-pass"), obscured,
        QStringLiteral("--config"), config };
    args += extra;
    QProcess rclone;
    QElapsedTimer timer;
    timer.start();
    rclone.start(QStringLiteral("rclone"), args);
    if (!rclone.waitForFinished(600000) || rclone.exitCode() != 0) {
        std::fprintf(stderr, "rclone failed: %s\n", rclone.readAllStandardError().constData());
        return -1;
    }
    return timer.elapsed();
}

} // namespace veskly::bench
