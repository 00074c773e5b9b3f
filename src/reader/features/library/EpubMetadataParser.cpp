/*
 * Reads title, author and cover from an EPUB, checks whether a file looks like one, and makes file
 * names fit for storage. Parsing follows the format's own chain: the container entry names the
 * package document, whose text is searched with regular expressions, and the cover reference found
 * there leads back into the archive. A break in the chain before the package text gives empty
 * metadata, while after it each field is filled or left unset on its own. Archive access goes
 * through a small owning handle that has to be open before it is used.
 */
#include "EpubMetadataParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <zip.h>

namespace veskly {

namespace {

// The EPUB container format fixes this path, so it is the one entry that can be looked up without
// knowing anything about the book.
const char kContainerEntry[] = "META-INF/container.xml";

// Read-only archive handle; closing without writing anything back.
class ZipArchive {
public:
    // A failure leaves the handle null and the error code unused. The other methods pass the
    // handle straight to libzip, so isOpen() must be checked first.
    explicit ZipArchive(const QString& path)
    {
        int error = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    }
    ~ZipArchive()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    // A copy would share the handle, and both destructors would discard it.
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool isOpen() const { return m_zip != nullptr; }

    std::optional<zip_uint64_t> locate(const QString& name) const
    {
        // Without flags the lookup wants the full name in the same letter case; readCover() has a
        // looser search for names that differ.
        const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), 0);
        if (index < 0)
            return std::nullopt;
        return zip_uint64_t(index);
    }

    // A position in this list is also the entry's index in the archive, which readCover() depends
    // on. Entries without a name therefore get an empty string and are not skipped.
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
        // A negative maxBytes means no limit. The size is compared only when libzip marks it as
        // valid.
        if (maxBytes >= 0 && (st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(maxBytes))
            return std::nullopt;
        zip_file_t* file = zip_fopen_index(m_zip, index, 0);
        if (!file)
            return std::nullopt;
        QByteArray data;
        // Reserving only saves reallocations. It is limited to claimed sizes under 64 MiB (1 <<
        // 26), so a false size in the directory can't force a huge allocation up front.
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
            // Checked after each chunk, so at most one buffer of 64 KiB is held beyond the limit
            // before reading stops.
            if (maxBytes >= 0 && data.size() > maxBytes) {
                ok = false;
                break;
            }
        }
        // Both the good and the failed path leave the loop by break and meet here, so the entry is
        // closed before the result is decided.
        zip_fclose(file);
        if (!ok)
            return std::nullopt;
        return data;
    }

private:
    zip_t* m_zip = nullptr;
};

