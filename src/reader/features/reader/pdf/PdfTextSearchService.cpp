/*
 * Searches a document's pages in order without regard to case and reports excerpts around the
 * matches. The search coroutine awaits one page's text at a time, passes it with the lower-cased
 * needle to the matcher and adds the hits to a growing list for the callback. The matcher
 * collapses white space, folds case while remembering where each code unit came from, and cuts the
 * excerpts from the unfolded text. Cancellation is polled around each wait, so a page already
 * being read is finished first.
 */
#include "PdfTextSearchService.h"

#include "reader/core/pdf/PdfDocument.h"
#include "reader/core/pdf/PdfLocator.h"

#include <QTimer>

#include <coroutine>

namespace veskly {

namespace {

// One empty turn of the event loop, so typing and scrolling go on during a long search.
struct NextLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        // The coroutine resumes from the event loop, so the calling thread must be running one.
        QTimer::singleShot(0, [h] { h.resume(); });
    }
    void await_resume() const noexcept { }
};

// A run of spaces and line breaks becomes one space, so a phrase broken across lines still matches
// a needle with a single space.
QString collapseWhiteSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            if (!inSpace)
                out.append(QLatin1Char(' '));
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    return out;
}

// The text in lower case, and for each of its code units the code unit of the text it came from.
struct Folded {
    QString lower;
    QList<int> origin;
};

// Folds one character at a time because lower-casing can change the length. If the second of three
// characters grows to two units, origin is 0, 1, 1, 2.
Folded foldCase(const QString& text)
{
    Folded f;
    f.lower.reserve(text.size());
    f.origin.reserve(text.size());
    for (int i = 0; i < text.size();) {
        const int len = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString lower = text.mid(i, len).toLower();
        f.lower.append(lower);
        for (int k = 0; k < lower.size(); ++k)
            f.origin.append(i);
        i += len;
    }
    return f;
}

// The end (exclusive) of the character that starts at i.
int charEnd(const QString& text, int i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? i + 2 : i + 1;
}

} // namespace

QList<SearchMatchResult> PdfTextSearchService::extractMatchesFromText(
    const QString& pageText, const QString& needle, int page)
{
    QList<SearchMatchResult> hits;
    // An empty needle would match everywhere and make the lookup of its last unit below start at
    // -1.
    if (needle.isEmpty())
        return hits;
    const QString text = collapseWhiteSpace(pageText);
    const Folded folded = foldCase(text);
    const QString cfi = PdfLocator::encodePage(page);
    qsizetype from = 0;
    while (hits.size() < maxHitsPerPage) {
        const qsizetype m = folded.lower.indexOf(needle, from);
        if (m < 0)
            break;
        const int start = folded.origin[m];
        // Goes through the last matched unit to its source character and takes that character
        // whole, even if the match ends inside its folded form.
        const int end = charEnd(text, folded.origin[m + needle.size() - 1]);
        // A match from 100 to 105 in a long text gives an excerpt from 76 to 129.
        qsizetype e = std::min<qsizetype>(text.size(), end + contextChars);
        qsizetype s = std::max(start - contextChars, 0);
        // Never half a surrogate pair at a cut.
        if (e < text.size() && text[e].isLowSurrogate())
            ++e;
        if (s > 0 && text[s].isLowSurrogate())
            --s;
        const QString lead = start - contextChars > 0 ? QStringLiteral("…") : QString();
        const QString trail = e < text.size() ? QStringLiteral("…") : QString();
        SearchMatchResult hit;
        hit.cfi = cfi;
        hit.excerpt = QStringLiteral("第 %1 页 · ").arg(page) + lead + text.mid(s, e - s).trimmed() + trail;
        hits.append(hit);
        // Matches do not overlap: "aa" is found twice in "aaaa".
        from = m + needle.size();
    }
    return hits;
}

// The parameters are taken by value because they must live in the coroutine across its waits.
QCoro::Task<> PdfTextSearchService::search(std::shared_ptr<PdfDocument> document, QString query,
    std::function<bool()> isCancelled, std::function<void(const QList<SearchMatchResult>&)> onResults)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty() || !document) {
        if (onResults)
            onResults({});
        co_return;
    }
    const QString needle = trimmed.toLower();
    // A caller that passes no isCancelled gets a search that runs to its end.
    auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    QList<SearchMatchResult> results;
    const int count = document->pageCount();
    for (int i = 0; i < count; ++i) {
        if (cancelled())
            co_return;
        try {
            const QString text = co_await document->plainText(i);
            // The caller may have cancelled while the page was being read, so this is asked again
            // before anything is reported.
            if (cancelled())
                co_return;
            if (!text.isEmpty()) {
                // The document counts pages from 0, the hits from 1.
                const QList<SearchMatchResult> hits = extractMatchesFromText(text, needle, i + 1);
                if (!hits.isEmpty()) {
                    results.append(hits);
                    if (onResults)
                        onResults(results);
                    // Tested after a whole page is added, so the list can end slightly above the
                    // cap, at 202 at most. These hits were just reported, so no last call is
                    // needed.
                    if (results.size() >= hitCap)
                        co_return;
                }
            }
        } catch (const std::exception&) {
            // A page whose text cannot be read adds nothing.
        }
        // Yields after the 10th, 20th and every further tenth page.
        if (i % 10 == 9) {
            const NextLoopTurn turn;
            co_await turn;
        }
    }
    // Reports once more at the end, which is how a caller learns that nothing was found.
    if (!cancelled() && onResults)
        onResults(results);
}

} // namespace veskly
