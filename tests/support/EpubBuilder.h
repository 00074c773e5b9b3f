#pragma once

// The one writer of the tests' EPUB files: a builder for books of any shape, the two small books
// most tests read, and the pieces (container, package document) for tests that assemble a
// hostile archive entry by entry.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "ZipWriter.h"

namespace veskly::test {

// The archive writer every book fixture shares.
using veskly::epubMimetypeEntry;
using veskly::writeZip;
using veskly::zipBytes;
using veskly::ZipEntry;

// META-INF/container.xml pointing at the package document.
QByteArray containerXml(const QString& packagePath);

// A small EPUB 3 package document with one chapter, "ch1.xhtml". manifestItems are raw <item .../>
// lines; metadataExtra raw lines inside <metadata>. A null title or author leaves its element out.
QByteArray packageDocument(
    const QString& title, const QString& author, const QString& manifestItems, const QString& metadataExtra = {});

// A complete little EPUB file: container, package at packagePath, one chapter and, when coverBytes
// is not empty, a cover image entry at coverEntry declared with properties="cover-image".
bool writeEpub(const QString& path, const QString& title, const QString& author, const QByteArray& coverBytes = {},
    const QString& packagePath = QStringLiteral("OEBPS/content.opf"),
    const QString& coverEntry = QStringLiteral("OEBPS/images/cover.jpg"));

// A small EPUB 3 book: one chapter per title, each with `paragraphs` paragraphs of text.
QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs);

// What a book of makeEpub() may hold beyond its plain chapters.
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

// Builds EPUB 3 files of any shape: chapters in spine order, a navigation document made from the
// chapter titles, and any extra files (pictures, style sheets).
class EpubBuilder {
public:
    explicit EpubBuilder(QString title = QStringLiteral("Test Book"));

    // `body` is the XHTML inside <body>; the file is "text/<file>".
    EpubBuilder& chapter(const QString& file, const QString& title, const QString& body, bool linear = true);
    // A chapter whose file holds exactly `bytes` (empty, not well-formed…), listed like any other.
    EpubBuilder& rawChapter(const QString& file, const QString& title, const QByteArray& bytes);
    // The navigation document's text, as written, in place of the made one.
    EpubBuilder& rawNavigation(const QByteArray& bytes);
    // Raw extra file below the package folder, e.g. "images/a.png".
    EpubBuilder& resource(const QString& path, const QByteArray& bytes, const QString& mediaType);
    EpubBuilder& styleSheet(const QString& css);
    // Compress chapters (true) or store them (false, for exact byte sizes in benchmarks).
    EpubBuilder& compress(bool on);

    // The finished file's bytes; empty on failure.
    QByteArray build() const;

    // Helpers for chapter bodies.
    static QString paragraphs(int count, const QString& text);

private:
    struct Chapter {
        QString file, title, body;
        bool linear;
        std::optional<QByteArray> raw;
    };
    struct Resource {
        QString path;
        QByteArray bytes;
        QString mediaType;
    };
    QString m_title;
    QString m_css;
    QList<Chapter> m_chapters;
    QList<Resource> m_resources;
    bool m_compress = true;
    std::optional<QByteArray> m_nav;
};

} // namespace veskly::test
