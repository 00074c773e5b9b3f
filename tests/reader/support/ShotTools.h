#pragma once

#include <QString>
#include <QWidget>

#include "kit/ModalHost.h"
#include "support/TestSupport.h"

namespace veskly::test {

// For the screenshot tools: let the loop draw, then grab the widget into <dir>/<name>.png.
inline void settle(int ms = 400)
{
    waitUntil([] { return false; }, ms);
}

inline void saveShot(QWidget* w, const QString& dir, const QString& name)
{
    settle();
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline void closeModals(QWidget* root)
{
    while (ModalRoute* top = ModalHost::of(root)->top())
        top->close();
    settle(100);
}

} // namespace veskly::test
