#pragma once

// Shared by the screenshot tools (not tests): PNG files of a window, day and night.

#include <QApplication>
#include <QDir>

#include "AccountUiSupport.h"
#include "platform/AppPaths.h"
#include "reader/core/AppTheme.h"

namespace veskly::test::shots {

inline QString& outputFolder()
{
    static QString folder;
    return folder;
}

inline QString& themeSuffix()
{
    static QString suffix;
    return suffix;
}

inline void settle(int ms = 450)
{
    waitUntil([] { return false; }, ms);
}

inline void shoot(QWidget* root, const QString& name)
{
    settle();
    root->grab().save(outputFolder() + QLatin1Char('/') + name + themeSuffix() + QStringLiteral(".png"));
}

inline void applyTheme(bool dark)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
    ActiveTheme::instance().set(theme);
    themeSuffix() = dark ? QStringLiteral("-night") : QStringLiteral("-day");
}

// The tool's start: the output folder from the first argument (else the current one), the
// program's assets and font, the log; and the account server's configuration answer.
inline void start(int argc, char** argv, FixtureHttpServer& server)
{
    outputFolder() = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(outputFolder());
    AppPaths::setAssetsDirOverride(qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets"));
    QApplication::setFont(AppTextStyles::base());
    await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
    server.route("POST", QStringLiteral("/api/app/config"), envelope(600, {}, Json::object()));
}

inline void closeSheets(TestWindow& w)
{
    while (ModalRoute* r = w.topRoute())
        r->close();
    settle(100);
}

} // namespace veskly::test::shots
