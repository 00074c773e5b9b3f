#pragma once

#include <QDir>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QVariant>

#include "reader/features/reader/ReaderScreenState.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/web/WebViewReaderBridge.h"
#include "support/PageScript.h"
#include "support/TestSupport.h"

#include <QWebEnginePage>

namespace veskly::test {

// The assets folder of the build: the reader kernel and the starter books.
inline QString builtAssets()
{
    return qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets");
}

// Runs a script in the page's kernel and gives its value (waiting up to 10 s).
inline QVariant evaluate(ReaderScreenState* state, const QString& script)
{
    auto* bridge = dynamic_cast<WebViewReaderBridge*>(state->bridge());
    return runScript(bridge->page(), script, 10000);
}

inline QVariant evaluate(ReaderScreen* screen, const QString& script)
{
    return evaluate(screen->state(), script);
}

// Waits until the kernel has done all the work asked of it so far and the page has heard its last
// report of where it stands: a page turn, a jump or an opening has come to rest.
inline bool kernelSettled(ReaderScreenState* state, int timeoutMs = 30000)
{
    evaluate(state,
        QStringLiteral(
            "window.__vkSettled = false; VK.enqueue('settled', () => { window.__vkSettled = true; }); true"));
    return waitUntil(
        [&] {
            const QVariantList kernel = evaluate(state,
                QStringLiteral("(function () { if (!window.__vkSettled) return [];"
                               "  const at = VK.state.location && VK.state.location.start;"
                               "  return [at ? at.cfi : '', at && at.displayed ? at.displayed.page : 0]; })()"))
                                            .toList();
            return kernel.size() == 2 && kernel[0].toString() == state->positionCfi().value_or(QString())
                && kernel[1].toInt() == state->chapterPage();
        },
        timeoutMs);
}

// A picture of the page for a look by eye, when VESKLY_SCREENSHOT_DIR is set.
inline void shoot(ReaderScreen* screen, const QString& name)
{
    const QString dir = qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(600);
    QDir().mkpath(dir);
    screen->screen()->grabWindow(screen->winId()).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace veskly::test
