/*
 * Collects the parts of an EPUB in memory and turns them into the bytes of a ZIP archive. The
 * setters only store what they are given and return the builder, so calls can be chained; build()
 * then derives the manifest, spine and navigation from the stored lists and gathers each file
 * under its archive name. Chapters and resources appear in the order they were added, while a
 * repeated style sheet, navigation or compression setting replaces the one before. build() changes
 * no member, so a builder can be extended and built again.
 */
#include "EpubBuilder.h"

#include <algorithm>

#include "ZipWriter.h"

namespace veskly::test {

namespace {

// Used for titles only. Bodies, file names, paths and media types go into the markup as given, so
// callers must keep them valid there.
QString escaped(const QString& s)
{
    return s.toHtmlEscaped();
}

// The title, link and body are filled in by one arg call, so a "%1" inside a title or body stays
// plain text; chained calls would take it for a place to fill. The link climbs one folder because
// chapters lie in OEBPS/text and the style sheet in OEBPS.
QByteArray chapterXhtml(const QString& title, const QString& body, bool withCss)
{
    QString s = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"zh-CN\">\n"
        "<head><meta charset=\"utf-8\"/><title>%1</title>%2</head>\n"
        "<body>\n%3\n</body>\n</html>\n")
                    .arg(escaped(title),
                        withCss ? QStringLiteral("<link rel=\"stylesheet\" href=\"../style.css\" type=\"text/css\"/>")
                                : QString(),
                        body);
    return s.toUtf8();
}

} // namespace

EpubBuilder::EpubBuilder(QString title)
    : m_title(std::move(title))
{
}

EpubBuilder& EpubBuilder::chapter(const QString& file, const QString& title, const QString& body, bool linear)
{
    m_chapters.append({ file, title, body, linear, std::nullopt });
    return *this;
}

// Setting the optional, even to empty bytes, makes build() write them as they are instead of
// wrapping a body. The title then serves the navigation only.
EpubBuilder& EpubBuilder::rawChapter(const QString& file, const QString& title, const QByteArray& bytes)
{
    m_chapters.append({ file, title, QString(), true, bytes });
    return *this;
}

EpubBuilder& EpubBuilder::rawNavigation(const QByteArray& bytes)
{
    m_nav = bytes;
    return *this;
}

EpubBuilder& EpubBuilder::resource(const QString& path, const QByteArray& bytes, const QString& mediaType)
{
    m_resources.append({ path, bytes, mediaType });
    return *this;
}

// An empty text means no style sheet: build() then leaves out the file, its manifest item and the
// chapters' links to it.
EpubBuilder& EpubBuilder::styleSheet(const QString& css)
{
    m_css = css;
    return *this;
}

EpubBuilder& EpubBuilder::compress(bool on)
{
    m_compress = on;
    return *this;
}

// Each paragraph's number, from 1, fills the place marker in the text: a count of 2 with "Part %1"
// gives "Part 1" and "Part 2". The text is not escaped, so it may hold inline markup.
QString EpubBuilder::paragraphs(int count, const QString& text)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("<p>%1</p>\n").arg(text.arg(i + 1));
    return out;
}

QByteArray EpubBuilder::build() const
{
    QList<std::pair<QString, QByteArray>> files;
    files.append({ QStringLiteral("META-INF/container.xml"),
        QByteArrayLiteral("<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                          "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                          "media-type=\"application/oebps-package+xml\"/></rootfiles></container>\n") });

    QString manifest, spine, nav;
    manifest += QStringLiteral(
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n");
    if (!m_css.isEmpty()) {
        manifest += QStringLiteral("<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n");
        files.append({ QStringLiteral("OEBPS/style.css"), m_css.toUtf8() });
    }
    int n = 0;
    for (const Chapter& c : m_chapters) {
        // The same id ties the manifest item to its spine entry. Ids come from the position, c1,
        // c2 and so on, so they stay distinct even when two chapters share a file name.
        const QString id = QStringLiteral("c%1").arg(++n);
        manifest += QStringLiteral("<item id=\"%1\" href=\"text/%2\" media-type=\"application/xhtml+xml\"/>\n")
                        .arg(id, c.file);
        spine += QStringLiteral("<itemref idref=\"%1\"%2/>\n")
                     .arg(id, c.linear ? QString() : QStringLiteral(" linear=\"no\""));
        // A chapter outside the linear order stays in the manifest and the spine but gets no
        // navigation entry.
        if (c.linear)
            nav += QStringLiteral("<li><a href=\"text/%1\">%2</a></li>\n").arg(c.file, escaped(c.title));
        files.append({ QStringLiteral("OEBPS/text/") + c.file,
            c.raw ? *c.raw : chapterXhtml(c.title, c.body, !m_css.isEmpty()) });
    }
    int r = 0;
    for (const Resource& res : m_resources) {
        manifest += QStringLiteral("<item id=\"r%1\" href=\"%2\" media-type=\"%3\"/>\n")
                        .arg(++r)
                        .arg(res.path, res.mediaType);
        files.append({ QStringLiteral("OEBPS/") + res.path, res.bytes });
    }
    const QString opf
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
                         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
                         "id=\"uid\">urn:uuid:veskly-test</dc:identifier>"
                         "<dc:title>%1</dc:title><dc:language>zh-CN</dc:language><meta "
                         "property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta></metadata>\n"
                         "<manifest>\n%2</manifest>\n<spine>\n%3</spine>\n</package>\n")
              .arg(escaped(m_title), manifest, spine);
    files.append({ QStringLiteral("OEBPS/content.opf"), opf.toUtf8() });
    const QString navDoc
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>目录</title></head>"
                         "<body><nav epub:type=\"toc\" id=\"toc\"><h1>目录</h1><ol>\n%1</ol></nav></body></html>\n")
              .arg(nav);
    files.append({ QStringLiteral("OEBPS/nav.xhtml"), m_nav ? *m_nav : navDoc.toUtf8() });

    // The mimetype entry starts the list, because the EPUB container format wants it first in the
    // archive.
    QList<ZipEntry> entries { epubMimetypeEntry() };
    for (const auto& [name, bytes] : files) {
        // The name's ending decides, not the media type, so a resource ending in .xhtml or .css
        // counts as text too.
        const bool binary = !name.endsWith(QLatin1String(".xhtml")) && !name.endsWith(QLatin1String(".xml"))
            && !name.endsWith(QLatin1String(".opf")) && !name.endsWith(QLatin1String(".css"));
        // The last field is false only for a text file while compression is on; pictures and other
        // binary files get true whatever the setting.
        const ZipEntry entry { name, bytes, !(m_compress && !binary) };
        // A later file of the same name takes the earlier one's place.
        const auto same
            = std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; });
        // Only the archive entry is replaced. Two chapters both named c1.xhtml still give two
        // manifest items and two spine entries, which then lead to the second chapter's bytes.
        if (same != entries.end())
            *same = entry;
        else
            entries.append(entry);
    }
    return zipBytes(entries);
}

} // namespace veskly::test
