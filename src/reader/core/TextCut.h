#pragma once

#include <QString>

namespace veskly {

// The first maxUnits UTF-16 code units of text, one fewer when the cut would leave half of a
// surrogate pair behind.
inline QString leftUtf16(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    if (maxUnits <= 0)
        return {};
    qsizetype n = maxUnits;
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

// text when it holds at most maxUnits code units, else its cut start followed by "...".
inline QString excerptUtf16(const QString& text, qsizetype maxUnits)
{
    return text.size() <= maxUnits ? text : leftUtf16(text, maxUnits) + QStringLiteral("...");
}

} // namespace veskly
