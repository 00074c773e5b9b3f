/*
 * Shows one highlight, or one chapter's thoughts, in a sheet that slides up from the bottom over a
 * dimmed page. The owner feeds in data through setHighlight, setOptions and setBottomInset, and
 * rebuild() then discards the list's widgets and builds them again from m_highlight, m_options and
 * the expansion state. User actions leave through the callbacks, and changed data is expected back
 * through setHighlight. A single value, m_t, from 0 to 1 drives both the sheet's position and the
 * dimming. Closing is in two steps: setClosing(true) plays the slide backwards, then
 * closeAnimationFinished tells the owner that it has ended.
 */
#include "ReaderNotePanel.h"
#include "kit/ClampedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "kit/ClampedLabel.h"
#include "kit/ConfirmSheet.h"
#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/features/reader/NoteTimestamp.h"
#include "reader/ui/parts/HighlightStyleStrip.h"

namespace veskly {

namespace {

// Evaluated once at start-up, so the accent does not follow the skin as foreground() and
// background() do.
const QColor kAccent = accentColor();
const QColor kDanger = QColor::fromRgb(0xFFE05344);
// Shared by the header and the list column; both must use it or the title and the cards would no
// longer line up on a wide window.
constexpr int kMaxListWidth = 640;
constexpr int kSideMargin = 20;
// The passage's line limits when folded and unfolded. The first is also the threshold for its
// arrow: three lines show none, four do.
constexpr int kPassageLines = 3;
constexpr int kPassageExpandedLines = 20;
// Length in UTF-16 units, not lines, above which a single-message AI conversation gets its expand
// button.
constexpr int kExplanationExpandAt = 72;

// Glyphs of this panel that the shared icon set lacks, on the same 24-unit grid.
enum class Glyph { copy, palette, quote, arrowDown, arrowUp };

// Lines of a thought shown in its card before "展开", and after.
constexpr int kNoteCollapsedLines = 6;
// Doubles as the mark of an open card: buildNoteCard compares a label's maxLines() with this value
// to tell open from folded, so it must differ from kNoteCollapsedLines.
constexpr int kNoteExpandedLines = 200;

// Assembles a small SVG from stroked paths (strokes) and ready-made filled elements (extra), then
// rasterises it into an icon. A glyph may use either or both; the palette has a stroked outline
// and filled dots.
QIcon glyphIcon(Glyph glyph, const QColor& color, int size)
{
    QString strokes;
    QString extra;
    // HexRgb drops the alpha, which is put back as the opacity of the whole SVG further down. Fill
    // and stroke therefore fade together.
    const QString c = color.name(QColor::HexRgb);
    switch (glyph) {
    case Glyph::copy:
        strokes = QStringLiteral("M9 8.5h9.5a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V9.5a1 1 0 0 1 1-1z"
                                 "M15.5 8.5V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v9.5a1 1 0 0 0 1 1h3");
        break;
    case Glyph::palette:
        strokes
            = QStringLiteral("M12 3.5a8.5 8.5 0 0 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.2-1-1.5-1-2.6 0-.9.7-1.6 1.7-1.6h2.2"
                             "a3.8 3.8 0 0 0 3.8-3.8C20.5 6.9 16.7 3.5 12 3.5z");
        extra = QStringLiteral(
            "<circle cx='7.8' cy='11.5' r='1.2' fill='%1'/><circle cx='10.2' cy='7.6' r='1.2' fill='%1'/>"
            "<circle cx='14.6' cy='7.6' r='1.2' fill='%1'/>")
                    .arg(c);
        break;
    case Glyph::quote:
        extra = QStringLiteral("<path d='M5 17.5v-4.6C5 9.6 6.6 7.4 9.6 6.5l.6 1.3C8.5 8.6 7.7 9.8 7.6 11.5H10.5v6z"
                               "M13.5 17.5v-4.6c0-3.3 1.6-5.5 4.6-6.4l.6 1.3c-1.7.8-2.5 2-2.6 3.7H19v6z' fill='%1'/>")
                    .arg(c);
        break;
    case Glyph::arrowDown:
        strokes = QStringLiteral("M6.5 9.5l5.5 5.5 5.5-5.5");
        break;
    case Glyph::arrowUp:
        strokes = QStringLiteral("M6.5 14.5l5.5-5.5 5.5 5.5");
        break;
    }
    QString body;
    if (!strokes.isEmpty())
        body += QStringLiteral("<path d='%1' fill='none' stroke='%2' stroke-width='1.7' stroke-linecap='round' "
                               "stroke-linejoin='round'/>")
                    .arg(strokes, c);
    body += extra;
    const QByteArray svg
        = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' opacity='%1'>%2</svg>")
              .arg(QString::number(color.alphaF(), 'f', 3), body)
              .toUtf8();
    QIcon icon;
    // Two pixmaps are made so that the icon stays sharp on high-density screens: size 18 gives one
    // of 18 pixels and one of 36.
    for (qreal dpr : { 1.0, 2.0 }) {
        QPixmap pm(qCeil(size * dpr), qCeil(size * dpr));
        pm.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is changed and copied into the
            // icon.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            QSvgRenderer(svg).render(&p, QRectF(0, 0, pm.width(), pm.height()));
        }
        // Set after painting on purpose. With the ratio already at 2, the painter would work in
        // logical units, and a 36-unit target would overrun the 36-pixel pixmap.
        pm.setDevicePixelRatio(dpr);
        icon.addPixmap(pm);
    }
    return icon;
}

// A toolbar button: the icon above the label.
QToolButton* toolAction(const QIcon& icon, const QString& label, const QColor& color, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("noteToolAction"));
    button->setText(label);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Expanding, together with the equal stretch given in buildToolbar, makes the buttons share
    // the row's width evenly.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(56);
    // The label colour must be written exactly as cssColor(color) gives it, because buildToolbar
    // searches this style sheet for that text when it turns the style button to the accent colour.
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 12px; border: none; border-radius: 10px;"
                                         " padding: 6px 2px 4px 2px; background: transparent; }"
                                         "QToolButton:hover { background: %2; }")
                              .arg(cssColor(color), cssColor(withOpacity(color, 0.08))));
    return button;
}

