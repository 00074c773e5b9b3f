#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace veskly {

enum class DesktopSettingsTab { preferences, accountAndCloud, agent, storage, about };

// The settings hub "设置中心", opened on the given tab: a tab list and, for the selected tab, a page
// stack of its own, so pages a tab opens stay inside the hub. Selecting the tab shown returns it to
// its first page; selecting another starts that tab afresh.
QCoro::Task<> showDesktopSettingsHub(QWidget* context, DesktopSettingsTab initialTab = DesktopSettingsTab::preferences);

} // namespace veskly