std::optional<QString> firstCapture(const QRegularExpression& re, const QString& text)
{
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

QRegularExpression caseless(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// Tries run from the most explicit mark to a guess: an item with the cover-image property, then
// the item named by the cover meta element, then an image with "cover" in its path. The first two
// come in pairs of patterns because XML attributes may stand in either order.
std::optional<QString> findCoverReference(const QString& opf)
{
    static const QRegularExpression propertiesThenHref
        = caseless(QStringLiteral(R"re(<item[^>]*\sproperties="[^"]*cover-image[^"]*"[^>]*\shref="([^"]+)")re"));
    static const QRegularExpression hrefThenProperties
        = caseless(QStringLiteral(R"re(<item[^>]*\shref="([^"]+)"[^>]*\sproperties="[^"]*cover-image[^"]*")re"));
    static const QRegularExpression coverMeta
        = caseless(QStringLiteral(R"re(<meta[^>]*\sname="cover"[^>]*\scontent="([^"]+)")re"));
    static const QRegularExpression namedLikeCover
        = caseless(QStringLiteral(R"re(<item[^>]*\shref="([^"]*cover[^"]*\.(?:jpg|jpeg|png|webp))")re"));

    if (auto href = firstCapture(propertiesThenHref, opf))
        return href;
    if (auto href = firstCapture(hrefThenProperties, opf))
        return href;
    // The meta element holds an item's id, not a path: content="c1" leads to the item with
    // id="c1", whose href is the result. If no such item is found, the search goes on to the file
    // name guess.
    if (auto id = firstCapture(coverMeta, opf)) {
        // Ids may hold characters with a meaning in patterns; unescaped, the dot in "cover.img"
        // would match any character.
        const QString literalId = QRegularExpression::escape(*id);
        const QRegularExpression idThenHref = caseless(
            QStringLiteral(R"re(<item[^>]*\sid=")re") + literalId + QStringLiteral(R"re("[^>]*\shref="([^"]+)")re"));
        if (auto href = firstCapture(idThenHref, opf))
            return href;
        const QRegularExpression hrefThenId = caseless(
            QStringLiteral(R"re(<item[^>]*\shref="([^"]+)"[^>]*\sid=")re") + literalId + QStringLiteral("\""));
        if (auto href = firstCapture(hrefThenId, opf))
            return href;
    }
    return firstCapture(namedLikeCover, opf);
}

// References are relative to the package document's folder: "OEBPS/content.opf" with
// "../images/c.jpg" gives "images/c.jpg". With the package at the archive's root, the reference is
// used without path cleaning.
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

std::optional<QByteArray> readCover(const ZipArchive& zip, const QString& packagePath, const QString& reference)
{
    const QString resolved = resolveAgainstPackage(packagePath, reference);
    std::optional<zip_uint64_t> index = zip.locate(resolved);
    // When the exact path fails, names are compared again with backslashes turned into slashes,
    // and an entry ending in the reference's last segment is accepted wherever it lies. The first
    // hit in archive order wins.
    if (!index) {
        QString normalisedRef = reference;
        normalisedRef.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString lastSegment = normalisedRef.section(QLatin1Char('/'), -1);
        const QStringList names = zip.names();
        for (qsizetype i = 0; i < names.size(); ++i) {
            QString name = names[i];
            name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (name == resolved || (!lastSegment.isEmpty() && name.endsWith(lastSegment))) {
                index = zip_uint64_t(i);
                break;
            }
        }
    }
    if (!index)
        return std::nullopt;
    // A cover above the limit comes back as nothing, and the book still keeps its title and
    // author.
    return zip.read(*index, EpubMetadataParser::kMaxCoverBytes);
}

} // namespace

EpubMetadata EpubMetadataParser::parse(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    ZipArchive zip(path);
    if (!zip.isOpen())
        return {};

    const auto containerIndex = zip.locate(QString::fromLatin1(kContainerEntry));
    if (!containerIndex)
        return {};
    const auto container = zip.read(*containerIndex);
    if (!container)
        return {};

    // Only the first rootfile with a path is used when the container lists several.
    static const QRegularExpression rootfile(QStringLiteral(R"re(<rootfile[^>]*full-path="([^"]+)")re"));
    const auto packagePath = firstCapture(rootfile, QString::fromUtf8(*container));
    if (!packagePath)
        return {};
    const auto packageIndex = zip.locate(*packagePath);
    if (!packageIndex)
        return {};
    const auto package = zip.read(*packageIndex);
    if (!package)
        return {};
    const QString opf = QString::fromUtf8(*package);

    static const QRegularExpression titleRe = caseless(QStringLiteral(R"re(<dc:title[^>]*>([^<]+)</dc:title>)re"));
    static const QRegularExpression creatorRe
        = caseless(QStringLiteral(R"re(<dc:creator[^>]*>([^<]+)</dc:creator>)re"));

    EpubMetadata result;
    // The first match is taken, so of several creators only the first becomes the author. A title
    // made of whitespace alone ends as a set but empty text.
    if (auto title = firstCapture(titleRe, opf))
        result.title = title->trimmed();
    if (auto author = firstCapture(creatorRe, opf))
        result.author = author->trimmed();
    if (auto reference = findCoverReference(opf))
        result.cover = readCover(zip, *packagePath, *reference);
    return result;
}

// The cheap look at the signature comes first, so most other files are turned away without opening
// an archive. The last step asks only for the container entry; a file that passes may still give
// no metadata.
bool EpubMetadataParser::isValidEpubFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(65536);
    file.close();
    if (head.size() < 4)
        return false;
    const auto byte = [&](int i) { return quint8(head[i]); };
    // ZIP files start with the letters "PK", followed by two bytes that tell the kind of record.
    if (byte(0) != 0x50 || byte(1) != 0x4B)
        return false;
    if (byte(2) != 3 && byte(2) != 5 && byte(2) != 7)
        return false;
    if (byte(3) != 4 && byte(3) != 6 && byte(3) != 8)
        return false;
    ZipArchive zip(path);
    return zip.isOpen() && zip.locate(QString::fromLatin1(kContainerEntry)).has_value();
}

QString EpubMetadataParser::sanitizeFileName(const QString& name)
{
    QString text = name.trimmed();
    // Trailing slashes go first, since the last segment of "books/a.epub/" would otherwise be
    // empty; this way it is "a.epub".
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    text = text.section(QLatin1Char('/'), -1);
    if (text.isEmpty())
        return QStringLiteral("untitled.epub");

    // Slashes are gone by now, but a backslash doesn't split the name and is replaced:
    // "a\b:c.epub" becomes "a_b_c.epub". Control characters turn into "_" as well, tabs and line
    // breaks included.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (QChar& c : text) {
        if (c.unicode() <= 0x1F || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    text = text.simplified();

    constexpr qsizetype kMaxLength = 120;
    if (text.size() <= kMaxLength)
        return text;
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : text.mid(dot);
    const QString base = dot < 0 ? text : text.left(dot);
    // The base is shortened and the extension kept: 130 characters plus ".epub" leave keep = 120 -
    // 5 = 115, so the result has 120. Trimming a space at the cut can make it shorter.
    const qsizetype keep = kMaxLength - extension.size();
    if (keep > 0 && base.size() > keep)
        return base.left(keep).trimmed() + extension;
    return text;
}

} // namespace veskly
