#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace veskly {

enum class DesktopSettingsTab { preferences, accountAndCloud, agent, storage, about };

// The settings hub "设置中心", opened on the given tab: a tab list and, for the selected tab, a page
// stack of its own. The reading preferences hold what exists so far (theme and shelf view); the
// account and about tabs hold the account layer's pages; the others say they are still to come.
QCoro::Task<> showDesktopSettingsHub(QWidget *context, DesktopSettingsTab initialTab = DesktopSettingsTab::preferences);

} // namespace veskly
