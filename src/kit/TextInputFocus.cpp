/*
 * Answers two questions from the live widget tree: whether keyboard focus sits in something that
 * takes typing, found by climbing the parents, and whether a subtree holds typed text, found by
 * searching its descendants.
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
    // The nearest field decides: a read-only line edit ends the climb with false, whatever
    // encloses it.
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
    return false;
}

bool holdsTypedInput(const QWidget* root)
{
    if (!root)
        return false;
    for (const QLineEdit* line : root->findChildren<QLineEdit*>()) {
        // Qt's setText clears the modified flag, so only later edits count. isVisibleTo ignores
        // whether root itself is shown, so a hidden page can still report typed input.
        if (line->isVisibleTo(root) && !line->isReadOnly() && line->isModified() && !line->text().trimmed().isEmpty())
            return true;
    }
    for (const QPlainTextEdit* plain : root->findChildren<QPlainTextEdit*>()) {
        if (plain->isVisibleTo(root) && !plain->isReadOnly() && plain->document()->isModified()
            && !plain->toPlainText().trimmed().isEmpty())
            return true;
    }
    for (const QTextEdit* text : root->findChildren<QTextEdit*>()) {
        if (text->isVisibleTo(root) && !text->isReadOnly() && text->document()->isModified()
            && !text->toPlainText().trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace veskly
