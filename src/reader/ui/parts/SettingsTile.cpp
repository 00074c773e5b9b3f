/*
 * Builds one settings row out of labels and, depending on its type, a switch or a glyph at the
 * right end. Callers hand in values and handlers; reacts() derives from them whether the row is
 * live, and the cursor, the switch's enabled state and the tint all follow it. Mouse and keyboard
 * both end in activate(), which calls the handler or opens the choice sheet. The row does not
 * change its own value: the caller stores the new one and sets it back with setSwitchValue() or
 * setSelectValue().
 */
#include "reader/ui/parts/SettingsTile.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/PageParts.h"
#include "kit/Unawaited.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

constexpr int kBadge = 32;
constexpr int kSide = 12;
constexpr int kMinHeight = 52;

} // namespace

SettingsSwitch::SettingsSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // The tile takes the focus and the keys, so each row is a single tab stop.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
}

// Emits nothing, so setting the value from within a change handler cannot loop.
void SettingsSwitch::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(m_on ? Qt::NoPen : QPen(c.outline, 1.2));
    p.setBrush(m_on ? c.primary : c.surfaceContainerHighest);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // With the size of 44 by 26 the track is 42 by 24, from 1 to 43, and the knob is 18 across.
    // Its left edge is at 43 - 3 - 18 = 22 when on and at 1 + 3 = 4 when off.
    const double d = track.height() - 6;
    const double x = m_on ? track.right() - 3 - d : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(m_on ? c.onPrimary : c.outline);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}

SettingsTile::SettingsTile(TileType type, IconName icon, QColor iconColor, const QString& title, QWidget* parent)
    : QFrame(parent)
    , m_type(type)
    , m_icon(icon)
    , m_iconColor(iconColor)
{
    setObjectName(QStringLiteral("SettingsTile"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);

    m_row = new QHBoxLayout(this);
    // The texts start at 12 + 32 + 8 = 52: side margin, badge and the spacing after it.
    // SettingsGroup insets its dividers by the same 52, so a change here has to be made there too.
    m_row->setContentsMargins(kSide, 9, 14, 9);
    m_row->setSpacing(0);
    m_badge = new QLabel(this);
    m_badge->setFixedSize(kBadge, kBadge);
    m_badge->setAlignment(Qt::AlignCenter);
    m_row->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_row->addSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("SettingsTileTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(AppTextStyles::sized(15, QFont::Medium));
    texts->addWidget(m_title);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("SettingsTileSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(AppTextStyles::sized(12));
    m_subtitle->hide();
    texts->addWidget(m_subtitle);
    // The stretch gives the texts all spare width and pushes what follows to the right edge.
    m_row->addLayout(texts, 1);
    m_row->addSpacing(10);

    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("SettingsTileValue"));
    m_value->setTextFormat(Qt::PlainText);
    m_value->setFont(AppTextStyles::sized(14));
    m_value->hide();
    m_row->addWidget(m_value, 0, Qt::AlignVCenter);

    switch (type) {
    case TileType::switchTile:
        m_switch = new SettingsSwitch(this);
        m_switch->setObjectName(QStringLiteral("SettingsTileSwitch"));
        // The button keeps the left clicks that land on it, so they do not reach the tile's own
        // mouse handlers and the handler runs once per click.
        connect(m_switch, &QAbstractButton::clicked, this, [this] {
            if (m_onChanged)
                m_onChanged(!m_switchValue);
        });
        m_row->addWidget(m_switch, 0, Qt::AlignVCenter);
        break;
    case TileType::navigation:
    case TileType::select:
        m_glyph = new QLabel(this);
        m_glyph->setFixedSize(20, 20);
        m_row->addSpacing(4);
        m_row->addWidget(m_glyph, 0, Qt::AlignVCenter);
        break;
    case TileType::normal:
        break;
    }
    restyle();
    // No handler is set yet, so a new row starts inert, with an arrow cursor and its switch
    // disabled.
    refreshState();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
}

QString SettingsTile::title() const
{
    return m_title->text();
}

QString SettingsTile::subtitle() const
{
    // isHidden() reads the label's own flag, so the text is reported even before the page is on
    // screen, when isVisible() would still be false.
    return m_subtitle->isHidden() ? QString() : m_subtitle->text();
}

void SettingsTile::setSubtitle(const std::optional<QString>& subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    // No subtitle and an empty one are treated alike: the line is hidden and takes no space.
    m_subtitle->setVisible(subtitle.has_value() && !subtitle->isEmpty());
}

// The row owns the trailing widget through its layout. The previous one is deleted once control is
// back in the event loop, and null just removes it.
void SettingsTile::setTrailing(QWidget* trailing)
{
    if (m_trailing)
        m_trailing->deleteLater();
    m_trailing = trailing;
    if (trailing)
        m_row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void SettingsTile::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    // The handler decides whether the row is live, so cursor and switch are brought up to date;
    // the setters for the other handlers and the items do the same.
    refreshState();
}

void SettingsTile::setSwitchValue(bool on)
{
    m_switchValue = on;
    if (m_switch)
        m_switch->setOn(on);
}

void SettingsTile::setOnChanged(std::function<void(bool)> onChanged)
{
    m_onChanged = std::move(onChanged);
    refreshState();
}

void SettingsTile::setSelectValue(QVariant value)
{
    // Needs no refresh: the value is not drawn in the row and only selects the marked entry when
    // the sheet opens.
    m_selectValue = std::move(value);
}

void SettingsTile::setItems(QList<SettingsSelectItem> items)
{
    m_items = std::move(items);
    refreshState();
}

void SettingsTile::setOnSelected(std::function<void(const QVariant&)> onSelected)
{
    m_onSelected = std::move(onSelected);
    refreshState();
}

void SettingsTile::setValueText(const std::optional<QString>& text)
{
    m_value->setText(text.value_or(QString()));
    // Only navigation and select rows show a value text; on the other types it stays hidden and
    // valueText() is empty.
    m_value->setVisible(
        text.has_value() && !text->isEmpty() && m_type != TileType::normal && m_type != TileType::switchTile);
}

QString SettingsTile::valueText() const
{
    return m_value->isHidden() ? QString() : m_value->text();
}

// A select row needs both a handler and at least one item, so an empty list makes it inert instead
// of opening an empty sheet.
bool SettingsTile::reacts() const
{
    switch (m_type) {
    case TileType::normal:
    case TileType::navigation:
        return bool(m_onTap);
    case TileType::switchTile:
        return bool(m_onChanged);
    case TileType::select:
        return !m_items.isEmpty() && bool(m_onSelected);
    }
    return false;
}

void SettingsTile::activate()
{
    // Calling an empty std::function would throw, and the key handler comes here without a check
    // of its own.
    if (!reacts())
        return;
    switch (m_type) {
    case TileType::normal:
    case TileType::navigation:
        m_onTap();
        break;
    case TileType::switchTile:
        m_onChanged(!m_switchValue);
        break;
    case TileType::select:
        runUnawaited(openSelectSheet());
        break;
    }
}

// Runs on after activate() has returned, for as long as the sheet is open. The row may be
// destroyed meanwhile, so after the wait it is reached only through the guarded pointer. The sheet
// works on the items as they were when it opened, whereas the handler is read afterwards, so one
// set in between gets the pick. A dismissed sheet calls nothing.
QCoro::Task<> SettingsTile::openSelectSheet()
{
    QPointer<SettingsTile> self(this);
    QString title = m_title->text();
    QList<SettingsSelectItem> items = m_items;
    QVariant current = m_selectValue;
    auto showing = SettingsSelectBottomSheet::show(this, std::move(title), std::move(items), std::move(current));
    const std::optional<QVariant> picked = co_await std::move(showing);
    // The same value as before is passed on too: the caller decides what a repeat means.
    if (self && picked && self->m_onSelected)
        self->m_onSelected(*picked);
}

void SettingsTile::refreshState()
{
    const bool live = reacts();
    setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (m_switch)
        m_switch->setEnabled(live);
    update();
}

void SettingsTile::restyle()
{
    const AppColorScheme& c = ActiveTheme::colors();
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels: at a ratio of 2 it is 64 by 64. Setting the ratio
    // before the painter opens lets the drawing below keep to coordinates from 0 to 32.
    QPixmap badge(QSize(kBadge, kBadge) * dpr);
    badge.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined, so the area outside the rounded corners has to be
    // cleared.
    badge.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter p(&badge);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, kBadge, kBadge), 8, 8);
        p.fillPath(shape, withOpacity(m_iconColor, 0.12));
        Icons::paint(p, m_icon, QRectF(7, 7, 18, 18), m_iconColor);
    }
    m_badge->setPixmap(badge);
    setTextColor(m_title, c.onSurface);
    setTextColor(m_subtitle, c.onSurfaceVariant);
    setTextColor(m_value, c.onSurfaceVariant);
    // Only navigation and select rows have a glyph. It is a pixmap in a theme colour, so it is
    // drawn anew on each theme change.
    if (m_glyph) {
        const IconName glyph = m_type == TileType::select ? IconName::unfoldMore : IconName::chevronRight;
        m_glyph->setPixmap(Icons::pixmap(glyph, c.onSurfaceVariant, 20, dpr));
    }
    update();
}

