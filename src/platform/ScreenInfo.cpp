/*
 * Copies Qt's current screen and cursor state at each call, so a returned Display doesn't follow
 * later changes.
 */
#include "ScreenInfo.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace veskly {

static Display toDisplay(const QScreen* screen)
{
    Display d;
    d.id = screen->name();
    d.size = screen->geometry().size();
    // Leaves out reserved areas: 1920x1080 with a 40-high top panel gives 1920x1040 at (0, 40).
    d.visibleSize = QSizeF(screen->availableGeometry().size());
    d.visiblePosition = QPointF(screen->availableGeometry().topLeft());
    return d;
}

Display ScreenInfo::primaryDisplay() const
{
    if (auto* screen = QGuiApplication::primaryScreen())
        return toDisplay(screen);
    // Without a screen, the id is empty, size is invalid (-1, -1) and both optionals are unset.
    return {};
}

QList<Display> ScreenInfo::allDisplays() const
{
    QList<Display> list;
    for (const QScreen* screen : QGuiApplication::screens())
        list << toDisplay(screen);
    return list;
}

QPointF ScreenInfo::cursorScreenPoint() const
{
    return QCursor::pos();
}

} // namespace veskly
