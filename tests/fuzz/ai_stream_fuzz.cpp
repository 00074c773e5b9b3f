// The event stream of an AI answer, in whatever pieces the network hands it over (the first byte
// of the input sets their size), and the body of a failed request.
#include "FuzzSupport.h"

#include "reader/features/ai/AiService.h"

using namespace veskly;

namespace {

// The deltas, or none where reading fails.
std::optional<AiStream::Reading> read(const QList<QByteArray>& pieces)
{
    try {
        return AiStream::readEvents(pieces);
    } catch (const AiError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    const QByteArray body = fuzz::bytes(data + 1, size - 1);
    const qsizetype pieceSize = data[0] % 16 + 1;
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < body.size(); at += pieceSize)
        pieces.append(body.mid(at, pieceSize));

    const auto whole = read({ body });
    const auto inPieces = read(pieces);
    // Where the network cuts the stream changes nothing.
    fuzz::check(whole.has_value() == inPieces.has_value(), "pieces change whether the answer reads");
    if (whole) {
        fuzz::check(whole->deltas == inPieces->deltas, "pieces change the answer's text");
        fuzz::check(whole->finished == inPieces->finished, "pieces change whether the answer finished");
    }
    AiStream::failureDetail(500, body);
    return 0;
}
