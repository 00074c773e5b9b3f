/*
 * Builds the pieces a page of highlights is put together from: a rounded, clickable card, a
 * one-line book and chapter caption, a quote block with a coloured bar, small action buttons and
 * an empty-state panel. A QuoteBlock holds a clamped label for the text and, in one of its forms,
 * a SourceLine, then paints the bar and wash behind them itself. Card surfaces are looked up in
 * the active theme at every paint, while label, caption and icon colours are fixed when a widget
 * is built or given its content. The card adds no content of its own and reports a click through a
 * signal.
 */
#include "reader/ui/library/NotebookCards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/ClampedLabel.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/parts/HighlightStyleStrip.h"

namespace veskly {

namespace {

// Shared by QuoteBlock's layout and painting: the left margin is built from it, so a wider bar
// moves the text along.
constexpr int kBarWidth = 3;
constexpr double kCardRadius = 14;

} // namespace

// Takes the colour from the style strip's swatch, so a quote's bar matches the colour offered
// there.
QColor notebookAccent(HighlightColor color)
{
    return HighlightStyleStrip::swatch(color);
}

// Puts the serif families ahead of the app font's own. Qt tries them in order, so a system with
// none of the three still falls back to the usual text font.
QFont notebookQuoteFont(int pixelSize)
{
    QFont font = AppTextStyles::sized(pixelSize);
    QStringList families { QStringLiteral("Noto Serif SC"), QStringLiteral("Songti SC"),
        QStringLiteral("Noto Serif CJK SC") };
    families += font.families();
    font.setFamilies(families);
    return font;
}

// Sets both roles because widgets differ in which one they draw text with. Working on a copy of
// the palette leaves its other roles as they were.
void setLabelColor(QWidget* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

NotebookCard::NotebookCard(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(18, 14, 14, 10);
    m_column->setSpacing(10);
    setCursor(Qt::PointingHandCursor);
}

void NotebookCard::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = ActiveTheme::current();
    const AppColorScheme& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel outline whole: on a card 100 wide the path runs from
    // 0.5 to 99.5, and the pen centred on it covers 0 to 100. Without it the outer half would be
    // clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    p.fillPath(path, theme.isDark() ? c.surfaceContainerHigh : c.surfaceContainerLowest);
    p.setPen(QPen(theme.isDark() ? c.outlineVariant : c.outline, 1));
    p.drawPath(path);
}

void NotebookCard::mousePressEvent(QMouseEvent* event)
{
    // Assigned rather than only set, so pressing another button while the left one is held cancels
    // the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void NotebookCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs press and release of the left button, with the release still inside the card;
    // dragging off before letting go cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit tapped();
}

SourceLine::SourceLine(const QFont& font, QWidget* parent)
    : QWidget(parent)
{
    setFont(font);
    // Ignored lets the layout disregard the hinted width, so a long title is elided instead of
    // widening the card. The height stays fixed at one line plus 2.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void SourceLine::setSource(const QString& bookTitle, const QString& chapter)
{
    m_book = QStringLiteral("《") + bookTitle + QStringLiteral("》");
    m_chapter = chapter;
    update();
}

void SourceLine::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize SourceLine::sizeHint() const
{
    return { 200, fontMetrics().height() + 2 };
}

QSize SourceLine::minimumSizeHint() const
{
    return { 40, fontMetrics().height() + 2 };
}

void SourceLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(m_color);
    const QFontMetrics fm = fontMetrics();
    const int width = this->width();
    const QString dot = QStringLiteral(" · ");
    const int bookWidth = fm.horizontalAdvance(m_book);
    // With no chapter the title gets the full width and the dot is left out.
    if (m_chapter.isEmpty()) {
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_book, Qt::ElideRight, width));
        return;
    }
    const int dotWidth = fm.horizontalAdvance(dot);
    const int chapterWidth = fm.horizontalAdvance(m_chapter);
    // The title keeps its width unless it would leave the chapter less than two fifths.
    const int bookSpace = std::min(bookWidth, std::max(width - dotWidth - chapterWidth, width * 3 / 5 - dotWidth));
    // With width 200, dot 10 and title 180, a chapter of 150 gives the title max(40, 110) = 110
    // and keeps 80 for itself. A chapter of 50 gives it max(140, 110) = 140, and the chapter shows
    // in full.
    const QString book = fm.elidedText(m_book, Qt::ElideRight, bookSpace);
    // Measured from the elided title, not from its allowance, so the chapter follows straight
    // after the dot.
    const int used = fm.horizontalAdvance(book) + dotWidth;
    p.drawText(QRect(0, 0, used, height()), Qt::AlignLeft | Qt::AlignVCenter, book + dot);
    p.drawText(QRect(used, 0, width - used, height()), Qt::AlignLeft | Qt::AlignVCenter,
        fm.elidedText(m_chapter, Qt::ElideRight, width - used));
}

