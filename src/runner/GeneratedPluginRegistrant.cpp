/*
 * Walks a fixed table of plugin names, asks the registry for a registrar under each name and lets
 * the row's function publish a service through it. Some services are created here with the window
 * or the application as parent; the others are shared instances passed by address. Rows with an
 * empty or null function publish nothing, yet their registrar is still requested.
 */
#include "GeneratedPluginRegistrant.h"

#include <QCoreApplication>

#include "platform/DeepLinkReceiver.h"
#include "platform/PackageInfo.h"
#include "platform/ScreenInfo.h"
#include "platform/UrlLauncher.h"
#include "platform/WakeLock.h"
#include "platform/widgets/Engine.h"
#include "platform/widgets/FilePicker.h"
#include "platform/widgets/PluginRegistry.h"
#include "platform/widgets/WidgetWindowManager.h"

namespace veskly::runner {

namespace {

// Picks the parent for services created here. The top-level window is looked up at the moment of
// the call, so the view must already sit in its window; MainWindow::setUp sets it as the central
// widget before registering. Without a view the application object becomes the parent.
QObject* owner(PluginRegistrar* registrar)
{
    // Services live as long as the window the engine's view sits in.
    QWidget* view = registrar->view();
    return view ? static_cast<QObject*>(view->window()) : QCoreApplication::instance();
}

void registerDeepLinks(PluginRegistrar* r)
{
    auto* receiver = new DeepLinkReceiver(owner(r));
    const QStringList args = QCoreApplication::arguments();
    // Index 0 is the program itself. The first match wins: with arguments "reader:a reader:b" the
    // initial link is "reader:a".
    for (int i = 1; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1String("reader:"), Qt::CaseInsensitive)) {
            receiver->setInitialLink(args[i]);
            break;
        }
    }
    r->publish(receiver);
}

void registerFilePanels(PluginRegistrar* r)
{
    r->publish(&FilePicker::current());
}
// Publishes the same FilePicker object as registerFilePanels, under the second plugin name.
void registerFileSelector(PluginRegistrar* r)
{
    r->publish(&FilePicker::current());
}
void registerOnly(PluginRegistrar*) { }
void registerPackageInfo(PluginRegistrar* r)
{
    r->publish(new PackageInfo(owner(r)));
}
void registerScreenInfo(PluginRegistrar* r)
{
    r->publish(new ScreenInfo(owner(r)));
}
void registerShare(PluginRegistrar*) { }
void registerPreferences(PluginRegistrar*) { }
void registerUrlLauncher(PluginRegistrar* r)
{
    r->publish(&UrlLauncher::current());
}
void registerWakeLock(PluginRegistrar* r)
{
    r->publish(&WakeLock::instance());
}
void registerWebView(PluginRegistrar*) { }

void registerWindowManager(PluginRegistrar* r)
{
    QWidget* view = r->view();
    // Without a view the manager gets a null window but still has the application as parent.
    r->publish(new WidgetWindowManager(view ? view->window() : nullptr, owner(r)));
}

struct Plugin {
    const char* name;
    void (*registration)(PluginRegistrar*); // nullptr: the registrar is only fetched
};

// Row order matters: it is both the order of generatedPluginNames and the order of registration.
const Plugin kPlugins[] = {
    { plugins::kDeepLinks, registerDeepLinks },
    { plugins::kFilePicker, registerFilePanels },
    { plugins::kFileSelector, registerFileSelector },
    { plugins::kInAppBrowser, registerOnly },
    { plugins::kLocalAuth, registerOnly },
    { plugins::kPackageInfo, registerPackageInfo },
    { plugins::kPdfium, nullptr },
    { plugins::kScreenInfo, registerScreenInfo },
    { plugins::kShare, registerShare },
    { plugins::kPreferences, registerPreferences },
    { plugins::kSqlite, nullptr },
    { plugins::kUrlLauncher, registerUrlLauncher },
    { plugins::kWakeLock, registerWakeLock },
    { plugins::kWebView, registerWebView },
    { plugins::kWindowManager, registerWindowManager },
};

} // namespace

QStringList generatedPluginNames()
{
    QStringList names;
    for (const Plugin& p : kPlugins)
        names << QString::fromLatin1(p.name);
    return names;
}

void registerGeneratedPlugins(PluginRegistry* registry)
{
    for (const Plugin& p : kPlugins) {
        // Fetched before the null check, so rows without a function still reach the registry.
        PluginRegistrar* registrar = registry->registrarForPlugin(QString::fromLatin1(p.name));
        if (p.registration)
            p.registration(registrar);
    }
}

} // namespace veskly::runner
