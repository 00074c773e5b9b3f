/*
 * Wraps Qt's event delivery to catch exceptions from event handlers, and installs Qt's Chinese
 * texts.
 */
#include "RunnerApplication.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/PlatformDispatcher.h"

namespace veskly::runner {

RunnerApplication::RunnerApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool RunnerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // When the dispatcher does not take the error, the same exception continues outwards
        // unchanged.
        if (!PlatformDispatcher::reportError(std::current_exception()))
            throw;
        return false;
    }
}

bool RunnerApplication::loadQtTranslations()
{
    auto* texts = new QTranslator(this);
    // The parts combine to the base name "qtbase_zh_CN"; QTranslator also tries shorter names such
    // as "qtbase_zh".
    if (!texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    installTranslator(texts);
    return true;
}

} // namespace veskly::runner
