/*
 * Paints and wires two small controls: a capsule of actions on a text selection and a pill that
 * counts thoughts. One helper builds the capsule's buttons and moves each callback into its
 * button, so the capsule itself keeps none. The pill measures the text it is going to draw, so
 * sizeHint and paintEvent have to agree on font and margins.
 */
#include "PdfNoteControls.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "kit/Icons.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/parts/DesktopReaderChrome.h"

namespace veskly {

namespace {

// An empty label gives an icon-only button; otherwise the label stands under the icon and also
// ends the object name.
QToolButton* capsuleButton(IconName icon, const QString& label, std::function<void()> action, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QStringLiteral("PdfCapsule_") + label);
    b->setText(label);
    b->setIcon(Icons::icon(icon, Qt::white, 22));
    b->setIconSize(QSize(22, 22));
    b->setToolButtonStyle(label.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton { color: white; background: transparent; border: none;"
                                    " border-radius: 12px; padding: 4px 8px; font-size: 12px; }"
                                    "QToolButton:hover { background: rgba(255, 255, 255, 0.10); }"));
    // The lambda owns the action, and one left unset makes the click do nothing.
    QObject::connect(b, &QToolButton::clicked, parent, [action = std::move(action)] {
        if (action)
            action();
    });
    return b;
}

} // namespace

PdfSelectionCapsule::PdfSelectionCapsule(bool darkSkin, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_dark(darkSkin)
{
    setObjectName(QStringLiteral("PdfSelectionCapsule"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(4);
    row->addWidget(capsuleButton(IconName::copy, QStringLiteral("复制"), std::move(actions.copy), this), 1);
    row->addWidget(capsuleButton(IconName::edit, QStringLiteral("划线"), std::move(actions.highlight), this), 1);
    row->addWidget(capsuleButton(IconName::editNote, QStringLiteral("写想法"), std::move(actions.writeNote), this), 1);
    row->addWidget(capsuleButton(IconName::share, QStringLiteral("书摘"), std::move(actions.shareQuote), this), 1);
    QToolButton* close = capsuleButton(IconName::close, QString(), std::move(actions.close), this);
    // The helper names a button after its label, which is empty here, so the close button gets a
    // name of its own.
    close->setObjectName(QStringLiteral("PdfCapsuleClose"));
    close->setToolTip(QStringLiteral("取消选区"));
    row->addWidget(close);
}

QRect PdfSelectionCapsule::placement(QSize area, double bottomInset)
{
    // The inset replaces the plain margin of 12 rather than adding to it. In an area of 800 by 600
    // without an inset the capsule is 440 wide at x 180 and y 524; an inset of 20 lifts it to y
    // 500. An area 300 wide leaves 268, with 16 free on either side.
    const int below = bottomInset > 0 ? int(bottomInset) + 16 : 12;
    const int width = std::min(area.width() - 32, 440);
    return QRect((area.width() - width) / 2, area.height() - below - capsuleHeight, width, capsuleHeight);
}

void PdfSelectionCapsule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The margin of 2 leaves room for the shadow, which is shifted down by 2 and would otherwise
    // be cut off at the widget's lower edge.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // A soft shadow under the raised capsule.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(box.translated(0, 2), 24, 24);
    p.setBrush(QColor::fromRgba(m_dark ? 0xFF262626 : 0xFF1F1F1F));
    p.drawRoundedRect(box, 24, 24);
}

PdfPageThoughtMarker::PdfPageThoughtMarker(QColor foreground, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_foreground(foreground)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("PdfPageThoughtMarker"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("本页想法"));
}

void PdfPageThoughtMarker::setCount(int count)
{
    m_count = count;
    // The preferred width depends on the number's digits, so a layout has to ask for it again.
    updateGeometry();
    update();
}

QSize PdfPageThoughtMarker::sizeHint() const
{
    const QFontMetrics metrics(AppTextStyles::sized(12, QFont::DemiBold));
    // 26 is where paintEvent starts the text, after the icon; the 12 behind it leaves room before
    // the round end.
    return QSize(26 + metrics.horizontalAdvance(QStringLiteral("想法 ") + QString::number(m_count)) + 12, 26);
}

void PdfPageThoughtMarker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = desktopReaderAccent;
    QColor fill = accent;
    fill.setAlphaF(0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    Icons::paint(p, IconName::chatBubble, QRectF(8, (height() - 14) / 2.0, 14, 14), accent);
    p.setPen(accent);
    p.setFont(AppTextStyles::sized(12, QFont::DemiBold));
    p.drawText(QRectF(26, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft,
        QStringLiteral("想法 ") + QString::number(m_count));
}

void PdfPageThoughtMarker::mouseReleaseEvent(QMouseEvent* event)
{
    // The click counts on release, so dragging off the pill before letting go cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

} // namespace veskly
