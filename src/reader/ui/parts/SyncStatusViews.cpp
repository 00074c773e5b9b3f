/*
 * Draws the state of cloud sync in three places: a settings row, a thin strip, and a history page
 * with a sync button. All three ask the one ReaderSyncController for its status when they need it.
 * Its statusChanged and enginesChanged signals lead to a refresh step that shows or hides child
 * widgets; the row and the strip then repaint and read the controller again while painting.
 * Wording comes from synctext and colours from ActiveTheme. History rows come from SyncSessionLog
 * and are rebuilt as a whole, not patched. A SyncSpinner in each marks a run under way.
 */
#include "reader/ui/parts/SyncStatusViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/agent/sync/SyncSessionLog.h"
#include "reader/features/agent/sync/SyncStatusTexts.h"

namespace veskly {

namespace {

ReaderSyncController& controller()
{
    return ReaderSyncController::instance();
}

QColor grey()
{
    return ActiveTheme::colors().onSurfaceVariant;
}

// The widget is needed only for its device pixel ratio, so that the icon is rendered for the
// screen the widget is on. Size is in logical pixels, as in the rectangles the callers draw into.
QPixmap iconPixmap(IconName name, const QColor& color, int size, const QWidget* w)
{
    return Icons::pixmap(name, color, size, w->devicePixelRatioF());
}

} // namespace

SyncSpinner::SyncSpinner(int size, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
    // Turns only while shown: the shelf's sync indicator holds one for the whole run.
    m_timer = new QTimer(this);
    // Steps of 24 degrees every 40 ms make 15 steps a turn, so one turn takes about 600 ms.
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The angle stays between 0 and 336: after 336 the next step gives 360 % 360 = 0, so it
        // does not grow however long a run lasts.
        m_angle = (m_angle + 24) % 360;
        update();
    });
}

void SyncSpinner::showEvent(QShowEvent*)
{
    m_timer->start();
}

void SyncSpinner::hideEvent(QHideEvent*)
{
    m_timer->stop();
}

// A colour set here stays until the next call. Without one, paintEvent looks up the theme's
// primary colour at each paint and so follows a theme change by itself.
void SyncSpinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void SyncSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An eighth of the width, but at least 1.5 px so that small rings stay visible: a size of 18
    // gives 2.25, a size of 11 would give 1.375 and gets 1.5.
    const qreal stroke = std::max(1.5, width() / 8.0);
    p.setPen(QPen(m_color.value_or(ActiveTheme::colors().primary), stroke, Qt::SolidLine, Qt::RoundCap));
    // The pen is centred on the arc, so half the stroke lies outside the rectangle. Without the
    // inset the widget's edge would cut the ring.
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise. The minus sign makes the ring
    // turn clockwise, and a span of 270 leaves a quarter open so that the turning can be seen.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

// ---- settings row

SyncStatusTile::SyncStatusTile(QString title, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(std::move(title))
    , m_onTap(std::move(onTap))
    , m_spinner(new SyncSpinner(18, this))
{
    setObjectName(QStringLiteral("SyncStatusTile"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The stored time is read again only when a run has ended. Other status changes keep the time
    // already held and need no look into the preferences.
    connect(&controller(), &ReaderSyncController::statusChanged, this, [this] {
        const SyncPhase phase = controller().status().phase;
        refresh(phase == SyncPhase::ok || phase == SyncPhase::failed);
    });
    connect(&controller(), &ReaderSyncController::enginesChanged, this, [this] { refresh(false); });
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
    // A tap action given by the owner replaces the history page. Without one, a tile that sits in
    // no PageStack ignores the tap.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) {
            m_onTap();
            return;
        }
        if (PageStack* stack = PageStack::of(this))
            stack->push(new SyncHistoryPage);
    });
    // The first fill: a run that ended before this tile was made sends it no signal, so the time
    // has to be read here.
    refresh(true);
}

QSize SyncStatusTile::sizeHint() const
{
    return QSize(360, 64);
}

QString SyncStatusTile::statusText() const
{
    return synctext::tileStatus(controller().status(), m_lastSync);
}

// Brings the child spinner and the visibility in line with the controller, then asks for a
// repaint, which fetches the texts. The time of the last sync is kept from the previous call
// unless rereadTime is set.
void SyncStatusTile::refresh(bool rereadTime)
{
    if (rereadTime) {
        // Preferences given by the sync environment take precedence over the application-wide
        // store, so the time comes from the store that the environment names.
        const ReaderSyncEnvironment& env = controller().environment();
        m_lastSync = synctext::lastSyncTime(env.preferences ? *env.preferences : PreferenceStore::instance());
    }
    setVisible(controller().hasEngines());
    m_spinner->setVisible(controller().status().phase == SyncPhase::syncing);
    m_spinner->move(width() - 16 - m_spinner->width(), (height() - m_spinner->height()) / 2);
    update();
}

