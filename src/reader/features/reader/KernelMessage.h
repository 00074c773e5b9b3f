#pragma once

#include <QString>

#include "account/network/JsonReaders.h"

namespace veskly {

// The messages the reader kernel posts to the page, as far as they are read before the page acts.
namespace KernelMessage {

// The message a text holds. Throws JsonReadError for text that is not a JSON object (or nests
// deeper than any message does).
Json parse(const QString& text);

// A whole number of a message (a page number, a selection's revision): truncated toward zero.
// Absent, null or beyond what an int holds, it is the fallback; of another type, JsonReadError.
int wholeNumber(const Json& message, const char* key, int fallback = 0);

} // namespace KernelMessage

} // namespace veskly
