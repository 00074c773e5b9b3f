#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QToolButton>

#include <functional>

#include "kit/Icons.h"
#include "reader/ui/desktop/DesktopLayoutMode.h"
#include "reader/ui/desktop/DesktopSettingsHub.h"

class QVBoxLayout;

namespace veskly {

// One section entry of the sidebar: icon and label, or only the icon (label as tooltip) when the
// sidebar is collapsed; the selected one is drawn in the accent on a light accent background.
class SidebarNavItem : public QAbstractButton {
    Q_OBJECT
public:
    SidebarNavItem(IconName icon, IconName selectedIcon, const QString& label, bool collapsed, bool selected,
        QWidget* parent = nullptr);
    bool isSelectedItem() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IconName m_icon;
    IconName m_selectedIcon;
    bool m_collapsed;
    bool m_selected;
    bool m_hover = false;
};

// The sync state in the sidebar: a mark and a line of text; a click syncs, or opens the cloud
// settings while cloud sync is not set up.
class DesktopSyncCapsule : public QAbstractButton {
    Q_OBJECT
public:
    DesktopSyncCapsule(bool collapsed, std::function<void()> openCloud, QWidget* parent = nullptr);

    QString statusText() const;
    IconName markIcon() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void onClicked();
    bool m_collapsed;
    bool m_hover = false;
    std::function<void()> m_openCloud;
};

// The left column of the desktop workspace: brand, import, the three sections, sync capsule,
// settings, the light/dark switch and the account entry. It keeps no state: the workspace passes
// the selected section and the collapsed flag and gets every action through the callbacks.
class DesktopSidebar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCollapsedWidth = 68;
    static constexpr int kExpandedWidth = 224;

    struct Callbacks {
        std::function<void(DesktopNavSection)> onSection;
        std::function<void()> onImport;
        std::function<void(DesktopSettingsTab)> onSettings;
        std::function<void()> onCollapse;
    };

    DesktopSidebar(DesktopNavSection section, bool collapsed, Callbacks callbacks, QWidget* parent = nullptr);

    void setState(DesktopNavSection section, bool collapsed);
    DesktopNavSection section() const { return m_section; }
    bool isCollapsed() const { return m_collapsed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* buildBrand();
    QWidget* buildImport();
    QWidget* buildFooter();

    DesktopNavSection m_section;
    bool m_collapsed;
    Callbacks m_callbacks;
    QWidget* m_body = nullptr;
};

// Whether the theme in effect is dark, and the switch that replaces it by the other one.
class ThemeQuickToggle : public QToolButton {
    Q_OBJECT
public:
    explicit ThemeQuickToggle(QWidget* parent = nullptr);
    bool showsDark() const { return m_dark; }

private:
    bool m_dark;
};

} // namespace veskly
