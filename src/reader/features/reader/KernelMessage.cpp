/*
 * Turns message text into a JSON object and reads whole numbers from it, reporting text it can't
 * accept as JsonReadError.
 */
#include "KernelMessage.h"

#include <cmath>
#include <limits>

#include "platform/OutsideJson.h"

namespace veskly {

Json KernelMessage::parse(const QString& text)
{
    Json message = parseOutsideJson(text.toUtf8());
    if (message.is_discarded())
        throw JsonReadError("message is not JSON");
    if (!message.is_object())
        throw JsonReadError("message is not an object");
    return message;
}

int KernelMessage::wholeNumber(const Json& message, const char* key, int fallback)
{
    const std::optional<double> number = jsonread::optNumber(message, key);
    if (!number)
        return fallback;
    const double whole = std::trunc(*number);
    // The range is checked while the value is still a double, because converting one beyond int is
    // undefined; 2.9 gives 2, 3e9 the fallback.
    if (whole < double(std::numeric_limits<int>::min()) || whole > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(whole);
}

} // namespace veskly
