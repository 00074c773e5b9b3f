/*
 * Looks up the avatar path stored for an app id and, separately, counts changes in one
 * process-wide object whose signal carries the new count.
 */
#include "account/services/AvatarStore.h"

#include "platform/PreferenceStore.h"

namespace veskly {

QString AvatarStore::pathKey(const QString& appId)
{
    return QStringLiteral("orvell_account_avatar_path_") + appId;
}

QString AvatarStore::path(const QString& appId)
{
    return PreferenceStore::instance().getString(pathKey(appId)).value_or(QString());
}

AvatarStore& AvatarStore::version()
{
    static AvatarStore counter;
    return counter;
}

void AvatarStore::bump()
{
    ++m_value;
    Q_EMIT changed(m_value);
}

} // namespace veskly
