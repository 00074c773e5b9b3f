// A whole EPUB archive as the bookshelf opens it: container, package and cover entry, each read
// no further than its cap whatever the archive's directory claims.
#include "FuzzSupport.h"

#include "reader/data/EpubMetadataParser.h"

using namespace veskly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    const EpubMetadata metadata = EpubMetadataParser::parseArchive(fuzz::bytes(data, size));
    fuzz::check(
        !metadata.cover || metadata.cover->size() <= EpubMetadataParser::kMaxCoverBytes, "a cover past its cap");
    return 0;
}