// An action under an AI conversation: a small icon before the label.
QToolButton* panelAction(const QIcon& icon, const QString& label, const QColor& color, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("notePanelAction"));
    button->setText(label);
    button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 12px; border: none; border-radius: 6px;"
                                         " padding: 3px 6px; background: transparent; }"
                                         "QToolButton:hover { background: %2; }")
                              .arg(cssColor(color), cssColor(withOpacity(color, 0.10))));
    return button;
}

QLabel* badge(int count, const QColor& foreground, QWidget* parent)
{
    auto* label = new QLabel(QString::number(count), parent);
    label->setObjectName(QStringLiteral("noteBadge"));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(20);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 1px 6px;"
                                        " font-size: 11px; font-weight: 600;")
                             .arg(cssColor(withOpacity(foreground, 0.75)), cssColor(withOpacity(foreground, 0.10))));
    return label;
}

QLabel* textLabel(
    const QString& text, const QColor& color, int pixelSize, QWidget* parent, QFont::Weight weight = QFont::Normal)
{
    auto* label = plainLabel(text, parent);
    // The size goes through the font and not the style sheet, since a font-size in the sheet would
    // win over later setFont calls, such as the one on a question in buildExplanationCard.
    label->setFont(AppTextStyles::sized(pixelSize, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

QLabel* selectableText(const QString& text, const QColor& color, int pixelSize, QWidget* parent)
{
    QLabel* label = textLabel(text, color, pixelSize, parent);
    label->setWordWrap(true);
    // Message content is shown literally; without this a QLabel guesses the format and could
    // render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

QFont serifFont(int pixelSize)
{
    QFont font = AppTextStyles::sized(pixelSize);
    // Families are tried in order, so the first one installed is used; the size still comes from
    // the app's text style.
    font.setFamilies(
        { QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Serif SC"), QStringLiteral("Songti SC") });
    return font;
}

QFrame* accentBar(const QColor& color, int width, int height, QWidget* parent)
{
    auto* bar = new QFrame(parent);
    bar->setFixedSize(width, height);
    // Half the width as radius gives fully round ends: a bar 4 wide gets 2px.
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(cssColor(color)).arg(width / 2.0));
    return bar;
}

// The yes/no confirmation of a deletion, on the skin's background.
QCoro::Task<bool> confirmDeletion(QWidget* context, QString title, QString text, QColor background, QColor foreground)
{
    // The strings and colours are taken by value, so the coroutine's frame owns them while it
    // waits for the answer. References could dangle by then.
    ConfirmRequest request;
    request.title = title;
    request.text = text;
    request.confirmLabel = QStringLiteral("删除");
    request.card = ConfirmCardLook { background, foreground, kDanger, AppTextStyles::sized(17, QFont::DemiBold),
        AppTextStyles::sized(14), QStringLiteral("noteConfirmDialog") };
    co_return co_await askToConfirm(context, std::move(request));
}

// Takes every item out of a layout. Widgets leave at once (so lookups no longer find them) but
// are deleted later: one of them may be the button whose click led here.
void clearLayout(QLayout* layout)
{
    // takeAt hands over ownership of the item but not of the widget in it, so both need handling.
    // Taking index 0 until it returns null empties the layout whatever its length.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A nested layout is emptied first, then destroyed by the delete below, because a
            // QLayout is itself the item. For a widget that delete frees just the wrapper.
            clearLayout(inner);
        }
        delete item;
    }
}

} // namespace

// The selected type and colour and the note count are read from m_highlight, not from the
// parameter, which has been moved from by then. Members are initialised in declaration order, so
// m_highlight has to stay declared before them.
ReaderNotePanel::ReaderNotePanel(
    Highlight highlight, ReaderOptions options, double bottomInset, ReaderNotePanelCallbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_highlight(std::move(highlight))
    , m_options(std::move(options))
    , m_bottomInset(bottomInset)
    , m_callbacks(std::move(callbacks))
    , m_selectedType(m_highlight.type)
    , m_selectedColor(m_highlight.color)
    , m_knownNoteCount(m_highlight.notes.size())
{
    setObjectName(QStringLiteral("readerNotePanel"));

    m_sheet = new QWidget(this);
    m_sheet->setObjectName(QStringLiteral("readerNotePanelSheet"));
    auto* sheetColumn = new QVBoxLayout(m_sheet);
    sheetColumn->setContentsMargins(0, 0, 0, 0);
    sheetColumn->setSpacing(0);
    sheetColumn->addWidget(buildPanelHeader());

    m_scroll = new QScrollArea(m_sheet);
    m_scroll->setObjectName(QStringLiteral("readerNotePanelList"));
    // The content follows the viewport's width, so text wraps to it; with the horizontal bar
    // switched off there would be no other way to reach overflowing text.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    styleList();
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    // The column has all the stretch, so it fills a narrow viewport. Once it reaches its maximum
    // of 640, the spare width goes to the two side stretches and the column stays centred.
    auto* centring = new QHBoxLayout(m_content);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(m_content);
    column->setMaximumWidth(kMaxListWidth);
    m_contentLayout = new QVBoxLayout(column);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    m_scroll->setWidget(m_content);
    sheetColumn->addWidget(m_scroll, 1);

    m_slide.setDuration(slideMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    // Each tick moves the sheet through relayout() and repaints the panel, since the dimming and
    // the sheet's background are drawn in paintEvent and depend on m_t.
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_t = v.toDouble();
        relayout();
        update();
    });
    // The same animation serves opening and closing, so the end of the opening slide must not be
    // reported as a finished close.
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        if (m_closing)
            emit closeAnimationFinished();
    });
    m_scrollAnimation.setDuration(280);
    m_scrollAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scrollAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& v) { m_scroll->verticalScrollBar()->setValue(v.toInt()); });

    // Over the whole parent until the owner lays it out over its reading area.
    if (parent)
        setGeometry(parent->rect());
    // The list is filled before the slide begins, so the sheet does not come up empty. The
    // relayout() that follows places the sheet for the current m_t without waiting for a tick.
    rebuild();
    m_slide.start();
    relayout();
}

