// A WebDAV server's PROPFIND answers: a folder's listing and one file's entity tag.
#include "FuzzSupport.h"

#include "account/cloud/transport/WebDavBackend.h"

using namespace veskly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    const QByteArray body = fuzz::bytes(data, size);
    try {
        for (const CloudFile& file : WebDavBackend::readListing(body, 207, QStringLiteral("/dav/QxReader/books/"),
                 QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC))) {
            fuzz::check(!file.name.isEmpty(), "a listed file without a name");
            // The size may be missing; only one that is given has to be zero or more.
            fuzz::check(!file.size || *file.size >= 0, "a listed file of negative size");
        }
    } catch (const CloudError&) {
    }
    // This read has a try block of its own, so a body refused as a listing is still read for an
    // entity tag.
    try {
        WebDavBackend::readEtag(body, 207, QStringLiteral("/dav/QxReader/books/b1.json"));
    } catch (const CloudError&) {
    }
    return 0;
}
