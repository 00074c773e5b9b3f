/*
 * Tracks how each widget got its focus and records it as a dynamic property for style sheets to
 * match. One filter on the application sees focus events before the widgets do and re-polishes a
 * widget only when its value flips.
 */
#include "KeyboardFocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QStyle>
#include <QWidget>

namespace veskly {

namespace {

class FocusRingFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool ring = event->type() == QEvent::FocusIn
            && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
        // An unset property reads as false, so a widget focused only by clicks skips the
        // re-polish.
        if (w->property("keyFocus").toBool() != ring) {
            w->setProperty("keyFocus", ring);
            // Style sheets read properties when a widget is polished.
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
        // Returning false lets the widget still handle its own focus event.
        return false;
    }
};

} // namespace

void installKeyboardFocusRing(QApplication* app)
{
    // A repeat call does nothing; the application owns the one filter.
    static FocusRingFilter* filter = nullptr;
    if (filter || !app)
        return;
    filter = new FocusRingFilter(app);
    app->installEventFilter(filter);
}

} // namespace veskly