ReaderNotePanel::~ReaderNotePanel() = default;

// The viewport and content are made transparent so that the sheet painted by paintEvent shows
// through. The handle's colour comes from the skin, which is why setOptions calls this again.
void ReaderNotePanel::styleList()
{
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 1px; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                                .arg(cssColor(foreground(0.22))));
}

// Chapter thoughts belong to no marked passage, so a headline takes the quote's place and the
// toolbar leaves out the query, copy, style and share buttons.
bool ReaderNotePanel::isChapter() const
{
    return m_highlight.origin == HighlightOrigin::chapter;
}

// Reads the skin at the moment of the call. The builders write the result into style sheets and
// icons, so widgets already built keep the old colour until they are built again.
QColor ReaderNotePanel::foreground(double opacity) const
{
    return withOpacity(QColor::fromRgba(m_options.skin.foreground), opacity);
}

QColor ReaderNotePanel::background() const
{
    return QColor::fromRgba(m_options.skin.background);
}

void ReaderNotePanel::setHighlight(const Highlight& highlight)
{
    // Installs the new highlight and keeps the old one, so the code below can tell what the owner
    // really changed.
    const Highlight old = std::exchange(m_highlight, highlight);
    if (old.id == highlight.id) {
        // The selection follows only a field that changed between the two highlights. If a colour
        // was just picked here and an update for a new note arrives still carrying the old colour,
        // old and new agree and the pick survives.
        if (old.type != highlight.type)
            m_selectedType = highlight.type;
        if (old.color != highlight.color)
            m_selectedColor = highlight.color;
        // Going from 2 known notes to 3 scrolls to the new one at the bottom; an edit or a
        // deletion leaves the list where it was.
        const bool added = highlight.notes.size() > m_knownNoteCount;
        m_knownNoteCount = highlight.notes.size();
        rebuild();
        // Queued after the scroll restoration that rebuild() has just queued, so the animation
        // starts from the restored place and is not undone by it.
        if (added)
            QTimer::singleShot(0, this, [this] { scrollToBottom(); });
    } else {
        // Another highlight starts with its own style, the strip closed and the passage folded.
        // The expansion maps are not cleared; their entries are keyed by note and thread id.
        m_selectedType = highlight.type;
        m_selectedColor = highlight.color;
        m_styleStripOpen = false;
        m_passageExpanded = false;
        m_knownNoteCount = highlight.notes.size();
        rebuild();
    }
}

void ReaderNotePanel::setOptions(const ReaderOptions& options)
{
    // Leaving early on equal options avoids throwing away and rebuilding the widgets for nothing.
    if (options == m_options)
        return;
    m_options = options;
    // The header is built once; the skin's colours reach it through a fresh header.
    auto* column = static_cast<QVBoxLayout*>(m_sheet->layout());
    // Relies on the header being the first item of the sheet's column, as the constructor lays it
    // out. buildPanelHeader also points m_title and m_closeButton at the new widgets.
    QLayoutItem* item = column->takeAt(0);
    if (QWidget* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    delete item;
    column->insertWidget(0, buildPanelHeader());
    styleList();
    rebuild();
    // The dimming and the sheet's background are painted from m_options, not held by widgets, so
    // they need a repaint of their own.
    update();
}

void ReaderNotePanel::setBottomInset(double bottomInset)
{
    if (bottomInset == m_bottomInset)
        return;
    // The inset becomes part of the list's bottom margin: 34 gives 34 + 16 = 50 pixels, so the
    // last card can be scrolled clear of it.
    m_bottomInset = bottomInset;
    rebuild();
}

void ReaderNotePanel::setClosing(bool closing)
{
    // Just the change from open to closing starts the slide. Repeated calls with true do not
    // restart it, and false resets the flag without starting an animation.
    const bool starts = closing && !m_closing;
    m_closing = closing;
    if (!starts)
        return;
    m_slide.stop();
    // Starts from wherever the sheet is, so closing during the opening slide does not jump. The
    // time shrinks with the distance: at m_t = 0.5 the slide takes half of slideMs. The lower
    // bound of 0.01 keeps the factor above zero.
    m_slide.setStartValue(m_t);
    m_slide.setEndValue(0.0);
    m_slide.setDuration(int(slideMs * qMax(m_t, 0.01)));
    m_slide.start();
}

void ReaderNotePanel::relayout()
{
    // The sheet takes 88 % of the height and is pushed down by the part not yet shown. In a panel
    // 1000 high it is 880 high: m_t = 1 puts its top at 120, 0.5 at 560 and 0 at 1000, just below
    // the panel.
    const int h = int(height() * 0.88);
    const int offset = int((1.0 - m_t) * h);
    m_sheet->setGeometry(0, height() - h + offset, width(), h);
}

void ReaderNotePanel::rebuild()
{
    // Read before clearing, because the scroll bar clamps its value once the content gets shorter.
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    clearLayout(m_contentLayout);
    // These point at widgets that clearLayout has just marked for deletion. They stay null if the
    // part is not built again, and setType and setColor test for that.
    m_passageBar = nullptr;
    m_styleStrip = nullptr;
    m_styleButton = nullptr;

    QWidget* column = m_contentLayout->parentWidget();
    m_contentLayout->setContentsMargins(kSideMargin, 4, kSideMargin, int(m_bottomInset) + 16);
    m_contentLayout->setSpacing(0);

    m_contentLayout->addWidget(isChapter() ? buildChapterHeadline() : buildQuote());
    m_contentLayout->addSpacing(14);
    m_contentLayout->addWidget(buildToolbar());
    // The state flag may still be set for a chapter highlight, which has no style to choose, so
    // both are checked.
    if (m_styleStripOpen && !isChapter()) {
        m_contentLayout->addSpacing(6);
        m_contentLayout->addWidget(buildStyleStrip());
    }
    m_contentLayout->addSpacing(12);
    auto* divider = new QFrame(column);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(foreground(0.08))));
    m_contentLayout->addWidget(divider);
    m_contentLayout->addSpacing(16);

    // Conversations get a section only if there are some, while the thoughts' header is built even
    // for an empty list, with a badge of 0.
    if (!m_highlight.aiThreads.isEmpty()) {
        m_contentLayout->addWidget(buildExplanationHeader());
        m_contentLayout->addSpacing(10);
        m_contentLayout->addWidget(buildExplanationSection());
        m_contentLayout->addSpacing(18);
    }
    m_contentLayout->addWidget(buildNotesHeader(m_highlight.notes));
    m_contentLayout->addSpacing(10);
    if (m_highlight.notes.isEmpty()) {
        m_contentLayout->addWidget(buildEmptyState());
    } else {
        for (const HighlightNote& note : m_highlight.notes) {
            m_contentLayout->addWidget(buildNoteCard(note));
            m_contentLayout->addSpacing(10);
        }
    }
    // Takes up the spare height, so a short list stays at the top and its cards are not stretched.
    m_contentLayout->addStretch(1);
    // Shown now rather than on the layout's next turn, so the redraw never shows a half-built list.
    if (column->isVisible())
        for (int i = 0; i < m_contentLayout->count(); ++i)
            if (QWidget* w = m_contentLayout->itemAt(i)->widget())
                w->show();

    // Keep the reader's place in the list across the redraw.
    m_scroll->verticalScrollBar()->setValue(scrollValue);
    QPointer<QScrollArea> scroll(m_scroll);
    QTimer::singleShot(0, this, [scroll, scrollValue, this] {
        // A running scroll animation wins over the restoration, which would otherwise pull the
        // list back for a moment.
        if (scroll && m_scrollAnimation.state() != QAbstractAnimation::Running)
            scroll->verticalScrollBar()->setValue(scrollValue);
    });
}

