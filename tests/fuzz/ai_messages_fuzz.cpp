// The stored messages of an AI thread are read without building a JSON tree; whatever the column
// holds, the result must be what the record reader gives for the parsed list.
#include "FuzzSupport.h"

#include "support/WholeReads.h"

using namespace veskly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    const QByteArray text = fuzz::bytes(data, size);
    const QList<AiMessage> expected = test::messagesByRecordReader(text);
    const QList<AiMessage> read
        = AiThread::messagesFromJsonUtf8(std::string_view(text.constData(), size_t(text.size())));
    fuzz::check(read.size() == expected.size(), "the column reader and the record reader give different lists");
    for (qsizetype i = 0; i < read.size(); ++i) {
        fuzz::check(read[i].role == expected[i].role, "roles differ");
        fuzz::check(read[i].content == expected[i].content, "contents differ");
        fuzz::check(read[i].at.toMSecsSinceEpoch() == expected[i].at.toMSecsSinceEpoch(), "times differ");
        fuzz::check(read[i].mode == expected[i].mode, "modes differ");
    }
    return 0;
}
