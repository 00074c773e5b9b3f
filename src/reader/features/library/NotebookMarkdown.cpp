/*
 * Builds the Markdown exports as one string from top to bottom: a title block with counts and the
 * export time, a rule, then the highlights. Both exports hand the body to appendHighlights and
 * differ in its flag: the collection quotes the text of a chapter thought, the single book leaves
 * that quote out. Fixed labels go in as they are, while titles, authors, passages and thoughts
 * pass through the markdown helpers first.
 */
#include "NotebookMarkdown.h"

#include "NotebookTexts.h"
#include "ReadingOrder.h"
#include "reader/data/SafeText.h"

namespace veskly::notebook {

namespace {

// Ends the line and leaves an empty one, so that the next piece starts a new Markdown block
// instead of running on.
const QString kBlank = QStringLiteral("\n\n");

// The highlights of one book in reading order: a heading per change of chapter, the passage, the
// thoughts as stored and the date line. Outside texts are escaped: they read as written, never as
// markup.
void appendHighlights(QString& out, const QList<Highlight>& highlights, bool quoteChapterThoughts)
{
    QString previousChapter;
    bool first = true;
    for (const Highlight& h : inReadingOrder(highlights)) {
        const QString chapter = chapterOf(h);
        // Compared with the previous highlight only: chapters in the order A, B, A give three
        // headings, the last one repeating A.
        if (first || chapter != previousChapter)
            out += QStringLiteral("## ") + markdownInline(chapter) + kBlank;
        first = false;
        previousChapter = chapter;
        if (quoteChapterThoughts || h.origin != HighlightOrigin::chapter)
            out += markdownQuote(h.text) + kBlank;
        for (const HighlightNote& note : h.notes)
            out += QStringLiteral("💡 **想法**：") + markdownParagraph(note.content) + kBlank;
        const QString edited
            = h.updatedAt ? QStringLiteral("（修改于 ") + dateTime(*h.updatedAt) + QStringLiteral("）") : QString();
        out += QStringLiteral("—— ") + dateTime(h.createdAt) + QLatin1Char(' ') + edited + QStringLiteral(" · 进度 ")
            + percent(h.percentage) + QLatin1Char('%') + kBlank;
    }
}

} // namespace

QString allBooksMarkdown(const QList<Book>& books, const QDateTime& exportTime)
{
    // Both totals run over the shown books, so the book count and the sections below agree.
    const QList<const Book*> shown = booksWithHighlights(books);
    qsizetype highlights = 0;
    int notes = 0;
    for (const Book* book : shown) {
        highlights += book->highlights.size();
        notes += countNotes(*book);
    }
    QString out;
    out += QStringLiteral("# 读书划线与思考笔记合集\n");
    out += QStringLiteral("导出时间：") + dateTime(exportTime) + QLatin1Char('\n');
    out += QStringLiteral("共包含 %1 本书 · %2 处划线 · %3 条想法").arg(shown.size()).arg(highlights).arg(notes)
        + kBlank;
    out += QStringLiteral("---") + kBlank;
    for (const Book* book : shown) {
        out += QStringLiteral("# 《") + markdownInline(book->title) + QStringLiteral("》\n");
        if (!book->author.isEmpty())
            out += QStringLiteral("作者：") + markdownInline(book->author) + QLatin1Char('\n');
        out += QStringLiteral("划线条数：%1 条 · 想法批注：%2 条").arg(book->highlights.size()).arg(countNotes(*book))
            + kBlank;
        appendHighlights(out, book->highlights, true);
        out += QStringLiteral("---") + kBlank;
    }
    return out;
}

QString bookMarkdown(const Book& book, const QDateTime& exportTime)
{
    // Chapter thoughts are left out of the highlight count, but their notes still count as
    // thoughts. Three manual highlights without notes and one chapter anchor with two notes read
    // as 3 and 2 here, as 4 and 2 in the collection.
    int manual = 0;
    for (const Highlight& h : book.highlights)
        if (h.origin == HighlightOrigin::manual)
            ++manual;
    QString out;
    out += QStringLiteral("# 《") + markdownInline(book.title) + QStringLiteral("》读书笔记\n");
    if (!book.author.isEmpty())
        out += QStringLiteral("作者：") + markdownInline(book.author) + QLatin1Char('\n');
    out += QStringLiteral("划线条数：%1 条 · 想法批注：%2 条\n").arg(manual).arg(countNotes(book));
    out += QStringLiteral("导出时间：") + dateTime(exportTime) + kBlank;
    out += QStringLiteral("---") + kBlank;
    appendHighlights(out, book.highlights, false);
    return out;
}

} // namespace veskly::notebook
