#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "reader/ui/parts/NoteInputSheet.h"
#include "support/TestSupport.h"

namespace veskly::test {

// A page inside a page stack and a window with the modal and snack-bar overlays, as the program
// has it.
struct PageHarness {
    QWidget window;
    PageStack* stack;

    explicit PageHarness(QWidget* root, QSize size = QSize(1100, 760))
    {
        window.resize(size);
        stack = new PageStack(&window);
        stack->resize(size);
        stack->setRootPage(root);
        ModalHost::install(&window);
        SnackBarHost::install(&window);
        window.show();
        // Focus only goes to widgets of the active window.
        window.activateWindow();
        // A window that never becomes active leaves the focus checks of the test to fail; this says why.
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the test window did not become active");
    }
    SnackBarHost* snackBar() { return SnackBarHost::of(&window); }
    QString snack() { return snackBar()->isShowing() ? snackBar()->currentText() : QString(); }
    ModalRoute* topModal() { return ModalHost::of(&window)->top(); }

    // Waits for the thought dialog and answers it with text, or dismisses it with none.
    bool answerNoteDialog(const std::optional<QString>& text)
    {
        NoteInputSheetContent* sheet = nullptr;
        // The dialog on top: an earlier one may still be on its way out.
        const auto open = [&] {
            for (NoteInputSheetContent* s : window.findChildren<NoteInputSheetContent*>())
                if (topModal() && ModalRoute::of(s) == topModal())
                    sheet = s;
            return sheet != nullptr;
        };
        if (!waitUntil(open))
            return false;
        if (!text) {
            ModalRoute::of(sheet)->close();
            return true;
        }
        sheet->field()->setPlainText(*text);
        if (!sheet->doneButton()->isEnabled())
            return false;
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        return true;
    }
};

// Types text key by key, also text no key of a US keyboard gives.
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

inline void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace veskly::test
