#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "reader/data/Book.h"
#include "reader/ui/desktop/DesktopLayoutMode.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"

class QStackedWidget;

namespace veskly {

class DesktopWorkspaceShell;
class LibraryScreen;
class MineScreen;
class NotebookScreen;

// The phone-style shell used below 720: the bookshelf, notebook and "mine" pages kept alive side by
// side under a bottom navigation bar.
class TabShell : public QWidget {
    Q_OBJECT
public:
    TabShell(std::optional<Book> resumeBook, int selected, QWidget* parent = nullptr);
    void setSelected(int index);
    LibraryScreen* libraryScreen() const { return m_library; }
    // Made when the notebook tab is first shown.
    NotebookScreen* notebookScreen() const { return m_notebook; }
    MineScreen* mineScreen() const { return m_mine; }

Q_SIGNALS:
    void tabTapped(int index);

private:
    void rebuildBar();
    QStackedWidget* m_pages;
    QWidget* m_bar;
    LibraryScreen* m_library;
    QPointer<NotebookScreen> m_notebook;
    MineScreen* m_mine = nullptr;
    bool m_started = false; // the mine page loads by itself when made
    int m_selected;
};

// Lays the program out by the width available: the desktop workspace (sidebar expanded from 1024,
// held collapsed from 720) or the tab shell below that.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(std::optional<Book> resumeBook, QWidget* parent = nullptr);

    DesktopLayoutMode layoutMode() const { return m_mode; }
    DesktopWorkspaceShell* workspace() const { return m_workspace; }
    TabShell* tabShell() const { return m_tabs; }
    int selectedTab() const { return m_selectedTab; }

    void _onTabSelected(int index);

    // Lays the shell out for a width, as a resize would.
    void layoutFor(double width);

Q_SIGNALS:
    void tabSwitched(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<Book> m_resumeBook;
    DesktopLayoutMode m_mode = DesktopLayoutMode::expanded;
    bool m_built = false;
    QPointer<DesktopWorkspaceShell> m_workspace;
    QPointer<TabShell> m_tabs;
    int m_selectedTab = 0;
};

} // namespace veskly
