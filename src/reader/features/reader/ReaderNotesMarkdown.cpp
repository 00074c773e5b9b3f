/*
 * Turns a book's highlights and their notes into one Markdown text. A first pass counts the notes
 * for the header; a second walks the highlights in reading order and writes headings, quotes,
 * notes and a closing line for each highlight. Titles, quotes and notes pass through the Markdown
 * helpers on their way in, and the time of export comes from the caller.
 */
#include "ReaderNotesMarkdown.h"
#include "reader/core/LocalTime.h"
#include "reader/data/SafeText.h"
#include "reader/features/library/ReadingOrder.h"

namespace veskly {

QString readerNotesStamp(const QDateTime& time)
{
    return localTimeOf(time).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString buildReaderNotesMarkdown(
    const QString& bookTitle, const QString& author, const QList<Highlight>& highlights, const QDateTime& now)
{
    if (highlights.isEmpty())
        return {};
    int thoughts = 0;
    for (const Highlight& h : highlights)
        thoughts += int(h.notes.size());

    QString out;
    out += QStringLiteral("# 《") + markdownInline(bookTitle) + QStringLiteral("》读书笔记\n");
    if (!author.isEmpty())
        out += QStringLiteral("作者：") + markdownInline(author) + QLatin1Char('\n');
    out += QStringLiteral("划线条数：%1 条 · 想法批注：%2 条\n").arg(highlights.size()).arg(thoughts);
    out += QStringLiteral("导出时间：") + readerNotesStamp(now) + QStringLiteral("\n\n");
    out += QStringLiteral("---\n\n");

    QString previousLabel;
    bool first = true;
    for (const Highlight& h : inReadingOrder(highlights)) {
        const QString label = h.chapterTitle.isEmpty() ? QStringLiteral("正文") : h.chapterTitle;
        // Compares only with the highlight before, so a chapter title that returns after another
        // one gets a new heading.
        if (first || label != previousLabel)
            out += QStringLiteral("## ") + markdownInline(label) + QStringLiteral("\n\n");
        first = false;
        previousLabel = label;
        // A highlight of chapter origin has its notes and closing line written, but no quote.
        if (h.origin != HighlightOrigin::chapter)
            out += markdownQuote(h.text) + QStringLiteral("\n\n");
        for (const HighlightNote& note : h.notes)
            out += QStringLiteral("💡 **想法**：") + markdownParagraph(note.content) + QStringLiteral("\n\n");
        // The stored percentage is a fraction: 0.4267 is written as 42.7%.
        out += QStringLiteral("—— ") + readerNotesStamp(h.createdAt) + QLatin1Char(' ')
            + (h.wasEdited() ? QStringLiteral("（已编辑）") : QString()) + QStringLiteral(" · 进度 ")
            + QString::number(h.percentage * 100, 'f', 1) + QStringLiteral("%\n\n");
    }
    return out;
}

} // namespace veskly
