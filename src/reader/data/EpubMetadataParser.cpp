/*
 * Pulls title, author and cover image out of an EPUB, from disk or memory, and offers two helpers
 * that check a file and tidy a title. Data flows in one direction: the container entry names the
 * package document, the package text yields title, author and a cover reference, and that
 * reference is resolved to an archive entry whose bytes are read. A failure before the package is
 * read gives an empty result, while a missing title, author or cover leaves just that field unset.
 * The scanners work on views into the decoded text, so that text must stay alive until owned
 * strings have been taken from it.
 */
#include "EpubMetadataParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <functional>

#include <zip.h>

namespace veskly {

namespace {

// Both the starting point for finding the package and the entry whose presence isValidEpubFile
// requires.
const char kContainerEntry[] = "META-INF/container.xml";

// Read-only archive handle; closing without writing anything back.
class ZipArchive {
public:
    // A failed open leaves m_zip null and raises nothing. The lookup and read methods pass the
    // handle on unchecked, so callers test isOpen first.
    explicit ZipArchive(const QString& path)
    {
        int error = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    }
    // An archive held in memory; bytes must outlive the archive.
    explicit ZipArchive(const QByteArray& bytes)
    {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which stays the caller's.
        zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (source) {
            m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
            // Once the open succeeds the archive owns the source and releases it on discard.
            // Freeing it here is right only when the open failed; otherwise it would be released
            // twice.
            if (!m_zip)
                zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~ZipArchive()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    // A copy would hold the same handle, and both destructors would discard it.
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool isOpen() const { return m_zip != nullptr; }

    // The lookup uses no flags, so the name must match exactly, including case and folder. Looser
    // matching is left to locateCover.
    std::optional<zip_uint64_t> locate(const QString& name) const
    {
        const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), 0);
        if (index < 0)
            return std::nullopt;
        return zip_uint64_t(index);
    }

    // A position in this list is the entry's index in the archive, and locateCover returns it as
    // such. That is why an unreadable name becomes an empty string instead of being left out,
    // which would shift the later positions.
    QStringList names() const
    {
        QStringList result;
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(m_zip, zip_uint64_t(i), 0);
            result.append(name ? QString::fromUtf8(name) : QString());
        }
        return result;
    }

    // The entry's bytes, or nothing when it cannot be read or is larger than maxBytes (the
    // directory's size is checked first; the read itself is bounded too, since the directory may lie).
    std::optional<QByteArray> read(zip_uint64_t index, qint64 maxBytes = -1) const
    {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, index, 0, &st) != 0)
            return std::nullopt;
        // A negative maxBytes means no limit. The size field is trusted to hold a value only when
        // its valid bit is set.
        if (maxBytes >= 0 && (st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(maxBytes))
            return std::nullopt;
        zip_file_t* file = zip_fopen_index(m_zip, index, 0);
        if (!file)
            return std::nullopt;
        QByteArray data;
        // Space is reserved ahead only for declared sizes below 64 MiB (1 << 26), so a false size
        // in the directory cannot cause a huge allocation. Larger entries still read, growing as
        // data arrives.
        if ((st.valid & ZIP_STAT_SIZE) && st.size < (1u << 26))
            data.reserve(qsizetype(st.size));
        char buffer[65536];
        bool ok = true;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            data.append(buffer, qsizetype(n));
            // Checked after each append, so the data can pass the limit by at most one 65536-byte
            // buffer before the read is given up. Partial data is never returned.
            if (maxBytes >= 0 && data.size() > maxBytes) {
                ok = false;
                break;
            }
        }
        zip_fclose(file);
        if (!ok)
            return std::nullopt;
        return data;
    }

private:
    zip_t* m_zip = nullptr;
};

// The package files are matched as text, not parsed as XML, so a damaged package still gives
// what it can. Every scan below is linear in the text: a hostile package of millions of
// unterminated tags must not turn a pattern search quadratic.

