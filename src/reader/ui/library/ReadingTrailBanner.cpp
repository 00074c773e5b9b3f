/*
 * Paints a card with the day's reading figures on top and, when there are activity items, a pager
 * of cards below, and turns clicks, drags and sideways wheels into callbacks and page turns. Data
 * comes in through setValues(); until its first call just the bare card is painted. m_page is the
 * chosen card, while m_offset is where the strip stands, and the two may differ during a drag or
 * an animation. Painting, hit tests and probes share the same rectangle methods, so a change of
 * geometry there reaches them together.
 */
#include "ReadingTrailBanner.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "kit/Icons.h"
#include "platform/Clock.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

constexpr double kCardRadius = 16;
constexpr double kInner = 20; // the card's inner side padding

// Keeps the size that AppTextStyles::sized() gives and replaces the families, which Qt tries in
// order down to the generic serif.
QFont serifFont(int pixelSize)
{
    QFont font = AppTextStyles::sized(pixelSize);
    font.setFamilies({ QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Serif SC"),
        QStringLiteral("Songti SC"), QStringLiteral("serif") });
    return font;
}

// The font has to be the one the text is then drawn with, or the cut will not match the space.
QString elide(const QFont& font, const QString& text, double width)
{
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
}

// Up to maxLines lines of text within the width, the last cut with an ellipsis.
void drawLines(QPainter& p, const QRectF& box, const QString& text, int maxLines)
{
    // Measures with the painter's current font, so callers set it before the call.
    const QFontMetricsF fm(p.font());
    // The measuring below treats the text as one line, so line breaks become spaces.
    QString rest = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    double y = box.top();
    for (int line = 0; line < maxLines && !rest.isEmpty(); ++line) {
        QString shown;
        // The last permitted line takes whatever is left and lets elidedText() cut it; an earlier
        // line ends the text when the rest fits. With maxLines 1 the first line is cut at once.
        if (line == maxLines - 1 || fm.horizontalAdvance(rest) <= box.width()) {
            shown = fm.elidedText(rest, Qt::ElideRight, box.width());
            rest.clear();
        } else {
            // Starting at one character means a pass uses up some text even if the box is narrower
            // than a glyph. The break falls after the last character that fits, not between words,
            // as suits Chinese text.
            int n = 1;
            while (n < rest.size() && fm.horizontalAdvance(rest.left(n + 1)) <= box.width())
                ++n;
            shown = rest.left(n);
            // Trimming drops a space left at the break, so the next line starts flush left.
            rest = rest.mid(n).trimmed();
        }
        p.drawText(QRectF(box.left(), y, box.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += fm.height() + 2;
    }
}

// Drawn in fractions of the width, so r should be square. The ring's top lies at 0.63 - 0.27 =
// 0.36 of the size and the ribbon strokes end at 0.38, where they just meet it.
void drawMedal(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double s = r.width();
    QPainterPath ribbon;
    ribbon.moveTo(r.left() + s * 0.3, r.top() + s * 0.08);
    ribbon.lineTo(r.left() + s * 0.42, r.top() + s * 0.38);
    ribbon.moveTo(r.left() + s * 0.7, r.top() + s * 0.08);
    ribbon.lineTo(r.left() + s * 0.58, r.top() + s * 0.38);
    p.drawPath(ribbon);
    p.drawEllipse(QPointF(r.center().x(), r.top() + s * 0.63), s * 0.27, s * 0.27);
    p.restore();
}

void drawShare(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    const double s = r.width();
    const QPointF a(r.left() + s * 0.72, r.top() + s * 0.22);
    const QPointF b(r.left() + s * 0.28, r.top() + s * 0.5);
    const QPointF c(r.left() + s * 0.72, r.top() + s * 0.78);
    p.setPen(QPen(color, 1.5));
    p.drawLine(a, b);
    p.drawLine(b, c);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The dots come after the lines, so that they cover the line ends.
    for (const QPointF& pt : { a, b, c })
        p.drawEllipse(pt, s * 0.13, s * 0.13);
    p.restore();
}

void drawPlay(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    QPainterPath path;
    const double s = r.width();
    path.moveTo(r.left() + s * 0.3, r.top() + s * 0.2);
    path.lineTo(r.left() + s * 0.8, r.top() + s * 0.5);
    path.lineTo(r.left() + s * 0.3, r.top() + s * 0.8);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
}

// The play triangle is drawn by hand, the two book icons come from the shared icon set. There is
// no default branch, so a new ActionIcon value draws nothing until it gets a case.
void drawActionIcon(QPainter& p, ReadingTrailTexts::ActionIcon icon, const QRectF& r, const QColor& color)
{
    switch (icon) {
    case ReadingTrailTexts::ActionIcon::play:
        drawPlay(p, r, color);
        break;
    case ReadingTrailTexts::ActionIcon::openBook:
        Icons::paint(p, IconName::bookOpen, r, color);
        break;
    case ReadingTrailTexts::ActionIcon::bookPages:
        Icons::paint(p, IconName::book, r, color);
        break;
    }
}

// A round badge with an icon, for the kinds that show one.
void drawBadge(QPainter& p, const QRectF& r, UserActivityType kind, const AppColorScheme& c)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(c.primary, 0.12));
    p.drawEllipse(r);
    // An inset of 24% on each side leaves 52% for the icon, about 17.7 in a badge of 34.
    const QRectF icon = r.adjusted(r.width() * 0.24, r.height() * 0.24, -r.width() * 0.24, -r.height() * 0.24);
    switch (kind) {
    case UserActivityType::bookAdded:
        Icons::paint(p, IconName::book, icon, c.primary);
        break;
    case UserActivityType::bookCompleted:
        drawMedal(p, icon, c.primary);
        break;
    case UserActivityType::quoteShared:
        drawShare(p, icon, c.primary);
        break;
    // Other kinds get the tinted disc without an icon.
    default:
        break;
    }
    p.restore();
}

