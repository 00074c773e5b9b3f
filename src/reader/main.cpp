#include <QLabel>
#include <QVBoxLayout>

#include "platform/Engine.h"

// The program's entry, called by the runner's engine once its plugins are registered.
#ifndef VESKLY_UI_PLACEHOLDER
extern "C" __attribute__((visibility("default"))) int veskly_app_main(veskly::Engine *engine)
{
    auto *label = new QLabel(QStringLiteral("Veskly"));
    label->setAlignment(Qt::AlignCenter);
    engine->view()->layout()->addWidget(label);
    return 0;
}
#endif
