#pragma once

#include <QString>

namespace veskly {

// Outside text (a book's title, author and contents labels, a passage, a thought) made safe for
// the place it is shown or written.

// One line to show: line breaks, tabs and other control characters become a space, directional
// controls (embeddings, overrides, isolates and marks) are dropped, so a title can neither spill
// over the next line nor reverse what follows it; runs of spaces are one, ends trimmed.
QString displayLine(const QString& text);

// Markdown for text inside one line of our own (a heading, "作者：…"): displayLine, with every
// character that Markdown reads as syntax (emphasis, code, links, HTML, entities, tables)
// escaped, so the text reads as written and never as markup.
QString markdownInline(const QString& text);

// Markdown for text of many lines (CR, LF and CRLF alike) that must stay one paragraph: each line
// escaped as markdownInline (its blanks kept as written), and a line that would begin a block of
// its own (a heading, a rule, a list, a quote, a setext underline) escaped at its start. Blank
// lines are dropped.
QString markdownParagraph(const QString& text);

// The same lines as one quote block, every line beginning with "> " and without indentation.
QString markdownQuote(const QString& text);

} // namespace veskly
