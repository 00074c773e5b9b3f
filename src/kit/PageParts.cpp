/*
 * Supplies the common parts pages are built from: palette helpers, a spinning progress arc, a
 * title bar and a centred content column. The bar only signals a press of its back button; leaving
 * the page is a separate step, done by popPage() through the enclosing PageStack. Colours fall
 * back to the widget palette where none is given.
 */
#include "kit/PageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVariantAnimation>

#include "kit/Icons.h"
#include "kit/PageStack.h"

namespace veskly {

// Lightness runs from 0 to 255, so the middle decides: a window colour of #202020 has lightness 32
// and counts as dark.
bool isDarkTheme(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// Does nothing when the page is not inside a stack.
void popPage(QWidget* page)
{
    if (PageStack* stack = PageStack::of(page))
        stack->popPage(page);
}

void setTextColor(QWidget* label, const QColor& color)
{
    QPalette p = label->palette();
    // Both roles are set because widgets differ in which one they draw their text with.
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

// ProgressRing ---------------------------------------------------------------------------------------

ProgressRing::ProgressRing(int diameter, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_spin(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    // Loops until stopped; the show and hide handlers start and stop it, so a hidden ring causes
    // no repaints.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressRing::setColor(QColor color)
{
    m_color = color;
    update();
}

void ProgressRing::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_spin->start();
}

void ProgressRing::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = qMax(2.0, width() / 9.0);
    // The pen is centred on the arc's path, so the inset keeps the stroke and its round caps
    // inside the widget. A diameter of 36 gives a stroke of 4 and a box 28 wide; from 18 down the
    // stroke stays at 2.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::Highlight);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // drawArc counts in sixteenths of a degree, anticlockwise, so the minus sign makes the ring
    // turn clockwise: 90 degrees becomes -1440. The arc spans three quarters of the circle.
    const int start = int(-m_spin->currentValue().toDouble() * 16);
    p.drawArc(box, start, 270 * 16);
}

// PageBar -----------------------------------------------------------------------------------------

PageBar::PageBar(const QString& title, bool withBack, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    const QColor fg = palette().color(QPalette::WindowText);
    if (withBack) {
        m_back = new QToolButton(this);
        m_back->setObjectName(QStringLiteral("AccountPageBack"));
        m_back->setIcon(Icons::icon(IconName::chevronLeft, fg, 22));
        m_back->setIconSize(QSize(22, 22));
        m_back->setToolTip(QStringLiteral("返回 (Esc)"));
        m_back->setCursor(Qt::PointingHandCursor);
        row->addWidget(m_back);
        connect(m_back, &QToolButton::clicked, this, &PageBar::backPressed);
    } else {
        row->addSpacing(8);
    }
    m_title->setObjectName(QStringLiteral("AccountPageTitle"));
    QFont f = m_title->font();
    f.setPixelSize(17);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    // The title takes the spare width, which pushes widgets from addTrailing() to the right edge
    // in the order they are added.
    row->addWidget(m_title, 1);
    setMinimumHeight(52);
}

void PageBar::addTrailing(QWidget* widget)
{
    widget->setParent(this);
    layout()->addWidget(widget);
}

QWidget* centredColumnPage(QWidget* page, QWidget* content, int maxWidth, bool scrolls)
{
    auto* holder = new QWidget(page);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    content->setParent(holder);
    content->setMaximumWidth(maxWidth);
    // The large stretch lets the content take nearly all the width until it meets maxWidth; the
    // rest is split evenly. With a maxWidth of 600 on a page 1000 wide, 200 stays free on each
    // side.
    row->addWidget(content, 100);
    row->addStretch(1);
    if (!scrolls)
        return holder;
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(holder);
    // Has to follow setWidget(), which switches the holder's background fill on; with both fills
    // off, the page's own background shows through.
    holder->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace veskly
