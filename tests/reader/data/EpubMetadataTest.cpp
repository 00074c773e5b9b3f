/*
 * Builds small EPUB archives on disk, hands their paths to EpubMetadataParser and compares what
 * comes back, covering metadata parsing, the validity check and title cleaning. Each table-driven
 * test is a pair of slots: Qt Test runs the one ending in _data first, then calls its partner once
 * per row, which fetches the columns by name. Archive rows travel as lists of zip entries and
 * become files only in the test slot. All files land in one temporary directory, and a counter
 * shared by the slots keeps their names apart.
 */
#include "reader/support/LibraryFixtures.h"
#include "reader/data/EpubMetadataParser.h"
#include "support/EpubBuilder.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace veskly;
using namespace veskly::test;

// Lets a test table column hold a list of zip entries. The macro has to stand at global scope,
// which is why the type is spelled with its namespaces although they are already in use.
Q_DECLARE_METATYPE(QList<veskly::test::ZipEntry>)

namespace {

QList<ZipEntry> epubWith(const QString& packagePath, const QByteArray& package, QList<ZipEntry> more = {})
{
    QList<ZipEntry> entries { epubMimetypeEntry(),
        { QStringLiteral("META-INF/container.xml"), containerXml(packagePath) }, { packagePath, package } };
    entries.append(more);
    return entries;
}

// The attributes go in as raw XML, so callers choose their order and quoting and must write
// entities themselves. The media type stays image/jpeg even for .png and .webp items.
QString item(const QString& attributes)
{
    return QStringLiteral("    <item %1 media-type=\"image/jpeg\"/>\n").arg(attributes);
}

} // namespace

class EpubMetadataTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Never reset, so a later row cannot pick up a file written by an earlier one.
    int m_counter = 0;

    QString nextPath(const QString& suffix = QStringLiteral(".epub"))
    {
        return m_dir.filePath(QStringLiteral("book%1%2").arg(++m_counter).arg(suffix));
    }

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        // Null and empty differ here: QString() expects the field to be absent, while an empty but
        // non-null string would expect a present, empty value.
        QTest::addColumn<QString>("title"); // null: none
        QTest::addColumn<QString>("author");
        QTest::addColumn<QByteArray>("cover"); // empty: none

        const QByteArray jpeg = sampleJpeg();
        // Not a decodable image. Rows using it expect the entry's bytes back unchanged.
        const QByteArray png = QByteArrayLiteral("\x89PNG fake bytes");

        // Decoding is a single pass, so &amp;amp; ends as &amp; and not as a bare ampersand. The
        // author ends in &#32;, which turns into a space only when decoded, so trimming has to
        // come after decoding.
        QTest::newRow("title trimmed, entities decoded once") << epubWith(QStringLiteral("OEBPS/content.opf"),
            packageDocument(QStringLiteral("  Tom &amp; Jerry&#8212;&apos;&#x41;&amp;amp; \n"),
                QStringLiteral(" 洪应明 &#32;"), {})) << QStringLiteral("Tom & Jerry\u2014'A&amp;")
                                                              << QStringLiteral("洪应明") << QByteArray();

        // The numeric references name no usable character: zero, a lone surrogate, and a value
        // above U+10FFFF. Each must survive as text without costing the rest of the title.
        QTest::newRow("unknown entities and bad references stay as written")
            << epubWith(QStringLiteral("content.opf"),
                   packageDocument(QStringLiteral("a &copy; b &#0; c &#xD800; d &#99999999; e & f"), QString(), {}))
            << QStringLiteral("a &copy; b &#0; c &#xD800; d &#99999999; e & f") << QString() << QByteArray();

        // OEBPS/ joined with ../Images/c.jpg gives Images/c.jpg, the entry's name in the archive.
        QTest::newRow("cover href with .. resolved against the package folder")
            << epubWith(QStringLiteral("OEBPS/content.opf"),
                   packageDocument(QStringLiteral("T"), QStringLiteral("A"),
                       item(QStringLiteral("id=\"c\" properties=\"cover-image\" href=\"../Images/c.jpg\""))),
                   { { QStringLiteral("Images/c.jpg"), jpeg } })
            << QStringLiteral("T") << QStringLiteral("A") << jpeg;

        QTest::newRow("package at the root takes the href as written, backslashes turned") << epubWith(
            QStringLiteral("content.opf"),
            packageDocument(QStringLiteral("T"), QString(),
                item(QStringLiteral("id=\"c\" properties=\"cover-image\" href=\"img\\c.jpg\""))),
            { { QStringLiteral("img/c.jpg"), jpeg } }) << QStringLiteral("T") << QString() << jpeg;

        // The href resolves to images/cover.jpg, which is not in the archive. The lookup then has
        // to settle for OEBPS/images/cover.jpg, which shares the last segment cover.jpg.
        QTest::newRow("entry found by its last segment") << epubWith(QStringLiteral("content.opf"),
            packageDocument(QStringLiteral("T"), QString(),
                item(QStringLiteral("id=\"c\" href=\"images/cover.jpg\" properties=\"cover-image\""))),
            { { QStringLiteral("OEBPS/images/cover.jpg"), jpeg } })
                                                         << QStringLiteral("T") << QString() << jpeg;

        // Read as a regular expression, c(1)+ would match c1 or c11 but not the id itself, so the
        // id must be escaped or compared as plain text. Nothing else marks pic.png as a cover.
        QTest::newRow("meta cover id with pattern characters matched literally")
            << epubWith(QStringLiteral("OPS/package.opf"),
                   packageDocument(QStringLiteral("书名"), QStringLiteral("作者"),
                       item(QStringLiteral("href=\"art/pic.png\" id=\"c(1)+\"")),
                       QStringLiteral("    <meta name=\"cover\" content=\"c(1)+\"/>\n")),
                   { { QStringLiteral("OPS/art/pic.png"), png } })
            << QStringLiteral("书名") << QStringLiteral("作者") << png;

        // Two decodings apply to the href: &amp; becomes an ampersand and %20 a space, giving my
        // cover&art.jpg. The id is in single quotes, so both quote styles must be accepted.
        QTest::newRow("meta cover with content before name, href with escapes and entities")
            << epubWith(QStringLiteral("OEBPS/content.opf"),
                   packageDocument(QStringLiteral("T"), QString(),
                       item(QStringLiteral("id='pic' href=\"images/my%20cover&amp;art.jpg\"")),
                       QStringLiteral("    <meta content=\"pic\" name=\"cover\"/>\n")),
                   { { QStringLiteral("OEBPS/images/my cover&art.jpg"), jpeg } })
            << QStringLiteral("T") << QString() << jpeg;

        // Decoding the href gives "a b.png", which no entry is called, so the undecoded spelling
        // has to be tried as well.
        QTest::newRow("an entry named with the escapes themselves is still found")
            << epubWith(QStringLiteral("content.opf"),
                   packageDocument(QStringLiteral("T"), QString(),
                       item(QStringLiteral("id=\"c\" properties=\"cover-image\" href=\"a%20b.png\""))),
                   { { QStringLiteral("a%20b.png"), png } })
            << QStringLiteral("T") << QString() << png;

        // With neither a cover-image property nor a cover meta element, the file name alone
        // decides, and the capital C shows that case is ignored.
        QTest::newRow("item named like a cover, no declaration") << epubWith(QStringLiteral("OEBPS/content.opf"),
            packageDocument(
                QStringLiteral("T"), QString(), item(QStringLiteral("id=\"i\" href=\"img/My-Cover.webp\""))),
            { { QStringLiteral("OEBPS/img/My-Cover.webp"), png } })
                                                                 << QStringLiteral("T") << QString() << png;

        // The author is still expected, so a rejected title does not discard the other fields.
        QTest::newRow("markup inside the title is no title") << epubWith(
            QStringLiteral("content.opf"), packageDocument(QStringLiteral("<span>x</span>"), QStringLiteral("A"), {}))
                                                             << QString() << QStringLiteral("A") << QByteArray();

        // Three steps up from OEBPS leave the archive root, and no entry ends in hostname.jpg for
        // the last-segment lookup to find. Only the cover is lost.
        QTest::newRow("cover path climbing out of the archive finds nothing")
            << epubWith(QStringLiteral("OEBPS/content.opf"),
                   packageDocument(QStringLiteral("T"), QString(),
                       item(QStringLiteral("id=\"c\" properties=\"cover-image\" href=\"../../../etc/hostname.jpg\""))))
            << QStringLiteral("T") << QString() << QByteArray();

        // A photograph cover of several MB, as print books' files carry.
        // Bytes that do not compress, as a photograph's do not.
        QByteArray photo = QByteArray("\xFF\xD8\xFF\xE0", 4);
        // Grows the array to 7,987,200 bytes. The loop below must fill everything after the four
        // header bytes, since resize does not promise a value for the new ones.
        photo.resize(7800 * 1024);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        quint32 seed = 7;
        for (qsizetype i = 4; i < photo.size(); ++i) {
            // Relies on unsigned 32-bit wraparound. The first step gives 7 * 1664525 + 1013904223
            // = 1025555898, whose top byte is 61.
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods.
            photo[i] = char(seed >> 24);
        }
        QTest::newRow("cover of 7.8 MB is kept") << epubWith(QStringLiteral("content.opf"),
            packageDocument(QStringLiteral("Photo"), QString(),
                item(QStringLiteral("id=\"c\" properties=\"cover-image\" href=\"photo.jpg\""))),
            { { QStringLiteral("photo.jpg"), photo } })
                                                 << QStringLiteral("Photo") << QString() << photo;

        // One byte past the limit. An oversized cover costs only the cover, while the title is
        // still reported.
        QTest::newRow("cover entry above the size cap counts as no cover")
            << epubWith(QStringLiteral("content.opf"),
                   packageDocument(QStringLiteral("Big"), QString(),
                       item(QStringLiteral("id=\"c\" properties=\"cover-image\" href=\"big.jpg\""))),
                   { { QStringLiteral("big.jpg"), QByteArray(EpubMetadataParser::kMaxCoverBytes + 1, '\0') } })
            << QStringLiteral("Big") << QString() << QByteArray();

        // Hostile packages: too large to read, or written to make a pattern search crawl.
        QByteArray huge = packageDocument(QStringLiteral("Huge"), QString(), {});
        // The padding alone equals the cap, so the comment marks and the rest of the document push
        // it over. It stands before the metadata, and no field at all may come back.
        huge.insert(huge.indexOf("<metadata"), "<!--" + QByteArray(EpubMetadataParser::kMaxPackageBytes, 'x') + "-->");
        QTest::newRow("package document above the size cap gives nothing")
            << epubWith(QStringLiteral("content.opf"), huge) << QString() << QString() << QByteArray();

        QByteArray crawl = packageDocument(QStringLiteral("Crawl"), QStringLiteral("A"), {});
        QByteArray unterminated;
        // Each round adds 60 bytes and three tags that never close, about 5.4 MB in all. The total
        // has to stay under kMaxPackageBytes, or the row would lose its title for size alone. A
        // search running from every opening to the end would take time growing with the square of
        // the count.
        for (int i = 0; i < 90000; ++i)
            unterminated += "<item properties=\"cover-image\" <meta name=\"cover\" <dc:title ";
        // Appended after the complete document, so the real title and author come first.
        crawl.append(unterminated);
        QTest::newRow("package of unterminated tags still gives its title at once")
            << epubWith(QStringLiteral("content.opf"), crawl) << QStringLiteral("Crawl") << QStringLiteral("A")
            << QByteArray();

        // Trailing spaces bring the container over its limit although its XML and the package it
        // names are intact.
        QTest::newRow("container above the size cap gives nothing") << QList<ZipEntry> { epubMimetypeEntry(),
            { QStringLiteral("META-INF/container.xml"),
                containerXml(QStringLiteral("content.opf")) + QByteArray(EpubMetadataParser::kMaxContainerBytes, ' ') },
            { QStringLiteral("content.opf"), packageDocument(QStringLiteral("T"), QString(), {}) } }
                                                                    << QString() << QString() << QByteArray();

        // The package lies at the root, yet it must not be picked up without a container naming
        // it.
        QTest::newRow("no container.xml") << QList<ZipEntry> { epubMimetypeEntry(),
            { QStringLiteral("content.opf"), packageDocument(QStringLiteral("T"), QString(), {}) } }
                                          << QString() << QString() << QByteArray();

        QTest::newRow("container names a missing package") << QList<ZipEntry> { epubMimetypeEntry(),
            { QStringLiteral("META-INF/container.xml"), containerXml(QStringLiteral("OEBPS/gone.opf")) } }
                                                           << QString() << QString() << QByteArray();
    }

    void parse()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QByteArray, cover);

        const QString path = nextPath();
        QVERIFY(writeZip(path, entries));
        const EpubMetadata metadata = EpubMetadataParser::parse(path);
        // Presence is compared before the value is read. QCOMPARE leaves the function on a
        // mismatch, so the dereference below is reached only when the optional holds something.
        QCOMPARE(metadata.title.has_value(), !title.isNull());
        if (!title.isNull())
            QCOMPARE(*metadata.title, title);
        QCOMPARE(metadata.author.has_value(), !author.isNull());
        if (!author.isNull())
            QCOMPARE(*metadata.author, author);
        QCOMPARE(metadata.cover.has_value(), !cover.isEmpty());
        if (!cover.isEmpty())
            QCOMPARE(*metadata.cover, cover);
    }

    // Failure shows as three empty fields, both for a file that starts like a zip but is none and
    // for a path that does not exist.
    void parseOfUnreadableFilesIsEmpty()
    {
        const QString text = nextPath();
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 but not an archive at all");
        // Closing flushes the bytes to disk before the parser opens the same path.
        file.close();
        for (const QString& path : { text, m_dir.filePath(QStringLiteral("missing.epub")) }) {
            const EpubMetadata metadata = EpubMetadataParser::parse(path);
            QVERIFY(!metadata.title && !metadata.author && !metadata.cover);
        }
    }

    // A row fills either bytes or entries. Empty bytes tell the test to write a zip, so a
    // zero-length file cannot be expressed here.
    void validity_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // written as is, unless empty
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<bool>("valid");

        QTest::newRow("epub") << QByteArray()
                              << epubWith(QStringLiteral("content.opf"), packageDocument(QStringLiteral("T"), {}, {}))
                              << true;
        // This is a readable archive, so being a zip with a mimetype entry is not enough to count
        // as an EPUB.
        QTest::newRow("zip without container.xml") << QByteArray() << QList<ZipEntry> { epubMimetypeEntry() } << false;
        QTest::newRow("pdf named .epub") << QByteArrayLiteral("%PDF-1.7\n%....\n") << QList<ZipEntry>() << false;
        // One byte short of the four-byte zip signature, so the check must cope with a short read.
        QTest::newRow("three bytes") << QByteArrayLiteral("PK\x03") << QList<ZipEntry>() << false;
        QTest::newRow("zip signature, no archive")
            << QByteArrayLiteral("PK\x03\x04 and then nothing useful") << QList<ZipEntry>() << false;
    }

    void validity()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(bool, valid);
        const QString path = nextPath();
        if (bytes.isEmpty()) {
            QVERIFY(writeZip(path, entries));
        } else {
            // The file object lives only in this branch, so its destructor flushes and closes it
            // before the check below reads the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QCOMPARE(EpubMetadataParser::isValidEpubFile(path), valid);
        QVERIFY(!EpubMetadataParser::isValidEpubFile(m_dir.filePath(QStringLiteral("absent.epub"))));
    }

    // Titles keep every character a book or a file name gives them; only control characters and
    // runs of blanks go.
    void cleanTitle_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::newRow("punctuation kept") << QStringLiteral("Python: 入门? A Guide <2nd> \"AC/DC\" *|\\")
                                          << QStringLiteral("Python: 入门? A Guide <2nd> \"AC/DC\" *|\\");
        QTest::newRow("blanks collapsed") << QStringLiteral("  My  Book \t ") << QStringLiteral("My Book");
        // The tab and \x01 each become a blank, and the closing \x7f leaves nothing behind once
        // the ends are trimmed.
        QTest::newRow("control characters") << QStringLiteral("tab\tname\x01x\x7f") << QStringLiteral("tab name x");
        // A title with nothing left after cleaning gets this fixed name, so the result is not
        // empty.
        QTest::newRow("empty") << QStringLiteral("   ") << QStringLiteral("untitled.epub");
        // The input has 124 characters. A cut at 120 keeps the 119 x and the space, so trimming
        // has to happen again after the cut.
        QTest::newRow("long title cut, then trimmed")
            << QString(119, QLatin1Char('x')) + QStringLiteral(" yyyy") << QString(119, QLatin1Char('x'));
    }

    void cleanTitle()
    {
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QCOMPARE(EpubMetadataParser::cleanTitle(raw), title);
    }
};

// Supplies main and runs the private slots. The .moc include after it is needed because the
// Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(EpubMetadataTest)
#include "EpubMetadataTest.moc"