// The text between a start tag's name and its '>', for every tag whose name begins with `prefix`,
// in text order. Tags never overlap: the search for the next one starts after the last '>'.
QList<QStringView> tagsStartingWith(QStringView text, QLatin1StringView prefix, Qt::CaseSensitivity cs)
{
    // The prefix is not a whole name: "<item" also finds <itemref idref="c1"/>, giving the body:
    // ref idref="c1"/. The leftover "ref" does no harm because attributesOf ignores text until the
    // first whitespace. A tag with no closing '>' ends the scan, since no later tag could have one
    // either.
    QList<QStringView> tags;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(prefix, from, cs);
        if (at < 0)
            break;
        const qsizetype bodyStart = at + prefix.size();
        const qsizetype close = text.indexOf(u'>', bodyStart);
        if (close < 0)
            break;
        tags.append(text.mid(bodyStart, close - bodyStart));
        from = close + 1;
    }
    return tags;
}

// The name is a view into the scanned text and is valid only as long as that text; the value is an
// owned copy.
struct Attribute {
    QStringView name;
    QString value; // character references decoded
};

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u':' || c == u'-' || c == u'_' || c == u'.';
}

// The quoted attributes of a tag's text, in order. Anything that is not name="value" (or
// name='value') is skipped; an attribute must follow whitespace.
QList<Attribute> attributesOf(QStringView tag)
{
    QList<Attribute> attributes;
    const qsizetype n = tag.size();
    qsizetype i = 0;
    while (i < n) {
        if (!tag[i].isSpace()) {
            ++i;
            continue;
        }
        while (i < n && tag[i].isSpace())
            ++i;
        const qsizetype nameStart = i;
        while (i < n && isNameChar(tag[i]))
            ++i;
        const qsizetype nameEnd = i;
        while (i < n && tag[i].isSpace())
            ++i;
        // Going back to the loop head cannot stall, because at least one whitespace character was
        // consumed on this round.
        if (nameEnd == nameStart || i >= n || tag[i] != u'=')
            continue;
        ++i;
        while (i < n && tag[i].isSpace())
            ++i;
        if (i >= n || (tag[i] != u'"' && tag[i] != u'\''))
            continue;
        const QChar quote = tag[i];
        const qsizetype valueStart = i + 1;
        const qsizetype valueEnd = tag.indexOf(quote, valueStart);
        // An unclosed quote ends the scan, keeping the attributes found so far.
        if (valueEnd < 0)
            break;
        attributes.append({ tag.mid(nameStart, nameEnd - nameStart),
            EpubMetadataParser::decodeXmlText(tag.mid(valueStart, valueEnd - valueStart)) });
        // Scanning resumes right after the closing quote, so the next attribute needs whitespace
        // before it: in a="1"b="2" the b is passed over.
        i = valueEnd + 1;
    }
    return attributes;
}

// Position of the attribute in the tag, or -1 when it is absent or empty.
qsizetype attributeIndex(const QList<Attribute>& attributes, QLatin1StringView name)
{
    // Empty values are skipped, not just reported as absent: for id="" id="x" the result is 1.
    // Names compare without regard to case.
    for (qsizetype i = 0; i < attributes.size(); ++i)
        if (attributes[i].name.compare(name, Qt::CaseInsensitive) == 0 && !attributes[i].value.isEmpty())
            return i;
    return -1;
}

using Tag = QList<Attribute>;

QList<Tag> parsedTags(QStringView text, QLatin1StringView prefix)
{
    QList<Tag> tags;
    for (QStringView tag : tagsStartingWith(text, prefix, Qt::CaseInsensitive))
        tags.append(attributesOf(tag));
    return tags;
}

// The first tag with both attributes, `first` written before `second`; the value of `take`.
std::optional<QString> firstInOrder(const QList<Tag>& tags, QLatin1StringView first, QLatin1StringView second,
    QLatin1StringView take, const std::function<bool(const Tag&)>& accept)
{
    // Since b > a >= 0, both attributes exist by the time accept runs. The accept functions and
    // the lookup of `take` index the tag without checking for -1, so `take` must be `first` or
    // `second`.
    for (const Tag& tag : tags) {
        const qsizetype a = attributeIndex(tag, first);
        const qsizetype b = attributeIndex(tag, second);
        if (a >= 0 && b > a && accept(tag))
            return tag[attributeIndex(tag, take)].value;
    }
    return std::nullopt;
}

