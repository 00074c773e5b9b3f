#ifndef VESKLY_UI_PLACEHOLDER
#include <QLabel>
#include <QVBoxLayout>

#include "account/log/UnifiedLog.h"
#include "platform/Engine.h"
#include "platform/PackageInfo.h"
#include "platform/ScreenInfo.h"
#include "platform/WindowManager.h"
#include "reader/core/CrashSentinel.h"
#include "reader/core/DesktopWindowBootstrap.h"

namespace {

const QString kGuardTag = QStringLiteral("ReaderVesk");

QWidget *buildRoot()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("ReaderVeskApp"));
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    auto *title = new QLabel(QStringLiteral("Veskly"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(28);
    title->setFont(font);
    layout->addWidget(title);
    return root;
}

// The start-up body. Everything runs inside one guarded scope: an error that escapes is logged and
// the program stays up.
QCoro::Task<> startUp(veskly::Engine *engine)
{
    try {
        using namespace veskly;
        PluginRegistry *registry = engine->registry();
        auto &window = DesktopWindowBootstrap::instance();
        window.configure(registry->service<WindowManager>(QString::fromLatin1(plugins::kWindowManager)),
                         registry->service<ScreenInfo>(QString::fromLatin1(plugins::kScreenInfo)),
                         engine->messenger());
        co_await window.init();

        const QString version = PackageInfo::version();
        co_await UnifiedLog::init(version, PackageInfo::appName());
        co_await CrashSentinel::install(version);

        engine->view()->layout()->addWidget(buildRoot());
        co_await window.applyBrightness(DesktopWindowBootstrap::platformBrightness());
        window.logReady();
    } catch (...) {
        UnifiedLog::error(kGuardTag, QStringLiteral("uncaught async error"), LogError::fromCurrentException());
    }
}

} // namespace

// The program's entry, called by the runner's engine once its plugins are registered.
extern "C" __attribute__((visibility("default"))) int veskly_app_main(veskly::Engine *engine)
{
    startUp(engine);
    return 0;
}
#endif
