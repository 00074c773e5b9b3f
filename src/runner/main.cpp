#include <QMessageBox>

#include "MainWindow.h"
#include "QuitOnSignals.h"
#include "RunnerApplication.h"
#include "SingleInstance.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/DeepLinkReceiver.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/Engine.h"
#include "platform/widgets/FrameProbe.h"
#include "platform/widgets/WidgetProbe.h"

using namespace veskly;

int main(int argc, char* argv[])
{
    FrameProbe::mark("main");
    nameSystemTimeZoneWhenUnset();
    // No Qt::AA_ShareOpenGLContexts here: it would load the OpenGL driver and make the shared
    // context before the first frame. App shares the contexts itself before it loads the web engine.
    runner::RunnerApplication app(argc, argv);
    FrameProbe::mark("application");
    QApplication::setApplicationName(QStringLiteral("veskly"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veskly"));
    QApplication::setDesktopFileName(QStringLiteral("veskly"));
    QApplication::setQuitOnLastWindowClosed(true);
    app.loadQtTranslations();

    QString link;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("reader:"), Qt::CaseInsensitive))
            link = arg;
    }

    runner::SingleInstance instance(runner::SingleInstance::defaultServerName());
    if (instance.forwardToRunning(link.isEmpty() ? QStringLiteral("activate") : link))
        return 0;
    instance.listen();
    // The preferences (the books list among them, megabytes in a large library) are read on a
    // thread of their own while the window is set up.
    PreferenceStore::readAhead();
    // Only after the hand-over: a second start must not take the running program's probe.
    WidgetProbe::listenIfAsked();
    AppPaths::removeStaleTemporaryDirs();

    runner::MainWindow window;
    FrameProbe::watchWindow(&window);
    QString error;
    const bool loaded = window.setUp({}, &error);
    FrameProbe::mark("app-library");
    if (!loaded) {
        QMessageBox::critical(nullptr, QStringLiteral("Veskly"), QStringLiteral("无法启动：") + error);
        return 1;
    }
    // The system asking the program to end takes the same way out as closing its window.
    runner::QuitOnSignals quitOnSignals;
    QObject::connect(&quitOnSignals, &runner::QuitOnSignals::received, &window, [&window] {
        window.close();
        QCoreApplication::quit();
    });
    QObject::connect(&instance, &runner::SingleInstance::linkReceived, &window, [&window](const QString& received) {
        window.raise();
        window.activateWindow();
        if (received == QLatin1String("activate"))
            return;
        if (auto* links
            = window.engine()->registry()->service<DeepLinkReceiver>(QString::fromLatin1(plugins::kDeepLinks)))
            links->deliver(received);
    });
    return app.exec();
}
