/*
 * Paints and wires the desktop sidebar: brand, import, section entries, sync capsule and footer.
 * DesktopSidebar keeps the section, the collapsed flag and the callbacks, and rebuild() makes the
 * child widgets anew from them when setState changes something or when the theme or the sync state
 * does. Clicks on brand, import, sections and settings don't change the sidebar itself: they go
 * out through the callbacks, and a new section or width comes back through setState. The sync
 * capsule and the theme toggle talk to their controllers directly.
 */
#include "reader/ui/desktop/DesktopSidebar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/ElidedLabel.h"
#include "platform/AppPaths.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/settings/SettingsController.h"

namespace veskly {

namespace {

const QColor kReadyGreen = QColor::fromRgba(0xFF2E8B57);

// The same two colours as the settings hub's tab list; change both places together to keep them
// alike.
QColor sidebarBackground()
{
    return ActiveTheme::current().isDark() ? QColor::fromRgba(0xFF141312) : QColor::fromRgba(0xFFF3F2EE);
}

QColor mutedColor()
{
    return ActiveTheme::colors().onSurfaceVariant;
}

// The icon gets the muted colour of the moment and isn't refreshed here on a theme change; the
// sidebar's rebuild replaces the button. The button is 16 larger than its icon: 18 gives 34, 20
// gives 36.
QToolButton* iconButton(IconName icon, const QString& tooltip, int size, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(Icons::icon(icon, mutedColor(), size));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(size + 16, size + 16);
    return b;
}

// The program's seal: the app icon when the build ships one, else a small drawn seal.
class BrandSeal : public QWidget {
public:
    explicit BrandSeal(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(28, 28);
        // Lets clicks through to the button the seal sits on when the sidebar is collapsed.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QString asset = AppPaths::assetsDir() + QStringLiteral("/icon/app_icon.png");
        // A file that exists but can't be read as an image also leaves m_icon null, and the drawn
        // seal is used.
        if (QFileInfo::exists(asset))
            m_icon = QPixmap(asset);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_icon.isNull()) {
            p.drawPixmap(rect(), m_icon);
            return;
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, accentColor());
        Icons::paint(p, IconName::bookOpenFilled, QRectF(rect()).adjusted(5, 5, -5, -5), Qt::white);
    }

private:
    QPixmap m_icon;
};

// The filled import button: a plus, and when expanded the label and the shortcut hint.
class ImportBookButton : public QAbstractButton {
public:
    ImportBookButton(bool collapsed, QWidget* parent)
        : QAbstractButton(parent)
        , m_collapsed(collapsed)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(QStringLiteral("导入书籍"));
        if (collapsed)
            setFixedSize(42, 40);
        else
            setFixedHeight(38);
        setSizePolicy(collapsed ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return m_collapsed ? QSize(42, 40) : QSize(180, 38); }

protected:
    void enterEvent(QEnterEvent*) override
    {
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hover = false;
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()), 12, 12);
        // Pressed wins over hover, since the pointer is normally over the button in both.
        p.fillPath(bg, isDown() ? c.primary.darker(110) : m_hover ? c.primary.lighter(108) : c.primary);
        if (m_collapsed) {
            Icons::paint(p, IconName::add, QRectF(rect()).adjusted(11, 10, -11, -10), c.onPrimary);
            return;
        }
        Icons::paint(p, IconName::add, QRectF(12, (height() - 18) / 2.0, 18, 18), c.onPrimary);
        p.setFont(AppTextStyles::sized(14, QFont::Medium));
        p.setPen(c.onPrimary);
        // The label ends 52 short of the right edge to leave room for the shortcut hint: at width
        // 180 it runs from 38 to 128, and the hint ends at 168.
        p.drawText(QRectF(38, 0, width() - 90, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        p.setFont(AppTextStyles::sized(11));
        p.setPen(withOpacity(c.onPrimary, 0.72));
        // Only a painted hint: nothing in this button binds the key.
        p.drawText(QRectF(0, 0, width() - 12, height()), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Ctrl O"));
    }

private:
    bool m_collapsed;
    bool m_hover = false;
};

} // namespace

// The selected state is given here; a change of section leads to new items through
// DesktopSidebar::rebuild().
SidebarNavItem::SidebarNavItem(
    IconName icon, IconName selectedIcon, const QString& label, bool collapsed, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_selectedIcon(selectedIcon)
    , m_collapsed(collapsed)
    , m_selected(selected)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Collapsed, the label isn't drawn, so the tooltip carries it.
    if (collapsed)
        setToolTip(label);
    setSizePolicy(collapsed ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The layout takes the item's height of 40 from here, because the vertical policy is Fixed and the
// constructor sets no fixed size. When expanded, 180 is a preferred width and the item can stretch
// beyond it.
QSize SidebarNavItem::sizeHint() const
{
    return m_collapsed ? QSize(44, 40) : QSize(180, 40);
}

void SidebarNavItem::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void SidebarNavItem::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

void SidebarNavItem::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()), 10, 10);
    if (m_selected)
        p.fillPath(bg, withOpacity(c.primary, 0.12));
    else if (m_hover)
        p.fillPath(bg, withOpacity(c.onSurface, 0.05));
    const QColor fg = m_selected ? c.primary : mutedColor();
    // In the 44 by 40 collapsed item centring puts the icon at 12, 10, the same place it has in
    // the expanded item of that height.
    const QRectF iconRect = m_collapsed ? QRectF((width() - 20) / 2.0, (height() - 20) / 2.0, 20, 20)
                                        : QRectF(12, (height() - 20) / 2.0, 20, 20);
    Icons::paint(p, m_selected ? m_selectedIcon : m_icon, iconRect, fg);
    if (m_collapsed)
        return;
    p.setFont(AppTextStyles::sized(14, m_selected ? QFont::DemiBold : QFont::Normal));
    p.setPen(m_selected ? c.primary : c.onSurface);
    // The icon ends at 32, so text runs from 44 to 8 short of the right edge: 44 to 172 at width
    // 180. It isn't elided.
    p.drawText(QRectF(iconRect.right() + 12, 0, width() - iconRect.right() - 20, height()),
        Qt::AlignLeft | Qt::AlignVCenter, text());
}

