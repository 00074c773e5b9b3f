/*
 * Shows one line of text, cut on the right to fit the current width. m_full keeps the whole
 * string, and refit() cuts it anew after a new text, a resize or a font change.
 */
#include "ElidedLabel.h"

#include <QEvent>

namespace veskly {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored lets a layout make the label narrower than its size hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(QString());
    refit();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(12, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_full) + 2, fontMetrics().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void ElidedLabel::refit()
{
    QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width())));
}

} // namespace veskly