void ReaderNotePanel::scrollToBottom()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Forces the pending layout so that maximum() counts the note just added. A maximum of 0 means
    // everything fits and there is nowhere to scroll.
    m_content->layout()->activate();
    if (bar->maximum() <= 0)
        return;
    // Stopped before its ends are changed, so a second note added quickly starts a fresh run from
    // the present position to the new bottom.
    m_scrollAnimation.stop();
    m_scrollAnimation.setStartValue(bar->value());
    m_scrollAnimation.setEndValue(bar->maximum());
    m_scrollAnimation.start();
}

QWidget* ReaderNotePanel::buildPanelHeader()
{
    // Built apart from rebuild(), so refreshing the list leaves the header and its close button
    // alone.
    auto* header = new QWidget(m_sheet);
    header->setObjectName(QStringLiteral("notePanelHeader"));
    header->setFixedHeight(56);
    // Lined up with the list below it, which is centred and at most kMaxListWidth wide.
    auto* centring = new QHBoxLayout(header);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(header);
    bar->setMaximumWidth(kMaxListWidth);
    centring->addStretch(0);
    centring->addWidget(bar, 1);
    centring->addStretch(0);
    auto* row = new QHBoxLayout(bar);
    // The close button is 36 wide with a 20-pixel icon, which leaves 8 pixels of air on each side.
    // Taking 8 off the right margin lines up the icon itself with the cards' right edge.
    row->setContentsMargins(kSideMargin, 8, kSideMargin - 8, 0);
    m_title = textLabel(isChapter() ? QStringLiteral("本章想法") : QStringLiteral("划线与想法"), foreground(), 17, bar,
        QFont::DemiBold);
    m_title->setObjectName(QStringLiteral("notePanelTitle"));
    row->addWidget(m_title, 1);
    m_closeButton = new QToolButton(bar);
    m_closeButton->setObjectName(QStringLiteral("notePanelClose"));
    m_closeButton->setToolTip(QStringLiteral("关闭"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setIcon(Icons::icon(IconName::close, foreground(0.6), 20));
    m_closeButton->setIconSize(QSize(20, 20));
    m_closeButton->setFixedSize(36, 36);
    m_closeButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                       "QToolButton:hover { background: %1; }")
            .arg(cssColor(foreground(0.08))));
    // The callback is looked up at the click and not copied here, so the connection needs nothing
    // but the panel.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    });
    row->addWidget(m_closeButton);
    return header;
}