DesktopSyncCapsule::DesktopSyncCapsule(bool collapsed, std::function<void()> openCloud, QWidget* parent)
    : QAbstractButton(parent)
    , m_collapsed(collapsed)
    , m_openCloud(std::move(openCloud))
{
    setObjectName(QStringLiteral("DesktopSyncCapsule"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The tooltip is chosen once here; after the engines change, the sidebar's rebuild supplies a
    // new capsule with the matching one.
    const bool configured = ReaderSyncController::instance().hasEngines();
    setToolTip(configured ? QStringLiteral("点击立即同步") : QStringLiteral("配置多端云同步"));
    setSizePolicy(collapsed ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &DesktopSyncCapsule::onClicked);
    // A repaint is enough for text, icon and colour, since they are read from the controller while
    // painting.
    connect(&ReaderSyncController::instance(), &ReaderSyncController::statusChanged, this, [this] { update(); });
}

QSize DesktopSyncCapsule::sizeHint() const
{
    return m_collapsed ? QSize(44, 36) : QSize(180, 36);
}

// The missing engine is tested before the phase, so a failure with no engine set up is still
// reported as sync not enabled; the retry text appears just when a click would retry.
QString DesktopSyncCapsule::statusText() const
{
    const ReaderSyncController& sync = ReaderSyncController::instance();
    if (!sync.hasEngines())
        return QStringLiteral("未开启云同步");
    switch (sync.status().phase) {
    case SyncPhase::syncing:
        return QStringLiteral("同步中…");
    case SyncPhase::failed:
        return QStringLiteral("同步异常 · 重试");
    default:
        return QStringLiteral("云同步已就绪");
    }
}

// The failed phase comes first here, unlike in statusText(), so a failure shows the cloudOff icon
// even with no engine.
IconName DesktopSyncCapsule::markIcon() const
{
    const ReaderSyncController& sync = ReaderSyncController::instance();
    if (sync.status().phase == SyncPhase::failed)
        return IconName::cloudOff;
    return sync.hasEngines() ? IconName::cloudDone : IconName::cloud;
}

// Uses the same test as the tooltip: with engines a click syncs, without them it opens the cloud
// settings through the callback, which may be empty. The phase is not looked at, so a click during
// a running sync also calls syncNow().
void DesktopSyncCapsule::onClicked()
{
    if (ReaderSyncController::instance().hasEngines())
        ReaderSyncController::instance().syncNow();
    else if (m_openCloud)
        m_openCloud();
}

void DesktopSyncCapsule::enterEvent(QEnterEvent*)
{
    m_hover = true;
    update();
}

void DesktopSyncCapsule::leaveEvent(QEvent*)
{
    m_hover = false;
    update();
}

void DesktopSyncCapsule::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    const ReaderSyncController& sync = ReaderSyncController::instance();
    const bool configured = sync.hasEngines();
    const SyncPhase phase = sync.status().phase;
    QColor markColor = mutedColor();
    if (configured) {
        markColor = phase == SyncPhase::syncing ? c.primary : phase == SyncPhase::failed ? c.error : kReadyGreen;
    } else if (phase == SyncPhase::failed) {
        markColor = c.error;
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    p.fillPath(bg, m_hover ? withOpacity(c.onSurface, 0.07) : withOpacity(c.onSurface, 0.035));

    const QRectF mark = m_collapsed ? QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18)
                                    : QRectF(12, (height() - 18) / 2.0, 18, 18);
    if (configured && phase == SyncPhase::syncing) {
        p.setPen(QPen(markColor, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts sixteenths of a degree, and a negative span goes clockwise: from 90
        // degrees, at the top, three quarters round to the left side, leaving the upper left
        // quarter open. Nothing turns it; the ring stays still.
        p.drawArc(mark.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
    } else {
        Icons::paint(p, markIcon(), mark, markColor);
    }
    if (m_collapsed)
        return;
    const bool showRefresh = configured && phase != SyncPhase::syncing;
    // With the refresh mark, text stops 32 short of the edge. At width 180 that is 38 to 148, with
    // the 14-pixel mark from 152 to 166; without it, text runs on to 168.
    const double right = showRefresh ? width() - 32 : width() - 12;
    p.setFont(AppTextStyles::sized(12));
    p.setPen(phase == SyncPhase::failed ? c.error : mutedColor());
    const QRectF textRect(mark.right() + 8, 0, right - mark.right() - 8, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(p.font()).elidedText(statusText(), Qt::ElideRight, textRect.width()));
    if (showRefresh)
        Icons::paint(p, IconName::refresh, QRectF(width() - 28, (height() - 14) / 2.0, 14, 14), mutedColor());
}

// Icon and tooltip name the mode a click leads to, not the current one: sun in dark mode, moon in
// light.
ThemeQuickToggle::ThemeQuickToggle(QWidget* parent)
    : QToolButton(parent)
    , m_dark(ActiveTheme::current().isDark())
{
    setObjectName(QStringLiteral("ThemeQuickToggle"));
    setIcon(Icons::icon(m_dark ? IconName::sun : IconName::moon, mutedColor(), 18));
    setIconSize(QSize(18, 18));
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_dark ? QStringLiteral("切换日间模式") : QStringLiteral("切换夜间模式"));
    // The handler works on a copied flag and not on the toggle, because the theme change it asks
    // for can make the sidebar rebuild and detach this button while the click is still running.
    connect(this, &QToolButton::clicked, this, [dark = m_dark] {
        settingsControllerProvider().setThemeMode(dark ? ThemeModePreference::light : ThemeModePreference::dark);
    });
}

DesktopSidebar::DesktopSidebar(DesktopNavSection section, bool collapsed, Callbacks callbacks, QWidget* parent)
    : QFrame(parent)
    , m_section(section)
    , m_collapsed(collapsed)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("DesktopSidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout has to exist first, since rebuild() ends by adding the body to it.
    rebuild();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { rebuild(); });
    connect(&ReaderSyncController::instance(), &ReaderSyncController::statusChanged, this, [this] { rebuild(); });
    connect(&ReaderSyncController::instance(), &ReaderSyncController::enginesChanged, this, [this] { rebuild(); });
}

void DesktopSidebar::setState(DesktopNavSection section, bool collapsed)
{
    // Same values return early, so a caller may repeat them without losing the current widgets to
    // a rebuild.
    if (section == m_section && collapsed == m_collapsed)
        return;
    m_section = section;
    m_collapsed = collapsed;
    rebuild();
}

void DesktopSidebar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), sidebarBackground());
    // This one-pixel line lies inside the sidebar, which is why rebuild() makes the right margin
    // one larger than the left.
    p.fillRect(QRectF(width() - 1, 0, 1, height()), ActiveTheme::colors().outlineVariant);
}

