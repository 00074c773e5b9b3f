/*
 * Checks outside text before it reaches code that recurses or expects valid UTF-8. Both depth
 * overloads run one iterative scan that keeps just a counter, so hostile nesting costs no stack;
 * they differ only in how they find the next quote. The UTF-8 check is separate and walks the
 * bytes one sequence at a time.
 */
#include "OutsideJson.h"

#include <cstring>

namespace veskly {

namespace {

// nextQuote(from) gives the position of the next quote at or after from, or the text's size.
template <typename Text, typename NextQuote> bool depthWithinLimit(const Text& text, NextQuote nextQuote)
{
    const qsizetype n = qsizetype(text.size());
    int depth = 0;
    for (qsizetype i = 0; i < n;) {
        const auto c = text[i++];
        if (c == u'"') {
            // To the closing quote: a quote after an odd run of backslashes is escaped.
            for (;;) {
                const qsizetype quote = nextQuote(i);
                // An unclosed string swallows the rest of the text, so no further bracket can
                // count.
                if (quote >= n)
                    return true;
                // The run is counted back no further than i, the start of the string or the place
                // after the last escaped quote. One backslash before the quote gives 1, so the
                // string goes on; two give 2, an escaped backslash, and the string ends.
                qsizetype b = quote;
                while (b > i && text[b - 1] == u'\\')
                    --b;
                i = quote + 1;
                if ((quote - b) % 2 == 0)
                    break;
            }
        } else if (c == u'[' || c == u'{') {
            // The 100th open bracket passes and the 101st fails.
            if (++depth > kMaxJsonDepth)
                return false;
        } else if ((c == u']' || c == u'}') && depth > 0) {
            // Stray closing brackets are ignored at depth 0; a negative depth would let later
            // nesting exceed the limit.
            --depth;
        }
    }
    return true;
}

} // namespace

bool jsonDepthWithinLimit(std::string_view text)
{
    return depthWithinLimit(text, [&](qsizetype from) {
        const auto* quote = static_cast<const char*>(std::memchr(text.data() + from, '"', text.size() - size_t(from)));
        return quote ? qsizetype(quote - text.data()) : qsizetype(text.size());
    });
}

bool jsonDepthWithinLimit(QStringView text)
{
    return depthWithinLimit(text, [&](qsizetype from) {
        const qsizetype quote = text.indexOf(u'"', from);
        return quote < 0 ? text.size() : quote;
    });
}

bool isWellFormedUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    // The end test comes first, so a sequence cut off by the end of the input fails without being
    // read past.
    const auto continuation = [&](const unsigned char* at, unsigned char low, unsigned char high) {
        return at < end && *at >= low && *at <= high;
    };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The second byte's range depends on the first; later ones are plain continuation bytes.
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 80 80 would be an overlong form, ED A0 80 the surrogate U+D800.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // F0 80 80 80 would be overlong, F4 90 80 80 would be U+110000.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            // A continuation byte without a lead, C0, C1, or F5 and above.
            return false;
        }
        if (!continuation(p + 1, low, high))
            return false;
        for (int i = 2; i < length; ++i) {
            if (!continuation(p + i, 0x80, 0xBF))
                return false;
        }
        p += length;
    }
    return true;
}

} // namespace veskly