void drawAccentBar(QPainter& p, const QRectF& r, const QColor& color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A radius of half the width gives the bar fully round ends.
    p.drawRoundedRect(r, r.width() / 2, r.width() / 2);
    p.restore();
}

} // namespace

// Sets up two animations that write m_offset and m_seal and ask for a repaint at each change. Both
// are children of the widget, so Qt deletes them with it.
ReadingTrailBanner::ReadingTrailBanner(QWidget* parent)
    : QWidget(parent)
    , m_pageAnimation(new QVariantAnimation(this))
    , m_sealAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("ReadingTrailBanner"));
    // Without tracking, move events arrive only while a button is held, and the hover tint and
    // cursor would not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // m_items is still empty here, so this is the height without a pager; setValues() sets it anew
    // once items may exist.
    setFixedHeight(heightForValues());
    m_pageAnimation->setDuration(220);
    m_pageAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_pageAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_offset = v.toDouble();
        update();
    });
    // Made at its end, so a goal met before the banner first shows is sealed without animation.
    m_sealAnimation->setDuration(kSealMs);
    m_sealAnimation->setStartValue(0.0);
    m_sealAnimation->setEndValue(1.0);
    connect(m_sealAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_seal = v.toDouble();
        update();
    });
    // Colours are looked up during painting, so a repaint is enough to follow a theme change.
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, qOverload<>(&QWidget::update));
}

// Replaces the figures and items in one go and brings page, offset and height into line with them.
// The seal is animated on a change from not achieved to achieved between two calls; the first call
// and later ones with the goal still met leave it as it is.
void ReadingTrailBanner::setValues(DailyReadingSummary summary, QList<ReadingTrailActivityItem> items, int goalMinutes)
{
    const bool achieved = ReadingTrailTexts::_isGoalAchieved(goalMinutes, summary.todaySeconds);
    if (m_hasValues && achieved && !m_lastAchieved) {
        // The goal was met between two reloads: the seal fades in while it settles to its size.
        m_sealAnimation->stop();
        // start() does nothing on a running animation, hence the stop() before it. The zero keeps
        // the finished seal from showing ahead of the fade.
        m_seal = 0;
        m_sealAnimation->start();
    }
    m_lastAchieved = achieved;
    m_hasValues = true;
    m_summary = std::move(summary);
    m_items = std::move(items);
    m_goal = goalMinutes;
    // The pager keeps its page while there is one.
    m_page = std::clamp(m_page, 0, std::max(0, int(m_items.size()) - 1));
    // A page turn still running would overwrite m_offset at its next step, so it is stopped before
    // the strip snaps to the page.
    m_pageAnimation->stop();
    m_offset = m_page;
    // The pager's space comes and goes with the items, so the fixed height has to be worked out
    // again.
    setFixedHeight(heightForValues());
    update();
}