QWidget* ReaderNotePanel::buildQuote()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("notePassage"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(0);

    // Kept as a member so that setColor can recolour the bar in place, without a rebuild.
    m_passageBar = accentBar(HighlightStyleStrip::swatch(m_selectedColor), 4, 22, box);
    m_passageBar->setObjectName(QStringLiteral("notePassageBar"));
    m_passageBar->setFixedWidth(3);
    // The colour is also stored as a property, where it can be read without parsing the style
    // sheet. setColor updates both together.
    m_passageBar->setProperty("swatch", HighlightStyleStrip::swatch(m_selectedColor));
    row->addWidget(m_passageBar, 0, Qt::AlignTop);
    row->addSpacing(8);

    auto* text = new ClampedLabel(m_highlight.text, m_passageExpanded ? kPassageExpandedLines : kPassageLines, box);
    text->setObjectName(QStringLiteral("notePassageText"));
    text->setFont(serifFont(16));
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(foreground(0.88))));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);

    auto* arrow = new QToolButton(box);
    arrow->setObjectName(QStringLiteral("notePassageToggle"));
    arrow->setAutoRaise(true);
    arrow->setCursor(Qt::PointingHandCursor);
    arrow->setFixedSize(24, 24);
    arrow->setIconSize(QSize(18, 18));
    arrow->setIcon(glyphIcon(m_passageExpanded ? Glyph::arrowUp : Glyph::arrowDown, foreground(0.5), 18));
    arrow->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The arrow's place is kept either way, so the passage is always measured at the same width.
    QSizePolicy keep = arrow->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    arrow->setSizePolicy(keep);
    arrow->setVisible(false);
    row->addWidget(arrow, 0, Qt::AlignBottom);
    // Runs when the label reports its line count. The test uses the folded limit in both states,
    // so an unfolded long passage keeps its arrow and can be folded again. Label and arrow are
    // children of the same box, so the captured pointer lives as long as it is needed.
    text->onMeasured = [arrow](int lines) { arrow->setVisible(lines > kPassageLines); };
    connect(arrow, &QToolButton::clicked, this, [this] {
        // rebuild() removes this very button while its click is being handled, which works because
        // clearLayout defers the deletion.
        m_passageExpanded = !m_passageExpanded;
        rebuild();
    });
    return box;
}

QWidget* ReaderNotePanel::buildChapterHeadline()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("noteChapterHeadline"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(8);
    row->addWidget(accentBar(kAccent, 4, 22, box), 0, Qt::AlignTop);
    // A chapter without a title gets a general word for body text, so the headline is never blank
    // for want of a title.
    const QString chapter = m_highlight.chapterTitle.isEmpty() ? QStringLiteral("正文") : m_highlight.chapterTitle;
    auto* title = new ClampedLabel(chapter, 2, box);
    title->setObjectName(QStringLiteral("noteChapterTitle"));
    title->setFont(AppTextStyles::sized(17, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(foreground())));
    row->addWidget(title, 1);
    return box;
}

QWidget* ReaderNotePanel::buildToolbar()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("noteToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor color = foreground(0.72);
    // Copied into the click handler, so the button acts on the highlight it was built for.
    const QString id = m_highlight.id;

    // Makes one button, wires it and gives it an equal share of the row. The lambda borrows locals
    // by reference and so must not outlive this function; the action itself is moved into the
    // connection.
    auto add = [&](const QIcon& icon, const QString& label, std::function<void()> action) {
        QToolButton* button = toolAction(icon, label, color, bar);
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
        row->addWidget(button, 1);
        return button;
    };

    add(Icons::icon(IconName::chatBubble, color, 22), QStringLiteral("写想法"), [this, id] {
        if (m_callbacks.onWriteNote)
            m_callbacks.onWriteNote(id);
    });
    if (!isChapter()) {
        // Without a query callback the button is left out altogether. The copy and share buttons
        // are always built for a highlight and check their callback at the click.
        if (m_callbacks.onQuery)
            add(Icons::icon(IconName::sparkle, color, 22), QStringLiteral("查询"), [this] { m_callbacks.onQuery(); });
        add(glyphIcon(Glyph::copy, color, 22), QStringLiteral("复制"), [this] {
            if (m_callbacks.onCopy)
                m_callbacks.onCopy();
        });
        const QColor styleColor = m_styleStripOpen ? kAccent : color;
        m_styleButton
            = add(glyphIcon(Glyph::palette, styleColor, 22), QStringLiteral("样式"), [this] { toggleStyleStrip(); });
        // Swaps the label colour for the accent by text replacement. The hover colour has a
        // different opacity and so a different text, and stays as it was.
        if (m_styleStripOpen)
            m_styleButton->setStyleSheet(m_styleButton->styleSheet().replace(cssColor(color), cssColor(kAccent)));
        add(glyphIcon(Glyph::quote, color, 22), QStringLiteral("书摘"), [this] {
            if (m_callbacks.onShareQuote)
                m_callbacks.onShareQuote();
        });
    }
    // The returned task is dropped. A QCoro task starts at once and runs on without being awaited,
    // so the confirmation still completes.
    add(Icons::icon(IconName::delete_, color, 22), QStringLiteral("删除"), [this] { confirmDeleteHighlight(); });
    return bar;
}

void ReaderNotePanel::toggleStyleStrip()
{
    // The flag is all the state there is: rebuild() adds or leaves out the strip and tints the
    // style button to match.
    m_styleStripOpen = !m_styleStripOpen;
    rebuild();
}

QWidget* ReaderNotePanel::buildStyleStrip()
{
    // Starts from the local selection and not from m_highlight, so a choice the owner has not
    // passed back yet survives a rebuild. The strip reports taps to setType and setColor.
    m_styleStrip = new HighlightStyleStrip(
        m_selectedType, m_selectedColor, foreground(), [this](HighlightType type) { setType(type); },
        [this](HighlightColor color) { setColor(color); });
    m_styleStrip->setObjectName(QStringLiteral("noteStyleStrip"));
    return m_styleStrip;
}

// A style choice shows at once, before the owner passes the restyled highlight back. Only the
// marks change here: the strip that reported the tap is still handling it.
void ReaderNotePanel::setType(HighlightType type)
{
    m_selectedType = type;
    if (m_styleStrip)
        m_styleStrip->setSelected(m_selectedType, m_selectedColor);
    // Type and colour are reported together, so the current colour goes along even though only the
    // type was tapped.
    if (m_callbacks.onStyleChanged)
        m_callbacks.onStyleChanged(m_highlight.id, type, m_selectedColor);
}

