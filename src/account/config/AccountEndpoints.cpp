#include "account/config/AccountEndpoints.h"

namespace veskly {

namespace {
AccountEndpoints& slot()
{
    static AccountEndpoints endpoints;
    return endpoints;
}
} // namespace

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
