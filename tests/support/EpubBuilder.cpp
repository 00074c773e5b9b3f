/*
 * Fills XML templates and hands the results, as named entries, to the zip writer. writeEpub() puts
 * a one-chapter book with an optional cover on disk, makeEpub() returns a book of numbered filler
 * paragraphs, and EpubBuilder gathers parts in its members until build() turns them into bytes. In
 * the last two the manifest, spine and contents strings grow side by side while chapter files are
 * added, so an id or href changed in one has to change in the others. The mimetype entry goes in
 * first on all three routes, as the EPUB container format demands.
 */
#include "EpubBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace veskly::test {

namespace {

// Replaces &, <, > and double quotes by entities. chapterXhtml() and build() use it for titles;
// bodies and file names go in raw.
QString escaped(const QString& s)
{
    return s.toHtmlEscaped();
}

// The title is escaped here while body goes in as markup. The three strings pass through one arg()
// call, which fills the markers in a single pass, so a "%1" inside body stays as typed. The link
// climbs one folder because build() puts chapters in OEBPS/text/ and the sheet at OEBPS/style.css.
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

QByteArray containerXml(const QString& packagePath)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                          "  <rootfiles>\n"
                          "    <rootfile full-path=\"%1\" media-type=\"application/oebps-package+xml\"/>\n"
                          "  </rootfiles>\n"
                          "</container>\n")
        .arg(packagePath)
        .toUtf8();
}

// A null string and an empty one differ: QString() leaves the element out, while an empty string
// that is not null writes an element without text. Title, author and the extra lines go in
// unescaped, so text holding & or < has to be escaped before the call. The chapter's href is
// relative, so its file belongs in the package document's own folder.
QByteArray packageDocument(
    const QString& title, const QString& author, const QString& manifestItems, const QString& metadataExtra)
{
    QString metadata;
    if (!title.isNull())
        metadata += QStringLiteral("    <dc:title>%1</dc:title>\n").arg(title);
    if (!author.isNull())
        metadata += QStringLiteral("    <dc:creator id=\"creator\">%1</dc:creator>\n").arg(author);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
                          "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                          "    <dc:identifier id=\"uid\">urn:uuid:test</dc:identifier>\n"
                          "    <dc:language>zh</dc:language>\n"
                          "%1%2"
                          "  </metadata>\n"
                          "  <manifest>\n"
                          "    <item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                          "%3"
                          "  </manifest>\n"
                          "  <spine><itemref idref=\"ch1\"/></spine>\n"
                          "</package>\n")
        .arg(metadata, metadataExtra, manifestItems)
        .toUtf8();
}

bool writeEpub(const QString& path, const QString& title, const QString& author, const QByteArray& coverBytes,
    const QString& packagePath, const QString& coverEntry)
{
    // Takes what stands before the last slash: "a/b/book.opf" gives "a/b", and a package at the
    // archive's root gives an empty folder.
    const QString folder
        = packagePath.contains(QLatin1Char('/')) ? packagePath.section(QLatin1Char('/'), 0, -2) : QString();
    QString items;
    if (!coverBytes.isEmpty()) {
        // Manifest hrefs are relative to the package document. With folder "OEBPS" the first 6
        // characters of "OEBPS/images/cover.jpg" go, leaving "images/cover.jpg". The cut is by
        // length alone, so coverEntry must lie below that folder.
        const QString href = folder.isEmpty() ? coverEntry : coverEntry.mid(folder.size() + 1);
        items = QStringLiteral(
            "    <item id=\"cover\" properties=\"cover-image\" href=\"%1\" media-type=\"image/jpeg\"/>\n")
                    .arg(href);
    }
    QList<ZipEntry> entries {
        epubMimetypeEntry(),
        { QStringLiteral("META-INF/container.xml"), containerXml(packagePath) },
        { packagePath, packageDocument(title, author, items) },
        { (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("ch1.xhtml"),
            QByteArrayLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>text</p></body></html>") },
    };
    // The true stores the image uncompressed, as build() does with its binary files.
    if (!coverBytes.isEmpty())
        entries.append({ coverEntry, coverBytes, true });
    return writeZip(path, entries);
}

QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs)
{
    return makeEpub(title, chapterTitles, paragraphs, EpubExtras {});
}

QByteArray makeEpub(const QString& title, const QStringList& chapterTitles, int paragraphs, const EpubExtras& extras)
{
    QList<ZipEntry> entries { epubMimetypeEntry() };
    entries.push_back({ QStringLiteral("META-INF/container.xml"), containerXml(QStringLiteral("OEBPS/content.opf")) });
    QString manifest, spine, nav;
    const bool footnote = !extras.footnote.isEmpty();
    // A footnote brings epub:type attributes into the pages. Without the xmlns:epub declaration
    // their prefix would be unbound, and a namespace-aware XML parser would reject the page.
    const QString htmlOpen = footnote ? QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                                       "xmlns:epub=\"http://www.idpf.org/2007/ops\">")
                                      : QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">");
    if (!extras.frontMatter.isEmpty()) {
        entries.push_back({ QStringLiteral("OEBPS/front.xhtml"),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>%1<head><title>front</title></head>"
                           "<body><p>%2</p></body></html>")
                .arg(htmlOpen, extras.frontMatter)
                .toUtf8() });
        manifest += QStringLiteral("<item id=\"front\" href=\"front.xhtml\" media-type=\"application/xhtml+xml\"/>");
        spine += QStringLiteral("<itemref idref=\"front\"/>");
    }
    // Passages for the same spot keep their order from extras. One whose position is not reached
    // is left out silently: with paragraphs = 3, positions 0 to 3 exist.
    auto passagesAt = [&](int chapter, int after) {
        QString out;
        for (const EpubExtras::Passage& p : extras.passages)
            if (p.chapter == chapter && p.afterParagraph == after)
                out += QStringLiteral("<p>%1</p>").arg(p.text);
        return out;
    };
    for (int i = 0; i < chapterTitles.size(); ++i) {
        // Files and ids count from 1 while Passage::chapter counts from 0, so index 0 becomes
        // c1.xhtml, the page the footnote links back to.
        const QString id = QStringLiteral("c%1").arg(i + 1);
        QString body = passagesAt(i, 0);
        for (int p = 0; p < paragraphs; ++p) {
            // The anchor r1 and the note n1 point at each other, so rename them together. A book
            // with a footnote needs at least one chapter and one paragraph to hold this anchor.
            const QString noteRef = footnote && i == 0 && p == 0
                ? QStringLiteral("<a epub:type=\"noteref\" id=\"r1\" href=\"notes.xhtml#n1\">[1]</a>")
                : QString();
            body += QStringLiteral("<p>%1 第%2段。人生在世，读书明理；The quick brown fox jumps over the lazy dog, "
                                   "again and again, until the page is full of words.%3</p>")
                        .arg(chapterTitles[i])
                        .arg(p + 1)
                        .arg(noteRef);
            body += passagesAt(i, p + 1);
        }
        entries.push_back({ QStringLiteral("OEBPS/%1.xhtml").arg(id),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>%3"
                           "<head><title>%1</title></head><body><h1>%1</h1>%2</body></html>")
                .arg(chapterTitles[i], body, htmlOpen)
                .toUtf8() });
        manifest += QStringLiteral("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(id);
        spine += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
        nav += QStringLiteral("<li><a href=\"%1.xhtml\">%2</a></li>").arg(id, chapterTitles[i]);
    }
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
    // Written after the loops, once the manifest and spine strings are complete. The title also
    // forms the identifier, so two books with the same title share it even when their chapters
    // differ.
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

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The result needs no check, since a folder that could not be made lets open() fail next. An
    // existing file is emptied on opening, and a short write counts as failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

