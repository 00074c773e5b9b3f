/*
 * Shows the settings hub as a modal with a tab list on the left and the chosen tab's pages on the
 * right. A click goes to selectTab(), which either returns the current tab to its root page or
 * builds a new page stack through show(). The item highlight follows m_active, which
 * markSelected() copies to the buttons. Preferences are written to the settings controller as soon
 * as a choice is clicked, so there is no apply step.
 */
#include "reader/features/desktop/ui/DesktopSettingsHub.h"

#include <QButtonGroup>
#include <QFrame>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "account/lifecycle/OrvellAccount.h"
#include "account/ui/AboutScreen.h"
#include "account/ui/AccountScreen.h"
#include "platform/widgets/Icons.h"
#include "platform/widgets/StyleColor.h"
#include "reader/features/desktop/ui/DesktopModal.h"
#include "platform/widgets/PageStack.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/ui/SyncStatusViews.h"
#include "reader/features/settings/SettingsController.h"

namespace veskly {

namespace {

QString tabLabel(DesktopSettingsTab tab)
{
    switch (tab) {
    case DesktopSettingsTab::preferences:
        return QStringLiteral("阅读与同步");
    case DesktopSettingsTab::accountAndCloud:
        return QStringLiteral("账号与云盘");
    case DesktopSettingsTab::agent:
        return QStringLiteral("AI Agent 接入");
    case DesktopSettingsTab::storage:
        return QStringLiteral("存储管理");
    case DesktopSettingsTab::about:
        return QStringLiteral("关于Veskly");
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new tab lacks a label.
    return {};
}

// One row of mutually exclusive choices bound to a setting.
QWidget* choiceRow(const QString& label, const QStringList& choices, int current, std::function<void(int)> onPick)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* caption = new QLabel(label, row);
    caption->setFont(AppTextStyles::bodyLarge());
    layout->addWidget(caption, 1);
    auto* group = new QButtonGroup(row);
    for (int i = 0; i < choices.size(); ++i) {
        auto* button = new QPushButton(choices[i], row);
        button->setCheckable(true);
        // An index outside the list leaves no button checked.
        button->setChecked(i == current);
        button->setProperty("variant", i == current ? QStringLiteral("tonal") : QStringLiteral("text"));
        button->setMinimumHeight(34);
        // The position in the list becomes the button's id, and that id is what onPick receives.
        group->addButton(button, i);
        layout->addWidget(button);
    }
    // idClicked reports user clicks, not setChecked(), so the initial selection does not write the
    // setting back. The group is exclusive by default, which unchecks the previous choice.
    QObject::connect(group, &QButtonGroup::idClicked, row, [group, onPick](int id) {
        for (QAbstractButton* b : group->buttons()) {
            b->setProperty("variant", group->id(b) == id ? QStringLiteral("tonal") : QStringLiteral("text"));
            // Qt does not re-evaluate style sheet rules when a dynamic property changes;
            // unpolishing and polishing again makes the new variant visible.
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
        onPick(id);
    });
    return row;
}

// One entry of the tab list: icon and label; the selected one in the primary colour on a tint.
class SettingsNavItem : public QPushButton {
public:
    SettingsNavItem(IconName icon, const QString& label, QWidget* parent)
        : QPushButton(label, parent)
        , m_icon(icon)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(18, 18));
        setMinimumHeight(38);
        restyle();
        // The icon has to be tinted along with the text, which a style sheet's checked state
        // cannot do, so each toggle rebuilds both.
        connect(this, &QPushButton::toggled, this, [this] { restyle(); });
        connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
    }

private:
    void restyle()
    {
        const AppColorScheme& c = ActiveTheme::colors();
        const bool on = isChecked();
        setIcon(Icons::icon(m_icon, on ? c.primary : c.onSurfaceVariant, 18));
        // A selected item gets weight 600, a 12% tint and 16% on hover; the others get weight 400,
        // no fill and 6% on hover.
        setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding: 0 12px; border: none; border-radius: 10px;"
                           " font-size: 14px; font-weight: %1; color: %2; background: %3; }"
                           "QPushButton:hover { background: %4; }")
                .arg(on ? 600 : 400)
                .arg(cssColor(on ? c.primary : c.onSurface),
                    cssColor(on ? withOpacity(c.primary, 0.12) : Qt::transparent),
                    cssColor(withOpacity(c.primary, on ? 0.16 : 0.06))));
    }

    IconName m_icon;
};

// The reading preferences that exist so far (theme and shelf view).
QWidget* preferencesPage()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 20);
    SettingsController& settings = settingsControllerProvider();
    const AppSettings current = settings.value();
    // The position of a label is cast straight to the enum value and back, so the order of the
    // labels must match the numeric order of the enumerators.
    column->addWidget(choiceRow(QStringLiteral("外观"),
        { ThemeModePreference(ThemeModePreference::system).label(),
            ThemeModePreference(ThemeModePreference::light).label(),
            ThemeModePreference(ThemeModePreference::dark).label() },
        int(current.themeMode),
        [](int i) { settingsControllerProvider().setThemeMode(ThemeModePreference(ThemeModePreference::Value(i))); }));
    // Grid is choice 0 and list is choice 1, so clicking the second button calls
    // setIsGridView(false).
    column->addWidget(choiceRow(QStringLiteral("书架视图"), { QStringLiteral("网格"), QStringLiteral("列表") },
        current.isGridView ? 0 : 1, [](int i) { settingsControllerProvider().setIsGridView(i == 0); }));
    column->addWidget(new SyncStatusTile(QStringLiteral("同步状态")));
    column->addStretch(1);
    return body;
}

