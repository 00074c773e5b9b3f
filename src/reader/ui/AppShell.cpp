/*
 * Shows the main screen in one of two forms chosen by width: a desktop workspace, or three tabs
 * over a bottom bar. AppShell builds neither until its first resize event, then swaps the child
 * when the width crosses between the two forms. A tap on the bar does not change the page by
 * itself: TabShell emits tabTapped, and AppShell records the index and calls setSelected back.
 * Because AppShell keeps that index, a rebuilt TabShell opens on the tab last chosen.
 */
#include "reader/ui/AppShell.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "kit/Icons.h"
#include "platform/BackgroundWork.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/ReaderStartup.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/library/NotebookScreen.h"
#include "reader/ui/mine/MineScreen.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

// One destination of the bottom bar: icon over label; the selected one on a light accent pill.
class TabDestination : public QToolButton {
public:
    // The selected state is fixed for the button's life; rebuildBar makes new buttons when the tab
    // changes.
    TabDestination(IconName icon, IconName selectedIcon, const QString& label, bool selected, QWidget* parent)
        : QToolButton(parent)
        , m_icon(icon)
        , m_selectedIcon(selectedIcon)
        , m_selected(selected)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        // A tool button has a fixed size by default; expanding both ways lets the three share the
        // bar's width and fill its height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    // Draws the whole button without calling the base class, so no native frame appears. Colours
    // are read at each paint and therefore follow the current theme.
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pill is 64 by 30, centred, 10 below the top. The insets further down leave the icon
        // a box of 24 by 22, and the label takes 44 to 62 of the bar's 72.
        const QRectF pill(width() / 2.0 - 32, 10, 64, 30);
        if (m_selected) {
            QPainterPath path;
            path.addRoundedRect(pill, 15, 15);
            p.fillPath(path, withOpacity(c.primary, 0.12));
        }
        const QColor fg = m_selected ? c.primary : c.onSurfaceVariant;
        Icons::paint(p, m_selected ? m_selectedIcon : m_icon, pill.adjusted(20, 4, -20, -4), fg);
        p.setFont(AppTextStyles::sized(12, m_selected ? QFont::DemiBold : QFont::Normal));
        p.setPen(fg);
        p.drawText(QRectF(0, pill.bottom() + 4, width(), 18), Qt::AlignCenter, text());
    }

private:
    IconName m_icon;
    IconName m_selectedIcon;
    bool m_selected;
};

} // namespace

TabShell::TabShell(std::optional<Book> resumeBook, int selected, QWidget* parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget(this))
    , m_bar(nullptr)
    , m_library(new LibraryScreen(std::move(resumeBook)))
    , m_selected(selected)
{
    setObjectName(QStringLiteral("TabShell"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The order of adding is the tab index: 0 is the shelf, 1 the notebook and 2 the mine page.
    m_pages->addWidget(m_library);
    // The notebook is made when its tab is first chosen; an empty page holds its place until then.
    m_pages->addWidget(new QWidget);
    m_mine = new MineScreen;
    m_mine->setObjectName(QStringLiteral("MineTab"));
    m_pages->addWidget(m_mine);
    column->addWidget(m_pages, 1);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("TabBar"));
    m_bar->setFixedHeight(72);
    m_bar->setAutoFillBackground(true);
    new QHBoxLayout(m_bar);
    m_bar->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_bar);
    // The bar's background is a colour copied into its palette, so a theme change has to copy it
    // again.
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { rebuildBar(); });
    setSelected(selected);
    // Set after the first setSelected, so a shell that opens on tab 2 does not refresh the mine
    // page it has just created.
    m_started = true;
}

void TabShell::setSelected(int index)
{
    if (index == 1) {
        // The notebook is made when first shown (it loads then) and refreshed on every later visit.
        if (m_notebook) {
            m_notebook->refresh();
        } else {
            QWidget* pending = m_pages->widget(1);
            m_notebook = new NotebookScreen(0, false);
            m_notebook->setObjectName(QStringLiteral("NotebookTab"));
            // Inserting at 1 moves the placeholder to 2 and the mine page to 3; removing the
            // placeholder brings the mine page back to 2, so the indexes hold. removeWidget does
            // not delete, hence the deleteLater.
            m_pages->insertWidget(1, m_notebook);
            m_pages->removeWidget(pending);
            pending->deleteLater();
        }
    }
    // The mine page lives as long as the shell; its figures are read again on every visit.
    if (index == 2 && m_started)
        m_mine->refresh();
    m_selected = index;
    // Comes after the swap above, so that index 1 is the notebook and no longer the placeholder.
    m_pages->setCurrentIndex(index);
    rebuildBar();
}