// Parents its widgets to m_body, as the other build methods do, so it may run just after rebuild()
// has put the new body there.
QWidget* DesktopSidebar::buildBrand()
{
    auto* brand = new QWidget(m_body);
    auto* row = new QHBoxLayout(brand);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (m_collapsed) {
        auto* button = new QToolButton(brand);
        button->setObjectName(QStringLiteral("SidebarExpand"));
        button->setToolTip(QStringLiteral("展开侧边栏 (Ctrl+\\)"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(40, 40);
        auto* seal = new BrandSeal(button);
        // Centres the 28-pixel seal in the 40-pixel button: (40 - 28) / 2 = 6.
        seal->move(6, 6);
        // Expand and collapse call the same callback; m_collapsed changes just when setState() is
        // called with the new value.
        connect(button, &QToolButton::clicked, this, [this] {
            if (m_callbacks.onCollapse)
                m_callbacks.onCollapse();
        });
        row->addWidget(button, 0, Qt::AlignHCenter);
        return brand;
    }
    row->setContentsMargins(6, 0, 0, 0);
    row->addWidget(new BrandSeal(brand));
    auto* name = new ElidedLabel(QStringLiteral("Veskly"), brand);
    name->setObjectName(QStringLiteral("SidebarBrandName"));
    name->setFont(AppTextStyles::sized(17, QFont::Bold));
    row->addWidget(name, 1);
    QToolButton* collapse = iconButton(IconName::chevronLeft, QStringLiteral("收起侧边栏 (Ctrl+\\)"), 18, brand);
    collapse->setObjectName(QStringLiteral("SidebarCollapse"));
    connect(collapse, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onCollapse)
            m_callbacks.onCollapse();
    });
    row->addWidget(collapse);
    return brand;
}

