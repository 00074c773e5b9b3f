#include "PlainText.h"

#include <QLabel>
#include <QTextDocument>

namespace veskly {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text)
{
    // A tooltip has no text format of its own: one that looks like markup is rendered as rich
    // text, so such a text goes in escaped, as rich text that shows the characters.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString richTextWith(const QString& markup, const QStringList& plain)
{
    // One pass, so a plain text holding "%2" is never taken for a place of its own.
    QString out;
    out.reserve(markup.size());
    for (qsizetype i = 0; i < markup.size(); ++i) {
        const QChar c = markup[i];
        const int n = i + 1 < markup.size() ? markup[i + 1].digitValue() : -1;
        if (c == QLatin1Char('%') && n >= 1 && n <= plain.size()) {
            out += plain[n - 1].toHtmlEscaped();
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace veskly
