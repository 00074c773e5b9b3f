/*
 * Builds an EPUB as bytes in memory. The front page, the chapters and the notes page each append a
 * zip entry and add their own markup to the manifest and spine strings, and to nav where the
 * contents list them. The navigation page and the package document come last because they take in
 * those finished strings, and then the whole list is zipped. Titles and texts go into the markup
 * unescaped, so they must already be well-formed XHTML.
 */
#include "EpubFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ZipWriter.h"

namespace veskly::test {

QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs)
{
    return makeEpub(title, chapterTitles, paragraphs, EpubExtras {});
}

QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs, const EpubExtras& extras)
{
    // The EPUB container format wants the mimetype entry first in the archive, so the other
    // entries are only appended behind it.
    QList<ZipEntry> entries { epubMimetypeEntry() };
    entries.push_back({ QStringLiteral("META-INF/container.xml"),
        QByteArrayLiteral("<?xml version=\"1.0\"?><container version=\"1.0\" "
                          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                          "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                          "</rootfiles></container>") });
    QString manifest, spine, nav;
    const bool footnote = !extras.footnote.isEmpty();
    // The epub prefix is declared when there is a note, since the note reference and the notes
    // page use epub:type and an undeclared prefix is not well-formed XML.
    const QString htmlOpen = footnote ? QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                                       "xmlns:epub=\"http://www.idpf.org/2007/ops\">")
                                      : QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">");
    // Spine order is reading order, so this has to run before the chapter loop for the page to
    // come first.
    if (!extras.frontMatter.isEmpty()) {
        entries.push_back({ QStringLiteral("OEBPS/front.xhtml"),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>%1<head><title>front</title></head>"
                           "<body><p>%2</p></body></html>")
                .arg(htmlOpen, extras.frontMatter)
                .toUtf8() });
        manifest += QStringLiteral("<item id=\"front\" href=\"front.xhtml\" media-type=\"application/xhtml+xml\"/>");
        spine += QStringLiteral("<itemref idref=\"front\"/>");
    }
    // Passages for the same spot keep their list order. One whose chapter or paragraph number is
    // past the end is never asked for and so does not appear.
    auto passagesAt = [&](int chapter, int after) {
        QString out;
        for (const EpubExtras::Passage& p : extras.passages)
            if (p.chapter == chapter && p.afterParagraph == after)
                out += QStringLiteral("<p>%1</p>").arg(p.text);
        return out;
    };
    for (int i = 0; i < chapterTitles.size(); ++i) {
        // File names count from 1: index 0 becomes c1, the name the notes page links back to.
        const QString id = QStringLiteral("c%1").arg(i + 1);
        QString body = passagesAt(i, 0);
        for (int p = 0; p < paragraphs; ++p) {
            const QString noteRef = footnote && i == 0 && p == 0
                ? QStringLiteral("<a epub:type=\"noteref\" id=\"r1\" href=\"notes.xhtml#n1\">[1]</a>")
                : QString();
            body += QStringLiteral("<p>%1 第%2段。人生在世，读书明理；The quick brown fox jumps over the lazy dog, "
                                   "again and again, until the page is full of words.%3</p>")
                        .arg(chapterTitles[i])
                        .arg(p + 1)
                        .arg(noteRef);
            // p counts from 0 and afterParagraph from 1: after the first paragraph (p = 0) this
            // fetches the passages marked 1.
            body += passagesAt(i, p + 1);
        }
        // Passing all three strings to one arg() call replaces them in a single pass, so a "%1"
        // inside the body text is not taken for a placeholder.
        entries.push_back({ QStringLiteral("OEBPS/%1.xhtml").arg(id),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>%3"
                           "<head><title>%1</title></head><body><h1>%1</h1>%2</body></html>")
                .arg(chapterTitles[i], body, htmlOpen)
                .toUtf8() });
        manifest += QStringLiteral("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(id);
        spine += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
        nav += QStringLiteral("<li><a href=\"%1.xhtml\">%2</a></li>").arg(id, chapterTitles[i]);
    }
    // The anchors pair up: r1 in the first chapter leads to n1 here, and the link in the note
    // leads back to r1.
    if (footnote) {
        entries.push_back({ QStringLiteral("OEBPS/notes.xhtml"),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>%1<head><title>注释</title></head><body>"
                           "<section epub:type=\"endnotes\"><h2>注释</h2>"
                           "<aside epub:type=\"endnote\" id=\"n1\"><p><a href=\"c1.xhtml#r1\">[1]</a> %2</p></aside>"
                           "</section></body></html>")
                .arg(htmlOpen, extras.footnote)
                .toUtf8() });
        manifest += QStringLiteral("<item id=\"notes\" href=\"notes.xhtml\" media-type=\"application/xhtml+xml\"/>");
        spine += QStringLiteral("<itemref idref=\"notes\"/>");
        nav += QStringLiteral("<li><a href=\"notes.xhtml\">注释</a></li>");
    }
    entries.push_back({ QStringLiteral("OEBPS/nav.xhtml"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                       "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>nav</title></head><body>"
                       "<nav epub:type=\"toc\"><ol>%1</ol></nav></body></html>")
            .arg(nav)
            .toUtf8() });
    // The navigation page is in the manifest but not in the spine, so it is not part of the
    // reading order. The identifier comes from the title: "A" gives urn:test:A, and books with
    // equal titles share it.
    entries.push_back({ QStringLiteral("OEBPS/content.opf"),
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
            "version=\"3.0\" unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
            "<dc:identifier id=\"uid\">urn:test:%1</dc:identifier><dc:title>%1</dc:title>"
            "<dc:creator>测试作者</dc:creator><dc:language>zh</dc:language></metadata><manifest>"
            "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>%2"
            "</manifest><spine>%3</spine></package>")
            .arg(title, manifest, spine)
            .toUtf8() });

    return zipBytes(entries);
}

// An existing file is replaced. The result of mkpath is not looked at, because a folder that could
// not be made shows up as a failed open.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace veskly::test