// The trimmed, decoded content of the first <name ...>text</name> whose content holds no markup.
std::optional<QString> elementText(QStringView text, QLatin1StringView name)
{
    // The opening pattern has no '>' so that attributes are allowed: <dc:title
    // id="t">Emma</dc:title> gives "Emma". The closing tag must match in full, which also rules
    // out longer names that merely begin the same way.
    const QString open = QLatin1Char('<') + name;
    const QString close = QStringLiteral("</") + name + QLatin1Char('>');
    qsizetype from = 0;
    // Both searches only move forward, so a text full of unclosed tags stays linear.
    qsizetype gt = -1;
    qsizetype lt = -1;
    for (;;) {
        const qsizetype at = text.indexOf(open, from, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        const qsizetype bodyStart = at + open.size();
        // gt and lt are searched again only when they have fallen behind the current tag.
        // Restarting them for each candidate would rescan the same text over and over.
        if (gt < bodyStart)
            gt = text.indexOf(u'>', bodyStart);
        if (gt < 0)
            return std::nullopt;
        if (lt <= gt)
            lt = text.indexOf(u'<', gt + 1);
        if (lt < 0)
            return std::nullopt;
        // lt > gt + 1 demands at least one character of content, so an empty element is passed
        // over and a later one may supply the text. Content of spaces alone does count and comes
        // back as an empty string. With nested markup, as in A <i>B</i>, the next '<' is not the
        // closing tag and the element is skipped.
        if (lt > gt + 1 && text.mid(lt).startsWith(close, Qt::CaseInsensitive))
            return EpubMetadataParser::decodeXmlText(text.mid(gt + 1, lt - gt - 1)).trimmed();
        from = bodyStart;
    }
}

bool containsCi(const QString& value, QLatin1StringView part)
{
    return value.contains(part, Qt::CaseInsensitive);
}

// Tries the sources from most to least explicit: an item whose properties contain "cover-image",
// then the item named by the cover meta tag, then an item whose link looks like a cover picture.
// The result is the link as written in the package, with character references decoded but not yet
// resolved to an entry.
std::optional<QString> findCoverReference(QStringView opf)
{
    const QList<Tag> items = parsedTags(opf, QLatin1StringView("<item"));
    const QLatin1StringView href("href");
    const QLatin1StringView properties("properties");
    const QLatin1StringView id("id");
    const auto coverImage = [&](const Tag& tag) {
        return containsCi(tag[attributeIndex(tag, properties)].value, QLatin1StringView("cover-image"));
    };
    // firstInOrder handles one attribute order per call, hence the pairs of calls. An item with
    // properties before href therefore wins over an earlier item written the other way round.
    if (auto found = firstInOrder(items, properties, href, href, coverImage))
        return found;
    if (auto found = firstInOrder(items, href, properties, href, coverImage))
        return found;

    // <meta name="cover" content="id"/>, its two attributes in either order.
    std::optional<QString> coverId;
    for (const Tag& meta : parsedTags(opf, QLatin1StringView("<meta"))) {
        const qsizetype name = attributeIndex(meta, QLatin1StringView("name"));
        const qsizetype content = attributeIndex(meta, QLatin1StringView("content"));
        if (name >= 0 && content >= 0
            && meta[name].value.compare(QLatin1StringView("cover"), Qt::CaseInsensitive) == 0) {
            coverId = meta[content].value;
            // Only the first cover meta tag with a non-empty content counts. If its id matches no
            // item, the search moves on to the file names.
            break;
        }
    }
    if (coverId) {
        const auto hasId = [&](const Tag& tag) {
            return tag[attributeIndex(tag, id)].value.compare(*coverId, Qt::CaseInsensitive) == 0;
        };
        if (auto found = firstInOrder(items, id, href, href, hasId))
            return found;
        if (auto found = firstInOrder(items, href, id, href, hasId))
            return found;
    }

    // Anchored at the end but not at the start: "images/Cover-front.JPG" matches, "cover.xhtml"
    // does not.
    static const QRegularExpression namedLikeCover(
        QStringLiteral(R"re(cover.*\.(?:jpg|jpeg|png|webp)$)re"), QRegularExpression::CaseInsensitiveOption);
    for (const Tag& tag : items) {
        const qsizetype at = attributeIndex(tag, href);
        if (at >= 0 && namedLikeCover.match(tag[at].value).hasMatch())
            return tag[at].value;
    }
    return std::nullopt;
}

// Links are relative to the package's folder: "OEBPS/content.opf" with "../images/c.jpg" gives
// "images/c.jpg". For a package at the archive root the reference is kept, apart from turning
// backslashes into slashes.
QString resolveAgainstPackage(const QString& packagePath, const QString& reference)
{
    const qsizetype slash = packagePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : packagePath.left(slash);
    QString resolved = reference;
    if (!folder.isEmpty() && folder != QLatin1String("."))
        resolved = QDir::cleanPath(folder + QLatin1Char('/') + reference);
    resolved.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return resolved;
}

// The exact name is tried first. The fallback walks the entries in archive order and takes the
// first that equals the resolved path once slashes are normalised, or that ends with the
// reference's last segment, so a picture in an unexpected folder can still be found.
std::optional<zip_uint64_t> locateCover(const ZipArchive& zip, const QString& packagePath, const QString& reference)
{
    const QString resolved = resolveAgainstPackage(packagePath, reference);
    if (std::optional<zip_uint64_t> index = zip.locate(resolved))
        return index;
    QString normalisedRef = reference;
    normalisedRef.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString lastSegment = normalisedRef.section(QLatin1Char('/'), -1);
    const QStringList names = zip.names();
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString name = names[i];
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A reference ending in '/' has an empty last segment, and every name ends with an empty
        // string; without the check the first entry would be taken as the cover.
        if (name == resolved || (!lastSegment.isEmpty() && name.endsWith(lastSegment)))
            return zip_uint64_t(i);
    }
    return std::nullopt;
}

