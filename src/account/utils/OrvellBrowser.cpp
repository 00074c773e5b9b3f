/*
 * Decides whether a link may leave the program and hands it to the system launcher. The link is
 * trimmed, parsed strictly and checked against its origin; refusals and exceptions are logged, and
 * neither reaches the awaiting caller.
 */
#include "account/utils/OrvellBrowser.h"

#include <cstdio>

#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "platform/UrlLauncher.h"

namespace veskly {

namespace {
const QString kTag = QStringLiteral("OrvellBrowser");
} // namespace

bool OrvellBrowser::isAllowed(const QUrl& url, LinkOrigin origin)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // A mail link keeps its recipient in the path, not the host, so a bare "mailto:" is refused.
    return origin == LinkOrigin::program && scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

QCoro::Task<> OrvellBrowser::open(QString link, LinkOrigin origin, QString title)
{
    Q_UNUSED(title);
    link = link.trimmed();
    if (link.isEmpty())
        co_return;
    try {
        // StrictMode makes malformed text an invalid URL instead of repairing it, and isAllowed
        // then refuses it.
        const QUrl url(link, QUrl::StrictMode);
        if (!isAllowed(url, origin)) {
            UnifiedLog::warn(kTag,
                QStringLiteral("open external refused: url=") + link + QStringLiteral(", origin=")
                    + (origin == LinkOrigin::server ? QStringLiteral("server") : QStringLiteral("program")));
            co_return;
        }
        UnifiedLog::info(
            kTag, QStringLiteral("open external: url=") + link + QStringLiteral(", isExternal=false, desktop=true"));
        UrlLauncher::current().open(url);
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("open external error: url=") + link, currentLogError());
        std::fprintf(stderr, "[OrvellBrowser] 打开外部链接异常: %s\n", qPrintable(describeCurrentException()));
    }
}

} // namespace veskly
