// Messages the reader kernel posts to the page, read as the page reads them before acting.
#include "FuzzSupport.h"

#include "reader/features/reader/KernelMessage.h"
#include "reader/features/reader/ReaderPageTypes.h"

using namespace veskly;

namespace {

// Entries that are not objects are skipped, so T::fromJson is handed objects only. An exception
// from one entry ends the whole message, since nothing here catches it before read does.
template <typename T> void readList(const Json& message, const char* key)
{
    if (const Json* list = jsonread::optArray(message, key)) {
        for (const Json& entry : *list) {
            if (entry.is_object())
                T::fromJson(entry);
        }
    }
}

// The values read are dropped: a message passes when reading it ends normally or with a
// std::exception.
void read(const QString& text)
{
    try {
        const Json message = KernelMessage::parse(text);
        jsonread::optText(message, "type");
        for (const char* key :
            { "chapterCurrentPage", "chapterTotalPages", "globalPage", "globalTotal", "currentPage" })
            KernelMessage::wholeNumber(message, key);
        KernelMessage::wholeNumber(message, "revision", 1);
        jsonread::optNumber(message, "percentage");
        for (const char* key : { "rect", "startPoint", "endPoint" }) {
            if (const Json* object = jsonread::optObject(message, key)) {
                for (const char* field : { "left", "top", "width", "height", "x", "y", "lineHeight" })
                    jsonread::optNumber(*object, field);
                jsonread::optBool(*object, "visible");
            }
        }
        readList<TocItem>(message, "toc");
        readList<SearchMatchResult>(message, "results");
        // With the replace handler, bytes that are not valid UTF-8 are written as replacement
        // characters; the default handler would throw on them.
        message.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Refused: the page logs the message and drops it.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    // The deep nesting stands as the value of "toc", so it meets the parser first and, if that
    // accepts it, readList as well.
    fuzz::once([] { read(QString::fromStdString("{\"type\":\"toc\",\"toc\":" + fuzz::deepNesting() + "}")); });
    read(fuzz::text(data, size));
    return 0;
}
