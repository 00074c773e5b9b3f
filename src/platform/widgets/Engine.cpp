/*
 * Creates the messenger, plugin registry and content view, then loads the App library and starts
 * its entry. loadApp() resolves the entry symbol and runEntry() queues the call, so appStarted()
 * comes later, with the entry's result.
 */
#include "Engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace veskly {

Engine::Engine(QObject* parent)
    : QObject(parent)
    , m_messenger(new BinaryMessenger(this))
    , m_view(new QWidget)
{
    m_registry = std::make_unique<PluginRegistry>(m_messenger, m_view);
    m_view->setObjectName(QStringLiteral("EngineView"));
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

Engine::~Engine()
{
    // The view normally belongs to the window by now; delete it only when nobody took it.
    if (m_view && !m_view->parent())
        delete m_view;
}

bool Engine::loadApp(const QString& libraryPath, QString* error)
{
    auto library = std::make_unique<QLibrary>(libraryPath);
    // Resolving all symbols now makes a missing one fail in load(), where it can be reported,
    // rather than at its first use.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library->load()) {
        if (error)
            *error = library->errorString();
        return false;
    }
    auto entry = reinterpret_cast<AppEntry>(library->resolve(kAppEntrySymbol));
    if (!entry) {
        if (error)
            *error = library->errorString();
        return false;
    }
    m_library = std::move(library);
    runEntry(entry);
    return true;
}

void Engine::runEntry(AppEntry entry)
{
    // Bound to this engine, so the entry is not called if the engine is destroyed first.
    QTimer::singleShot(0, this, [this, entry] { emit appStarted(entry(this)); });
}

QString Engine::defaultAppLibraryPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : { dir + QStringLiteral("/libApp.so"), dir + QStringLiteral("/../lib/libApp.so"),
             dir + QStringLiteral("/../lib/veskly/libApp.so") }) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    // With no candidate present a path is still returned, so that loading it yields an error to
    // show.
    return dir + QStringLiteral("/../lib/libApp.so");
}

} // namespace veskly
