/*
 * Lays out a quote card once, in the constructor, and then only replays it. The sections are built
 * from top to bottom by moving one vertical cursor; on the way they collect paint operations, the
 * texts with their boxes, and the rectangle of each section. paint() runs the operations in the
 * order they were added, and render() does the same through a scaled painter, so screen and
 * exported image share one layout. Operations hold copies of what they draw and do not refer to
 * the builder, which is gone after construction. The remaining functions make the shadow and
 * shorten or format titles, authors and dates.
 */
#include "QuoteShareCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/AppFonts.h"
#include "platform/PackageInfo.h"
#include "reader/core/AppTheme.h"
#include "reader/core/TextCut.h"

namespace veskly {

namespace {

// Card sizes are logical pixels with fractions (17.5, 10.5): fonts are sized in points on a 72 dpi
// device, where a point is a pixel, and laid out there once whatever the screen.
const QPaintDevice* layoutDevice()
{
    // 72 dots per inch is 72 / 0.0254 = 2834.6 dots per metre, rounded to 2835. The image is
    // static because layouts keep using the device after this call.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

QColor at(const QColor& color, double opacity)
{
    return withOpacity(color, opacity);
}

struct TextStyle {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double lineHeight = 0; // a multiple of the size; 0 for the font's own line height
    QColor color;
    std::optional<QString> family; // a logical family; none for the default font
};

QFont fontOf(const TextStyle& style)
{
    const QStringList defaults = AppTextStyles::base().families();
    QFont font;
    // The default families follow a chosen one as fallbacks, so characters it lacks can still be
    // drawn.
    font.setFamilies(style.family ? AppFonts::familiesFor(*style.family, defaults) : defaults);
    font.setPointSizeF(style.size);
    font.setWeight(QFont::Weight(style.weight));
    if (style.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    // Hinting would fit glyph widths to the pixel grid of one size; without it the line breaks
    // found at scale 1 also suit the card drawn at scale 3.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A laid-out text: wrapped to a width (or one line cut with an ellipsis), its lines spaced by the
// style's line height with the extra room shared above and below in the font's proportions.
class TextBlock {
public:
    // The width is the wrapping width, or the limit at which a single line is cut. All layout
    // happens here; afterwards the block is only measured and drawn.
    TextBlock(QString text, const TextStyle& style, double width, bool singleLine, Qt::Alignment align = Qt::AlignLeft)
        : m_color(style.color)
    {
        const QFont font = fontOf(style);
        if (singleLine) {
            // Each whitespace character becomes one space, so a line break in a title cannot split
            // the single line. Runs of spaces are not collapsed.
            text.replace(QRegularExpression(QStringLiteral("\\s")), QStringLiteral(" "));
            text = QFontMetricsF(font, layoutDevice()).elidedText(text, Qt::ElideRight, width);
        } else {
            // QTextLayout does not break at a newline character, only at the Unicode line
            // separator.
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        }
        m_shown = text;
        // QTextLayout cannot be copied. Sharing it lets a TextBlock be copied into paint
        // operations cheaply, all copies drawing the same finished layout.
        m_layout = std::make_shared<QTextLayout>(text, font, layoutDevice());
        QTextOption option(align);
        // Breaks at word boundaries where it can and inside a word when that word alone is wider
        // than the line, so long unbroken text stays within the width.
        option.setWrapMode(singleLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        m_layout->setTextOption(option);
        m_layout->beginLayout();
        double y = 0;
        for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
            line.setLineWidth(width);
            // Size 17.5 with line height 1.8 gives a box of 31.5. If ascent is 14 and descent 6,
            // the baseline lies at 14 * 31.5 / 20 = 22.05, so 8.05 of the extra 11.5 goes above
            // the line and 3.45 below. A factor that makes the box smaller than the natural height
            // moves the line up instead.
            const double natural = line.ascent() + line.descent();
            const double box = style.lineHeight > 0 ? style.size * style.lineHeight : natural;
            const double baseline = natural > 0 ? line.ascent() * box / natural : 0;
            line.setPosition(QPointF(0, y + baseline - line.ascent()));
            y += box;
            // The widest line's text, not the wrapping width; callers use it to centre or
            // right-align a block themselves.
            m_width = std::max(m_width, line.naturalTextWidth());
        }
        m_layout->endLayout();
        m_height = y;
    }

    double height() const { return m_height; }
    double naturalWidth() const { return m_width; }
    const QString& shown() const { return m_shown; }
    QFont font() const { return m_layout->font(); }
    QColor color() const { return m_color; }

    void draw(QPainter& painter, QPointF topLeft) const
    {
        painter.setPen(m_color);
        m_layout->draw(&painter, topLeft);
    }

private:
    QColor m_color;
    std::shared_ptr<QTextLayout> m_layout;
    QString m_shown;
    double m_height = 0;
    double m_width = 0;
};

// A column with one character per line, each centred, as narrow as its widest glyph.
class VerticalText {
public:
    // The style must set a line height: the step between characters is size * lineHeight, and the
    // 0 that means "natural" elsewhere would put all characters on top of each other. At size 11.5
    // and line height 1.15 each character takes 13.225.
    VerticalText(const QString& text, const TextStyle& style)
    {
        for (const QString& character : QuoteShareCard::verticalLines(text)) {
            // A space keeps its line but draws nothing.
            const QString shown = character.trimmed().isEmpty() ? QString() : character;
            // The width of 1000 is simply more than one character needs, so nothing wraps; the
            // column's width comes from the natural widths.
            m_lines.emplace_back(shown, style, 1000, false);
            m_width = std::max(m_width, m_lines.back().naturalWidth());
            m_height += style.size * style.lineHeight;
        }
        m_lineHeight = style.size * style.lineHeight;
    }

    double width() const { return m_width; }
    double height() const { return m_height; }

    void draw(QPainter& painter, QPointF topLeft) const
    {
        double y = topLeft.y();
        for (const TextBlock& line : m_lines) {
            // Centres each character on the widest one, so narrow characters such as a dot stay on
            // the column's axis.
            line.draw(painter, QPointF(topLeft.x() + (m_width - line.naturalWidth()) / 2, y));
            y += m_lineHeight;
        }
    }

private:
    std::vector<TextBlock> m_lines;
    double m_width = 0;
    double m_height = 0;
    double m_lineHeight = 0;
};

QPainterPath roundedBox(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The small brand tile of the footer: the product name's first letter on a tinted square.
void paintBrandMiniMark(QPainter& painter, const QRectF& rect, const QColor& accent, bool dark, const TextBlock& letter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(at(accent, dark ? 0.45 : 0.32), 0.8));
    painter.setBrush(at(accent, dark ? 0.20 : 0.08));
    // Half of the 0.8 pen width is taken off each side, which keeps the whole outline inside the
    // tile.
    painter.drawRoundedRect(rect.adjusted(0.4, 0.4, -0.4, -0.4), 4.5, 4.5);
    letter.draw(
        painter, QPointF(rect.center().x() - letter.naturalWidth() / 2, rect.center().y() - letter.height() / 2));
    painter.restore();
}

// A missing text and one of blanks only both become empty, so callers need a single isEmpty()
// test.
QString trimmedOrEmpty(const std::optional<QString>& text)
{
    return text ? text->trimmed() : QString();
}

// Three box blurs in a row come close to a Gaussian; enough for a soft shadow.
void blurAlpha(QImage& image, int radius, int alpha)
{
    const int w = image.width(), h = image.height();
    std::vector<int> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            // Lets one loop serve rows and columns: o is the line number and i the place along it,
            // swapped into x and y for a vertical pass.
            auto pixel = [&](int i) -> QRgb& {
                const int x = horizontal ? i : o, y = horizontal ? o : i;
                return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
            };
            // The line is copied first because the results overwrite pixels that later windows
            // still need.
            for (int i = 0; i < inner; ++i)
                line[i] = qAlpha(pixel(i));
            int sum = 0;
            // The window for i = 0. Places outside the image count as transparent, so the shadow
            // fades out towards the edges.
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[i] : 0;
            for (int i = 0; i < inner; ++i) {
                // A running sum keeps the cost per pixel the same for any radius. With radius 1
                // the window is 3 wide, and 0 0 90 0 0 becomes 0 30 30 30 0.
                const int a = sum / (2 * radius + 1);
                pixel(i) = qRgba(0, 0, 0, a);
                const int out = i - radius, in = i + radius + 1;
                // Moves the window one step: the value entering on the right is added and the one
                // leaving on the left is taken away.
                sum += (in < inner ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(0, 0, 0, qAlpha(row[x]) * alpha / 255);
    }
}

} // namespace

// The cursor y is the top of the free space in card coordinates. The helpers record things at
// given positions but do not move y; each section advances it by what it used. Operations run in
// the order added, so later ones paint over earlier ones.
struct QuoteShareCard::Builder {
    QuoteShareCard& card;
    const QuoteBgConfig& bg;
    // The border takes one pixel on every side.
    double left = 1;
    double width = QuoteShareCard::kWidth - 2;
    double y = 1;

    void text(const QString& block, const TextBlock& t, QPointF at, double boxWidth)
    {
        card.m_paintOps.push_back([t, at](QPainter& p) { t.draw(p, at); });
        // Stores the text as drawn, with an ellipsis if it was cut and line separators in place of
        // newlines.
        card.m_texts << QuoteCardText { block, t.shown(), QRectF(at, QSizeF(boxWidth, t.height())), t.font(),
            t.color() };
    }
    void vertical(const QString& block, const VerticalText& v, const QString& text, QPointF at)
    {
        card.m_paintOps.push_back([v, at](QPainter& p) { v.draw(p, at); });
        // A vertical column stays one entry holding the whole string; its font and colour are left
        // at their defaults.
        card.m_texts << QuoteCardText { block, text, QRectF(at, QSizeF(v.width(), v.height())), {}, {} };
    }
    void op(std::function<void(QPainter&)> paint) { card.m_paintOps.push_back(std::move(paint)); }
    void block(const QString& name, double top)
    {
        // A section that took no height is not recorded, and blockRect() then returns a null
        // rectangle for it.
        if (y > top)
            card.m_blocks.append({ name, QRectF(left, top, width, y - top) });
    }
};

QuoteShareCard::QuoteShareCard(QuoteShareRequest content, QuoteCardStyle style)
    : m_content(std::move(content))
    , m_style(style)
{
    // The colour set is a static object, so the builder's reference to it stays valid. The
    // sections must be built in their visual order, as each starts where the one before left y.
    Builder b { *this, m_style.bgConfig() };
    _buildHeader(b);
    _buildBody(b);
    _buildThoughts(b);
    _buildSource(b);
    b.y += 24;
    const double dividerTop = b.y;
    const QColor divider = b.bg.divider;
    const double dividerLeft = b.left + 24, dividerWidth = b.width - 48;
    // Captures the numbers and the colour by value; the operation runs long after these locals are
    // gone.
    b.op([=](QPainter& p) { p.fillRect(QRectF(dividerLeft, dividerTop, dividerWidth, 0.6), divider); });
    b.y += 0.6;
    buildFooter(b);
    // The added pixel is the bottom border, matching the start of y at 1 for the top one.
    m_height = b.y + 1;
}

void QuoteShareCard::_buildHeader(Builder& b)
{
    const QuoteBgConfig& bg = b.bg;
    const double top = b.y;
    switch (m_style.layout) {
    case QuoteCardLayout::classic: {
        b.y += 24;
        const QString chapter = trimmedOrEmpty(m_content.chapterTitle);
        if (chapter.isEmpty()) {
            // Without a chapter a fixed 28 stands in for the line, so the header is 24 + 28 + 6 =
            // 58 high and the passage does not move up to the edge.
            b.y += 28;
        } else {
            const double w = b.width - 52;
            const TextBlock t(chapter, { .size = 12, .letterSpacing = 0.5, .color = at(bg.secondary, 0.75) }, w, true);
            b.text(QStringLiteral("header"), t, QPointF(b.left + 26, b.y), w);
            b.y += t.height();
        }
        b.y += 6;
        break;
    }
    case QuoteCardLayout::inkWhite: {
        b.y += 26;
        const QString cleaned = _cleanBookTitle(m_content.bookTitle);
        const QString title = inkWhiteTitle(cleaned);
        // The size is chosen from the full cleaned title, not the shortened one. Nine characters
        // get size 16.5 and are shown as seven plus an ellipsis: 8 lines of 18.15, or 145.2 high.
        const VerticalText titleColumn(title,
            { .size = inkWhiteTitleSize(cleaned),
                .weight = 800,
                .lineHeight = 1.1,
                .color = bg.text,
                .family = AppFonts::kSourceHanSerif });
        double x = b.left + 26;
        b.vertical(QStringLiteral("header"), titleColumn, title, QPointF(x, b.y));
        x += titleColumn.width();
        double height = titleColumn.height();
        const QString author = m_content.author.trimmed();
        if (!author.isEmpty()) {
            const QString shown = inkWhiteAuthor(author);
            const VerticalText authorColumn(shown,
                { .size = 11.5, .lineHeight = 1.15, .color = bg.secondary, .family = AppFonts::kSourceHanSerif });
            // The author stands 8 to the right of the title and starts at the same top; without an
            // author the column and its gap are left out.
            b.vertical(QStringLiteral("header"), authorColumn, shown, QPointF(x + 8, b.y));
            height = std::max(height, authorColumn.height());
        }

        // The excerpt mark: "摘录于" and the Chinese date between two thin rules, at the right.
        const TextStyle markStyle { .size = 10, .lineHeight = 1.08, .color = at(bg.secondary, 0.75) };
        const QString date = chineseDate(m_content.time.date());
        const VerticalText label(QStringLiteral("摘录于"), markStyle);
        const VerticalText dateColumn(date, markStyle);
        const double rule = 0.7;
        // From left to right: rule, gap 7, label, gap 6, date, gap 7, rule. With both columns 10
        // wide this is 41.4. The width is needed first because the mark is placed from the right
        // edge inwards.
        const double markWidth = rule + 7 + label.width() + 6 + dateColumn.width() + 7 + rule;
        // Two pixels of rule stick out above and below the taller column; the texts start at
        // markTop + 2 to match.
        const double markHeight = 2 + std::max(label.height(), dateColumn.height()) + 2;
        const double markLeft = b.left + b.width - 24 - markWidth;
        const double markTop = b.y;
        const QColor ruleColor = at(bg.divider, 0.85);
        b.op([=](QPainter& p) {
            p.fillRect(QRectF(markLeft, markTop, rule, markHeight), ruleColor);
            p.fillRect(QRectF(markLeft + markWidth - rule, markTop, rule, markHeight), ruleColor);
        });
        b.vertical(
            QStringLiteral("header"), label, QStringLiteral("摘录于"), QPointF(markLeft + rule + 7, markTop + 2));
        b.vertical(
            QStringLiteral("header"), dateColumn, date, QPointF(markLeft + rule + 7 + label.width() + 6, markTop + 2));
        // The columns and the mark stand side by side, so the taller one decides where the next
        // section starts.
        b.y += std::max(height, markHeight) + 12;
        break;
    }
    case QuoteCardLayout::pure: {
        b.y += 24;
        const double w = b.width - 52;
        // Laid out as wrapped text because that path honours the centring across the full width w.
        // Its line height of 0.8 makes the box 38 * 0.8 = 30.4, less than the glyph's size, which
        // draws the passage closer.
        const TextBlock mark(QStringLiteral("“"),
            { .size = 38,
                .weight = 700,
                .lineHeight = 0.8,
                .color = at(bg.accent, 0.5),
                .family = AppFonts::kSourceHanSerif },
            w, false, Qt::AlignHCenter);
        b.text(QStringLiteral("header"), mark, QPointF(b.left + 26, b.y), w);
        b.y += mark.height();
        break;
    }
    }
    b.block(QStringLiteral("header"), top);
}

void QuoteShareCard::_buildBody(Builder& b)
{
    // Type settings and padding of the passage for one layout. The weight is a double like its
    // neighbours and is cast to int where it is used.
    struct BodyLook {
        double size, weight, letterSpacing, lineHeight;
        Qt::Alignment align;
        double left, top, right, bottom;
    };
    BodyLook look {};
    switch (m_style.layout) {
    case QuoteCardLayout::classic:
        look = { 17.5, 600, 0.5, 1.8, Qt::AlignLeft, 26, 14, 26, 20 };
        break;
    case QuoteCardLayout::inkWhite:
        look = { 16.5, 600, 0.5, 1.85, Qt::AlignLeft, 26, 18, 26, 20 };
        break;
    case QuoteCardLayout::pure:
        look = { 17, 500, 0.6, 1.85, Qt::AlignHCenter, 28, 12, 28, 22 };
        break;
    }
    const double top = b.y;
    const double w = b.width - look.left - look.right;
    // Blanks and line breaks around the passage are dropped; those inside it stay. The passage is
    // never cut, so the card grows with it. Only this section uses the font chosen in the style.
    const TextBlock body(m_content.text.trimmed(),
        { .size = look.size,
            .weight = int(look.weight),
            .letterSpacing = look.letterSpacing,
            .lineHeight = look.lineHeight,
            .color = b.bg.text,
            .family = fontFamilyOf(m_style.font) },
        w, false, look.align);
    b.y += look.top;
    b.text(QStringLiteral("body"), body, QPointF(b.left + look.left, b.y), w);
    // The padding lies inside the block's rectangle, since top was taken before look.top was
    // added.
    b.y += body.height() + look.bottom;
    b.block(QStringLiteral("body"), top);
}

void QuoteShareCard::_buildThoughts(Builder& b)
{
    // Returns before y moves, so a card without thoughts has neither gap nor bar nor block here.
    if (m_content.thoughts.isEmpty())
        return;
    const double top = b.y;
    // 26 of margin, 3 for the bar and 12 between bar and text; the right margin is 26 as well.
    const double textLeft = b.left + 26 + 3 + 12;
    const double w = b.left + b.width - 26 - textLeft;
    const TextStyle style { .size = 15, .letterSpacing = 0.3, .lineHeight = 1.75, .color = at(b.bg.text, 0.92) };
    for (qsizetype i = 0; i < m_content.thoughts.size(); ++i) {
        if (i > 0)
            b.y += 8;
        const TextBlock thought(m_content.thoughts[i], style, w, false);
        b.text(QStringLiteral("thoughts"), thought, QPointF(textLeft, b.y), w);
        b.y += thought.height();
    }
    // Must come before the bottom padding is added, so the bar spans the thoughts alone, shortened
    // by 3 at each end. Two one-line thoughts take 26.25 + 8 + 26.25 = 60.5, which gives a bar of
    // 54.5.
    const QRectF bar(b.left + 26, top + 3, 3, b.y - top - 6);
    const QColor barColor = at(b.bg.accent, 0.75);
    b.op([=](QPainter& p) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(barColor);
        p.drawRoundedRect(bar, 1.5, 1.5);
        p.restore();
    });
    b.y += 16;
    b.block(QStringLiteral("thoughts"), top);
}

void QuoteShareCard::_buildSource(Builder& b)
{
    const QuoteBgConfig& bg = b.bg;
    const double top = b.y;
    const double x = b.left + 26;
    const double w = b.width - 52;
    const QString cleaned = _cleanBookTitle(m_content.bookTitle);
    const QString chapter = trimmedOrEmpty(m_content.chapterTitle);
    const QString author = m_content.author.trimmed();
    // Adds one line, cut with an ellipsis if too wide, and moves y below it. Gaps between lines
    // are added by the caller.
    auto line = [&](const QString& text, const TextStyle& style, Qt::Alignment align = Qt::AlignLeft) {
        const TextBlock t(text, style, w, true, align);
        b.text(QStringLiteral("source"), t, QPointF(x, b.y), w);
        b.y += t.height();
    };
    switch (m_style.layout) {
    case QuoteCardLayout::classic:
        // Book 三体 with chapter 序 gives "/ 三体 · 序"; without a chapter the dot is left out too.
        line(QStringLiteral("/ ") + cleaned + (chapter.isEmpty() ? QString() : QStringLiteral(" · ") + chapter),
            { .size = 13, .letterSpacing = 0.3, .color = at(bg.secondary, 0.9) });
        if (!author.isEmpty()) {
            b.y += 4;
            line(QStringLiteral("  ") + author, { .size = 12, .color = bg.secondary });
        }
        break;
    case QuoteCardLayout::inkWhite:
        // The header of this layout already shows title and author, so only the chapter remains.
        // Without one, y stays put and no source block is recorded.
        if (!chapter.isEmpty())
            line(QStringLiteral("/ ") + chapter, { .size = 12.5, .color = at(bg.secondary, 0.85) });
        break;
    case QuoteCardLayout::pure:
        line(QStringLiteral("——《") + cleaned + QStringLiteral("》"),
            { .size = 13, .weight = 600, .color = at(bg.text, 0.88) }, Qt::AlignHCenter);
        if (!author.isEmpty()) {
            b.y += 3;
            line(author, { .size = 11.5, .color = bg.secondary }, Qt::AlignHCenter);
        }
        break;
    }
    b.block(QStringLiteral("source"), top);
}

void QuoteShareCard::buildFooter(Builder& b)
{
    const QuoteBgConfig& bg = b.bg;
    const double top = b.y;
    const QString product = PackageInfo::appName();
    const TextBlock name(product, { .size = 13, .weight = 700, .letterSpacing = 0.8, .color = bg.text }, 200, true);
    const TextBlock date(footerDate(m_content.time.date()),
        { .size = 10.5, .letterSpacing = 0.3, .color = at(bg.secondary, 0.7) }, 200, true);
    const TextBlock letter(product.left(1),
        { .size = 11.5, .weight = 800, .lineHeight = 1.0, .color = bg.accent, .family = AppFonts::kSourceHanSerif }, 40,
        true);
    // At least the tile's 20, more if a text is taller. Tile, name and date are each centred in
    // this height, so their middles line up.
    const double row = std::max({ 20.0, name.height(), date.height() });
    const double rowTop = b.y + 13;
    const QRectF tile(b.left + 24, rowTop + (row - 20) / 2, 20, 20);
    const QColor accent = bg.accent;
    const bool dark = bg.dark;
    // Copies the letter into the operation. It is not recorded as a text, so textsOf("footer")
    // holds just the name and the date.
    b.op([=](QPainter& p) { paintBrandMiniMark(p, tile, accent, dark, letter); });
    b.text(QStringLiteral("footer"), name, QPointF(tile.right() + 8, rowTop + (row - name.height()) / 2),
        name.naturalWidth());
    // Right-aligned by its measured width to the same margin of 24 that the tile has on the left.
    const double dateLeft = b.left + b.width - 24 - date.naturalWidth();
    b.text(QStringLiteral("footer"), date, QPointF(dateLeft, rowTop + (row - date.height()) / 2), date.naturalWidth());
    // 13 above and 15 below the row make the footer 48 high when the row is 20.
    b.y = rowTop + row + 15;
    b.block(QStringLiteral("footer"), top);
}

void QuoteShareCard::paint(QPainter& painter) const
{
    const QuoteBgConfig& bg = m_style.bgConfig();
    const QRectF box(QPointF(0, 0), size());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Keeps the background and the operations inside the rounded corners; what lies outside stays
    // as the painter's target had it.
    painter.setClipPath(roundedBox(box, kCornerRadius));
    painter.fillRect(box, bg.background);
    for (const auto& op : m_paintOps)
        op(painter);
    painter.setClipping(false);
    painter.setPen(QPen(bg.divider, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen one pixel wide is centred on its path, so moving the path in by 0.5 puts the stroke
    // exactly within the outermost pixel. The radius shrinks by the same 0.5 to stay concentric.
    // Drawn last, it covers the edge of the fill.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
    painter.restore();
}

// The card sits kShadowMargin in from the image's left and top edges, so a caller must draw the
// image that far up and to the left of the card.
QImage QuoteShareCard::shadowImage(const QSizeF& cardSize, bool dark)
{
    const QColor color = QColor::fromRgba(dark ? 0x38000000 : 0x14000000);
    const QSize size(
        int(std::ceil(cardSize.width())) + 2 * kShadowMargin, int(std::ceil(cardSize.height())) + 2 * kShadowMargin);
    QImage shadow(size, QImage::Format_ARGB32);
    shadow.fill(Qt::transparent);
    {
        // The inner scope ends the painter before blurAlpha writes to the pixels directly.
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Drawn fully black and faded only after the blur: averaging values up to 255 loses less
        // to integer division than averaging 20 or 56, the final strengths for light and dark.
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(QPointF(kShadowMargin, kShadowMargin), cardSize), kCornerRadius, kCornerRadius);
    }
    // Three passes of radius 12 spread about as far as a blur of 24.
    blurAlpha(shadow, 12, color.alpha());
    return shadow;
}

QImage QuoteShareCard::render(double scale) const
{
    // Rounded up so that no part of the last row is lost: a height of 400.3 at scale 3 is 1200.9
    // and gives 1201 rows. The corners outside the card stay transparent.
    QImage image(int(std::ceil(kWidth * scale)), int(std::ceil(m_height * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paint(painter);
    painter.end();
    return image;
}

// In the order the texts were added; an unknown block gives an empty list.
QStringList QuoteShareCard::textsOf(const QString& block) const
{
    QStringList out;
    for (const QuoteCardText& t : m_texts)
        if (t.block == block)
            out << t.text;
    return out;
}

QRectF QuoteShareCard::blockRect(const QString& block) const
{
    for (const auto& [name, rect] : m_blocks)
        if (name == block)
            return rect;
    return {};
}

// Removes bracketed parts, then a subtitle after a double dash: 三体（全集）——地球往事 becomes 三体. If
// nothing would remain, as with a title that is wholly in brackets, the trimmed original is
// returned, so only a blank title comes out empty.
QString QuoteShareCard::_cleanBookTitle(const QString& title)
{
    const QString trimmed = title.trimmed();
    QString text = trimmed;
    // Brackets do not nest: each run goes from an opening bracket to the next closing one.
    static const QRegularExpression brackets[] = {
        QRegularExpression(QStringLiteral("（[^）]*）")),
        QRegularExpression(QStringLiteral("\\([^)]*\\)")),
        QRegularExpression(QStringLiteral("【[^】]*】")),
        QRegularExpression(QStringLiteral("〔[^〕]*〕")),
    };
    for (const QRegularExpression& bracket : brackets)
        text.remove(bracket);
    const qsizetype dash = text.indexOf(QStringLiteral("——"));
    // A title that begins with the dash is kept whole, since cutting there would leave nothing.
    if (dash >= 0 && !text.left(dash).trimmed().isEmpty())
        text = text.left(dash);
    text = text.trimmed();
    return text.isEmpty() ? trimmed : text;
}

// Below 100 it writes numbers as spoken: 10 is 十, 15 is 十五, 20 is 二十, 31 is 三十一. From 100 on it
// writes digit by digit, as years are read: 2024 is 二〇二四. Negative numbers stay in ordinary
// digits, which also keeps them away from the array index.
QString QuoteShareCard::_toChineseNumber(int number)
{
    static const QString digits[] = { QStringLiteral("〇"), QStringLiteral("一"), QStringLiteral("二"),
        QStringLiteral("三"), QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("七"),
        QStringLiteral("八"), QStringLiteral("九") };
    const QString ten = QStringLiteral("十");
    if (number < 0)
        return QString::number(number);
    if (number < 10)
        return digits[number];
    if (number == 10)
        return ten;
    if (number < 20)
        return ten + digits[number % 10];
    if (number < 100)
        return digits[number / 10] + ten + (number % 10 ? digits[number % 10] : QString());
    QString out;
    for (const QChar c : QString::number(number))
        out += digits[c.digitValue()];
    return out;
}

// 15 March 2024 becomes 二〇二四 · 三月十五; the spaces around the dot become blank steps in the vertical
// column.
QString QuoteShareCard::chineseDate(const QDate& date)
{
    return _toChineseNumber(date.year()) + QStringLiteral(" · ") + _toChineseNumber(date.month()) + QStringLiteral("月")
        + _toChineseNumber(date.day());
}

QString QuoteShareCard::footerDate(const QDate& date)
{
    // Month and day are padded to two digits, so 5 March 2024 is 2024.03.05; the year is not
    // padded.
    return QStringLiteral("%1.%2.%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

double QuoteShareCard::inkWhiteTitleSize(const QString& cleanedTitle)
{
    // Counts UTF-16 units, so a character outside the basic plane counts as two. Up to 4 units
    // give 22, 5 or 6 give 19, and more give 16.5.
    const qsizetype length = cleanedTitle.size();
    return length <= 4 ? 22 : length <= 6 ? 19 : 16.5;
}

QString QuoteShareCard::inkWhiteTitle(const QString& cleanedTitle)
{
    // Eight units still fit whole; nine or more are cut to seven and an ellipsis, which keeps the
    // column at eight lines or fewer.
    return cleanedTitle.size() > 8 ? leftUtf16(cleanedTitle, 7) + QStringLiteral("…") : cleanedTitle;
}

QString QuoteShareCard::inkWhiteAuthor(const QString& author)
{
    // Six units stay whole; seven become five and an ellipsis, so the result again has at most
    // six.
    return author.size() >= 7 ? leftUtf16(author, 5) + QStringLiteral("…") : author;
}

QStringList QuoteShareCard::verticalLines(const QString& text)
{
    QStringList lines;
    // Splits by what a reader sees as one character, so a surrogate pair or a letter with
    // combining marks stays together on its line.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at 0 and returns -1 past the end, so each step yields the piece between
    // two boundaries and an empty text yields no lines.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        lines << text.mid(start, next - start);
        start = next;
    }
    return lines;
}

} // namespace veskly