QWidget* DesktopSidebar::buildImport()
{
    auto* button = new ImportBookButton(m_collapsed, m_body);
    button->setObjectName(QStringLiteral("SidebarImport"));
    if (m_collapsed)
        button->setToolTip(QStringLiteral("导入书籍 (Ctrl+O)"));
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onImport)
            m_callbacks.onImport();
    });
    return button;
}

QWidget* DesktopSidebar::buildFooter()
{
    auto* footer = new QWidget(m_body);
    // Each handler copies this small lambda, because the local one ends with the method; only the
    // sidebar pointer is inside.
    const auto settings = [this](DesktopSettingsTab tab) {
        if (m_callbacks.onSettings)
            m_callbacks.onSettings(tab);
    };
    // Collapsed, the account button is left out: its tab is still in the hub's tab list.
    if (m_collapsed) {
        auto* column = new QVBoxLayout(footer);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        QToolButton* gear = iconButton(IconName::settings, QStringLiteral("设置 (Ctrl+,)"), 20, footer);
        gear->setObjectName(QStringLiteral("SidebarSettings"));
        connect(gear, &QToolButton::clicked, this, [settings] { settings(DesktopSettingsTab::preferences); });
        column->addWidget(gear, 0, Qt::AlignHCenter);
        column->addWidget(new ThemeQuickToggle(footer), 0, Qt::AlignHCenter);
        return footer;
    }
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* gear = new QToolButton(footer);
    gear->setObjectName(QStringLiteral("SidebarSettings"));
    gear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    gear->setIcon(Icons::icon(IconName::settings, mutedColor(), 18));
    gear->setIconSize(QSize(18, 18));
    gear->setText(QStringLiteral("设置"));
    gear->setToolTip(QStringLiteral("设置 (Ctrl+,)"));
    gear->setCursor(Qt::PointingHandCursor);
    gear->setFixedHeight(34);
    gear->setStyleSheet(QStringLiteral("QToolButton { padding: 0 10px 0 8px; font-size: 13px; }"));
    connect(gear, &QToolButton::clicked, this, [settings] { settings(DesktopSettingsTab::preferences); });
    row->addWidget(gear);
    row->addStretch(1);
    row->addWidget(new ThemeQuickToggle(footer));
    QToolButton* account = iconButton(IconName::person, QStringLiteral("账号与云盘"), 18, footer);
    account->setObjectName(QStringLiteral("SidebarAccount"));
    account->setFixedSize(34, 34);
    connect(account, &QToolButton::clicked, this, [settings] { settings(DesktopSettingsTab::accountAndCloud); });
    row->addWidget(account);
    return footer;
}

