/*
 * Paints a layer over the page that lets mouse events through: the title at the top, the page
 * counter at the bottom left and the time at the bottom right. setInputs stores the values and
 * decides whether to fade, the animation moves m_opacity, and paintEvent draws from both. A timer
 * refreshes the stored time separately, so the clock advances without new inputs.
 */
#include "ReaderPageOverlay.h"

#include <QPainter>

#include "platform/Clock.h"
#include "reader/core/AppTheme.h"
#include "reader/core/LocalTime.h"

namespace veskly {

namespace {
constexpr double kTitleTop = 22;

QFont overlayFont()
{
    return AppTextStyles::sized(12);
}
} // namespace

ReaderPageOverlay::ReaderPageOverlay(QWidget* parent)
    : QWidget(parent)
    , m_now(Clock::current().now())
{
    setObjectName(QStringLiteral("readerPageOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The clock shows only hours and minutes, so a tick every 30 seconds keeps a visible overlay
    // within about half a minute of the real time.
    m_timer.setInterval(30000);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        m_now = Clock::current().now();
        update();
    });
    m_timer.start();
    m_fade.setDuration(200);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
}

QString ReaderPageOverlay::titleText(const QString& bookTitle, const QString& chapterTitle)
{
    // Trimming first makes a chapter title of only spaces count as empty, so the book title is
    // used.
    const QString chapter = chapterTitle.trimmed();
    return chapter.isEmpty() ? bookTitle : chapter;
}

double ReaderPageOverlay::titleBottom(double safeTop)
{
    return safeTop + kTitleTop + QFontMetrics(overlayFont()).height();
}

QString ReaderPageOverlay::counterText(int page, int count)
{
    if (page < 1 || count < 1)
        return QStringLiteral("– / –");
    return QStringLiteral("%1 / %2").arg(page).arg(count);
}

QString ReaderPageOverlay::clockText(const QDateTime& now)
{
    return localTimeOf(now).toString(QStringLiteral("HH:mm"));
}

void ReaderPageOverlay::setInputs(const Inputs& inputs)
{
    // Equal inputs end here, so repeated calls neither repaint nor disturb a running fade.
    if (inputs == m_in)
        return;
    const bool wasVisible = m_in.visible;
    m_in = inputs;
    // The first showing appears at full opacity at once; only later changes of visibility fade.
    if (inputs.visible && !m_shownOnce) {
        m_shownOnce = true;
        m_fade.stop();
        m_opacity = 1;
    } else if (inputs.visible != wasVisible) {
        m_fade.stop();
        // Starts from the current opacity, so a fade reversed at 0.4 carries on from 0.4 without a
        // jump.
        m_fade.setStartValue(m_opacity);
        m_fade.setEndValue(inputs.visible ? 1.0 : 0.0);
        m_fade.start();
    }
    update();
}

void ReaderPageOverlay::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0.001)
        return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    const int w = qMin(width(), 720);
    // The column is centred and at most 720 wide: with a width of 1000 and a padding of 24, it
    // starts at 164 and is 672 wide.
    const QRectF area((width() - w) / 2.0 + m_in.pagePadding, 0, w - 2 * m_in.pagePadding, height());
    p.setPen(withOpacity(m_in.foreground, m_in.titleOpacity));
    const QFont f = AppTextStyles::sized(m_in.fontSize);
    p.setFont(f);
    const QFontMetrics fm(f);
    const QString title
        = fm.elidedText(titleText(m_in.bookTitle, m_in.chapterTitle), Qt::ElideRight, int(area.width()));
    p.drawText(QRectF(area.left(), m_in.safeTop + kTitleTop, area.width(), fm.height()),
        Qt::AlignHCenter | Qt::AlignTop, title);
    p.setPen(withOpacity(m_in.foreground, m_in.metaOpacity));
    // Keeps at least 18 below the row: a safeBottom of 0 gives 12 + 6, one of 34 gives 40.
    const double bottom = height() - (std::max(m_in.safeBottom, 12.0) + 6);
    const QRectF row(area.left(), bottom - fm.height(), area.width(), fm.height());
    p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, counterText(m_in.globalPage, m_in.globalCount));
    p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, clockText(m_now));
}

} // namespace veskly