bool ReadingTrailBanner::sealRunning() const
{
    return m_sealAnimation->state() == QAbstractAnimation::Running;
}

// Brings any page number into range, with 0 for an empty list, so callers may pass m_page + 1 or
// m_page - 1 unchecked. m_page changes at once, while an animated turn lets m_offset catch up.
void ReadingTrailBanner::setPage(int page, bool animated)
{
    page = std::clamp(page, 0, std::max(0, int(m_items.size()) - 1));
    m_page = page;
    m_pageAnimation->stop();
    if (!animated) {
        m_offset = page;
        update();
        return;
    }
    // Starting from the present offset lets a turn begin halfway, after a drag or an interrupted
    // turn, without a jump. Both ends are doubles because QVariantAnimation interpolates between
    // values of the same type.
    m_pageAnimation->setStartValue(m_offset);
    m_pageAnimation->setEndValue(double(page));
    m_pageAnimation->start();
}

QString ReadingTrailBanner::todayLineText() const
{
    // Uses the same builder and inputs as paintUpperRow(), so the text matches the painted line.
    return ReadingTrailTexts::_buildTodayLine(m_summary, m_goal).whole();
}

int ReadingTrailBanner::heightForValues() const
{
    return heightFor(!m_items.isEmpty());
}

QSize ReadingTrailBanner::sizeHint() const
{
    return QSize(640, heightForValues());
}

QRectF ReadingTrailBanner::cardRect() const
{
    // Leaves 8 above and 14 below the card inside the widget. The half pixel shifts the edges to
    // pixel centres.
    return QRectF(0.5, 8.5, width() - 1, height() - 8 - 14);
}

QRectF ReadingTrailBanner::upperRowRect() const
{
    const QRectF card = cardRect();
    return QRectF(card.left(), card.top(), card.width(), kUpperRowHeight);
}

QRectF ReadingTrailBanner::pagerRect() const
{
    if (m_items.isEmpty())
        return {};
    const QRectF card = cardRect();
    // The extra 1 is the gap in which paintEvent() draws the divider.
    return QRectF(card.left(), card.top() + kUpperRowHeight + 1, card.width(), kPagerHeight);
}

// Places a card relative to the strip's position. With m_offset at 1.25, card 1 sits a quarter of
// a width to the left of the pager and card 2 three quarters to the right.
QRectF ReadingTrailBanner::cardArea(int index) const
{
    const QRectF pager = pagerRect();
    return pager.translated((index - m_offset) * pager.width(), 0);
}

QRectF ReadingTrailBanner::linkRectIn(const QRectF& area) const
{
    const QFont font = AppTextStyles::sized(12);
    // The 16 beyond the text holds the chevron that paintCard() puts at the right end, so the
    // arrow is part of the click target.
    const double w = QFontMetricsF(font).horizontalAdvance(ReadingTrailTexts::linkText(int(m_items.size()))) + 16;
    return QRectF(area.right() - kInner - w, area.top() + 10, w, 22);
}

QRectF ReadingTrailBanner::linkRect() const
{
    // Follows the chosen card while it slides. With no items the result is a null rectangle, which
    // contains no point.
    return m_items.isEmpty() ? QRectF() : linkRectIn(cardArea(m_page));
}

