/*
 * Asks a question with two answers and completes with a bool. askToConfirm() picks the form: a
 * small card built here and pushed onto the modal host when the request has a card look, otherwise
 * the shared sheet frame with two closing actions. Either way the buttons close with a bool in a
 * QVariant, the coroutine waits for that result, and a close without a value counts as false.
 */
#include "kit/ConfirmSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/ModalHost.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

QLabel* cardLabel(const QString& text, const QColor& color, const QFont& font, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

QCoro::Task<bool> askOnCard(QWidget* context, ConfirmRequest request)
{
    // The reference points into the request, which the coroutine holds by value, so it stays valid
    // across the co_await below. The card must be set; askToConfirm() checks that.
    const ConfirmCardLook& look = *request.card;
    auto* panel = new QFrame;
    panel->setObjectName(look.objectName);
    panel->setAttribute(Qt::WA_StyledBackground);
    // The object name selector keeps the border and background on the panel; a rule without a
    // selector would reach the labels and buttons inside it too.
    panel->setStyleSheet(
        QStringLiteral("#%1 { background: %2; border-radius: 16px; border: 1px solid %3; }")
            .arg(look.objectName, cssColor(look.background), cssColor(withOpacity(look.foreground, 0.10))));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(22, 20, 22, 14);
    column->setSpacing(10);
    if (request.title)
        column->addWidget(cardLabel(*request.title, look.foreground, look.titleFont, panel));
    QLabel* body = cardLabel(request.text, withOpacity(look.foreground, 0.8), look.textFont, panel);
    body->setObjectName(request.textObjectName);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(6);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    auto* cancel = new QPushButton(request.cancelLabel, panel);
    auto* confirm = new QPushButton(request.confirmLabel, panel);
    // A template filled twice: %1 is the text colour and %2 the hover background, a faint tint of
    // the same colour.
    const QString style = QStringLiteral("QPushButton { color: %1; border: none; border-radius: 8px; padding: 7px 16px;"
                                         " font-size: 14px; background: transparent; }"
                                         "QPushButton:hover { background: %2; }");
    cancel->setStyleSheet(
        style.arg(cssColor(withOpacity(look.foreground, 0.75)), cssColor(withOpacity(look.foreground, 0.08))));
    confirm->setStyleSheet(style.arg(cssColor(look.confirmColor), cssColor(withOpacity(look.confirmColor, 0.12))));
    for (QPushButton* b : { cancel, confirm })
        b->setCursor(Qt::PointingHandCursor);
    bar->addWidget(cancel);
    bar->addWidget(confirm);
    column->addLayout(bar);

    ModalRoute::Options options;
    options.maxWidth = 360;
    options.barrierColor = QColor(0, 0, 0, 80);
    ModalRoute* route = ModalHost::of(context)->push(panel, options);
    // Becomes null when the route is deleted, so a click handler never calls close() on a dead
    // route.
    QPointer<ModalRoute> guard(route);
    QObject::connect(cancel, &QPushButton::clicked, route, [guard] {
        if (guard)
            guard->close(QVariant(false));
    });
    QObject::connect(confirm, &QPushButton::clicked, route, [guard] {
        if (guard)
            guard->close(QVariant(true));
    });
    const std::optional<QVariant> answer = co_await route->result();
    // An empty result makes the left side false, so toBool() is reached only when there is a
    // value.
    co_return answer && answer->toBool();
}

QCoro::Task<bool> askOnSheet(QWidget* context, ConfirmRequest request)
{
    BoomSheetOptions options;
    options.title = request.title;
    options.closable = request.closable;
    options.showClose = request.showClose;
    options.actions = {
        BoomAction::closing(request.confirmLabel, request.confirmStyle, QVariant(true)),
        BoomAction::closing(request.cancelLabel, BoomActionStyle::secondary, QVariant(false)),
    };
    // A named local: GCC 12 destroys a lambda temporary of a co_await expression twice.
    BoomContentBuilder body = [request](BoomSheet& sheet) -> QWidget* {
        // The builder works on its own copy of the request, so it does not depend on this
        // coroutine's variables.
        QLabel* text = plainLabel(request.text, &sheet);
        text->setWordWrap(true);
        if (request.textFont) {
            text->setFont(*request.textFont);
        } else {
            // Starting from the label's own font keeps its family; only size and weight are
            // replaced.
            QFont font = text->font();
            font.setPixelSize(14);
            font.setWeight(QFont::Normal);
            text->setFont(font);
        }
        text->setObjectName(request.textObjectName);
        text->setContentsMargins(request.textMargins);
        return text;
    };
    const std::optional<QVariant> answer = co_await showBoomSheet(context, std::move(body), std::move(options));
    co_return answer && answer->toBool();
}

} // namespace

// The fields closable, showClose, confirmStyle, textMargins and textFont matter only in the sheet
// form; the card takes its fonts and colours from its look.
QCoro::Task<bool> askToConfirm(QWidget* context, ConfirmRequest request)
{
    if (request.card)
        co_return co_await askOnCard(context, std::move(request));
    co_return co_await askOnSheet(context, std::move(request));
}

} // namespace veskly
