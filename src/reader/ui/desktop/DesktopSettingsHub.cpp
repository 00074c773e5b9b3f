/*
 * Builds the settings hub and shows it in a desktop modal. A click on a tab entry goes to
 * SettingsHubBody::selectTab, which either unwinds the page stack already there or replaces it
 * with a new one holding a fresh root page from tabContent. The tab stored in m_active decides
 * which entry is checked, and each entry paints itself from its checked state. Theme changes
 * repaint the entries and rewrite the list's style sheet; the hub does not rebuild its pages for
 * them.
 */
#include "reader/ui/desktop/DesktopSettingsHub.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/mine/AccountHeaderCard.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/parts/Routes.h"
#include "reader/ui/parts/SettingsGroup.h"
#include "reader/ui/parts/SettingsPage.h"
#include "reader/ui/parts/SettingsPanes.h"
#include "reader/ui/settings/SettingsScreen.h"

namespace veskly {

namespace {

QString tabLabel(DesktopSettingsTab tab)
{
    // No default case, so a compiler that checks enum switches can report a tab added without a
    // label; the empty string below is for values outside the enum.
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
    return {};
}

// One entry of the tab list: icon and label on one line (cut with an ellipsis); the selected one in
// the primary colour, heavier, on a tint that fades in and out.
class SettingsNavItem : public QAbstractButton {
public:
    SettingsNavItem(IconName icon, const QString& label, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_tint(new QVariantAnimation(this))
    {
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(38);
        m_tint->setDuration(200);
        m_tint->setStartValue(0.0);
        m_tint->setEndValue(1.0);
        connect(m_tint, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        // A change of direction during a fade continues from the current value instead of jumping,
        // so start() is called just when nothing runs.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            m_tint->setDirection(on ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
            if (m_tint->state() != QAbstractAnimation::Running)
                m_tint->start();
        });
        connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        const bool on = isChecked();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At rest the tint follows the checked state, and the animation value counts just while it
        // runs. Halfway through a fade the value 0.5 gives an opacity of 0.06.
        const double tint
            = m_tint->state() == QAbstractAnimation::Running ? m_tint->currentValue().toDouble() : (on ? 1.0 : 0.0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        if (tint > 0)
            p.fillPath(shape, withOpacity(c.primary, 0.12 * tint));
        if (!on && underMouse())
            p.fillPath(shape, withOpacity(c.onSurface, 0.05));
        const QColor fg = on ? c.primary : c.onSurface;
        Icons::paint(p, m_icon, QRectF(12, (height() - 18) / 2.0, 18, 18), on ? c.primary : c.onSurfaceVariant);
        QFont font = AppTextStyles::sized(14, on ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(fg);
        // Text starts after the 18-pixel icon at 12 plus a gap of 10 and stops 10 short of the
        // edge: an item 184 wide leaves 134 for the label.
        const QRect label(40, 0, width() - 40 - 10, height());
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(text(), Qt::ElideRight, label.width()));
    }

private:
    IconName m_icon;
    QVariantAnimation* m_tint;
};

// "账号与云盘": who is signed in, and the drive that sync uses.
class AccountAndCloudPane : public SettingsPage {
public:
    AccountAndCloudPane()
        : SettingsPage(QStringLiteral("账号与云盘"))
    {
        setObjectName(QStringLiteral("AccountAndCloudPane"));
        column()->addWidget(new AccountHeaderCard(this));
        column()->addWidget(new SettingsGroup(
            QStringLiteral("云盘凭据与多端同步"), { buildCloudSyncEntryTile(QStringLiteral("配置同步网盘")) }, this));
        column()->addStretch(1);
    }
};

// Makes a new page on each call, so a tab left and chosen again begins with new widgets.
QWidget* tabContent(DesktopSettingsTab tab)
{
    switch (tab) {
    case DesktopSettingsTab::preferences:
        return new SettingsScreen;
    case DesktopSettingsTab::accountAndCloud:
        return new AccountAndCloudPane;
    case DesktopSettingsTab::agent:
        return buildSettingsPane(SettingsPane::agentAccess);
    case DesktopSettingsTab::storage:
        return buildSettingsPane(SettingsPane::storageManagement);
    case DesktopSettingsTab::about:
        return buildAboutScreen();
    }
    return nullptr;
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
            { DesktopSettingsTab::preferences, IconName::tune, "HubTabPreferences" },
            { DesktopSettingsTab::accountAndCloud, IconName::cloudSync, "HubTabAccount" },
            { DesktopSettingsTab::agent, IconName::robot, "HubTabAgent" },
            { DesktopSettingsTab::storage, IconName::storage, "HubTabStorage" },
            { DesktopSettingsTab::about, IconName::info, "HubTabAbout" },
        };
        for (const Entry& entry : entries) {
            if (entry.tab == DesktopSettingsTab::about) {
                // The stretch takes up the spare height, which puts the divider and the last entry
                // at the bottom of the list.
                list->addStretch(1);
                auto* line = new QFrame(m_nav);
                line->setProperty("role", QStringLiteral("divider"));
                list->addWidget(line);
                list->addSpacing(6);
            }
            auto* item = new SettingsNavItem(entry.icon, tabLabel(entry.tab), m_nav);
            item->setObjectName(QString::fromLatin1(entry.name));
            // entry refers to a local array that is gone after the constructor, so the handler
            // keeps its own copy of the tab. It listens to clicked because markSelected's
            // setChecked emits toggled, which would call back into selectTab.
            const DesktopSettingsTab tab = entry.tab;
            connect(item, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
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
        // Comes last: show() needs the content layout and, through markSelected, the filled
        // m_items.
        show(initialTab);
    }

    void selectTab(DesktopSettingsTab tab)
    {
        if (tab == m_active && m_stack) {
            // Ends when pop() returns false; the root page is kept, not rebuilt.
            while (m_stack->pop()) { }
            // The click has already unchecked this checkable button, so its mark must be set
            // again.
            markSelected();
            return;
        }
        show(tab);
    }

private:
    // Hides QWidget::show within this class, so the no-argument show() needs a QWidget pointer or
    // an explicit qualification.
    void show(DesktopSettingsTab tab)
    {
        m_active = tab;
        if (m_stack) {
            // Deletion waits for the event loop, so the old stack is hidden now; a hidden widget
            // takes no room in the layout beside the new one.
            m_stack->hide();
            m_stack->deleteLater();
        }
        m_stack = new PageStack(m_content);
        m_stack->setObjectName(QStringLiteral("SettingsHubPages"));
        m_stack->setRootPage(tabContent(tab));
        m_contentLayout->addWidget(m_stack);
        markSelected();
    }

    // The buttons have no exclusive group: this loop is what keeps a single entry checked. Entries
    // whose state stays the same emit no toggled and start no fade.
    void markSelected()
    {
        for (const auto& [tab, item] : m_items)
            item->setChecked(tab == m_active);
    }

    void restyle()
    {
        const bool dark = ActiveTheme::current().isDark();
        // The colours are written into the sheet as text, hence a new one per theme change. The
        // object name in the selector keeps the border off the child widgets.
        m_nav->setStyleSheet(QStringLiteral("#SettingsHubTabs { background: %1; border-right: 1px solid %2; }")
                                 .arg(cssColor(dark ? QColor(0xFF141312) : QColor(0xFFF3F2EE)),
                                     cssColor(withOpacity(ActiveTheme::colors().outlineVariant, 0.8))));
    }

    DesktopSettingsTab m_active = DesktopSettingsTab::preferences;
    QFrame* m_nav = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QPointer<PageStack> m_stack;
    QList<QPair<DesktopSettingsTab, SettingsNavItem*>> m_items;
};

} // namespace

// The title is a local of the coroutine and so lives until the modal's task completes.
QCoro::Task<> showDesktopSettingsHub(QWidget* context, DesktopSettingsTab initialTab)
{
    auto* body = new SettingsHubBody(initialTab);
    const QString title = QStringLiteral("设置中心");
    co_await showDesktopModal(context, body, title, 880, 640);
}

} // namespace veskly