// Takes the area as a parameter so that paintCard() can ask for a neighbour's chip as well as the
// current one. An item without an action has no chip.
std::optional<QRectF> ReadingTrailBanner::chipRectIn(const QRectF& area, const ReadingTrailActivityItem& item) const
{
    if (!item.action)
        return std::nullopt;
    const QFont font = AppTextStyles::sized(12, QFont::Medium);
    // Left padding 12, icon 14, gap 4, the label, right padding 12. paintCard() starts the label
    // at 12 + 14 + 4 = 30, so the two have to change together.
    const double w = 12 + 14 + 4 + QFontMetricsF(font).horizontalAdvance(item.actionLabel) + 12;
    return QRectF(area.right() - kInner - w, area.bottom() - 12 - 26, w, 26);
}

std::optional<QRectF> ReadingTrailBanner::chipRect() const
{
    if (m_items.isEmpty())
        return std::nullopt;
    return chipRectIn(cardArea(m_page), m_items[m_page]);
}

// Gives the named parts in widget coordinates. Before the first values, for an unknown name, or
// for a part not shown at the moment, there is no rectangle.
std::optional<QRect> ReadingTrailBanner::probedItemRect(const QString& name) const
{
    if (!m_hasValues)
        return std::nullopt;
    if (name == QLatin1String("upperRow"))
        return upperRowRect().toRect();
    if (m_items.isEmpty())
        return std::nullopt;
    if (name == QLatin1String("link"))
        return linkRect().toRect();
    if (name == QLatin1String("chip") && chipRect())
        return chipRect()->toRect();
    return std::nullopt;
}

void ReadingTrailBanner::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF card = cardRect();
    QPainterPath shape;
    shape.addRoundedRect(card, kCardRadius, kCardRadius);
    p.fillPath(shape, c.surfaceContainerLow);
    if (!m_hasValues)
        return; // the reserved place, quiet until the day's figures arrive
    // The tint has rounded corners of its own and is cut to the card's shape, so it cannot spill
    // over the card's edge.
    if (upperRowRect().contains(m_hover)) {
        QPainterPath upper;
        upper.addRoundedRect(upperRowRect(), kCardRadius, kCardRadius);
        p.fillPath(upper.intersected(shape), withOpacity(c.onSurface, 0.03));
    }
    paintUpperRow(p);
    if (m_items.isEmpty())
        return;
    const QRectF pager = pagerRect();
    p.setPen(QPen(c.outlineVariant, 1));
    p.drawLine(QPointF(pager.left() + kInner, pager.top() - 0.5), QPointF(pager.right() - kInner, pager.top() - 0.5));
    p.save();
    QPainterPath clip;
    clip.addRect(pager);
    // The clip keeps sliding cards inside the pager and also follows the card's rounded lower
    // corners.
    p.setClipPath(clip.intersected(shape));
    // At most two cards can be in view. An offset of 1.25 paints cards 1 and 2; at exactly 1.0
    // card 2 is painted too but falls outside the clip.
    const int first = int(std::floor(m_offset));
    for (int i = std::max(0, first); i <= std::min(int(m_items.size()) - 1, first + 1); ++i)
        paintCard(p, cardArea(i), i);
    p.restore();
}

