/*
 * Builds the mine page and keeps its reading figures and version text current. refresh() starts
 * both loads: the statistics come through a coroutine that ends in MineReadingCard::setSnapshot()
 * and loaded(), while the version is read at once and put on the about tile. The settings and
 * statistics pages go on the nearest page stack, and this page refreshes once they close. Loads
 * that overlap are told apart by m_generation.
 */
#include "reader/ui/mine/MineScreen.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "kit/PageParts.h"
#include "kit/PageStack.h"
#include "kit/Unawaited.h"
#include "platform/PackageInfo.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/ui/mine/AccountHeaderCard.h"
#include "reader/ui/parts/Routes.h"
#include "reader/ui/parts/SettingsGroup.h"
#include "reader/ui/parts/SettingsPanes.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/parts/SyncStatusViews.h"

namespace veskly {

namespace {

// Pushes the page on the nearest stack and completes when it is closed again.
QCoro::Task<> pushAndWait(QWidget* from, QWidget* page)
{
    PageStack* stack = PageStack::of(from);
    // Without a stack nothing would take the page, so it is deleted here; the awaiting callers
    // resume at once and refresh as if it had been closed.
    if (!stack) {
        delete page;
        co_return;
    }
    auto pushing = stack->push(page);
    co_await std::move(pushing);
}

} // namespace

MineReadingCard::MineReadingCard(QWidget* parent)
    : CardButton(QStringLiteral("MineReadingCard"), parent)
{
    setAccessibleName(QStringLiteral("阅读印记"));
}

void MineReadingCard::setSnapshot(const MineStatsSnapshot& snapshot)
{
    m_snapshot = snapshot;
    update();
}

// paintEvent() pairs these values with its units and captions by index, so the order must match
// there. The last figure is a sum: 12 highlights and 5 thoughts show as 17.
QStringList MineReadingCard::figures() const
{
    return { QString::number(m_snapshot.streakDays), MineStatsSnapshot::hoursText(m_snapshot.totalHours),
        QString::number(m_snapshot.highlightCount + m_snapshot.thoughtCount) };
}

void MineReadingCard::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    paintCard(p);

