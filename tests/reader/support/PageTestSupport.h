#pragma once

#include "DataTestSupport.h"

namespace veskly::test {

// The reading page's tests name the shared helpers so.
using ScratchDatabase = TempDatabase;

inline void useTimeZone(const char* tz)
{
    setTimeZone(tz);
}

} // namespace veskly::test
