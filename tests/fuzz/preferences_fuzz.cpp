// The preference file's reader takes large texts out directly, past the JSON parser: whatever the
// file, it must give the values the parser gives. The first three "@@" of the input stand for a
// run of 65,536 characters each, so that small inputs reach the direct read.
#include "FuzzSupport.h"

#include "platform/PreferenceStore.h"

using veskly::PreferenceStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    QByteArray text = fuzz::bytes(data, size);
    for (qsizetype i = 0, at = 0; i < 3 && (at = text.indexOf("@@", at)) >= 0; ++i, at += 65536)
        text.replace(at, 2, QByteArray(65536, 'x'));
    const auto direct = PreferenceStore::readValues(text);
    const auto parsed = PreferenceStore::readValues(text, PreferenceStore::LargeTexts::parsed);
    fuzz::check(direct.has_value() == parsed.has_value(), "the direct read and the parser judge the file differently");
    fuzz::check(direct == parsed, "the direct read and the parser give different values");
    return 0;
}
