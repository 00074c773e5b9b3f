#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace veskly {

// Title, author and cover bytes read from an EPUB package. Empty when the file could not be read.
struct EpubMetadata {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QByteArray> cover;
};

// What the package document names: title, author and the cover image's link.
struct EpubPackage {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> coverReference;
};

// Reads what the bookshelf shows of an EPUB: plain text matching over container.xml and the package
// file, the cover entry copied out. Never throws; an unreadable file gives an empty result.
class EpubMetadataParser {
public:
    // A cover entry larger than this counts as no cover: the bytes are held in memory and written
    // to the covers folder, and a hostile archive must not make us inflate gigabytes. It is the
    // limit the reader kernel puts on any file of a book, so a cover the book shows is kept.
    static constexpr qint64 kMaxCoverBytes = 32 * 1024 * 1024;
    // The container and the package document are read whole; beyond these sizes the book brings
    // no metadata. The reader kernel refuses to open such a book with the same limits.
    static constexpr qint64 kMaxContainerBytes = 256 * 1024;
    static constexpr qint64 kMaxPackageBytes = 8 * 1024 * 1024;

    static EpubMetadata parse(const QString& path);
    // The same of an archive held in memory.
    static EpubMetadata parseArchive(const QByteArray& bytes);
    // The package document's path as container.xml gives it (the first rootfile's full-path).
    static std::optional<QString> packagePathOf(QStringView container);
    static EpubPackage readPackage(QStringView opf);
    static bool isValidEpubFile(const QString& path);
    // A title as shown: control characters and runs of blanks become one space, and a very long
    // title is cut. Every other character is kept (a title is never used as a file name).
    static QString cleanTitle(const QString& title);
    // Character references ("&#8212;", "&#x2014;") and the predefined entities ("&amp;", "&apos;",
    // also "&nbsp;") decoded once; anything else stays as written.
    static QString decodeXmlText(QStringView text);
};

} // namespace veskly