    // Header: a dot and "阅读印记" at the left, "印记详情 ›" at the right.
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawEllipse(QRectF(18, 21, 6, 6));
    QFont head = AppTextStyles::sized(14, QFont::DemiBold);
    p.setFont(head);
    p.setPen(c.onSurface);
    p.drawText(QRect(32, 12, 200, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("阅读印记"));
    QFont more = AppTextStyles::sized(12);
    p.setFont(more);
    p.setPen(c.onSurfaceVariant);
    const QString detail = QStringLiteral("印记详情");
    // Measured so that the text ends 32 px from the right edge, 2 px before the chevron that
    // starts at 30.
    const int detailWidth = QFontMetrics(more).horizontalAdvance(detail);
    p.drawText(QRect(width() - 32 - detailWidth, 12, detailWidth, 24), Qt::AlignRight | Qt::AlignVCenter, detail);
    Icons::paint(p, IconName::chevronRight, QRectF(width() - 30, 16, 16, 16), c.onSurfaceVariant);

    // Three equal columns: a large number with its unit, a caption under it.
    const QStringList values = figures();
    const QString units[] = { QStringLiteral("天"), QStringLiteral("时"), QStringLiteral("条") };
    const QString captions[] = { QStringLiteral("连续阅读"), QStringLiteral("累积时长"), QStringLiteral("划线想法") };
    // 8 px stay free at both sides: a card 360 wide gives columns of (360 - 16) / 3, about 114.7.
    const double columnWidth = (width() - 16) / 3.0;
    QFont number = AppTextStyles::sized(22, QFont::Bold);
    QFont unit = AppTextStyles::sized(12);
    QFont caption = AppTextStyles::sized(12);
    for (int i = 0; i < 3; ++i) {
        const double left = 8 + i * columnWidth;
        const int numberWidth = QFontMetrics(number).horizontalAdvance(values[i]);
        const int unitWidth = QFontMetrics(unit).horizontalAdvance(units[i]);
        // Number, 3 px gap and unit are centred as one piece. In a column 114 wide, a number of 30
        // and a unit of 12 start 34.5 px in.
        const double start = left + (columnWidth - numberWidth - 3 - unitWidth) / 2;
        // Only the streak takes the accent colour, and only from one day on; a streak of 0 looks
        // like the other figures.
        const bool streakLit = i == 0 && m_snapshot.streakDays >= 1;
        p.setFont(number);
        p.setPen(streakLit ? c.primary : c.onSurface);
        p.drawText(QRectF(start, 50, numberWidth + 1, 34), Qt::AlignLeft | Qt::AlignBottom, values[i]);
        p.setFont(unit);
        p.setPen(c.onSurfaceVariant);
        // This box ends 3 px above the number's (81 against 84), because bottom alignment goes by
        // the descent, which is deeper in the larger font; the raise brings the baselines closer.
        p.drawText(QRectF(start + numberWidth + 3, 50, unitWidth + 1, 31), Qt::AlignLeft | Qt::AlignBottom, units[i]);
        p.setFont(caption);
        p.drawText(QRectF(left, 90, columnWidth, 22), Qt::AlignHCenter | Qt::AlignVCenter, captions[i]);
    }
}

MineScreen::MineScreen(QWidget* parent)
    : SettingsPage(QStringLiteral("我的"), parent)
    , m_account(new AccountHeaderCard(this))
    , m_reading(new MineReadingCard(this))
    , m_sync(new SyncStatusTile(QStringLiteral("立即同步"), [this] { syncNow(); }))
{
    setObjectName(QStringLiteral("MineScreen"));
    auto* gear = new QToolButton(this);
    gear->setObjectName(QStringLiteral("MineSettingsButton"));
    gear->setToolTip(QStringLiteral("设置"));
    gear->setIconSize(QSize(22, 22));
    gear->setAutoRaise(true);
    gear->setCursor(Qt::PointingHandCursor);
    // The icon is made in the colour the theme has at that moment, so it is made again on each
    // theme change. With gear as the context, the connection ends together with the button.
    const auto paintGear
        = [gear] { gear->setIcon(Icons::icon(IconName::settings, ActiveTheme::colors().onSurface, 22)); };
    paintGear();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, gear, paintGear);
    connect(gear, &QToolButton::clicked, this, [this] { runUnawaited(openSettings()); });
    pageBar()->addTrailing(gear);

    column()->addWidget(m_account);
    column()->addWidget(m_reading);
    connect(m_reading, &QAbstractButton::clicked, this, [this] { runUnawaited(openReadingStats()); });

    // Tiles made here are also recorded in m_tiles, the list tile() searches. The cloud sync entry
    // and m_sync are made elsewhere, so tile() does not find them.
    const auto navigation = [this](IconName icon, QColor color, const QString& title, std::optional<QString> subtitle,
                                std::function<void()> onTap) {
        auto* tile = new SettingsTile(TileType::navigation, icon, color, title);
        tile->setSubtitle(subtitle);
        tile->setOnTap(std::move(onTap));
        m_tiles << tile;
        return tile;
    };
    // The stack is looked up on the click, not now: during construction the page need not be
    // inside one yet.
    const auto pushPane = [this](SettingsPane pane) {
        if (PageStack* stack = PageStack::of(this))
            stack->push(buildSettingsPane(pane));
    };
    SettingsTile* agent = navigation(IconName::robot, tilehue::violet, QStringLiteral("AI Agent 接入"),
        QStringLiteral("让 AI 助手读你的读书数据，写日报周报"), [pushPane] { pushPane(SettingsPane::agentAccess); });
    SettingsTile* storage = navigation(IconName::storage, tilehue::teal, QStringLiteral("存储管理"),
        QStringLiteral("查看书籍沙盒占用及清理临时阅读缓存"),
        [pushPane] { pushPane(SettingsPane::storageManagement); });
    column()->addWidget(new SettingsGroup(QStringLiteral("功能入口"),
        { buildCloudSyncEntryTile(QStringLiteral("云盘同步")), m_sync, agent, storage }, this));