void TabShell::rebuildBar()
{
    QPalette p = m_bar->palette();
    p.setColor(QPalette::Window, ActiveTheme::colors().tabBarBackground);
    m_bar->setPalette(p);
    while (QLayoutItem* item = m_bar->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    struct Destination {
        IconName icon;
        IconName selected;
        QString label;
    };
    const Destination destinations[] = {
        { IconName::bookOpen, IconName::bookOpenFilled, QStringLiteral("书架") },
        { IconName::chatBubble, IconName::chatBubbleFilled, QStringLiteral("笔记") },
        { IconName::person, IconName::personFilled, QStringLiteral("我的") },
    };
    for (int i = 0; i < 3; ++i) {
        auto* button = new TabDestination(
            destinations[i].icon, destinations[i].selected, destinations[i].label, i == m_selected, m_bar);
        button->setObjectName(QStringLiteral("Tab%1").arg(i));
        connect(button, &QToolButton::clicked, this, [this, i] { emit tabTapped(i); });
        m_bar->layout()->addWidget(button);
    }
}

AppShell::AppShell(std::optional<Book> resumeBook, QWidget* parent)
    : QWidget(parent)
    , m_resumeBook(std::move(resumeBook))
{
    setObjectName(QStringLiteral("AppShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // After the first frame, unless the shell is gone by then.
    QTimer::singleShot(0, this, [this] {
        // A shell shown on its own has no launched configuration.
        if (OrvellAccount::isLaunched())
            runUnawaited(showChangelogAfterUpgrade(this), QStringLiteral("ReaderVesk"));
    });
}

void AppShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFor(event->size().width());
}

void AppShell::layoutFor(double width)
{
    const DesktopLayoutMode mode = desktopLayoutModeFor(width);
    // A resize that stays within one mode ends here, so dragging the window's edge does not
    // rebuild the page and lose its state.
    if (m_built && mode == m_mode)
        return;
    // m_mode has no meaning before the first build, so m_built is tested with it.
    const bool wasDesktop = m_built && m_mode != DesktopLayoutMode::mobileFallback;
    const bool isDesktop = mode != DesktopLayoutMode::mobileFallback;
    m_mode = mode;
    // Going from one desktop mode to another keeps the workspace and what is open in it; the code
    // below is for the first build and for a change between desktop and tabs.
    if (m_built && wasDesktop && isDesktop && m_workspace) {
        m_workspace->setLayoutMode(mode);
        return;
    }
    m_built = true;
    // deleteLater keeps the old child alive until control is back in the event loop, so the
    // pointers are cleared below to keep later calls off it.
    if (m_workspace)
        m_workspace->deleteLater();
    if (m_tabs)
        m_tabs->deleteLater();
    m_workspace = nullptr;
    m_tabs = nullptr;
    if (isDesktop) {
        // The book is passed as a copy and stays in m_resumeBook, because a later change of form
        // builds another child that needs it.
        m_workspace = new DesktopWorkspaceShell(mode, m_resumeBook, this);
        layout()->addWidget(m_workspace);
    } else {
        m_tabs = new TabShell(m_resumeBook, m_selectedTab, this);
        connect(m_tabs, &TabShell::tabTapped, this, &AppShell::_onTabSelected);
        layout()->addWidget(m_tabs);
    }
}

void AppShell::_onTabSelected(int index)
{
    // Tapping the current tab stops here: no refresh, no log entry and no signal.
    if (index == m_selectedTab)
        return;
    m_selectedTab = index;
    if (m_tabs)
        m_tabs->setSelected(index);
    UnifiedLog::behavior(QStringLiteral("tab_switched"), { .input = nlohmann::ordered_json { { "index", index } } });
    // The notebook and mine pages refresh here once they exist.
    emit tabSwitched(index);
}

} // namespace veskly
