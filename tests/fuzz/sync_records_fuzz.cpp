// A record file on the drive, read as the sync engine reads it and decoded by each record kind's
// codec. What a codec writes must read back as the same record.
#include "FuzzSupport.h"

#include "account/cloud/engine/SyncRules.h"
#include "platform/OutsideJson.h"
#include "reader/data/sync/SyncCodecs.h"

using namespace veskly;

namespace {

template <typename Codec> void roundTrip(const Codec& codec, const Json& object)
{
    using Row = decltype(codec.decode(object, std::nullopt));
    Row row;
    try {
        row = codec.decode(object, QStringLiteral("\"tag\""));
    } catch (const std::exception&) {
        return; // refused: the engine skips the record
    }
    if (!row)
        return;
    const Json written = codec.encode(*row);
    Row again;
    try {
        again = codec.decode(written, QStringLiteral("\"tag\""));
    } catch (const std::exception& e) {
        fuzz::fail(std::string("a record as the codec writes it is refused: ") + e.what());
    }
    fuzz::check(again.has_value(), "a record as the codec writes it is dropped");
    fuzz::check(codec.encode(*again).dump() == written.dump(), "a record as the codec writes it reads differently");
}

void read(const QByteArray& bytes)
{
    const Json object = parseOutsideJson(bytes);
    if (object.is_discarded() || !object.is_object())
        return;
    // The engine's own look at the file before a codec sees it.
    const Json& updated = jsonField(object, "updatedAt");
    const QString updatedAt = updated.is_string() ? jsonTextForm(updated) : QString();
    const Json& revision = jsonField(object, "revision");
    if (isUsableSyncTime(updatedAt) && (revision.is_null() || revision.is_number()))
        compareSyncVersions(QStringLiteral("2024-05-01T08:00:00.000000Z"), 3, updatedAt, jsonInt(revision));
    const std::string text = object.dump();
    Q_UNUSED(text);

    roundTrip(BookSyncCodec(QStringLiteral("/books")), object);
    roundTrip(HighlightSyncCodec(), object);
    roundTrip(ReadingSessionSyncCodec(), object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    fuzz::once([] { read(QByteArray::fromStdString("{\"id\":\"h1\",\"notes\":" + fuzz::deepNesting() + "}")); });
    read(fuzz::bytes(data, size));
    return 0;
}
