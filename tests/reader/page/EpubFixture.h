#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace veskly::test {

// A small EPUB 3 file: one chapter per title, each with `paragraphs` paragraphs of text.
QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs);

// What a book may hold beyond its plain chapters.
struct EpubExtras {
    // A paragraph of its own, after paragraph `afterParagraph` (1-based; 0 puts it first) of the
    // chapter with index `chapter`.
    struct Passage {
        int chapter = 0;
        int afterParagraph = 0;
        QString text;
    };
    QList<Passage> passages;
    // Text of a page ahead of the first chapter that the contents do not list; none when empty.
    QString frontMatter;
    // When set: a note reference "[1]" at the end of the first chapter's first paragraph, whose
    // note holds this text (inline markup allowed) on a notes page at the end of the book, listed
    // in the contents as "注释" under the heading "注释".
    QString footnote;
};
QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs, const EpubExtras& extras);
// Writes bytes to path, making its folder when missing; false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace veskly::test