    SettingsTile* feedback
        = navigation(IconName::chatBubble, tilehue::blue, QStringLiteral("意见反馈"), std::nullopt, [this] {
              // Without an account container the click does nothing.
              if (OrvellAccount::container())
                  showFeedbackScreen(this);
          });
    SettingsTile* about = navigation(
        IconName::info, tilehue::grey, QStringLiteral("关于Veskly"), QStringLiteral("版本更新与开发故事"), [this] {
            PageStack* stack = PageStack::of(this);
            // Both conditions are tested before buildAboutScreen() runs, so no page is built that
            // would not be pushed.
            if (stack && OrvellAccount::container())
                stack->push(buildAboutScreen());
        });
    column()->addWidget(new SettingsGroup(QStringLiteral("关于"), { feedback, about }, this));
    column()->addStretch(1);
    // Comes last because loadVersion() looks for the about tile, which must already be in m_tiles.
    refresh();
}

// Compares the exact displayed title and returns the first match, or null when there is none, so
// callers have to test the result.
SettingsTile* MineScreen::tile(const QString& title) const
{
    for (SettingsTile* tile : m_tiles)
        if (tile->title() == title)
            return tile;
    return nullptr;
}

void MineScreen::refresh()
{
    runUnawaited(fetchStats());
    loadVersion();
}

QCoro::Task<> MineScreen::fetchStats()
{
    // Numbers this load. If load 1 finishes after load 2 was started, 1 no longer equals
    // m_generation and its result is dropped; m_loading then stays true until load 2 ends. The
    // guard pointer is tested before m_generation, which is itself a member of a page that may be
    // gone.
    const int generation = ++m_generation;
    m_loading = true;
    QPointer<MineScreen> self(this);
    std::optional<MineStatsSnapshot> snapshot;
    try {
        // Both repositories live in the coroutine's frame until the await below has finished, so
        // the fetch can go on using them while suspended.
        ReadingStatsRepository stats(sharedDatabase());
        BookRepository books;
        auto fetching = MineStatsSnapshot::fetch(stats, books);
        snapshot = co_await std::move(fetching);
    } catch (const std::exception& e) {
        // A failed load leaves the snapshot empty: the card keeps its old figures, but loading
        // still ends and loaded() is still emitted.
        UnifiedLog::warn(
            QStringLiteral("MineScreen"), QStringLiteral("load stats failed: ") + QString::fromUtf8(e.what()));
    }
    // A later refresh wins; a page gone by now is left alone.
    if (!self || generation != m_generation)
        co_return;
    if (snapshot)
        m_reading->setSnapshot(*snapshot);
    m_loading = false;
    Q_EMIT loaded();
}

void MineScreen::loadVersion()
{
    const QString version = PackageInfo::version();
    // An empty version leaves the earlier m_version and the tile's text as they were.
    if (version.isEmpty()) {
        UnifiedLog::warn(QStringLiteral("MineScreen"), QStringLiteral("load version failed: no version"));
        return;
    }
    m_version = QStringLiteral("v") + version;
    // The title has to match the one given in the constructor; if only one of them is changed, the
    // version silently stops being shown.
    if (SettingsTile* about = tile(QStringLiteral("关于Veskly")))
        about->setValueText(m_version);
}

QCoro::Task<> MineScreen::openSettings()
{
    // This page may be destroyed while the settings are open, so after the await it is reached
    // only through the guarded pointer.
    QPointer<MineScreen> self(this);
    auto opening = pushAndWait(this, buildSettingsScreen());
    co_await std::move(opening);
    if (self)
        self->refresh();
}

// Follows the same course as openSettings(): push, wait for the close, then refresh if this page
// still exists.
QCoro::Task<> MineScreen::openReadingStats()
{
    QPointer<MineScreen> self(this);
    auto opening = pushAndWait(this, buildReadingStatsScreen());
    co_await std::move(opening);
    if (self)
        self->refresh();
}

void MineScreen::syncNow()
{
    ReaderSyncController& sync = ReaderSyncController::instance();
    // A click during a running sync is dropped rather than queued.
    if (sync.status().phase != SyncPhase::syncing)
        runUnawaited(sync.syncNow());
}

} // namespace veskly
