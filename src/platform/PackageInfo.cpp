/*
 * Turns two build macros, which must expand to string literals, into QStrings.
 */
#include "PackageInfo.h"

namespace veskly {

QString PackageInfo::version()
{
    return QStringLiteral(VESKLY_VERSION);
}
QString PackageInfo::buildNumber()
{
    return QStringLiteral(VESKLY_BUILD_NUMBER);
}

} // namespace veskly