void ReadingTrailBanner::paintUpperRow(QPainter& p)
{
    const AppColorScheme& c = ActiveTheme::colors();
    const QRectF row = upperRowRect();
    const double left = row.left() + kInner;
    const double footprintWidth = 7 * 26;
    // Reserves the week strip and a gap of 16 before sizing the text. At the hinted width of 640
    // the row is 639 wide, which leaves 639 - 40 - 182 - 16 = 401 for text.
    const double textWidth = row.width() - 2 * kInner - footprintWidth - 16;

    const ReadingTrailTexts::TodayLine line = ReadingTrailTexts::_buildTodayLine(m_summary, m_goal);
    const QRectF lineBox(left, row.top() + 14, textWidth, 30);
    if (line.plain) {
        p.setFont(AppTextStyles::sized(14, QFont::Medium));
        p.setPen(c.onSurfaceVariant);
        p.drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter, elide(p.font(), line.plainText, textWidth));
    } else {
        // Prefix and unit in 13, the number part larger and bold, on one baseline.
        const QFont small = AppTextStyles::sized(13);
        const QFont large = AppTextStyles::sized(18, QFont::Bold);
        // Drawing at a point puts the baseline there, which lines up the two font sizes; a box
        // with centred text would set them at different heights.
        const double baseline = lineBox.top() + 22;
        double x = left;
        p.setFont(small);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QPointF(x, baseline), line.prefix);
        x += QFontMetricsF(small).horizontalAdvance(line.prefix);
        p.setFont(large);
        p.setPen(c.onSurface);
        p.drawText(QPointF(x, baseline), line.number);
        x += QFontMetricsF(large).horizontalAdvance(line.number) + 4;
        p.setFont(small);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QPointF(x, baseline), line.unit);
    }

    // The streak under it, after a small accent dot.
    const double streakY = row.top() + 50;
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    // The dot's centre lies 9 down, the middle of the 18 high text box beside it.
    p.drawEllipse(QPointF(left + 3, streakY + 9), 2.5, 2.5);
    p.setFont(AppTextStyles::sized(12));
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRectF(left + 12, streakY, textWidth - 12, 18), Qt::AlignLeft | Qt::AlignVCenter,
        elide(p.font(), ReadingTrailTexts::_streakLine(m_summary, m_goal), textWidth - 12));

    paintFootprints(p, QRectF(row.right() - kInner - footprintWidth, row.top() + 18, footprintWidth, 50));
}

