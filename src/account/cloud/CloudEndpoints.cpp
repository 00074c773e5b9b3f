/*
 * Holds one process-wide set of drive endpoints, created with its defaults on first use, and
 * derives the account server's address from it.
 */
#include "account/cloud/CloudEndpoints.h"

#include "account/config/AccountEndpoints.h"

namespace veskly {

namespace {

CloudEndpoints& settings()
{
    static CloudEndpoints current;
    return current;
}

} // namespace

const CloudEndpoints& CloudEndpoints::current()
{
    return settings();
}

void CloudEndpoints::setCurrent(const CloudEndpoints& endpoints)
{
    settings() = endpoints;
}

void CloudEndpoints::resetToDefaults()
{
    settings() = CloudEndpoints {};
}

// An override is trimmed just like the account layer's address, so callers can append a path
// starting with "/" to either.
QString CloudEndpoints::accountServer() const
{
    QString base = accountServerBase.isEmpty() ? AccountEndpoints::current().apiBaseUrl : accountServerBase;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace veskly
