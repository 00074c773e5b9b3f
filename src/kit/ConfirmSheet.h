#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "kit/BoomSheet.h"

class QWidget;

namespace veskly {

// A confirmation drawn as a small card in a page's own colours (the reading page's skin) rather
// than in the sheet frame.
struct ConfirmCardLook {
    QColor background;
    QColor foreground;
    // The text colour of the go-ahead button.
    QColor confirmColor;
    QFont titleFont;
    QFont textFont;
    QString objectName;
};

// One question with two answers: go ahead or not.
struct ConfirmRequest {
    std::optional<QString> title;
    QString text;
    QString confirmLabel;
    QString cancelLabel = QStringLiteral("取消");
    BoomActionStyle confirmStyle = BoomActionStyle::dangerFilled;
    BoomClosable closable = BoomClosable::prompted;
    bool showClose = true;
    // The text label's object name, its margins in the sheet and its font (else 14 px).
    QString textObjectName;
    QMargins textMargins { 0, 4, 0, 12 };
    std::optional<QFont> textFont;
    // Set: the card on the page's colours; none: the sheet frame.
    std::optional<ConfirmCardLook> card;
};

// Shows the question over context's window; true only when the go-ahead was pressed (cancel, a
// click outside, Esc and the close button all answer false).
QCoro::Task<bool> askToConfirm(QWidget* context, ConfirmRequest request);

} // namespace veskly
