/*
 * Cleans outside text and escapes it for Markdown along two paths. Single-line text goes through
 * displayLine and then escaped; text of many lines is split by linesOf, cleaned and escaped line
 * by line in escapedLine, and joined again. Control characters go first on both paths, so escaping
 * sees the characters that will be written.
 */
#include "SafeText.h"

#include <QStringList>

namespace veskly {

namespace {

bool isDirectionalControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char32_t c)
{
    // All of these fit in one UTF-16 unit, so linesOf can test unit by unit without joining
    // surrogate pairs.
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Directional controls dropped, other controls and separators a space.
QString withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Handled as code points, so a character outside the basic plane stays whole.
    const QList<uint> points = text.toUcs4();
    for (const uint point : points) {
        const char32_t c = point;
        if (isDirectionalControl(c))
            continue;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029)
            out += QLatin1Char(' ');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QStringList linesOf(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isLineBreak(c.unicode())) {
            lines << current;
            current.clear();
            // CRLF is one break: without the skip, "a\r\nb" would give an empty line between a and
            // b.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            current += c;
        }
    }
    // The last line is added even when empty, so empty text gives one empty line, which
    // escapedLines drops.
    lines << current;
    return lines;
}

QString escaped(const QString& line)
{
    // The backslash is in the set too, so one in the text cannot cancel an escape added here.
    static const QString syntax = QStringLiteral("\\`*_[]<>&~|!#");
    QString out;
    out.reserve(line.size() + 8);
    for (const QChar c : line) {
        if (syntax.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// A line of a paragraph or a quote that must not open a block of its own. Its indentation stays
// when asked (blanks as written in a thought) and goes otherwise (a quote's "> " followed by four
// blanks would open a code block).
QString escapedLine(const QString& raw, bool keepIndent)
{
    const QString text = withoutControls(raw);
    qsizetype lead = 0;
    while (lead < text.size() && text[lead].isSpace())
        ++lead;
    QString line = escaped(text.mid(lead));
    if (line.trimmed().isEmpty())
        return {};
    const QChar first = line.front();
    // The signs -, + and = are not in the set used by escaped, as they matter only at the start of
    // a line: "- a" becomes "\- a".
    if (first == u'#' || first == u'>' || first == u'-' || first == u'+' || first == u'=' || first == u'*')
        line.prepend(QLatin1Char('\\'));
    // "1." or "1)" opens an ordered list.
    qsizetype digits = 0;
    // Only ASCII digits are counted. "12. x" becomes "12\. x", which keeps the number but opens no
    // list.
    while (digits < line.size() && digits < 10 && line[digits].isDigit() && line[digits].unicode() < 128)
        ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')'))
        line.insert(digits, QLatin1Char('\\'));
    return keepIndent ? text.left(lead) + line : line;
}

QStringList escapedLines(const QString& text, bool keepIndent)
{
    QStringList out;
    for (const QString& raw : linesOf(text)) {
        const QString line = escapedLine(raw, keepIndent);
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

} // namespace

QString displayLine(const QString& text)
{
    // Most text is clean already: one pass to see that, without building anything.
    bool clean = text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace());
    // May accept only text that the full clean-up would leave unchanged. Two spaces in a row, or a
    // space character other than the plain one, lead to the slower path.
    for (qsizetype i = 0; clean && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        clean = c >= 0x20 && !(c >= 0x7F && c < 0xA0) && !isDirectionalControl(c) && c != 0x2028 && c != 0x2029
            && !(text[i].isSpace() && (c != u' ' || (i + 1 < text.size() && text[i + 1].isSpace())));
    }
    return clean ? text : withoutControls(text).simplified();
}

QString markdownInline(const QString& text)
{
    return escaped(displayLine(text));
}

QString markdownParagraph(const QString& text)
{
    return escapedLines(text, true).join(QLatin1Char('\n'));
}

QString markdownQuote(const QString& text)
{
    const QStringList lines = escapedLines(text, false);
    // With no lines left, a bare marker keeps the result a quote.
    if (lines.isEmpty())
        return QStringLiteral("> ");
    return QStringLiteral("> ") + lines.join(QStringLiteral("\n> "));
}

} // namespace veskly
