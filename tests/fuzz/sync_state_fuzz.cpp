// The sync state file: each table read on its own, an unreadable one reported as such; a table
// read is written back as it was read.
#include "FuzzSupport.h"

#include "reader/data/sync/SyncStateStore.h"

using veskly::SyncStateStore;
using veskly::SyncStateTable;

namespace {

void read(const QByteArray& text)
{
    for (const std::optional<SyncStateTable>& table : SyncStateStore::tablesOf(text)) {
        if (!table)
            continue;
        const std::string written = SyncStateStore::textOf(*table);
        const auto again = SyncStateStore::tablesOf(QByteArray::fromStdString("{\"books\":" + written + "}"));
        fuzz::check(again[0].has_value(), "a table written back does not read");
        fuzz::check(SyncStateStore::textOf(*again[0]) == written, "a table written back reads differently");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    fuzz::once(
        [] { read(QByteArray::fromStdString("{\"books\":{\"b1\":{\"wire\":{\"a\":" + fuzz::deepNesting() + "}}}}")); });
    read(fuzz::bytes(data, size));
    return 0;
}