void ReaderNotePanel::setColor(HighlightColor color)
{
    m_selectedColor = color;
    if (m_styleStrip)
        m_styleStrip->setSelected(m_selectedType, m_selectedColor);
    if (m_passageBar) {
        const QColor swatch = HighlightStyleStrip::swatch(color);
        // Half of the 3-pixel width that buildQuote gives the bar, so the ends stay round. The
        // whole sheet is replaced, hence the radius is written again.
        m_passageBar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1.5px;").arg(cssColor(swatch)));
        m_passageBar->setProperty("swatch", swatch);
    }
    // Sends the locally selected type, not the one in m_highlight, so picking a type and then a
    // colour does not bring back the old type.
    if (m_callbacks.onStyleChanged)
        m_callbacks.onStyleChanged(m_highlight.id, m_selectedType, color);
}

QWidget* ReaderNotePanel::buildExplanationHeader()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("noteExplanationHeader"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(textLabel(QStringLiteral("释义"), foreground(), 15, box, QFont::DemiBold));
    row->addWidget(badge(int(m_highlight.aiThreads.size()), foreground(), box));
    row->addWidget(textLabel(QStringLiteral("· AI 伴读留存"), foreground(0.45), 12, box));
    row->addStretch(1);
    return box;
}

QWidget* ReaderNotePanel::buildExplanationSection()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("noteExplanationSection"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Cards appear in the order in which the highlight holds its threads; no sorting is done here.
    for (const AiThread& thread : m_highlight.aiThreads)
        column->addWidget(buildExplanationCard(thread));
    return box;
}

QWidget* ReaderNotePanel::buildExplanationCard(const AiThread& thread)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("noteExplanationCard"));
    card->setProperty("threadId", thread.id);
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector confines background and border to the card. Without it the labels inside
    // would inherit the rule and each draw its own border.
    card->setStyleSheet(QStringLiteral("#noteExplanationCard { background: %1; border-left: 3px solid %2;"
                                       " border-top-right-radius: 12px; border-bottom-right-radius: 12px; }")
                            .arg(cssColor(foreground(m_options.skin.isDark ? 0.06 : 0.04)), cssColor(kAccent)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 10, 6);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(textLabel(QStringLiteral("伴读探讨"), kAccent, 13, card, QFont::DemiBold));
    // A conversation without follow-up questions shows no counter at all, rather than a zero.
    if (const int followUps = thread.followUpCount(); followUps >= 1)
        header->addWidget(textLabel(QStringLiteral("追问 ") + QString::number(followUps), foreground(0.5), 12, card));
    header->addStretch(1);
    QLabel* time
        = textLabel(formatNoteTimestamp(thread.updatedAt.value_or(thread.createdAt)), foreground(0.45), 12, card);
    time->setObjectName(QStringLiteral("noteThreadTime"));
    header->addWidget(time);
    column->addLayout(header);

    const QString explanation = thread.explanation().value_or(QString());
    const bool expanded = isThreadExpanded(thread.id);
    // Folded, the card shows at most three lines of the explanation. Unfolded, it lists the
    // messages themselves in order, and the explanation is not added separately.
    if (!expanded) {
        auto* text = new ClampedLabel(explanation, 3, card);
        text->setObjectName(QStringLiteral("noteThreadExplanation"));
        text->setFont(AppTextStyles::sized(14));
        text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(foreground(0.85))));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    } else {
        for (const AiMessage& message : thread.messages) {
            if (message.role == AiRole::user) {
                QLabel* question = selectableText(QStringLiteral("问：") + message.content, foreground(), 14, card);
                question->setFont(AppTextStyles::sized(14, QFont::DemiBold));
                question->setObjectName(QStringLiteral("noteThreadQuestion"));
                column->addWidget(question);
            } else {
                QLabel* answer = selectableText(message.content, foreground(0.85), 14, card);
                answer->setObjectName(QStringLiteral("noteThreadAnswer"));
                column->addWidget(answer);
            }
        }
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(2);
    const QColor muted = foreground(0.6);
    // The button appears when unfolding can bring something new: more than one message, or a
    // single long text. One message with an explanation of 72 units gets none, one of 73 does. The
    // rule goes by length, so it does not depend on the card's width.
    if (thread.messages.size() > 1 || explanation.size() > kExplanationExpandAt) {
        QToolButton* toggle = panelAction(glyphIcon(expanded ? Glyph::arrowUp : Glyph::arrowDown, muted, 14),
            expanded ? QStringLiteral("收起") : QStringLiteral("展开"), muted, card);
        // The id is copied because thread refers to an element of the highlight, which
        // setHighlight can replace before the click.
        const QString threadId = thread.id;
        connect(toggle, &QToolButton::clicked, this, [this, threadId] {
            // Stores the opposite of what is displayed now, so the first click works whatever
            // state isThreadExpanded gives a thread with no entry. rebuild() then builds the card
            // in the new state.
            m_expandedThreads[threadId] = !isThreadExpanded(threadId);
            rebuild();
        });
        actions->addWidget(toggle);
    }
    actions->addStretch(1);
    if (m_callbacks.onQuery) {
        QToolButton* more
            = panelAction(Icons::icon(IconName::sparkle, kAccent, 14), QStringLiteral("继续追问"), kAccent, card);
        connect(more, &QToolButton::clicked, this, [this] {
            if (m_callbacks.onQuery)
                m_callbacks.onQuery();
        });
        actions->addWidget(more);
    }
    QToolButton* copy = panelAction(glyphIcon(Glyph::copy, muted, 14), QStringLiteral("复制"), muted, card);
    // The whole thread is captured by value, so the copied text matches the card on screen.
    connect(copy, &QToolButton::clicked, this, [this, thread] { copyThread(thread); });
    actions->addWidget(copy);
    // Without a callback there is no delete button, so a panel that cannot delete a conversation
    // does not offer it.
    if (m_callbacks.onDeleteAiThread) {
        QToolButton* remove
            = panelAction(Icons::icon(IconName::delete_, muted, 14), QStringLiteral("删除"), muted, card);
        connect(remove, &QToolButton::clicked, this, [this, thread] { confirmDeleteAiThread(thread); });
        actions->addWidget(remove);
    }
    column->addLayout(actions);
    return card;
}

