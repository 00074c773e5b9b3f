// A page of an S3 bucket listing (ListObjectsV2).
#include "FuzzSupport.h"

#include "account/cloud/transport/S3Backend.h"

using namespace veskly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    try {
        const S3Backend::ListPage page
            = S3Backend::parseListXml(fuzz::bytes(data, size), QStringLiteral("QxReader/books/"));
        for (const CloudFile& file : page.files) {
            // Only entries of the folder itself: no folder markers, nothing in a sub-folder.
            fuzz::check(!file.name.isEmpty() && !file.name.contains(QLatin1Char('/')), "an entry outside the folder");
            fuzz::check(!file.size || *file.size >= 0, "an entry of negative size");
        }
    } catch (const CloudError&) {
    }
    return 0;
}
