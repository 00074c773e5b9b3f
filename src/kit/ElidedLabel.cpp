/*
 * Keeps the whole text in m_full and hands QLabel a cut copy that fits the current width. A new
 * text, line limit, size or font runs refit(), which elides a single line directly, or wraps the
 * text itself and elides only the last line allowed.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QTextLayout>

namespace veskly {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    // The tooltip goes with the old text, so a caller that wants one must set it after this call.
    setToolTip(QString());
    refit();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(12, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    // The height follows the lines refit() last put into the label, while the width is that of the
    // whole text unwrapped. Three shown lines give one font height plus two line spacings.
    const int lines = m_maxLines == 1 ? 1 : qMax<int>(1, text().count(QLatin1Char('\n')) + 1);
    return QSize(fontMetrics().horizontalAdvance(m_full) + 2,
        fontMetrics().height() + fontMetrics().lineSpacing() * (lines - 1));
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void ElidedLabel::setMaxLines(int lines)
{
    m_maxLines = qMax(1, lines);
    refit();
}

void ElidedLabel::refit()
{
    const int w = qMax(0, width());
    if (m_maxLines == 1) {
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, w));
        return;
    }
    // Wrapped here rather than by the label, so the last line that fits can carry the ellipsis.
    QTextLayout layout(m_full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax(1, w));
        // This is the last line allowed, so it takes all the remaining text, with newlines turned
        // into spaces to stay on one line. With a limit of 2, the first line is wrapped and the
        // second gets the rest.
        if (lines.size() == m_maxLines - 1) {
            QString rest = m_full.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines << fontMetrics().elidedText(rest, Qt::ElideRight, w);
            break;
        }
        lines << m_full.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    QLabel::setText(lines.join(QLatin1Char('\n')));
}

} // namespace veskly
