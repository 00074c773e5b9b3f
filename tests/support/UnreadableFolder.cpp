/*
 * Makes a folder that cannot be listed, then proves it by trying to open it, so the verdict comes
 * from the attempt and not from the permission bits. The destructor undoes what was taken away.
 * Capabilities belong to a thread, so the object must be destroyed on the thread that made it.
 */
#include "UnreadableFolder.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace veskly::test {

namespace {

constexpr quint32 kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Sets or clears the two overrides in the calling thread's effective set; they stay permitted, so
// they can be raised again.
bool setOverrides(bool on)
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    // Version 3 splits each set over two 32-bit words; both overrides have numbers below 32, so
    // only data[0] changes.
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Masking with the permitted set matters: capset refuses an effective bit that is not
    // permitted.
    if (on)
        data[0].effective |= (data[0].permitted & kOverrides);
    else
        data[0].effective &= ~kOverrides;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

UnreadableFolder::UnreadableFolder(QString path)
    : m_path(std::move(path))
{
    QDir().mkpath(m_path);
    if (!QFile::setPermissions(m_path, QFileDevice::Permissions())) {
        m_reason = QStringLiteral("cannot take the permissions of %1 away").arg(m_path);
        return;
    }
    if (geteuid() == 0) {
        if (!setOverrides(false)) {
            m_reason = QStringLiteral("running as root without a way to drop the file-access override");
            return;
        }
        m_droppedOverride = true;
    }
    DIR* listing = opendir(QFile::encodeName(m_path).constData());
    m_holds = listing == nullptr;
    if (listing)
        closedir(listing);
    if (!m_holds)
        m_reason = QStringLiteral("%1 stays readable here").arg(m_path);
}

UnreadableFolder::~UnreadableFolder()
{
    if (m_droppedOverride)
        setOverrides(true);
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace veskly::test