QWidget* tabContent(DesktopSettingsTab tab)
{
    // Without the account container the two account tabs fall through to the placeholder below,
    // like the tabs that have no page yet. The returned page has no parent; the page stack
    // receives it.
    const bool accountLayer = OrvellAccount::container() != nullptr;
    switch (tab) {
    case DesktopSettingsTab::preferences:
        return preferencesPage();
    case DesktopSettingsTab::accountAndCloud:
        if (accountLayer)
            return new AccountScreen;
        break;
    case DesktopSettingsTab::about:
        if (accountLayer)
            return new AboutScreen;
        break;
    case DesktopSettingsTab::agent:
    case DesktopSettingsTab::storage:
        break;
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 20);
    auto* note = new QLabel(QStringLiteral("「%1」还在制作中。").arg(tabLabel(tab)), body);
    note->setProperty("muted", true);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    return body;
}

// The hub's body: the tab list on the left, the selected tab's pages on a stack of their own.
class SettingsHubBody : public QWidget {
public:
    explicit SettingsHubBody(DesktopSettingsTab initialTab)
    {
        setObjectName(QStringLiteral("SettingsHubBody"));
        setProperty("initialTab", int(initialTab));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_nav = new QFrame(this);
        m_nav->setObjectName(QStringLiteral("SettingsHubTabs"));
        m_nav->setFixedWidth(204);
        auto* list = new QVBoxLayout(m_nav);
        list->setContentsMargins(10, 12, 10, 12);
        list->setSpacing(4);
        struct Entry {
            DesktopSettingsTab tab;
            IconName icon;
            const char* name;
        };
        const Entry entries[] = {
            { DesktopSettingsTab::preferences, IconName::settings, "HubTabPreferences" },
            { DesktopSettingsTab::accountAndCloud, IconName::cloud, "HubTabAccount" },
            { DesktopSettingsTab::agent, IconName::sparkle, "HubTabAgent" },
            { DesktopSettingsTab::storage, IconName::file, "HubTabStorage" },
            { DesktopSettingsTab::about, IconName::info, "HubTabAbout" },
        };
        for (const Entry& entry : entries) {
            // The stretch pushes this last entry to the bottom of the list, below a divider.
            if (entry.tab == DesktopSettingsTab::about) {
                list->addStretch(1);
                auto* line = new QFrame(m_nav);
                line->setProperty("role", QStringLiteral("divider"));
                list->addWidget(line);
                list->addSpacing(6);
            }
            auto* item = new SettingsNavItem(entry.icon, tabLabel(entry.tab), m_nav);
            item->setObjectName(QString::fromLatin1(entry.name));
            const DesktopSettingsTab tab = entry.tab;
            // Listens to clicked, not toggled: markSelected() changes the checked state itself,
            // and reacting to that would lead back into selectTab().
            connect(item, &QPushButton::clicked, this, [this, tab] { selectTab(tab); });
            m_items.append({ tab, item });
            list->addWidget(item);
        }
        row->addWidget(m_nav);
        m_content = new QWidget(this);
        m_contentLayout = new QVBoxLayout(m_content);
        m_contentLayout->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_content, 1);
        restyle();
        connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
        // Comes last because it needs the content layout and the finished item list.
        show(initialTab);
    }

    // Choosing the active tab again pops its subpages until pop() reports false, which brings back
    // the root page without rebuilding it.
    void selectTab(DesktopSettingsTab tab)
    {
        if (tab == m_active && m_stack) {
            while (m_stack->pop()) { }
            // The items are checkable but belong to no exclusive group, so a click on the active
            // one has just unchecked it; this restores the highlight.
            markSelected();
            return;
        }
        show(tab);
    }

private:
    // Builds the tab's pages anew on each switch, so subpages opened earlier in a tab are not
    // kept.
    void show(DesktopSettingsTab tab)
    {
        m_active = tab;
        if (m_stack) {
            // The old stack disappears at once, but its deletion waits for the event loop, so a
            // handler of one of its pages that led here can still return. A hidden widget takes no
            // room in the layout meanwhile.
            m_stack->hide();
            m_stack->deleteLater();
        }
        m_stack = new PageStack(m_content);
        m_stack->setObjectName(QStringLiteral("SettingsHubPages"));
        m_stack->setRootPage(tabContent(tab));
        m_contentLayout->addWidget(m_stack);
        markSelected();
    }

    void markSelected()
    {
        // setChecked() emits toggled just on a real change, so the items that restyle are the ones
        // gaining or losing the selection.
        for (const auto& [tab, item] : m_items)
            item->setChecked(tab == m_active);
    }

    void restyle()
    {
        const bool dark = ActiveTheme::current().isDark();
        // The id selector keeps the background and border on the frame itself; a bare rule would
        // also reach the child widgets.
        m_nav->setStyleSheet(QStringLiteral("#SettingsHubTabs { background: %1; border-right: 1px solid %2; }")
                                 .arg(cssColor(dark ? QColor(0xFF141312) : QColor(0xFFF3F2EE)),
                                     cssColor(withOpacity(ActiveTheme::colors().outlineVariant, 0.8))));
    }

    DesktopSettingsTab m_active = DesktopSettingsTab::preferences;
    QFrame* m_nav = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    // Guarded, so it reads as null if the stack is deleted elsewhere, and selectTab() then builds
    // a new one.
    QPointer<PageStack> m_stack;
    QList<QPair<DesktopSettingsTab, SettingsNavItem*>> m_items;
};

} // namespace

QCoro::Task<> showDesktopSettingsHub(QWidget* context, DesktopSettingsTab initialTab)
{
    auto* body = new SettingsHubBody(initialTab);
    // A local of the coroutine, so the title stays alive for as long as the modal is awaited.
    const QString title = QStringLiteral("设置中心");
    co_await showDesktopModal(context, body, title, 880, 640);
}

} // namespace veskly
