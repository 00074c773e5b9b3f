#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"

namespace veskly {

// Recommends the program to others with the configuration's share text. This desktop has no share
// sheet for text, so the text goes to the clipboard and a snack bar says so. Never fails.
QCoro::Task<> presentShareAppSheet(QWidget* context, OrvellAccountConfig config);

} // namespace veskly
