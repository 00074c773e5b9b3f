#include "platform/DeepLinkReceiver.h"
#include "platform/PackageInfo.h"
#include "platform/ScreenInfo.h"
#include "platform/WindowManager.h"
#include "platform/widgets/Engine.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/features/library/BookScannerService.h"
#include "reader/ui/ReaderStartup.h"
#include "reader/ui/desktop/ProgramSettingsPanes.h"
#include "reader/ui/reader/BookReaderScreen.h"

// The program's entry, called by the runner's engine once its plugins are registered. The UI
// bindings are the engine's (step 1); everything else runs in the guarded start-up body.
extern "C" __attribute__((visibility("default"))) int veskly_app_main(veskly::Engine* engine)
{
    using namespace veskly;
    // The web engine is loaded and started only once the shelf has been drawn, or a book opens.
    setReaderPreparedAhead(true);
    PluginRegistry* registry = engine->registry();
    auto& window = DesktopWindowBootstrap::instance();
    window.configure(registry->service<WindowManager>(QString::fromLatin1(plugins::kWindowManager)),
        registry->service<ScreenInfo>(QString::fromLatin1(plugins::kScreenInfo)), engine->messenger());

    BookScannerService::setDefaultMessenger(engine->messenger());
    registerProgramSettingsPanes();

    ReaderStartupContext context;
    context.host = engine->view();
    context.links = registry->service<DeepLinkReceiver>(QString::fromLatin1(plugins::kDeepLinks));
    context.initWindow = [&window] { return window.init(); };
    context.logReady = [&window] { window.logReady(); };
    context.version = PackageInfo::version();
    context.buildNumber = PackageInfo::buildNumber();
    runReaderStartup(std::move(context));
    return 0;
}