// QAbstractButton leaves all drawing to its subclass, so the hover background, icons and both text
// lines are drawn here. Only the spinner is a child widget.
void SyncStatusTile::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceContainerHigh);
        p.drawRoundedRect(rect(), 10, 10);
    }
    p.drawPixmap(QRect(16, (height() - 22) / 2, 22, 22), iconPixmap(IconName::cloudDone, c.primary, 22, this));
    const int textLeft = 52;
    // Leaves 12 px before the trailing icon, which starts at width() - 36. In a tile 360 px wide
    // the text runs from 52 to 312, which is 260 px.
    const int textRight = width() - 48;
    p.setFont(AppTextStyles::bodyLarge());
    p.setPen(c.onSurface);
    p.drawText(QRect(textLeft, 10, textRight - textLeft, 24), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    p.setFont(AppTextStyles::bodySmall());
    const bool failed = controller().status().phase == SyncPhase::failed;
    p.setPen(failed ? c.error : c.onSurfaceVariant);
    const QString status = p.fontMetrics().elidedText(statusText(), Qt::ElideRight, textRight - textLeft);
    p.drawText(QRect(textLeft, 34, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter, status);
    // Placed again here because a resize repaints the tile but does not call refresh. At 360 x 64
    // the 18 px spinner lands at 326, 23.
    m_spinner->move(width() - 16 - m_spinner->width(), (height() - m_spinner->height()) / 2);
    // Spinner and trailing icon both end 16 px from the right edge, so the icon is left out while
    // the spinner turns.
    if (controller().status().phase != SyncPhase::syncing) {
        const IconName trailing = m_onTap ? IconName::refresh : IconName::chevronRight;
        p.drawPixmap(
            QRect(width() - 36, (height() - 20) / 2, 20, 20), iconPixmap(trailing, c.onSurfaceVariant, 20, this));
    }
}

// ---- bookshelf strip

HomeSyncIndicator::HomeSyncIndicator(QWidget* parent)
    : QWidget(parent)
    , m_hide(this)
    , m_spinner(new SyncSpinner(11, this))
    , m_animation(new QPropertyAnimation(this, "maximumHeight", this))
{
    setObjectName(QStringLiteral("HomeSyncIndicator"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(0);
    setMinimumHeight(0);
    m_animation->setDuration(180);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation itself moves only the maximum height. Giving the minimum the same value pins
    // the strip to exactly that height at each step, so the layout around it cannot choose
    // another.
    connect(m_animation, &QPropertyAnimation::valueChanged, this,
        [this](const QVariant& v) { setMinimumHeight(v.toInt()); });
    connect(&controller(), &ReaderSyncController::statusChanged, this, [this] { apply(); });
    connect(&controller(), &ReaderSyncController::enginesChanged, this, [this] { apply(); });
    // A strip made in the middle of a run must show it without waiting for the next signal.
    apply();
}

// Works out the whole state of the strip from the controller, so it can be called at any time and
// for either signal. A running sync keeps the strip open without a limit; a finished one starts
// the hold timer.
void HomeSyncIndicator::apply()
{
    const SyncPhase phase = controller().status().phase;
    const bool visible = controller().hasEngines() && phase != SyncPhase::idle;
    // A hold left over from the previous run must not fire now, or it would close the strip while
    // a new run is still going.
    m_hide.stop();
    if (visible && (phase == SyncPhase::ok || phase == SyncPhase::failed))
        m_hide.start(holdMs, [this] { setShown(false); });
    m_spinner->setVisible(visible && phase == SyncPhase::syncing);
    setShown(visible);
    update();
}

// Opens or closes the strip by animation. A call that changes nothing returns early, so repeated
// status signals during a run do not restart the movement.
void HomeSyncIndicator::setShown(bool visible)
{
    if (visible == m_visible)
        return;
    // Set before the animation starts, so isShown() tells where the strip is heading: it is
    // already false while the strip is still closing.
    m_visible = visible;
    m_animation->stop();
    // Starts from the present height, not from 0 or 28, so a strip reversed halfway, say at 15 px,
    // moves on from there without a jump.
    m_animation->setStartValue(height());
    m_animation->setEndValue(visible ? 28 : 0);
    m_animation->start();
    if (!visible)
        m_spinner->hide();
}

void HomeSyncIndicator::paintEvent(QPaintEvent*)
{
    // In the first and last steps of the animation there is no room for a readable line.
    if (height() < 4)
        return;
    const AppColorScheme& c = ActiveTheme::colors();
    const SyncUiState& state = controller().status();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = AppTextStyles::sized(12);
    p.setFont(font);
    const QString text = synctext::stripStatus(state);
    const int textWidth = p.fontMetrics().horizontalAdvance(text);
    const int total = 13 + 6 + textWidth;
    // Centres mark, gap and text together, but keeps 8 px at the left. With a width of 400 and a
    // text of 100, total is 119, left is 140 and the text starts at 159.
    const int left = std::max(8, (width() - total) / 2);
    const int mid = height() / 2;
    if (state.phase == SyncPhase::syncing) {
        // The spinner is 11 px wide in a slot of 13, so 1 px at the left centres it. It is moved
        // while painting because its place depends on the width of the text.
        m_spinner->move(left + 1, mid - m_spinner->height() / 2);
    } else {
        const bool failed = state.phase == SyncPhase::failed;
        p.drawPixmap(QRect(left, mid - 6, 13, 13),
            iconPixmap(failed ? IconName::errorOutline : IconName::cloudDone, failed ? c.error : c.primary, 13, this));
    }
    p.setPen(grey());
    // 19 is the mark plus the gap, and 8 the right margin. In a strip 200 px wide a text of 300
    // starts at the left limit of 8 and is cut to 165.
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, width() - left - 19 - 8);
    p.drawText(QRect(left + 19, 0, width() - left - 19, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- history page

namespace {

QFrame* card(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("SyncCard"));
    frame->setAutoFillBackground(false);
    return frame;
}

// The selector names the card's object, so background and rounding do not spread to the labels and
// buttons inside it. The colour is fixed in the text, so the sheet must be built anew for each
// theme.
QString cardStyle()
{
    const AppColorScheme& c = ActiveTheme::colors();
    return QStringLiteral("#SyncCard { background: %1; border-radius: 12px; }").arg(c.surfaceContainerLow.name());
}

} // namespace

SyncHistoryPage::SyncHistoryPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SyncHistoryPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    auto* back = new QPushButton(this);
    back->setObjectName(QStringLiteral("SyncHistoryBack"));
    back->setProperty("variant", QStringLiteral("text"));
    back->setIcon(Icons::icon(IconName::chevronLeft, ActiveTheme::colors().onSurface, 20));
    back->setToolTip(QStringLiteral("返回"));
    connect(back, &QPushButton::clicked, this, [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->pop();
    });
    auto* title = new QLabel(QStringLiteral("同步历史"), this);
    title->setFont(AppTextStyles::titleMedium());
    header->addWidget(back);
    header->addWidget(title, 1);
    outer->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(12);

    QFrame* status = card(body);
    auto* statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(16, 14, 16, 14);
    statusColumn->setSpacing(12);
    auto* statusRow = new QHBoxLayout;
    m_cardIcon = new QLabel(status);
    m_cardIcon->setFixedSize(20, 20);
    m_cardSpinner = new SyncSpinner(13, status);
    m_cardText = new QLabel(status);
    m_cardText->setObjectName(QStringLiteral("SyncCardText"));
    m_cardText->setWordWrap(true);
    m_cardText->setFont(AppTextStyles::bodyMedium());
    statusRow->addWidget(m_cardIcon);
    statusRow->addWidget(m_cardSpinner);
    statusRow->addWidget(m_cardText, 1);
    statusColumn->addLayout(statusRow);
    m_button = new QPushButton(status);
    m_button->setObjectName(QStringLiteral("SyncNowButton"));
    m_button->setMinimumHeight(38);
    m_button->setProperty("variant", QStringLiteral("filled"));
    statusColumn->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [] {
        if (controller().status().phase != SyncPhase::syncing)
            controller().syncNow();
    });
    column->addWidget(status);

    m_caption = new QLabel(body);
    m_caption->setObjectName(QStringLiteral("SyncHistoryCaption"));
    m_caption->setWordWrap(true);
    m_caption->setFont(AppTextStyles::bodySmall());
    m_caption->setProperty("muted", true);
    column->addWidget(m_caption);

    m_records = card(body);
    m_recordRows = new QVBoxLayout(m_records);
    m_recordRows->setContentsMargins(0, 4, 0, 4);
    m_recordRows->setSpacing(0);
    column->addWidget(m_records);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Card sheets, pixmaps and row colours are fixed when made, so a theme change rebuilds them
    // all. The constructor also calls this once for the first fill, which must come after every
    // member widget exists.
    const auto restyle = [this, status] {
        status->setStyleSheet(cardStyle());
        m_records->setStyleSheet(cardStyle());
        refreshCard();
        reload();
    };
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, restyle);
    // The log is read again only at the first status after a syncing one. For syncing, syncing, ok
    // the rows are rebuilt once, at ok; every signal still refreshes the card.
    connect(&controller(), &ReaderSyncController::statusChanged, this, [this] {
        const SyncPhase phase = controller().status().phase;
        if (phase == SyncPhase::syncing) {
            m_runSeen = true;
        } else if (m_runSeen) {
            m_runSeen = false;
            reload();
        }
        refreshCard();
    });
    connect(&controller(), &ReaderSyncController::enginesChanged, this, [this] { refreshCard(); });
    restyle();
}

// Icon and spinner stand side by side in the row and exactly one is visible, as a hidden widget
// takes no space in a layout. The button is disabled during a run so that a second one cannot be
// asked for.
void SyncHistoryPage::refreshCard()
{
    const AppColorScheme& c = ActiveTheme::colors();
    const SyncUiState& state = controller().status();
    const bool syncing = state.phase == SyncPhase::syncing;
    const bool failed = state.phase == SyncPhase::failed;
    m_cardSpinner->setVisible(syncing);
    m_cardIcon->setVisible(!syncing);
    m_cardIcon->setPixmap(
        iconPixmap(failed ? IconName::errorOutline : IconName::cloudDone, failed ? c.error : c.primary, 20, this));
    m_cardText->setText(synctext::cardStatus(state, controller().hasEngines()));
    m_button->setEnabled(!syncing);
    m_button->setText(syncing ? QStringLiteral("正在同步…") : QStringLiteral("立即同步"));
    m_button->setIcon(syncing ? QIcon() : Icons::icon(IconName::refresh, c.onPrimary, 18));
}

// Throws away all rows and builds them again from the log, in the order the log gives them.
void SyncHistoryPage::reload()
{
    const ReaderSyncEnvironment& env = controller().environment();
    Q_UNUSED(env);
    const std::vector<Json> records = SyncSessionLog::instance().recent();
    // A layout item does not own its widget, so both are deleted. takeAt returns null once the
    // layout is empty, which ends the loop.
    while (QLayoutItem* item = m_recordRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_caption->setText(synctext::historyCaption(int(records.size())));
    // With no records the card would be an empty coloured box, so only the caption stays.
    m_records->setVisible(!records.empty());
    const AppColorScheme& c = ActiveTheme::colors();
    bool first = true;
    for (const Json& entry : records) {
        // Dividers go between rows only: three records give two dividers and five widgets in the
        // layout.
        if (!first) {
            auto* divider = new QFrame(m_records);
            divider->setFixedHeight(1);
            // The line starts under the text, not under the mark: 16 of row margin, 22 of mark and
            // 14 of spacing make 52.
            divider->setStyleSheet(QStringLiteral("margin-left: 52px; background: %1;").arg(c.outlineVariant.name()));
            m_recordRows->addWidget(divider);
        }
        first = false;
        const bool ok = synctext::entryOk(entry);
        auto* row = new QWidget(m_records);
        row->setObjectName(QStringLiteral("SyncHistoryRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 10, 16, 10);
        layout->setSpacing(14);
        auto* mark = new QLabel(row);
        mark->setFixedSize(22, 22);
        mark->setPixmap(
            iconPixmap(ok ? IconName::cloudDone : IconName::errorOutline, ok ? c.primary : c.error, 22, row));
        layout->addWidget(mark, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(3);
        auto* top = new QHBoxLayout;
        auto* title = new ElidedLabel(synctext::entryTitle(entry), row);
        title->setFont(AppTextStyles::sized(14));
        auto* time = new QLabel(synctext::entryTime(entry), row);
        time->setFont(AppTextStyles::sized(11));
        time->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
        top->addWidget(title, 1);
        top->addWidget(time);
        lines->addLayout(top);
        auto* detail = new QLabel(synctext::entryDetail(entry), row);
        detail->setFont(AppTextStyles::sized(12));
        detail->setStyleSheet(QStringLiteral("color: %1;").arg(ok ? c.onSurfaceVariant.name() : c.error.name()));
        lines->addWidget(detail);
        layout->addLayout(lines, 1);
        m_recordRows->addWidget(row);
    }
}

} // namespace veskly