std::optional<QByteArray> readCover(const ZipArchive& zip, const QString& packagePath, const QString& reference)
{
    // A link is a URL: "my%20cover.jpg" names the entry "my cover.jpg". An entry named with the
    // escapes themselves is still found by the reference as written.
    const QString decoded = QUrl::fromPercentEncoding(reference.toUtf8());
    std::optional<zip_uint64_t> index = locateCover(zip, packagePath, decoded);
    if (!index && decoded != reference)
        index = locateCover(zip, packagePath, reference);
    if (!index)
        return std::nullopt;
    // The second attempt above covers lookup only. A located entry that is too large or unreadable
    // gives no cover.
    return zip.read(*index, EpubMetadataParser::kMaxCoverBytes);
}

} // namespace

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
QString EpubMetadataParser::decodeXmlText(QStringView text)
{
    if (!text.contains(u'&'))
        return text.toString();
    static const QHash<QString, QString> named { { QStringLiteral("amp"), QStringLiteral("&") },
        { QStringLiteral("lt"), QStringLiteral("<") }, { QStringLiteral("gt"), QStringLiteral(">") },
        { QStringLiteral("quot"), QStringLiteral("\"") }, { QStringLiteral("apos"), QStringLiteral("'") },
        { QStringLiteral("nbsp"), QString(QChar(0xA0)) } };
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, amp - i);
        // A reference is short; anything longer, or unknown, stays as written.
        const qsizetype semi = text.mid(amp, 12).indexOf(u';');
        QString replacement;
        // semi counts from the ampersand, so 1 means "&;" with no name and -1 means no semicolon
        // within the 12 characters.
        if (semi > 1) {
            const QStringView name = text.mid(amp + 1, semi - 1);
            if (name.startsWith(u'#')) {
                bool ok = false;
                const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
                const uint code = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                // Zero, surrogate halves and values above 0x10FFFF are not characters, so such
                // references stay as written. For "&#x41;" the name is "#x41", the digits "41" are
                // read in base 16, and the result is "A".
                const bool allowed = ok && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                if (allowed) {
                    const char32_t c = code;
                    replacement = QString::fromUcs4(&c, 1);
                }
            } else {
                replacement = named.value(name.toString());
            }
        }
        // An empty replacement marks a reference that was not recognised. Just the ampersand is
        // copied and scanning resumes behind it, so a real reference inside the span is still
        // decoded: "&&lt;" gives "&<".
        if (replacement.isEmpty()) {
            out += u'&';
            i = amp + 1;
        } else {
            out += replacement;
            i = amp + semi + 1;
        }
    }
    return out;
}

