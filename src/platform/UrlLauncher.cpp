/*
 * Passes valid URLs to the desktop's handler; current() gives the launcher set by setCurrent(), or
 * a built-in one after null.
 */
#include "UrlLauncher.h"

#include <QDesktopServices>

namespace veskly {

namespace {
UrlLauncher* g_launcher = nullptr;
}

bool UrlLauncher::open(const QUrl& url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

UrlLauncher& UrlLauncher::current()
{
    static UrlLauncher system;
    return g_launcher ? *g_launcher : system;
}

void UrlLauncher::setCurrent(UrlLauncher* launcher)
{
    g_launcher = launcher;
}

} // namespace veskly