QWidget* ReaderNotePanel::buildNotesHeader(const QList<HighlightNote>& notes)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("noteNotesHeader"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(textLabel(QStringLiteral("想法"), foreground(), 15, box, QFont::DemiBold));
    row->addWidget(badge(int(notes.size()), foreground(), box));
    // The extra caption speaks of a sequence of thoughts and so needs at least two notes.
    if (notes.size() > 1)
        row->addWidget(textLabel(QStringLiteral("· 思维轨迹"), foreground(0.45), 12, box));
    row->addStretch(1);
    return box;
}

QWidget* ReaderNotePanel::buildEmptyState()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("noteEmptyState"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(10);
    auto* icon = new QLabel(box);
    // Rendered for the panel's current pixel ratio, since a plain pixmap in a label carries no
    // second resolution as an icon does.
    icon->setPixmap(Icons::pixmap(IconName::chatBubble, foreground(0.3), 32, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* text = textLabel(QStringLiteral("暂无想法，点上方「写想法」记下第一条思考"), foreground(0.5), 13, box);
    text->setObjectName(QStringLiteral("noteEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    return box;
}

QWidget* ReaderNotePanel::buildNoteCard(const HighlightNote& note)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("noteCard"));
    card->setProperty("noteId", note.id);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#noteCard { background: %1; border-radius: 12px; }")
                            .arg(cssColor(foreground(m_options.skin.isDark ? 0.06 : 0.04))));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 8, 6);
    column->setSpacing(6);
    // A long thought shows its first lines; "展开" shows more. Only what is shown is ever laid out.
    const bool expanded = m_expandedNotes.value(note.id, false);
    auto* content = new ClampedLabel(note.content, expanded ? kNoteExpandedLines : kNoteCollapsedLines, card);
    content->setFont(AppTextStyles::sized(15));
    content->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(foreground(0.9))));
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->setCursor(Qt::IBeamCursor);
    content->setObjectName(QStringLiteral("noteContent"));
    column->addWidget(content);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(2);
    QString stamp = formatNoteTimestamp(note.updatedAt.value_or(note.createdAt));
    // An update time also marks the note as edited, which the stamp then says.
    if (note.updatedAt)
        stamp += QStringLiteral(" (已编辑)");
    QLabel* time = textLabel(stamp, foreground(0.45), 12, card);
    time->setObjectName(QStringLiteral("noteTime"));
    footer->addWidget(time);
    const QColor muted = foreground(0.6);
    QToolButton* toggle = panelAction(glyphIcon(expanded ? Glyph::arrowUp : Glyph::arrowDown, muted, 14),
        expanded ? QStringLiteral("收起") : QStringLiteral("展开"), muted, card);
    toggle->setObjectName(QStringLiteral("noteExpand"));
    // Before the label has been measured, just an open card is known to need the button;
    // onMeasured decides for the folded ones.
    toggle->setVisible(expanded);
    footer->addWidget(toggle);
    content->onMeasured = [toggle, content](int lines) {
        // An open card keeps its button whatever the count, or it could not be folded again. A
        // folded one needs more than six lines: six show none, seven do. maxLines() is read
        // afresh, so the rule holds after the toggle has changed it.
        toggle->setVisible(content->maxLines() == kNoteExpandedLines || lines > kNoteCollapsedLines);
    };
    const QString noteId = note.id;
    // Changes the card in place, unlike the passage and conversation toggles, which rebuild the
    // list. Label limit, text and icon must therefore be changed together here, and the map is
    // updated for the next rebuild. The pointers are to widgets of the same card.
    connect(toggle, &QToolButton::clicked, this, [this, noteId, toggle, content, muted] {
        const bool open = content->maxLines() != kNoteExpandedLines;
        m_expandedNotes[noteId] = open;
        content->setMaxLines(open ? kNoteExpandedLines : kNoteCollapsedLines);
        toggle->setText(open ? QStringLiteral("收起") : QStringLiteral("展开"));
        toggle->setIcon(glyphIcon(open ? Glyph::arrowUp : Glyph::arrowDown, muted, 14));
    });
    footer->addStretch(1);

    const QString id = m_highlight.id;
    // Shared shape of the edit and delete buttons, added to the footer in the order of the calls.
    // It borrows locals by reference, so it is for use within this function.
    auto iconButton = [&](IconName icon, const QString& tooltip) {
        auto* button = new QToolButton(card);
        button->setToolTip(tooltip);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(Icons::icon(icon, foreground(0.5), 16));
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(30, 30);
        button->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 15px; background: transparent; }"
                           "QToolButton:hover { background: %1; }")
                .arg(cssColor(foreground(0.08))));
        footer->addWidget(button);
        return button;
    };
    QToolButton* edit = iconButton(IconName::edit, QStringLiteral("修改想法"));
    edit->setObjectName(QStringLiteral("noteEdit"));
    // Note and highlight id are copied, so the handler passes on the note as this card shows it,
    // even if the data changes first.
    connect(edit, &QToolButton::clicked, this, [this, id, note] {
        if (m_callbacks.onEditNote)
            m_callbacks.onEditNote(id, note);
    });
    QToolButton* remove = iconButton(IconName::delete_, QStringLiteral("删除想法"));
    remove->setObjectName(QStringLiteral("noteDelete"));
    // No question is asked here before the callback is called, unlike the deletion of a highlight
    // or a conversation.
    connect(remove, &QToolButton::clicked, this, [this, id, note] {
        if (m_callbacks.onDeleteNote)
            m_callbacks.onDeleteNote(id, note);
    });
    column->addLayout(footer);
    return card;
}

