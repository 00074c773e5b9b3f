#pragma once

#include <QDir>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QVariant>

#include "reader/features/reader/ReaderScreenState.h"
#include "reader/features/reader/ui/ReaderScreen.h"
#include "reader/features/reader/ui/WebViewReaderBridge.h"
#include "support/TestSupport.h"

#include <QWebEnginePage>

namespace veskly::test {

// The assets folder of the build: the reader kernel and the starter books.
inline QString builtAssets()
{
    return qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets");
}

// Runs a script in the page's kernel and gives its value (waiting up to 10 s).
inline QVariant evaluate(ReaderScreen *screen, const QString &script)
{
    auto *bridge = dynamic_cast<WebViewReaderBridge *>(screen->state()->bridge());
    bool done = false;
    QVariant value;
    bridge->page()->runJavaScript(script, [&](const QVariant &v) {
        value = v;
        done = true;
    });
    waitUntil([&] { return done; }, 10000);
    return value;
}

// A picture of the page for a look by eye, when VESKLY_SCREENSHOT_DIR is set.
inline void shoot(ReaderScreen *screen, const QString &name)
{
    const QString dir = qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(600);
    QDir().mkpath(dir);
    screen->screen()->grabWindow(screen->winId()).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace veskly::test