// Sets a floor for the height. A one-line row needs 32 for the badge plus margins of 9 and 9,
// which is 50, and is raised to 52; a row with a long wrapped subtitle grows beyond it.
QSize SettingsTile::minimumSizeHint() const
{
    QSize s = QFrame::minimumSizeHint();
    s.setHeight(std::max(s.height(), kMinHeight));
    return s;
}

void SettingsTile::paintEvent(QPaintEvent*)
{
    // An inert row shows no tint, even with the pointer on it.
    if (!reacts() || !(m_hover || m_pressed))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme& c = ActiveTheme::colors();
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(c.onSurface, m_pressed ? 0.08 : 0.04));
    // Inset, so the tint keeps clear of the card's rounded corners.
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 3, -4, -3), 10, 10);
}

void SettingsTile::mousePressEvent(QMouseEvent* event)
{
    // Only a press on a live row is remembered, so the release of any other does nothing.
    if (event->button() == Qt::LeftButton && reacts()) {
        m_pressed = true;
        update();
    }
    QFrame::mousePressEvent(event);
}

void SettingsTile::mouseReleaseEvent(QMouseEvent* event)
{
    // The flag is read before it is cleared, and cleared before the handler runs, so the row does
    // not stay tinted while a page or sheet opens. Dragging off the row before letting go cancels
    // the click.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint()))
        activate();
}

void SettingsTile::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QFrame::enterEvent(event);
}

void SettingsTile::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QFrame::leaveEvent(event);
}

void SettingsTile::keyPressEvent(QKeyEvent* event)
{
    // Space and both Enter keys act like a click, and are consumed even when the row is inert.
    // Other keys go to the base class.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace veskly