QCoro::Task<> ReaderNotePanel::confirmDeleteHighlight()
{
    const bool chapter = isChapter();
    const QString title = chapter ? QStringLiteral("删除本章想法") : QStringLiteral("删除划线");
    const QString text
        = chapter ? QStringLiteral("确定要删除本章的全部想法吗？") : QStringLiteral("确定要删除整条划线及所有想法吗？");
    const QColor bg = background();
    const QColor fg = foreground();
    // The panel can be destroyed while the question is open. After the wait, members may be
    // reached only through this pointer, once it has been tested.
    QPointer<ReaderNotePanel> self(this);
    const bool yes = co_await confirmDeletion(this, title, text, bg, fg);
    // The callback is checked after the answer, so the question appears even when no deletion is
    // set up; the coroutine then ends without doing anything.
    if (!yes || !self || !self->m_callbacks.onDeleteHighlight)
        co_return;
    // The owner may remove the panel while deleting; keep what the call needs.
    const auto onDelete = self->m_callbacks.onDeleteHighlight;
    const QString id = self->m_highlight.id;
    auto deleting = onDelete(id);
    co_await std::move(deleting);
}

QCoro::Task<> ReaderNotePanel::confirmDeleteAiThread(AiThread thread)
{
    const QString title = QStringLiteral("删除释义");
    const QString text = QStringLiteral("确定删除这段释义对话吗？（含你的追问）");
    const QColor bg = background();
    const QColor fg = foreground();
    // As in confirmDeleteHighlight, the panel may be gone after the wait. The thread is a
    // parameter taken by value, so it lives in the coroutine's frame and needs no such guard.
    QPointer<ReaderNotePanel> self(this);
    const bool yes = co_await confirmDeletion(this, title, text, bg, fg);
    if (!yes || !self || !self->m_callbacks.onDeleteAiThread)
        co_return;
    // Callback and id are copied out of the panel before the call, since deleting may lead the
    // owner to remove the panel while the task is still running.
    const auto onDelete = self->m_callbacks.onDeleteAiThread;
    const QString id = self->m_highlight.id;
    auto deleting = onDelete(id, thread);
    co_await std::move(deleting);
}

void ReaderNotePanel::copyThread(const AiThread& thread)
{
    QStringList parts;
    // One line break separates the messages, and those of the user are prefixed so that questions
    // can be told from answers in plain text.
    for (const AiMessage& message : thread.messages)
        parts << (message.role == AiRole::user ? QStringLiteral("【问】") + message.content : message.content);
    const QString joined = parts.join(QLatin1Char('\n'));
    // A conversation with nothing but white space leaves the clipboard's present content alone.
    if (joined.trimmed().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(joined);
}

void ReaderNotePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double dim = m_options.skin.isDark ? 0.22 : 0.16;
    // The dimming grows with the slide. On a light skin the alpha is int(255 × 0.16) = 40 when
    // fully open and 20 halfway; on a dark skin it reaches 56.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * dim * m_t)));

    // Half a pixel inwards puts the 1-pixel outline on pixel centres. The sheet widget draws no
    // background of its own, so its geometry just says where to paint.
    const QRectF r = QRectF(m_sheet->geometry()).adjusted(0.5, 0.5, -0.5, 0);
    QPainterPath path;
    // Rounded top corners only: the bottom edge runs past the panel.
    path.addRoundedRect(r.adjusted(0, 0, 0, 30), 24, 24);
    p.fillPath(path, background());
    p.setPen(QPen(foreground(0.08), 1));
    p.drawPath(path);
}

void ReaderNotePanel::mousePressEvent(QMouseEvent* event)
{
    // A press on the dimmed area asks the owner to close; nothing is hidden here. A press the
    // sheet's children leave unhandled also arrives here, hence the geometry test. The base class
    // is not called, so the event stays accepted and does not go on to the page below.
    if (!m_sheet->geometry().contains(event->position().toPoint()) && m_callbacks.onClose)
        m_callbacks.onClose();
}

void ReaderNotePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The sheet is placed by hand and not by a layout, so a new size has to be applied here, at
    // the current m_t if a slide is under way.
    relayout();
}

// Connects the panel's note and style actions to an editor. The editor is asked for at each action
// and not stored, so it may be replaced or be null in the meantime. Closing, querying, copying,
// sharing and deleting a highlight or conversation are left empty for the caller to fill in.
ReaderNotePanelCallbacks noteEditingCallbacks(std::function<HighlightEditor*()> editor)
{
    // A task that finishes at once, so callers can await the result in the same way when there is
    // no editor.
    auto done = []() -> QCoro::Task<> { co_return; };
    ReaderNotePanelCallbacks cb;
    // The lambda hands on the editor's own task and is no coroutine itself, so its captures need
    // not survive until that task ends.
    cb.onWriteNote = [editor, done](const QString& id) -> QCoro::Task<> {
        if (HighlightEditor* e = editor())
            return e->writeNote(id);
        return done();
    };
    cb.onEditNote = [editor, done](const QString& id, const HighlightNote& note) -> QCoro::Task<> {
        if (HighlightEditor* e = editor())
            return e->editNote(id, note);
        return done();
    };
    // Deleting and restyling return nothing to wait for; with no editor they do nothing.
    cb.onDeleteNote = [editor](const QString& id, const HighlightNote& note) {
        if (HighlightEditor* e = editor())
            e->deleteNote(id, note);
    };
    cb.onStyleChanged = [editor](const QString& id, HighlightType type, HighlightColor color) {
        if (HighlightEditor* e = editor())
            e->updateStyle(id, type, color);
    };
    return cb;
}

} // namespace veskly