void ReadingTrailBanner::paintFootprints(QPainter& p, const QRectF& area)
{
    const AppColorScheme& c = ActiveTheme::colors();
    const QList<ReadingTrailTexts::FootprintDot> dots = ReadingTrailTexts::_buildFootprintMatrix(m_summary, m_goal);
    // Also guards the division by the number of dots below.
    if (dots.isEmpty())
        return;
    const double step = area.width() / dots.size();
    // The animation itself runs linearly, so the easing is applied here. Halfway, at m_seal 0.5, e
    // is 1 - 0.5³ = 0.875.
    const double e = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(m_seal);
    for (int i = 0; i < dots.size(); ++i) {
        const auto& dot = dots[i];
        const QPointF centre(area.left() + step * (i + 0.5), area.top() + 7 + 6);
        // The label of the previous round left its pen set, which would outline the next dot.
        p.setPen(Qt::NoPen);
        switch (dot.mark) {
        case ReadingTrailTexts::FootprintMark::emptyRing:
            p.setPen(QPen(c.primary, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(centre, 4, 4);
            break;
        case ReadingTrailTexts::FootprintMark::seal: {
            // Moving the origin to the dot's centre makes the seal shrink in place. Its scale goes
            // from 1.25 at e = 0 to 1 at e = 1 while the opacity rises from 0 to 1; restore() then
            // keeps both away from the label.
            p.save();
            p.setOpacity(e);
            p.translate(centre);
            p.scale(1.25 - 0.25 * e, 1.25 - 0.25 * e);
            p.setPen(QPen(withOpacity(c.primary, 0.45), 1));
            p.setBrush(withOpacity(c.primary, 0.12));
            p.drawEllipse(QPointF(0, 0), 7, 7);
            p.setPen(Qt::NoPen);
            p.setBrush(c.primary);
            p.drawEllipse(QPointF(0, 0), 3, 3);
            p.restore();
            break;
        }
        case ReadingTrailTexts::FootprintMark::todayDot:
            p.setBrush(c.primary);
            p.drawEllipse(centre, 3, 3);
            break;
        case ReadingTrailTexts::FootprintMark::readDot:
            p.setBrush(withOpacity(c.onSurface, 0.75));
            p.drawEllipse(centre, 3, 3);
            break;
        case ReadingTrailTexts::FootprintMark::faintDot:
            p.setBrush(c.outline);
            p.drawEllipse(centre, 1.5, 1.5);
            break;
        }
        p.setFont(AppTextStyles::sized(10, dot.isToday ? QFont::DemiBold : QFont::Normal));
        p.setPen(dot.isToday ? c.primary : c.outline);
        p.drawText(QRectF(centre.x() - step / 2, area.top() + 24, step, 14), Qt::AlignCenter, dot.label);
    }
}

// Lays out the header from the right: link first, then the pill if there is one, and the title
// gets what remains. The index has to be valid, which the loop in paintEvent() sees to. Since
// m_hover is tested against this card's own area, hover also works on a card in mid-slide.
void ReadingTrailBanner::paintCard(QPainter& p, const QRectF& area, int index)
{
    const AppColorScheme& c = ActiveTheme::colors();
    const ReadingTrailActivityItem& item = m_items[index];
    const int n = int(m_items.size());
    const double left = area.left() + kInner;
    const double right = area.right() - kInner;

    // Header: dot, 《title》, time, pill, link.
    const double headY = area.top() + 10;
    const QRectF link = linkRectIn(area);
    const bool linkHover = link.contains(m_hover);
    p.setFont(AppTextStyles::sized(12));
    p.setPen(linkHover ? c.primary : c.onSurfaceVariant);
    const QString linkText = ReadingTrailTexts::linkText(n);
    p.drawText(
        QRectF(link.left(), link.top(), link.width() - 14, link.height()), Qt::AlignRight | Qt::AlignVCenter, linkText);
    Icons::paint(p, IconName::chevronRight, QRectF(link.right() - 13, link.center().y() - 6, 12, 12),
        linkHover ? c.primary : c.outline);
    // Tracks the right edge still free for the title; the pill, when shown, moves it further left.
    double limit = link.left() - 8;
    if (const auto pill = ReadingTrailTexts::pillText(index, n)) {
        p.setFont(AppTextStyles::sized(10, QFont::Medium));
        const double w = QFontMetricsF(p.font()).horizontalAdvance(*pill) + 12;
        const QRectF box(limit - w, headY + 2, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(c.onSurface, 0.06));
        p.drawRoundedRect(box, 9, 9);
        p.setPen(c.onSurfaceVariant);
        p.drawText(box, Qt::AlignCenter, *pill);
        limit = box.left() - 8;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawEllipse(QPointF(left + 3, headY + 11), 3, 3);
    // The time is formatted against the clock at each paint, so its wording is as fresh as the
    // last repaint.
    const QString time = ReadingTrailTexts::_formatSparkTime(item.time, Clock::current().now());
    p.setFont(AppTextStyles::sized(11));
    const double timeW = QFontMetricsF(p.font()).horizontalAdvance(time);
    const QFont titleFont = AppTextStyles::sized(13, QFont::DemiBold);
    // The 10 is the gap of 8 before the time plus the 2 of slack in its box. The floor of 20 keeps
    // the width positive on a very narrow card.
    const double titleMax = std::max(20.0, limit - (left + 12) - timeW - 10);
    const QString title = elide(titleFont, QStringLiteral("《") + item.bookTitle + QStringLiteral("》"), titleMax);
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    p.drawText(QRectF(left + 12, headY, titleMax, 22), Qt::AlignLeft | Qt::AlignVCenter, title);
    // Measured after eliding, so the time follows right behind the title as shown and not behind
    // its full length.
    const double titleW = QFontMetricsF(titleFont).horizontalAdvance(title);
    p.setFont(AppTextStyles::sized(11));
    p.setPen(c.outline);
    p.drawText(QRectF(left + 12 + titleW + 8, headY, timeW + 2, 22), Qt::AlignLeft | Qt::AlignVCenter, time);

    paintBody(p, QRectF(left, area.top() + 38, right - left, 54), item);

    // Footer: the resolved info, then the action chip.
    const std::optional<QRectF> chip = chipRectIn(area, item);
    // The same bottom edge and height as in chipRectIn(), which keeps the info text level with the
    // chip.
    const double footY = area.bottom() - 12 - 26;
    // Without a chip the info may run to the card's inner edge.
    const double infoRight = chip ? chip->left() - 10 : right;
    p.setFont(AppTextStyles::sized(11));
    p.setPen(c.outline);
    p.drawText(QRectF(left, footY, infoRight - left, 26), Qt::AlignLeft | Qt::AlignVCenter,
        elide(p.font(), ReadingTrailTexts::_resolveFooterInfo(item), infoRight - left));
    if (chip) {
        const bool hover = chip->contains(m_hover);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(c.primary, hover ? 0.18 : 0.1));
        p.drawRoundedRect(*chip, 13, 13);
        drawActionIcon(p, ReadingTrailTexts::_resolveActionIcon(item.kind),
            QRectF(chip->left() + 12, chip->center().y() - 7, 14, 14), c.primary);
        p.setFont(AppTextStyles::sized(12, QFont::Medium));
        p.setPen(c.primary);
        p.drawText(QRectF(chip->left() + 30, chip->top(), chip->width() - 40, chip->height()),
            Qt::AlignLeft | Qt::AlignVCenter, item.actionLabel);
    }
}

// Draws the middle of a card in one of three layouts: badge with two lines, note with an optional
// quote, or highlighted text alone. The area is 54 high, and the fixed offsets below rely on that.
void ReadingTrailBanner::paintBody(QPainter& p, const QRectF& area, const ReadingTrailActivityItem& item)
{
    const AppColorScheme& c = ActiveTheme::colors();
    switch (item.kind) {
    case UserActivityType::bookAdded:
    case UserActivityType::bookCompleted:
    case UserActivityType::quoteShared: {
        const QRectF badge(area.left(), area.top() + 6, 34, 34);
        drawBadge(p, badge, item.kind, c);
        const double x = badge.right() + 12;
        const double w = area.right() - x;
        const QFont main = AppTextStyles::sized(14, QFont::DemiBold);
        p.setFont(main);
        p.setPen(c.onSurface);
        p.drawText(QRectF(x, area.top() + 2, w, 22), Qt::AlignLeft | Qt::AlignVCenter, elide(main, item.mainText, w));
        std::optional<QString> under = item.quote;
        // A shared quote is put in quotation marks, and nothing is drawn if it is absent. For an
        // added or completed book, an absent or empty quote gives way to a fallback text for that
        // kind.
        if (item.kind == UserActivityType::quoteShared) {
            if (under)
                under = QStringLiteral("“") + *under + QStringLiteral("”");
        } else if (!under || under->isEmpty()) {
            under = ReadingTrailTexts::fallbackQuote(item.kind);
        }
        if (under) {
            const QFont font = item.kind == UserActivityType::quoteShared ? serifFont(12) : AppTextStyles::sized(12);
            p.setFont(font);
            p.setPen(c.onSurfaceVariant);
            p.drawText(QRectF(x, area.top() + 26, w, 20), Qt::AlignLeft | Qt::AlignVCenter, elide(font, *under, w));
        }
        break;
    }
    case UserActivityType::sparkNote: {
        const QRectF bubble(area.left(), area.top() + 3, 16, 16);
        Icons::paint(p, IconName::chatBubble, bubble, c.primary);
        const double x = bubble.right() + 8;
        const double w = area.right() - x;
        // A quote of mere blanks counts as none. With a quote the note is held to one line, as the
        // second line's place is needed; without one the note may take two.
        const bool quote = item.quote && !item.quote->trimmed().isEmpty();
        p.setFont(AppTextStyles::sized(14, QFont::DemiBold));
        p.setPen(c.onSurface);
        drawLines(p, QRectF(x, area.top(), w, 40), item.mainText, quote ? 1 : 2);
        if (quote) {
            const double y = area.top() + 28;
            drawAccentBar(p, QRectF(x, y + 2, 2.5, 16), withOpacity(c.primary, 0.6));
            const QFont font = serifFont(12);
            p.setFont(font);
            p.setPen(c.onSurfaceVariant);
            p.drawText(
                QRectF(x + 10, y, w - 10, 20), Qt::AlignLeft | Qt::AlignVCenter, elide(font, *item.quote, w - 10));
        }
        break;
    }
    case UserActivityType::sparkHighlight: {
        drawAccentBar(p, QRectF(area.left(), area.top() + 3, 2.5, 38), withOpacity(c.primary, 0.6));
        // Set before drawLines(), which measures and draws with the painter's font.
        p.setFont(serifFont(14));
        p.setPen(c.onSurface);
        drawLines(p, QRectF(area.left() + 12, area.top(), area.width() - 12, 44), item.mainText, 2);
        break;
    }
    }
}

// Remembers where the press and the strip stood, as the drag is measured from both. It counts as a
// click until mouseMoveEvent() sees enough sideways movement.
void ReadingTrailBanner::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = event->position();
    m_pressOffset = m_offset;
    m_dragging = false;
}

void ReadingTrailBanner::mouseMoveEvent(QMouseEvent* event)
{
    m_hover = event->position();
    // The hand shows over the upper row, over the link, and over the whole card if its item has an
    // action. The check for an empty list has to come before m_items is indexed.
    const bool pointer = m_hasValues
        && (upperRowRect().contains(m_hover)
            || (!m_items.isEmpty() && pagerRect().contains(m_hover)
                && (linkRect().contains(m_hover) || m_items[m_page].action)));
    setCursor(pointer ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Only a press that began in the pager can drag it.
    if (m_pressAt && !m_items.isEmpty() && pagerRect().contains(*m_pressAt)) {
        const double dx = event->position().x() - m_pressAt->x();
        // Up to 6 pixels of sideways wobble still count as a click. Once passed, the flag stays
        // set until the release, even if the pointer comes back.
        if (std::abs(dx) > 6)
            m_dragging = true;
        if (m_dragging) {
            m_pageAnimation->stop();
            // Moving left goes forward: from page 1 in a pager 600 wide, a dx of -150 gives 1 +
            // 0.25 = 1.25. The clamp stops the strip at the first and last card.
            m_offset = std::clamp(m_pressOffset - dx / pagerRect().width(), 0.0, double(m_items.size() - 1));
        }
    }
    update();
}

// Ends a drag by settling on a page, or treats the release as a click on the upper row, the link
// or the card. The card's action is copied before it is called, so it stays valid even if it leads
// to setValues(), which replaces m_items.
void ReadingTrailBanner::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return;
    const QPointF at = event->position();
    const QPointF pressed = *m_pressAt;
    // Cleared before a callback runs, so the press is over by the time outside code takes control.
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        // A third of a page is enough to turn it.
        const double moved = m_offset - m_pressOffset;
        // A drag turns one page at most, however far it went. With a pager 600 wide, 210 pixels
        // make 0.35 and turn the page; 150 make 0.25 and the card slides back. setPage() handles a
        // step past either end.
        int page = m_page;
        if (moved > 0.33)
            page = m_page + 1;
        else if (moved < -0.33)
            page = m_page - 1;
        setPage(page);
        return;
    }
    if (!m_hasValues)
        return;
    // Press and release must both lie in the row, so a press that began on a card and ends here
    // does nothing.
    if (upperRowRect().contains(at) && upperRowRect().contains(pressed)) {
        if (onTap)
            onTap();
        return;
    }
    if (m_items.isEmpty() || !pagerRect().contains(at))
        return;
    // Tested before the card's action because the link lies within the card.
    if (linkRect().contains(at)) {
        if (onLink)
            onLink();
        return;
    }
    // The chip and the rest of the card run the same action.
    if (const auto action = m_items[m_page].action)
        action();
}

void ReadingTrailBanner::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (m_items.size() < 2 || !pagerRect().contains(event->position()) || std::abs(delta.x()) <= std::abs(delta.y())) {
        event->ignore(); // vertical wheels scroll the shelf
        return;
    }
    // One sideways swipe sends many wheel events. Those that arrive during a turn are accepted but
    // ignored, so the pager does not race through several pages.
    if (m_pageAnimation->state() != QAbstractAnimation::Running)
        setPage(m_page + (delta.x() < 0 ? 1 : -1));
    event->accept();
}

void ReadingTrailBanner::leaveEvent(QEvent*)
{
    // A y of -1 lies above the card, so no hover test can match, not even for a neighbouring card
    // that reaches into negative x.
    m_hover = QPointF(-1, -1);
    update();
}

} // namespace veskly
