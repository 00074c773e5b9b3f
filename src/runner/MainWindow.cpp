/*
 * Assembles the window around the engine: setUp places the engine's view, registers services and
 * channels, and loads App last so that they are in place beforehand.
 */
#include "MainWindow.h"

#include "AppearanceChannel.h"
#include "GeneratedPluginRegistrant.h"
#include "platform/widgets/BookScanner.h"
#include "platform/widgets/Engine.h"

namespace veskly::runner {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    // The first frame; App sizes, centres and titles the window once it runs.
    resize(1280, 820);
}

bool MainWindow::setUp(const QString& appLibrary, QString* error)
{
    m_engine = new Engine(this);
    // Restored after the view goes in, so that hosting it cannot change the window's starting
    // geometry.
    const QRect frame = geometry();
    setCentralWidget(m_engine->view());
    setGeometry(frame);
    registerGeneratedPlugins(m_engine->registry());
    serveAppearanceChannel(m_engine->messenger(), this);
    serveBookScannerChannel(m_engine->messenger(), this);
    return m_engine->loadApp(appLibrary.isEmpty() ? Engine::defaultAppLibraryPath() : appLibrary, error);
}

} // namespace veskly::runner
