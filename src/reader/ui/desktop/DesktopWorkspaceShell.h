#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "reader/data/Book.h"
#include "reader/ui/desktop/DesktopLayoutMode.h"
#include "reader/ui/desktop/DesktopSettingsHub.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/NotebookScreen.h"

class QStackedWidget;

namespace veskly {

class DesktopSidebar;
class LibraryScreen;
class NotebookScreen;

// The selected section and the sidebar's collapsed flag of one workspace.
class DesktopWorkspaceState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    DesktopNavSection section() const { return m_section; }
    bool isSidebarCollapsed() const { return m_collapsed; }

    // Notifies only when the section changes.
    void selectSection(DesktopNavSection section);
    // Always notifies.
    void toggleSidebar();

Q_SIGNALS:
    void changed();

private:
    DesktopNavSection m_section = DesktopNavSection::library;
    bool m_collapsed = false;
};

// The desktop main window's content: the sidebar and the three sections (bookshelf, notebook,
// reading statistics), with the keyboard shortcuts Ctrl+O, Ctrl+R, Ctrl+,, Ctrl+\ and Ctrl+1..3.
class DesktopWorkspaceShell : public QWidget {
    Q_OBJECT
public:
    DesktopWorkspaceShell(DesktopLayoutMode mode, std::optional<Book> startupBook, QWidget* parent = nullptr);

    void setLayoutMode(DesktopLayoutMode mode);
    DesktopLayoutMode layoutMode() const { return m_mode; }
    DesktopWorkspaceState& state() { return m_state; }
    bool effectiveSidebarCollapsed() const;

    DesktopSidebar* sidebar() const { return m_sidebar; }
    LibraryScreen* libraryScreen() const { return m_library; }
    // Made when the notebook section is first shown.
    NotebookScreen* notebookScreen() const { return m_notebook; }
    QWidget* currentSectionPage() const;
    int statsGeneration() const { return m_statsGeneration; }

    void _selectSection(DesktopNavSection section);
    void _triggerImport();
    void _triggerSync();

    // How the settings hub is opened; tests put a recorder in place.
    static inline std::function<void(QWidget* context, DesktopSettingsTab tab)> openSettingsHub;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onStateChanged();
    void rebuildStatsPage();
    bool ensureNotebook();
    void settings(DesktopSettingsTab tab);

    DesktopLayoutMode m_mode;
    DesktopWorkspaceState m_state;
    DesktopSidebar* m_sidebar = nullptr;
    QStackedWidget* m_sections = nullptr;
    QPointer<LibraryScreen> m_library;
    QPointer<NotebookScreen> m_notebook;
    QPointer<QWidget> m_stats;
    int m_statsGeneration = 0;
    bool m_focusedOnce = false;
};

} // namespace veskly
