#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>

#include <dlfcn.h>

#include "reader/ui/reader/ReaderWebEngineAccess.h"

QT_BEGIN_NAMESPACE
// Qt's own setter (the web engine calls it the same way); not in a public header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace veskly {

namespace {

const char* const kLibraryName = "libReaderWebEngine.so";

QOpenGLContext* g_shareContext = nullptr;

void deleteShareContext()
{
    if (QOpenGLContext::globalShareContext() == g_shareContext)
        qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

// The web engine draws with OpenGL contexts shared with the windows' and reads the shared context
// when its first profile is made. Made here, just before the engine is loaded, rather than by the
// application object (Qt::AA_ShareOpenGLContexts set before it exists): that loaded the OpenGL
// driver and made a context before the first frame, for a reader who may open no book.
void shareOpenGlContexts()
{
    if (!QOpenGLContext::globalShareContext()) {
        auto* context = new QOpenGLContext;
        if (context->create()) {
            g_shareContext = context;
            qt_gl_set_global_share_context(context);
            qAddPostRoutine(deleteShareContext);
        } else {
            // No OpenGL here: the engine draws without it, as it would have before.
            delete context;
        }
    }
    // Widgets that draw with OpenGL (the engine's views) share with it from now on.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The library beside App itself, wherever App was loaded from.
QString libraryPath()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&loadReaderWebEngine), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(kLibraryName);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/')
        + QLatin1String(kLibraryName);
}

} // namespace

const ReaderWebEngine* loadReaderWebEngine(QString* error)
{
    shareOpenGlContexts();
    // Stays loaded for the rest of the process: its objects live until the end.
    auto* library = new QLibrary(libraryPath(), qApp);
    const auto entry = reinterpret_cast<ReaderWebEngineEntry>(library->resolve(kReaderWebEngineEntrySymbol));
    if (!entry) {
        if (error)
            *error = library->errorString();
        delete library;
        return nullptr;
    }
    return entry();
}

} // namespace veskly
