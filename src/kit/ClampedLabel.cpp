/*
 * Lays the text out with QTextLayout to learn how many lines it takes, then gives QLabel either
 * the text itself or a copy cut to the line limit. A change of text, limit, font or size runs
 * refit(), which rewrites the shown text, while the height queries go through lineCountAt(). Both
 * fill the same one-entry cache of width and line count, so whatever changes the text, the limit
 * or the font must first set the cached width to -1.
 */
#include "ClampedLabel.h"

#include <QEvent>
#include <QTextLayout>

#include <algorithm>

namespace veskly {

namespace {

// The layout lines a text takes at a width in a font.
QList<QTextLine> layoutLines(QTextLayout& layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

// QTextLayout breaks lines at the Unicode line separator, not at a newline. One character replaces
// one, so positions in the result match those in the original text.
QString flattened(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// Characters laid out for a label of so many lines: far more than that many lines of any width
// hold, far less than a pasted book.
qsizetype measuredLength(int maxLines)
{
    // Up to 6 lines give the floor of 2000 characters; 10 lines give 3000.
    return std::max<qsizetype>(2000, qsizetype(maxLines) * 300);
}

} // namespace

ClampedLabel::ClampedLabel(QString text, int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_full(std::move(text))
    , m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(measured());
}

QString ClampedLabel::measured() const
{
    return isCutShort() ? m_full.left(measuredLength(m_maxLines)) : m_full;
}

bool ClampedLabel::isCutShort() const
{
    return m_full.size() > measuredLength(m_maxLines);
}

void ClampedLabel::setMaxLines(int maxLines)
{
    if (maxLines == m_maxLines)
        return;
    m_maxLines = maxLines;
    m_countedWidth = -1;
    refit();
    updateGeometry();
}

void ClampedLabel::setFullText(const QString& text)
{
    if (text == m_full)
        return;
    m_full = text;
    m_countedWidth = -1;
    // refit() returns early while the label has no width, so the new text has to be set here as
    // well.
    setText(measured());
    refit();
    updateGeometry();
}

int ClampedLabel::lineCountAt(int width) const
{
    if (width <= 0 || m_full.isEmpty())
        return m_full.isEmpty() ? 0 : 1;
    if (width != m_countedWidth) {
        QTextLayout layout(flattened(measured()), font());
        m_countedLines = int(layoutLines(layout, width).size());
        // The laid-out start may fit within the limit although more text follows, so the count is
        // raised to tell callers that the text does not fit.
        if (isCutShort())
            m_countedLines = std::max(m_countedLines, m_maxLines + 1);
        m_countedWidth = width;
    }
    return m_countedLines;
}

int ClampedLabel::heightForWidth(int width) const
{
    // An empty text counts 0 lines but still gets the height of one.
    const int lines = qBound(1, lineCountAt(width), m_maxLines);
    return lines * fontMetrics().lineSpacing() + 2;
}

QSize ClampedLabel::sizeHint() const
{
    return { 120, heightForWidth(width() > 0 ? width() : 400) };
}

QSize ClampedLabel::minimumSizeHint() const
{
    return { 40, fontMetrics().lineSpacing() };
}

void ClampedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ClampedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_countedWidth = -1;
        refit();
    }
}

void ClampedLabel::refit()
{
    const int w = width();
    if (w <= 0)
        return;
    const QString flat = flattened(measured());
    QTextLayout layout(flat, font());
    const QList<QTextLine> lines = layoutLines(layout, w);
    m_countedLines = isCutShort() ? std::max(int(lines.size()), m_maxLines + 1) : int(lines.size());
    m_countedWidth = w;
    if (onMeasured)
        onMeasured(m_countedLines);
    QString shown = measured();
    // The start fits but is not the whole text, so the ellipsis is added by hand.
    if (isCutShort() && lines.size() <= m_maxLines)
        shown += QChar(0x2026);
    if (lines.size() > m_maxLines) {
        QStringList parts;
        for (int i = 0; i < m_maxLines - 1; ++i)
            parts << flat.mid(lines[i].textStart(), lines[i].textLength()).remove(QChar::LineSeparator);
        const QString rest
            = flat.mid(lines[m_maxLines - 1].textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
        parts << fontMetrics().elidedText(rest, Qt::ElideRight, w - 2);
        shown = parts.join(QLatin1Char('\n'));
    }
    if (text() != shown)
        setText(shown);
}

} // namespace veskly