// Takes m_section and m_collapsed as they are now, so they must be set before the call. The
// children are replaced, not updated, so pointers to them must not be kept across a call.
void DesktopSidebar::rebuild()
{
    setFixedWidth(m_collapsed ? kCollapsedWidth : kExpandedWidth);
    if (m_body) {
        // Out of the tree at once (a click inside it may be running); deleted once that is done.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    const int side = m_collapsed ? 8 : 14;
    column->setContentsMargins(side, 18, side + 1, 14);
    column->setSpacing(0);
    // An empty alignment lets an item fill the column's width; centring leaves the narrow ones at
    // their own size.
    const Qt::Alignment align = m_collapsed ? Qt::AlignHCenter : Qt::Alignment();

    column->addWidget(buildBrand(), 0, align);
    column->addSpacing(20);
    column->addWidget(buildImport(), 0, align);
    column->addSpacing(18);

    struct Entry {
        QString label;
        DesktopNavSection section;
        IconName icon;
        IconName selectedIcon;
        const char* name;
    };
    const Entry entries[] = {
        { QStringLiteral("书架"), DesktopNavSection::library, IconName::bookOpen, IconName::bookOpenFilled,
            "NavLibrary" },
        { QStringLiteral("笔记"), DesktopNavSection::notebook, IconName::chatBubble, IconName::chatBubbleFilled,
            "NavNotebook" },
        { QStringLiteral("阅读印记"), DesktopNavSection::stats, IconName::trendingUp, IconName::trendingUpFilled,
            "NavStats" },
    };
    for (const Entry& entry : entries) {
        auto* item = new SidebarNavItem(
            entry.icon, entry.selectedIcon, entry.label, m_collapsed, entry.section == m_section, m_body);
        item->setObjectName(QString::fromLatin1(entry.name));
        const DesktopNavSection section = entry.section;
        connect(item, &QAbstractButton::clicked, this, [this, section] {
            if (m_callbacks.onSection)
                m_callbacks.onSection(section);
        });
        column->addWidget(item, 0, align);
        column->addSpacing(4);
    }
    column->addStretch(1);
    auto* capsule = new DesktopSyncCapsule(
        m_collapsed,
        [this] {
            if (m_callbacks.onSettings)
                m_callbacks.onSettings(DesktopSettingsTab::accountAndCloud);
        },
        m_body);
    column->addWidget(capsule, 0, align);
    column->addSpacing(12);
    auto* line = new QFrame(m_body);
    line->setProperty("role", QStringLiteral("divider"));
    column->addWidget(line);
    column->addSpacing(10);
    column->addWidget(buildFooter());
    // setParent(nullptr) took the old body out of this layout, so the new one is its sole item;
    // adding it also gets it shown when the sidebar is already visible.
    layout()->addWidget(m_body);
}

} // namespace veskly
