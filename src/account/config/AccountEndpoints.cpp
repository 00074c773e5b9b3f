/*
 * Keeps one process-wide copy of the endpoints, created on first use, which callers read by
 * reference and replace whole.
 */
#include "account/config/AccountEndpoints.h"

namespace veskly {

namespace {
AccountEndpoints& slot()
{
    static AccountEndpoints endpoints;
    return endpoints;
}
} // namespace

void AccountEndpoints::movePagesTo(const QString& base)
{
    for (QString* url : { &developerAvatarUrl, &officialAccountQrUrl, &feedbackFormUrl }) {
        if (url->startsWith(pagesBaseUrl))
            *url = base + url->mid(pagesBaseUrl.size());
    }
    // Replaced last: the loop finds the addresses to move by the old base.
    pagesBaseUrl = base;
}

const AccountEndpoints& AccountEndpoints::current()
{
    return slot();
}
void AccountEndpoints::setCurrent(const AccountEndpoints& endpoints)
{
    slot() = endpoints;
}
void AccountEndpoints::resetToDefaults()
{
    slot() = AccountEndpoints {};
}

} // namespace veskly
