// The text of an EPUB's container.xml and package document, as the bookshelf reads them: the
// package's path, title, author and cover link. Input: the container, a line "----", the package.
#include "FuzzSupport.h"

#include "reader/data/EpubMetadataParser.h"

using namespace veskly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    const QList<QByteArray> parts = fuzz::parts(fuzz::bytes(data, size));
    const QString container = QString::fromUtf8(parts.first());
    const QString package = QString::fromUtf8(parts.last());
    if (const std::optional<QString> path = EpubMetadataParser::packagePathOf(container))
        fuzz::check(!path->isEmpty(), "an empty package path");
    EpubMetadataParser::readPackage(package);
    EpubMetadataParser::decodeXmlText(package);
    EpubMetadataParser::cleanTitle(package);
    return 0;
}
