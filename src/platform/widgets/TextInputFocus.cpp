/*
 * Walks from the focused widget up through its parents, and the first widget of a known input type
 * decides the answer, so a read-only field gives false even inside an editable container.
 */
#include "TextInputFocus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace veskly {

bool _isPdfTextInputFocused()
{
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* line = qobject_cast<QLineEdit*>(w))
            return !line->isReadOnly();
        if (auto* text = qobject_cast<QTextEdit*>(w))
            return !text->isReadOnly();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            return !plain->isReadOnly();
        if (qobject_cast<QAbstractSpinBox*>(w))
            return true;
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return combo->isEditable();
    }
    // Also reached when no widget has the focus.
    return false;
}

} // namespace veskly