QuoteBlock::QuoteBlock(int maxLines, Form form, QWidget* parent)
    : QWidget(parent)
    , m_tinted(form != plain)
    , m_quote(new ClampedLabel(QString(), maxLines, this))
{
    auto* column = new QVBoxLayout(this);
    // The text keeps 8 from the bar.
    const bool tinted = m_tinted;
    // The left margin comes to 3 + 12 = 15 when tinted and 3 + 10 = 13 when plain.
    column->setContentsMargins(kBarWidth + (tinted ? 12 : 10), tinted ? 10 : 2, tinted ? 12 : 4, tinted ? 10 : 2);
    column->setSpacing(4);
    const AppColorScheme& c = ActiveTheme::colors();
    // Only this form creates a source line; setSource does nothing for the others.
    if (form == tintedWithSource) {
        m_source = new SourceLine(AppTextStyles::sized(12, QFont::Medium), this);
        m_source->setObjectName(QStringLiteral("QuoteSource"));
        m_source->setColor(c.onSurfaceVariant);
        column->addWidget(m_source);
    }
    m_quote->setObjectName(QStringLiteral("QuoteText"));
    m_quote->setFont(notebookQuoteFont(tinted ? 14 : 15));
    setLabelColor(m_quote, tinted ? c.onSurfaceVariant : c.onSurface);
    column->addWidget(m_quote);
}

void QuoteBlock::setQuote(const QString& text, HighlightColor color)
{
    m_accent = notebookAccent(color);
    m_quote->setFullText(text);
    // The accent is painted by this widget, not by the label, so a change of colour needs its own
    // repaint.
    update();
}

void QuoteBlock::setSource(const QString& bookTitle, const QString& chapter)
{
    if (m_source)
        m_source->setSource(bookTitle, chapter);
}

void QuoteBlock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_tinted) {
        QPainterPath wash;
        wash.addRoundedRect(QRectF(rect()), 8, 8);
        // The wash is the accent at low opacity, a little stronger on a dark theme.
        p.fillPath(wash, withOpacity(m_accent, ActiveTheme::current().isDark() ? 0.12 : 0.08));
        // Stops 6 short of the top and bottom, where the wash's corners curve: at height 60 the
        // bar runs from 6 to 54.
        p.fillRect(QRectF(0, 0, kBarWidth, height()).adjusted(0, 6, 0, -6), m_accent);
        return;
    }
    QPainterPath bar;
    // The 2 left free above and below equals the plain layout's vertical margins, so the bar is as
    // tall as the text area.
    bar.addRoundedRect(QRectF(0, 2, kBarWidth, height() - 4), 1.5, 1.5);
    p.fillPath(bar, m_accent);
}

QToolButton* notebookAction(IconName icon, const QString& label, const QColor& color, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(label);
    button->setIcon(Icons::icon(icon, color, 16));
    button->setIconSize(QSize(16, 16));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppTextStyles::sized(13, QFont::Medium));
    // The colour goes into both the icon and the style sheet, so a button keeps the one it was
    // made with; another colour needs a new button.
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 4px 8px; }").arg(cssColor(color)));
    return button;
}

QToolButton* notebookIconButton(IconName icon, const QString& toolTip, const QColor& color, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::icon(icon, color, 18));
    button->setIconSize(QSize(18, 18));
    // An 18-pixel icon in a 30-pixel square leaves 6 on each side.
    button->setFixedSize(30, 30);
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

NotebookEmptyState::NotebookEmptyState(QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_text(plainLabel(QString(), this))
    , m_detail(plainLabel(QString(), this))
{
    auto* column = new QVBoxLayout(this);
    // Stretches of 2 above and 3 below set the content a little above the middle: 500 spare pixels
    // split into 200 and 300.
    column->addStretch(2);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setObjectName(QStringLiteral("EmptyIcon"));
    column->addWidget(m_icon);
    column->addSpacing(14);
    m_text->setObjectName(QStringLiteral("EmptyText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setFont(AppTextStyles::sized(16, QFont::Medium));
    column->addWidget(m_text);
    column->addSpacing(6);
    m_detail->setObjectName(QStringLiteral("EmptyDetail"));
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    m_detail->setFont(AppTextStyles::sized(13));
    column->addWidget(m_detail);
    column->addStretch(3);
}

void NotebookEmptyState::setContent(IconName icon, const QString& text, const QString& detail)
{
    const AppColorScheme& c = ActiveTheme::colors();
    // Rendered for the device pixel ratio at the time of this call, so the 64-pixel icon stays
    // sharp on a scaled display.
    m_icon->setPixmap(Icons::pixmap(icon, withOpacity(c.onSurfaceVariant, 0.5), 64, devicePixelRatioF()));
    m_text->setText(text);
    setLabelColor(m_text, c.onSurfaceVariant);
    m_detail->setText(detail);
    // Hiding an empty detail takes its row out of the layout; it comes back when a later call
    // passes text.
    m_detail->setVisible(!detail.isEmpty());
    setLabelColor(m_detail, withOpacity(c.onSurfaceVariant, 0.75));
}

QString NotebookEmptyState::text() const
{
    return m_text->text();
}

} // namespace veskly