EpubBuilder::EpubBuilder(QString title)
    : m_title(std::move(title))
{
}

EpubBuilder& EpubBuilder::chapter(const QString& file, const QString& title, const QString& body, bool linear)
{
    m_chapters.append({ file, title, body, linear, std::nullopt });
    return *this;
}

EpubBuilder& EpubBuilder::rawChapter(const QString& file, const QString& title, const QByteArray& bytes)
{
    // An empty array still fills the optional, so build() writes an empty file instead of a
    // generated page. The title serves the contents alone. rawNavigation() treats empty bytes the
    // same way.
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
    // A resource can replace a chapter or the style sheet by using its path, such as
    // "text/a.xhtml", because build() adds resources after them. The package and navigation
    // documents come later still and would replace a resource of their name.
    m_resources.append({ path, bytes, mediaType });
    return *this;
}

EpubBuilder& EpubBuilder::styleSheet(const QString& css)
{
    // A book has one sheet: a second call replaces the first, and an empty string drops the sheet
    // along with the chapters' links to it.
    m_css = css;
    return *this;
}

EpubBuilder& EpubBuilder::compress(bool on)
{
    m_compress = on;
    return *this;
}

QString EpubBuilder::paragraphs(int count, const QString& text)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("<p>%1</p>\n").arg(text.arg(i + 1));
    return out;
}

// Collects the files in a list first, then settles compression and duplicate names in one loop at
// the end. No member changes, so a builder can be extended and built again.
QByteArray EpubBuilder::build() const
{
    QList<std::pair<QString, QByteArray>> files;
    files.append({ QStringLiteral("META-INF/container.xml"), containerXml(QStringLiteral("OEBPS/content.opf")) });

    QString manifest, spine, nav;
    manifest += QStringLiteral(
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n");
    if (!m_css.isEmpty()) {
        manifest += QStringLiteral("<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n");
        files.append({ QStringLiteral("OEBPS/style.css"), m_css.toUtf8() });
    }
    int n = 0;
    for (const Chapter& c : m_chapters) {
        // The id comes from the position and not from the file name, so two chapters with the same
        // file still get distinct ids. The manifest then lists both, while the archive keeps the
        // later file.
        const QString id = QStringLiteral("c%1").arg(++n);
        manifest += QStringLiteral("<item id=\"%1\" href=\"text/%2\" media-type=\"application/xhtml+xml\"/>\n")
                        .arg(id, c.file);
        spine += QStringLiteral("<itemref idref=\"%1\"%2/>\n")
                     .arg(id, c.linear ? QString() : QStringLiteral(" linear=\"no\""));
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
    // The identifier and modified time are fixed, so books from this builder share them whatever
    // their title, unlike those of makeEpub().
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

    QList<ZipEntry> entries { epubMimetypeEntry() };
    for (const auto& [name, bytes] : files) {
        const bool binary = !name.endsWith(QLatin1String(".xhtml")) && !name.endsWith(QLatin1String(".xml"))
            && !name.endsWith(QLatin1String(".opf")) && !name.endsWith(QLatin1String(".css"));
        // The third field is true for stored bytes. With compression on, "style.css" gives !(true
        // && true) = false and is compressed, while "a.png" gives !(true && false) = true and is
        // stored. With compression off both are stored.
        const ZipEntry entry { name, bytes, !(m_compress && !binary) };
        // A later file of the same name takes the earlier one's place.
        const auto same
            = std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; });
        // Replacing in place keeps the earlier entry's position in the archive; a new name goes to
        // the end, behind the mimetype entry.
        if (same != entries.end())
            *same = entry;
        else
            entries.append(entry);
    }
    return zipBytes(entries);
}

} // namespace veskly::test