// Takes the first non-empty full-path in text order. The prefix also matches the enclosing
// <rootfiles> tag, which is passed over when it carries no such attribute. Unlike the package
// scan, names here are case-sensitive.
std::optional<QString> EpubMetadataParser::packagePathOf(QStringView container)
{
    for (QStringView rootfile : tagsStartingWith(container, QLatin1StringView("<rootfile"), Qt::CaseSensitive)) {
        for (const Attribute& attribute : attributesOf(rootfile)) {
            if (attribute.name == QLatin1StringView("full-path") && !attribute.value.isEmpty())
                return attribute.value;
        }
    }
    return std::nullopt;
}

EpubPackage EpubMetadataParser::readPackage(QStringView opf)
{
    return EpubPackage { elementText(opf, QLatin1StringView("dc:title")),
        elementText(opf, QLatin1StringView("dc:creator")), findCoverReference(opf) };
}

namespace {

// Each step needs the one before it, so the first failure returns an empty result. isOpen must
// come first because locate hands the handle straight to libzip.
EpubMetadata metadataOf(const ZipArchive& zip)
{
    if (!zip.isOpen())
        return {};
    const auto containerIndex = zip.locate(QString::fromLatin1(kContainerEntry));
    if (!containerIndex)
        return {};
    const auto container = zip.read(*containerIndex, EpubMetadataParser::kMaxContainerBytes);
    if (!container)
        return {};
    const std::optional<QString> packagePath = EpubMetadataParser::packagePathOf(QString::fromUtf8(*container));
    if (!packagePath)
        return {};
    const auto packageIndex = zip.locate(*packagePath);
    if (!packageIndex)
        return {};
    const auto package = zip.read(*packageIndex, EpubMetadataParser::kMaxPackageBytes);
    if (!package)
        return {};
    const EpubPackage read = EpubMetadataParser::readPackage(QString::fromUtf8(*package));

    EpubMetadata result;
    result.title = read.title;
    result.author = read.author;
    // The package path goes along because the reference is relative to it. If the cover cannot be
    // found or read, title and author are still returned.
    if (read.coverReference)
        result.cover = readCover(zip, *packagePath, *read.coverReference);
    return result;
}

} // namespace

// Directories and missing paths are turned away before libzip sees them. The temporary archive
// lives until metadataOf returns and is then closed.
EpubMetadata EpubMetadataParser::parse(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    return metadataOf(ZipArchive(path));
}

// The archive reads from bytes without copying them, which holds here because it is gone before
// the caller gets its result.
EpubMetadata EpubMetadataParser::parseArchive(const QByteArray& bytes)
{
    return metadataOf(ZipArchive(bytes));
}

// Tests the leading signature before opening the archive, so other kinds of file are rejected
// cheaply. True means the container entry exists, not that parse will find a title or even a
// package.
bool EpubMetadataParser::isValidEpubFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(65536);
    file.close();
    if (head.size() < 4)
        return false;
    // ZIP signatures start with "PK" (0x50 0x4B), followed by 3, 4 for a local file header, 5, 6
    // for the end record of an empty archive, or 7, 8 for a spanned one. The size check above
    // keeps these four reads in range.
    const auto byte = [&](int i) { return quint8(head[i]); };
    if (byte(0) != 0x50 || byte(1) != 0x4B)
        return false;
    if (byte(2) != 3 && byte(2) != 5 && byte(2) != 7)
        return false;
    if (byte(3) != 4 && byte(3) != 6 && byte(3) != 8)
        return false;
    ZipArchive zip(path);
    return zip.isOpen() && zip.locate(QString::fromLatin1(kContainerEntry)).has_value();
}

// Gives a one-line title of 1 to 120 UTF-16 units. Control characters become spaces first so that
// words they separated stay apart: "A", tab, "B", newline gives "A B".
QString EpubMetadataParser::cleanTitle(const QString& title)
{
    QString text = title;
    for (QChar& c : text) {
        if (c.unicode() <= 0x1F || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    text = text.simplified();
    if (text.isEmpty())
        return QStringLiteral("untitled.epub");
    constexpr qsizetype kMaxLength = 120;
    // Trimmed again because the cut can fall just after a space; the result may then be shorter
    // than 120.
    if (text.size() > kMaxLength)
        text = text.left(kMaxLength).trimmed();
    return text;
}

} // namespace veskly
