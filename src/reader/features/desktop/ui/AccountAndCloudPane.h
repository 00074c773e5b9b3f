#pragma once

#include <QWidget>

namespace veskly {

// The settings hub's "账号与云盘" tab: the account header on top, then the group
// "云盘凭据与多端同步" with the drive entry row, which opens the drive settings inside the hub.
// The header is the caller's (the account header card).
QWidget* accountAndCloudPane(QWidget* accountHeader);

} // namespace veskly
