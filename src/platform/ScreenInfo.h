#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace veskly {

struct Display {
    QString id;
    QSizeF size;
    std::optional<QSizeF> visibleSize;
    std::optional<QPointF> visiblePosition;
};

// Screen information: the primary display, all displays, and the cursor's position.
class ScreenInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual Display primaryDisplay() const;
    virtual QList<Display> allDisplays() const;
    virtual QPointF cursorScreenPoint() const;
};

} // namespace veskly
