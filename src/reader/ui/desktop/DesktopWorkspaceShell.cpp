/*
 * Builds the desktop window's content from a sidebar and a stack of section pages, and keeps the
 * two in step. A change to the state object emits a signal that runs onStateChanged at once, which
 * updates the sidebar and the visible page. Sidebar clicks and the section shortcuts go through
 * _selectSection, which also reloads the chosen page. Setting the state directly, as
 * _triggerImport does, switches pages without reloading one that already exists.
 */
#include "reader/ui/desktop/DesktopWorkspaceShell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/SnackBar.h"
#include "kit/TextInputFocus.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/ui/desktop/DesktopSidebar.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/NotebookScreen.h"
#include "reader/ui/stats/ReadingStatsScreen.h"

namespace veskly {

// Re-selecting the current section emits nothing, so a caller that wants fresh content must reload
// it itself, as _selectSection does.
void DesktopWorkspaceState::selectSection(DesktopNavSection section)
{
    if (section == m_section)
        return;
    m_section = section;
    emit changed();
}

void DesktopWorkspaceState::toggleSidebar()
{
    m_collapsed = !m_collapsed;
    emit changed();
}

DesktopWorkspaceShell::DesktopWorkspaceShell(DesktopLayoutMode mode, std::optional<Book> startupBook, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
{
    setObjectName(QStringLiteral("DesktopWorkspaceShell"));
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    DesktopSidebar::Callbacks callbacks;
    callbacks.onSection = [this](DesktopNavSection section) { _selectSection(section); };
    callbacks.onImport = [this] { _triggerImport(); };
    callbacks.onSettings = [this](DesktopSettingsTab tab) { settings(tab); };
    callbacks.onCollapse = [this] { m_state.toggleSidebar(); };
    // The sidebar gets its first section and collapsed flag here, because the changed signal is
    // connected only further down.
    m_sidebar = new DesktopSidebar(m_state.section(), effectiveSidebarCollapsed(), callbacks, this);
    row->addWidget(m_sidebar);

    m_sections = new QStackedWidget(this);
    m_library = new LibraryScreen(std::move(startupBook), m_sections);
    m_sections->addWidget(m_library);
    rebuildStatsPage();
    row->addWidget(m_sections, 1);

    connect(&m_state, &DesktopWorkspaceState::changed, this, &DesktopWorkspaceShell::onStateChanged);

    struct Binding {
        QKeySequence keys;
        bool skipInTextField;
        std::function<void()> action;
    };
    const Binding bindings[] = {
        { QKeySequence(Qt::CTRL | Qt::Key_O), true, [this] { _triggerImport(); } },
        { QKeySequence(Qt::CTRL | Qt::Key_R), true, [this] { _triggerSync(); } },
        { QKeySequence(Qt::CTRL | Qt::Key_Comma), false, [this] { settings(DesktopSettingsTab::preferences); } },
        { QKeySequence(Qt::CTRL | Qt::Key_Backslash), true, [this] { m_state.toggleSidebar(); } },
        { QKeySequence(Qt::CTRL | Qt::Key_1), true, [this] { _selectSection(DesktopNavSection::library); } },
        { QKeySequence(Qt::CTRL | Qt::Key_2), true, [this] { _selectSection(DesktopNavSection::notebook); } },
        { QKeySequence(Qt::CTRL | Qt::Key_3), true, [this] { _selectSection(DesktopNavSection::stats); } },
    };
    for (const Binding& binding : bindings) {
        // Bound to the workspace and its children only: a page, sheet or dialog above it keeps
        // its keys to itself.
        auto* shortcut = new QShortcut(binding.keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Action and skip are copied, since the bindings array ends with the constructor. Ctrl+,
        // has skip set to false, so it opens the settings even from a text field.
        connect(shortcut, &QShortcut::activated, this, [action = binding.action, skip = binding.skipInTextField] {
            if (skip && _isPdfTextInputFocused())
                return;
            action();
        });
    }
}

// Rail mode forces the narrow sidebar without touching the stored flag. With the flag false,
// entering rail gives true and leaving it gives false again.
bool DesktopWorkspaceShell::effectiveSidebarCollapsed() const
{
    return m_mode == DesktopLayoutMode::rail || m_state.isSidebarCollapsed();
}

void DesktopWorkspaceShell::setLayoutMode(DesktopLayoutMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_sidebar->setState(m_state.section(), effectiveSidebarCollapsed());
}

QWidget* DesktopWorkspaceShell::currentSectionPage() const
{
    return m_sections->currentWidget();
}

void DesktopWorkspaceShell::onStateChanged()
{
    m_sidebar->setState(m_state.section(), effectiveSidebarCollapsed());
    switch (m_state.section()) {
    case DesktopNavSection::library:
        m_sections->setCurrentWidget(m_library);
        break;
    case DesktopNavSection::notebook:
        // A change made directly on the state arrives here without passing the notebook case of
        // _selectSection, so the page must be made before it can be shown.
        ensureNotebook();
        m_sections->setCurrentWidget(m_notebook);
        break;
    case DesktopNavSection::stats:
        m_sections->setCurrentWidget(m_stats);
        break;
    }
}

bool DesktopWorkspaceShell::ensureNotebook()
{
    if (m_notebook)
        return false;
    // The page loads when it is made, so it is made when first shown.
    m_notebook = new NotebookScreen(0, false);
    m_notebook->setObjectName(QStringLiteral("NotebookSection"));
    // Index 1 places the notebook after the library at 0 and moves the statistics page from 1 to
    // 2.
    m_sections->insertWidget(1, m_notebook);
    return true;
}

void DesktopWorkspaceShell::rebuildStatsPage()
{
    // A fresh page on every entry, so it reads the database anew; before the first entry an empty
    // stand-in, so start-up reads nothing for it.
    QWidget* fresh = m_statsGeneration > 0 ? new ReadingStatsScreen : new QWidget;
    fresh->setObjectName(QStringLiteral("stats_") + QString::number(m_statsGeneration));
    if (m_stats) {
        // Read before the stack is altered, since removing the visible page makes the stack show
        // another. The fresh page becomes current only if the old one was, so a rebuild behind
        // another section does not switch to it.
        const bool current = m_sections->currentWidget() == m_stats;
        const int index = m_sections->indexOf(m_stats);
        m_sections->insertWidget(index, fresh);
        m_sections->removeWidget(m_stats);
        // removeWidget takes the page out of the stack without deleting it, so it is released
        // here, once control is back in the event loop.
        m_stats->deleteLater();
        if (current)
            m_sections->setCurrentWidget(fresh);
    } else {
        m_sections->addWidget(fresh);
    }
    m_stats = fresh;
}

void DesktopWorkspaceShell::_selectSection(DesktopNavSection section)
{
    // Must be read before selectSection: its signal runs onStateChanged, which may make the
    // notebook page. Read afterwards, the flag would be true for a page made just now, and refresh
    // would load it a second time.
    const bool notebookShownBefore = m_notebook;
    m_state.selectSection(section);
    switch (section) {
    case DesktopNavSection::library:
        if (m_library)
            m_library->_reloadBooks();
        break;
    case DesktopNavSection::notebook:
        // A page made just now is loading already.
        if (notebookShownBefore)
            m_notebook->refresh();
        else
            ensureNotebook();
        break;
    case DesktopNavSection::stats:
        // Raised before the rebuild: the first entry goes from 0 to 1, which replaces the empty
        // widget by a real page named stats_1.
        ++m_statsGeneration;
        rebuildStatsPage();
        break;
    }
    onStateChanged();
}

void DesktopWorkspaceShell::_triggerImport()
{
    m_state.selectSection(DesktopNavSection::library);
    // After the bookshelf is shown.
    QTimer::singleShot(0, this, [this] {
        // The timer call is dropped if the shell is destroyed first; this check covers the library
        // page alone being gone.
        if (m_library)
            m_library->openImportSheet();
    });
}

void DesktopWorkspaceShell::_triggerSync()
{
    ReaderSyncController& sync = ReaderSyncController::instance();
    if (!sync.hasEngines()) {
        settings(DesktopSettingsTab::accountAndCloud);
        return;
    }
    sync.syncNow();
    showSnackBar(this, QStringLiteral("已触发云同步"), 1000);
}

void DesktopWorkspaceShell::settings(DesktopSettingsTab tab)
{
    if (openSettingsHub)
        openSettingsHub(this, tab);
    else
        showDesktopSettingsHub(this, tab);
}

void DesktopWorkspaceShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget is shown again, so only the first one takes the
    // focus. The shortcuts need focus inside the workspace, and this makes them work before any
    // click.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}

} // namespace veskly
