#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace veskly {

enum class DesktopSettingsTab { preferences, accountAndCloud, agent, storage, about };

// The settings hub "设置中心", opened on the given tab. This build holds only the reading
// preferences that exist (theme and shelf view); the other tabs say they are still to come.
QCoro::Task<> showDesktopSettingsHub(QWidget *context, DesktopSettingsTab initialTab = DesktopSettingsTab::preferences);

} // namespace veskly
