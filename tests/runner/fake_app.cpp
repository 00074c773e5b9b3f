#include <QLabel>
#include <QLayout>

#include "platform/WindowManager.h"
#include "platform/widgets/Engine.h"

// Records what the engine gave it, so the test can see the entry ran after plugin registration.
extern "C" __attribute__((visibility("default"))) int veskly_app_main(veskly::Engine* engine)
{
    auto* label = new QLabel(QStringLiteral("fake app"));
    label->setObjectName(QStringLiteral("fakeAppRoot"));
    engine->view()->layout()->addWidget(label);
    const bool hasWindowManager
        = engine->registry()->service<veskly::WindowManager>(QString::fromLatin1(veskly::plugins::kWindowManager));
    return hasWindowManager ? 42 : 7;
}
