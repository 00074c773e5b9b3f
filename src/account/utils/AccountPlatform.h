#pragma once

#include <QString>

namespace veskly {

// How this system names itself to the account server ("deviceType", "from") and in environment lines.
inline QString accountPlatformName()
{
    return QStringLiteral("linux");
}

} // namespace veskly
