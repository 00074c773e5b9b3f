/*
 * Draws the reading page's two bars and turns clicks on them into callbacks. Data runs one way:
 * the page hands a full set of inputs to ReaderChrome::setInputs, which passes it to both bars and
 * then moves, resizes or animates them by their new heights. A click in the inline panel changes
 * nothing on screen by itself; it sends an altered copy of the options through optionsChanged, and
 * the panel looks different once new inputs come back. The bars must get their inputs before their
 * heights are read, since safe insets and the open panel decide those heights.
 */
#include "ReaderChrome.h"

#include <memory>
#include "ReaderChromeParts.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "kit/Icons.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

using chrome::Glyph;
using chrome::paintBarBackground;
using chrome::paintGlyph;
using chrome::sized;

// Replaces the alpha rather than scaling it, so a colour that is already translucent also ends at
// 0.6.
QColor muted(const QColor& text)
{
    QColor c = text;
    c.setAlphaF(0.6);
    return c;
}

// A part of a rounded choice box: plain text, optionally the selected choice.
class ChoiceButton : public QAbstractButton {
public:
    ChoiceButton(const QString& label, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(32);
    }
    // The only way the look changes: a click does not select the button. The new selection appears
    // when the panel is rebuilt from the options that come back.
    void setLook(const QColor& text, bool selected, double fontPx = 13)
    {
        m_text = text;
        m_selected = selected;
        m_fontPx = fontPx;
        update();
    }
    bool isSelectedChoice() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tint is inset by 3 px so it stays clear of the box's border and of the dividers,
        // which the parent paints underneath its buttons.
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(chrome::selectionColor, 0.15));
            p.drawRoundedRect(rect().adjusted(3, 3, -3, -3), 7, 7);
        }
        QColor c = m_selected ? chrome::selectionColor : m_text;
        // Seen on A- and A+ when the font size has reached its limit.
        if (!isEnabled())
            c.setAlphaF(0.3);
        p.setPen(c);
        p.setFont(sized(this, m_fontPx, m_selected ? QFont::DemiBold : QFont::Normal));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_text = Qt::black;
    bool m_selected = false;
    double m_fontPx = 13;
};

// The rounded box that holds choices side by side, thin dividers between them.
class ChoiceBox : public QWidget {
public:
    ChoiceBox(const QColor& text, int height, QWidget* parent)
        : QWidget(parent)
        , m_text(text)
    {
        setFixedHeight(height);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
    }
    // The cast holds because the constructor installs a QHBoxLayout; paintEvent relies on the same
    // layout.
    void add(QWidget* w, int stretch = 1) { static_cast<QHBoxLayout*>(layout())->addWidget(w, stretch); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(m_text, 0.16), 1));
        p.setBrush(withAlpha(m_text, 0.04));
        // The half-pixel inset centres the 1 px pen on whole pixels and keeps it inside the
        // widget: at a width of 100 the outline runs from 0.5 to 99.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.setPen(QPen(withAlpha(m_text, 0.14), 1));
        const auto* row = static_cast<QHBoxLayout*>(layout());
        // Starts at 1 so that a divider stands at the left edge of every choice but the first:
        // three choices get two dividers. With no spacing in the row, that edge is also where the
        // previous choice ends.
        for (int i = 1; i < row->count(); ++i) {
            const int x = row->itemAt(i)->geometry().left();
            p.drawLine(QPointF(x + 0.5, 10), QPointF(x + 0.5, height() - 10));
        }
    }

private:
    QColor m_text;
};

// One skin of the background panel: a swatch with its label.
class SkinItem : public QAbstractButton {
public:
    SkinItem(const ReaderSkin& skin, const QColor& text, bool current, QWidget* parent)
        : QAbstractButton(parent)
        , m_skin(skin)
        , m_text(text)
        , m_current(current)
    {
        setText(skin.label);
        // Fits the painting below: the circle takes y 2 to 50 and the label y 54 to 72. Change
        // these numbers together.
        setFixedSize(64, 74);
        setCursor(Qt::PointingHandCursor);
    }
    bool isCurrent() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred across the item: (64 - 48) / 2 puts the circle at x 8 to 56.
        const QRectF circle((width() - 48) / 2.0, 2, 48, 48);
        p.setBrush(QColor::fromRgba(m_skin.background));
        if (m_current)
            p.setPen(QPen(chrome::selectionColor, 2.5));
        else
            p.setPen(QPen(withAlpha(m_text, 0.22), 1));
        // 1.25 is half of the thicker 2.5 pen, so the selection ring's outer edge stays within the
        // 48 px circle. The thin outline uses the same inset, which keeps the swatch the same size
        // when it is selected.
        p.drawEllipse(circle.adjusted(1.25, 1.25, -1.25, -1.25));
        // A sample of the skin's text colour, so the swatch reads as a page.
        p.setPen(Qt::NoPen);
        // The brush only matters for the dot; the current skin shows a check mark in the selection
        // colour in its place.
        p.setBrush(QColor::fromRgba(m_skin.foreground));
        if (m_current)
            paintGlyph(p, Glyph::check, circle.adjusted(12, 12, -12, -12), chrome::selectionColor);
        else
            p.drawEllipse(QRectF(circle.center() - QPointF(3, 3), QSizeF(6, 6)));
        // The pen was switched off for the sample and text is drawn with the pen, so it has to be
        // set again here.
        p.setPen(m_current ? chrome::selectionColor : m_text);
        p.setFont(sized(this, 12, m_current ? QFont::DemiBold : QFont::Normal));
        p.drawText(QRectF(0, 54, width(), 18), Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    ReaderSkin m_skin;
    QColor m_text;
    bool m_current;
};

// The fixed width makes the controls of all rows start at the same x, whatever the label says.
QLabel* rowLabel(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(44);
    label->setFont(sized(label, 14));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, muted(color));
    label->setPalette(pal);
    return label;
}

// A segmented choice over values of any type.
template <typename T>
QWidget* _buildSegmentGroup(const QColor& textColor, const QList<std::pair<T, QString>>& choices,
    const std::function<void(T)>& onChanged, const T& current, const QString& name, QWidget* parent)
{
    // The box is the context of the click connections, so they end with it. Object names join the
    // group and the label, as in "lineHeight:适中", so a single choice can be found by name.
    auto* box = new ChoiceBox(textColor, 40, parent);
    box->setObjectName(name);
    for (const auto& [value, label] : choices) {
        auto* b = new ChoiceButton(label, box);
        b->setObjectName(name + QLatin1Char(':') + label);
        // The match is exact. A current value that equals none of the choices, say a line height
        // of 1.8 beside 1.5, 2.0 and 2.4, leaves the whole group unselected.
        b->setLook(textColor, value == current);
        // The handler outlives the list of choices, so it holds a copy of the value.
        const T v = value;
        QObject::connect(b, &QAbstractButton::clicked, box, [onChanged, v] { onChanged(v); });
        box->add(b);
    }
    return box;
}

// Builds the controls from one snapshot of the options. The handlers capture that snapshot by
// value and send it back with a single field changed, so the panel has to be rebuilt after each
// change: left in place at size 18, a second click on A+ would send 19 again.
QWidget* buildTypographyPanel(const ReaderOptions& o, const QColor& text,
    const std::function<void(const ReaderOptions&)>& changed, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("typographyPanel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(16);
    auto addRow = [&](const QString& label, QWidget* control) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(rowLabel(label, text, panel));
        row->addWidget(control, 1);
        rows->addLayout(row);
    };

    // Font size: A-, the size, A+.
    auto* size = new ChoiceBox(text, 42, panel);
    size->setObjectName(QStringLiteral("fontSizeBox"));
    auto* down = new ChoiceButton(QStringLiteral("A-"), size);
    down->setObjectName(QStringLiteral("fontSizeDown"));
    // The display is rounded but the steps use the stored size: 17.5 shows as 18, and A- then
    // sends 16.5.
    auto* value = new ChoiceButton(QString::number(std::lround(o.fontSize)), size);
    value->setObjectName(QStringLiteral("fontSizeValue"));
    // The number is a ChoiceButton for its looks alone; letting the mouse pass through keeps it
    // from acting as a button.
    value->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* up = new ChoiceButton(QStringLiteral("A+"), size);
    up->setObjectName(QStringLiteral("fontSizeUp"));
    down->setLook(text, false, 15);
    value->setLook(text, false, 15);
    up->setLook(text, false, 15);
    // The limits are enforced by disabling the button, so the handlers below do no range check of
    // their own.
    down->setEnabled(o.fontSize > ReaderOptions::minFontSize);
    up->setEnabled(o.fontSize < ReaderOptions::maxFontSize);
    QObject::connect(
        down, &QAbstractButton::clicked, panel, [o, changed] { changed(o.copyWith({ .fontSize = o.fontSize - 1 })); });
    QObject::connect(
        up, &QAbstractButton::clicked, panel, [o, changed] { changed(o.copyWith({ .fontSize = o.fontSize + 1 })); });
    size->add(down);
    size->add(value);
    size->add(up);
    addRow(QStringLiteral("字号"), size);

    addRow(QStringLiteral("行距"),
        _buildSegmentGroup<double>(
            text, { { 1.5, QStringLiteral("紧凑") }, { 2.0, QStringLiteral("适中") }, { 2.4, QStringLiteral("宽松") } },
            [o, changed](double v) { changed(o.copyWith({ .lineHeight = v })); }, o.lineHeight,
            QStringLiteral("lineHeight"), panel));
    addRow(QStringLiteral("字体"),
        _buildSegmentGroup<QString>(
            text,
            { { QStringLiteral("system"), QStringLiteral("系统黑体") },
                { QStringLiteral("kai"), QStringLiteral("霞鹜文楷") },
                { QStringLiteral("serif"), QStringLiteral("思源宋体") } },
            [o, changed](QString v) { changed(o.copyWith({ .fontFamily = v })); }, o.fontFamily,
            QStringLiteral("fontFamily"), panel));
    // The current mode is reduced to one of the two choices through isScroll(), so whatever is not
    // scrolling marks "slide" and one choice is always selected.
    addRow(QStringLiteral("翻页"),
        _buildSegmentGroup<QString>(
            text,
            { { QStringLiteral("slide"), QStringLiteral("左右翻页") },
                { QStringLiteral("scroll"), QStringLiteral("上下滚动") } },
            [o, changed](QString v) { changed(o.copyWith({ .turnMode = v })); },
            o.isScroll() ? QStringLiteral("scroll") : QStringLiteral("slide"), QStringLiteral("turnMode"), panel));
    return panel;
}

// Lays the skins out as two rows of four. As in the typography panel, a click sends the captured
// options with one field replaced, here the skin.
QWidget* buildBackgroundPanel(const ReaderOptions& o, const QColor& text,
    const std::function<void(const ReaderOptions&)>& changed, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("backgroundPanel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 6, 0, 2);
    rows->setSpacing(16);
    const auto& skins = ReaderSkin::all();
    // Row 0 takes indexes 0 to 3 and row 1 takes 4 to 7, so ReaderSkin::all() must hold at least
    // eight skins; a ninth would not appear.
    for (int r = 0; r < 2; ++r) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        for (int i = r * 4; i < r * 4 + 4; ++i) {
            const ReaderSkin skin = skins[i];
            auto* item = new SkinItem(skin, text, skin.id == o.skin.id, panel);
            item->setObjectName(QStringLiteral("skin:") + skin.id);
            QObject::connect(
                item, &QAbstractButton::clicked, panel, [o, skin, changed] { changed(o.copyWith({ .skin = skin })); });
            // A stretch before each item and one after the last share the spare width equally, and
            // as the items have a fixed size the two rows line up in columns.
            row->addStretch(1);
            row->addWidget(item);
        }
        row->addStretch(1);
        rows->addLayout(row);
    }
    return panel;
}

// Shared by the panel and the action row, so neither spreads across the full width of a wide
// window.
constexpr int kMaxContentWidth = 560;

} // namespace

// ---- top bar ----

ReaderTopBar::ReaderTopBar(const ReaderChromeCallbacks& callbacks, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("readerTopBar"));
    m_back = new chrome::GlyphButton(Glyph::back, this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setToolTip(QStringLiteral("返回书架"));
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("bookTitle"));
    m_chapter = plainLabel(QString(), this);
    m_chapter->setObjectName(QStringLiteral("chapterTitle"));
    m_bookmark = new chrome::GlyphButton(Glyph::bookmark, this);
    m_bookmark->setObjectName(QStringLiteral("bookmark"));
    m_search = new chrome::GlyphButton(Glyph::search, this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setToolTip(QStringLiteral("全书搜索"));
    // The handlers keep their own copy of the callback and test it, so a callback left empty makes
    // its button do nothing.
    connect(m_back, &QToolButton::clicked, this, [cb = callbacks.back] {
        if (cb)
            cb();
    });
    connect(m_bookmark, &QToolButton::clicked, this, [cb = callbacks.bookmark] {
        if (cb)
            cb();
    });
    connect(m_search, &QToolButton::clicked, this, [cb = callbacks.search] {
        if (cb)
            cb();
    });
}

// Takes over colours, texts and the safe inset, then lays the bar out again. The inset must be
// stored before barHeight() is used, as it is part of that height.
void ReaderTopBar::setInputs(const ReaderChromeInputs& in)
{
    m_surface = chrome::surfaceOf(in.options.skin);
    m_text = QColor::fromRgba(in.options.skin.foreground);
    m_safeTop = int(std::lround(in.safeTop));
    // The full title is kept apart from the label because resizeEvent shortens the label's text; a
    // wider bar can then show more of it again.
    m_bookTitle = in.bookTitle;
    m_title->setFont(sized(this, 15, QFont::DemiBold));
    m_chapter->setFont(sized(this, 11));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, m_text);
    m_title->setPalette(pal);
    pal.setColor(QPalette::WindowText, muted(m_text));
    m_chapter->setPalette(pal);
    const QString chapter = in.chapterTitle.value_or(QString()).trimmed();
    m_chapter->setText(chapter);
    m_chapter->setVisible(!chapter.isEmpty());
    // The members are typed as QToolButton for the accessors, but the constructor makes them
    // GlyphButtons, which is what allows these casts.
    static_cast<chrome::GlyphButton*>(m_back)->setGlyph(Glyph::back, m_text);
    static_cast<chrome::GlyphButton*>(m_search)->setGlyph(Glyph::search, m_text);
    static_cast<chrome::GlyphButton*>(m_bookmark)
        ->setGlyph(
            in.bookmarked ? Glyph::bookmarkFilled : Glyph::bookmark, in.bookmarked ? chrome::selectionColor : m_text);
    m_bookmark->setToolTip(in.bookmarked ? QStringLiteral("移除书签") : QStringLiteral("添加书签"));
    resize(width(), barHeight());
    // resize() sends no event when the size stays the same, yet the titles or fonts may have
    // changed, so the layout is run by hand. Passing null works because resizeEvent does not use
    // its argument.
    resizeEvent(nullptr);
    update();
}

void ReaderTopBar::resizeEvent(QResizeEvent*)
{
    const int top = m_safeTop;
    // The middle of the 56 px row below the safe inset. With an inset of 24 the bar is 80 high, cy
    // is 52 and the 40 px buttons start at y 32.
    const int cy = top + 28;
    m_back->move(8, cy - 20);
    m_search->move(width() - 8 - 40, cy - 20);
    m_bookmark->move(width() - 8 - 80, cy - 20);
    const int left = 8 + 40 + 8;
    const int right = width() - 8 - 80 - 8;
    // The titles get what the buttons and gaps leave, which is the width less 152: 248 px in a bar
    // of 400. Narrower than 152, the width is held at 0 instead of going negative.
    const int w = std::max(0, right - left);
    m_title->setText(m_title->fontMetrics().elidedText(m_bookTitle, Qt::ElideRight, w));
    if (m_chapter->isVisible()) {
        m_chapter->setText(m_chapter->fontMetrics().elidedText(m_chapter->text(), Qt::ElideRight, w));
        m_title->setGeometry(left, cy - 20, w, 22);
        m_chapter->setGeometry(left, cy + 2, w, 16);
    } else {
        m_title->setGeometry(left, cy - 12, w, 24);
    }
}

void ReaderTopBar::paintEvent(QPaintEvent*)
{
    paintBarBackground(this, m_surface, m_text, true);
}

// ---- bottom bar ----

ReaderBottomBar::ReaderBottomBar(const ReaderChromeCallbacks& callbacks, QWidget* parent)
    : QWidget(parent)
    , m_callbacks(callbacks)
{
    setObjectName(QStringLiteral("readerBottomBar"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    // Sits above the action row in the layout, so an open panel extends the bar upwards.
    m_panelHost = new QWidget(this);
    auto* hostLayout = new QHBoxLayout(m_panelHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_panelHost);

    // The order is fixed: setInputs addresses the actions by index, with 0 for contents, 1 for
    // background and 2 for typography.
    const QList<chrome::BarAction> items { { Glyph::contents, QStringLiteral("目录"), QStringLiteral("contents"),
                                               callbacks.contents },
        { Glyph::sun, QStringLiteral("背景"), QStringLiteral("background"), callbacks.background },
        { Glyph::typography, QStringLiteral("排版"), QStringLiteral("typography"), callbacks.typography } };
    for (chrome::BarActionItem* b : chrome::addActionRow(outer, this, items, kMaxContentWidth))
        m_actions << b;
}

void ReaderBottomBar::setInputs(const ReaderChromeInputs& in)
{
    // Must be worked out before m_inputs is overwritten. A new chapter title or bookmark state
    // does not rebuild the panel, so the typography panel keeps its scroll position; m_built
    // forces the first build.
    const bool rebuild = !m_built || in.options != m_inputs.options || in.bottomPanel != m_inputs.bottomPanel;
    m_inputs = in;
    m_built = true;
    m_surface = chrome::surfaceOf(in.options.skin);
    m_text = QColor::fromRgba(in.options.skin.foreground);
    // A safe inset is added to an 8 px gap, so 34 gives 42; without one the margin is 12.
    const int bottom = in.safeBottom > 0 ? 8 + int(std::lround(in.safeBottom)) : 12;
    layout()->setContentsMargins(20, 8, 20, bottom);
    // Contents has no inline panel in this bar, so it is never marked as open.
    static_cast<chrome::BarActionItem*>(m_actions[0])->setLook(m_text, false);
    static_cast<chrome::BarActionItem*>(m_actions[1])
        ->setLook(m_text, in.bottomPanel == ReaderBottomPanelMode::background);
    static_cast<chrome::BarActionItem*>(m_actions[2])
        ->setLook(m_text, in.bottomPanel == ReaderBottomPanelMode::typography);
    // Comes after m_inputs and m_text are set, because makePanel reads both.
    if (rebuild)
        rebuildPanel();
    update();
}

// Builds from the stored inputs and text colour and leaves ownership to the parent, or to the
// caller when the parent is null. Only the background and typography modes give a panel; others
// give null.
QWidget* ReaderBottomBar::makePanel(ReaderBottomPanelMode mode, QWidget* parent)
{
    // An empty callback becomes one that does nothing, so the panels can call it without a test.
    auto changed = m_callbacks.optionsChanged ? m_callbacks.optionsChanged : [](const ReaderOptions&) {};
    if (mode == ReaderBottomPanelMode::background)
        return buildBackgroundPanel(m_inputs.options, m_text, changed, parent);
    if (mode != ReaderBottomPanelMode::typography)
        return nullptr;
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("typographyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar paints the surface; the scroll area stays see-through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    QWidget* content = buildTypographyPanel(m_inputs.options, m_text, changed, scroll);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    scroll->setMaximumHeight(340);
    // A scroll area may be squeezed well below its content, so the content's height is set as the
    // minimum, up to the cap: content of 218 px shows whole, content of 400 px gets 340 and
    // scrolls.
    scroll->setMinimumHeight(std::min(340, content->sizeHint().height()));
    return scroll;
}

// Replaces the panel and reserves its height. Deleting the old widget also takes it out of the
// host's layout, and for the mode without a panel m_panel becomes null, so the next delete does
// nothing.
void ReaderBottomBar::rebuildPanel()
{
    // _buildExpandedPanel: the panel for the current mode.
    delete m_panel;
    m_panel = makePanel(m_inputs.bottomPanel, m_panelHost);
    if (m_panel) {
        m_panel->setMaximumWidth(kMaxContentWidth);
        static_cast<QHBoxLayout*>(m_panelHost->layout())->addWidget(m_panel, 1, Qt::AlignHCenter | Qt::AlignTop);
        // An aligned widget is laid out at its size hint instead of filling the cell, so this
        // minimum, which works out at 420, stops the panel from shrinking to a narrow hint.
        m_panel->setMinimumWidth(std::min(kMaxContentWidth, 420));
        // Both panels take the room of the taller one: the bar keeps its place when one replaces
        // the other.
        int room = 0;
        // Background needs 6 + 74 + 16 + 74 + 2 = 172 px and typography 4 + 42 + 3 * 40 + 3 * 16 +
        // 4 = 218, so 218 is reserved for either one.
        for (ReaderBottomPanelMode mode : { ReaderBottomPanelMode::background, ReaderBottomPanelMode::typography }) {
            if (mode == m_inputs.bottomPanel) {
                room = std::max(room, std::max(m_panel->minimumHeight(), m_panel->sizeHint().height()));
                continue;
            }
            // The panel that is not open is built without a parent just to be measured, and is
            // freed at the end of the pass. Neither mode in this list makes makePanel return null.
            std::unique_ptr<QWidget> other(makePanel(mode, nullptr));
            room = std::max(room, std::max(other->minimumHeight(), other->sizeHint().height()));
        }
        // The cap matches the scroll area's maximum height.
        m_panelHost->setMinimumHeight(std::min(room, 340) + m_panelHost->layout()->contentsMargins().top()
            + m_panelHost->layout()->contentsMargins().bottom());
    } else {
        m_panelHost->setMinimumHeight(0);
    }
    // A hidden host takes no room in the bar's layout, which brings the bar down to its action
    // row.
    m_panelHost->setVisible(m_panel != nullptr);
    // Recomputes the layout now rather than on a later event, since ReaderChrome reads barHeight()
    // right after setInputs.
    layout()->activate();
}

// The height the content asks for, not the one the widget has now, so it already counts a new
// panel while the bar still has its old size.
int ReaderBottomBar::barHeight() const
{
    return layout()->sizeHint().height();
}

void ReaderBottomBar::paintEvent(QPaintEvent*)
{
    paintBarBackground(this, m_surface, m_text, false);
}

// ---- chrome ----

ReaderChrome::ReaderChrome(QWidget* host, ReaderChromeCallbacks callbacks)
    : QObject(host)
    , m_host(host)
    , m_callbacks(std::move(callbacks))
    , m_top(new ReaderTopBar(m_callbacks, host))
    , m_bottom(new ReaderBottomBar(m_callbacks, host))
{
    // Both bars were given m_callbacks, not the parameter it was moved from, so m_callbacks must
    // stay declared before m_top and m_bottom.
    m_topOpacity = chrome::prepareBar(m_top);
    m_bottomOpacity = chrome::prepareBar(m_bottom);
}

ReaderChrome::~ReaderChrome() = default;

QPoint ReaderChrome::topShown() const
{
    return { 0, 0 };
}
// Just above the host's top edge: a bar of 80 px goes to y -80.
QPoint ReaderChrome::topHidden() const
{
    return { 0, -m_top->barHeight() };
}
// Depends on the current bar height, so it moves up when a panel opens: in a host of 800, a bar of
// 80 sits at y 720 and one of 300 at y 500.
QPoint ReaderChrome::bottomShown() const
{
    return { 0, m_host->height() - m_bottom->barHeight() };
}
QPoint ReaderChrome::bottomHidden() const
{
    return { 0, m_host->height() };
}

// Compares the new inputs with the old ones, updates both bars, then picks one way to place them:
// slide and fade on a visibility change, grow or shrink when the panel changes while shown, or a
// plain relayout.
void ReaderChrome::setInputs(const ReaderChromeInputs& inputs)
{
    const bool visibilityChanged = !m_hasInputs || inputs.visible != m_inputs.visible;
    // The bars take their first place at once: a page that opens with them hidden has nothing to
    // animate, and every frame of a fade drawn then is taken from the book's opening.
    const bool animate = m_hasInputs;
    const bool panelChanged = m_hasInputs && inputs.bottomPanel != m_inputs.bottomPanel;
    // Read before the bar gets its new inputs, as the starting height of the animation. Going from
    // 80 to 300 in a host of 800, the bar runs from y 720 to y 500 with its lower edge held at
    // 800.
    const int oldBottomHeight = m_bottom->height();
    m_inputs = inputs;
    m_hasInputs = true;
    m_top->setInputs(inputs);
    m_bottom->setInputs(inputs);
    m_top->resize(m_host->width(), m_top->barHeight());
    // Visibility comes first: if the panel changed in the same call, the bottom bar takes its new
    // height at once and only the show or hide is animated.
    if (visibilityChanged) {
        m_bottom->resize(m_host->width(), m_bottom->barHeight());
        chrome::animateBar(m_top, m_topOpacity, inputs.visible, topShown(), topHidden(), animate);
        chrome::animateBar(m_bottom, m_bottomOpacity, inputs.visible, bottomShown(), bottomHidden(), animate);
    } else if (panelChanged && inputs.visible) {
        // The bar grows or shrinks from its bottom edge.
        chrome::animateBarHeight(m_bottom,
            QRect(0, m_host->height() - oldBottomHeight, m_host->width(), oldBottomHeight),
            QRect(bottomShown(), QSize(m_host->width(), m_bottom->barHeight())));
    } else {
        // Also reached when the panel changes while the bars are hidden, where there is no motion
        // to show.
        relayout();
    }
}

void ReaderChrome::relayout()
{
    // Without inputs neither the visibility nor the bar heights are known, so a host resize before
    // the first setInputs leaves the bars alone.
    if (!m_hasInputs)
        return;
    m_top->setGeometry(QRect(m_inputs.visible ? topShown() : topHidden(), QSize(m_host->width(), m_top->barHeight())));
    m_bottom->setGeometry(
        QRect(m_inputs.visible ? bottomShown() : bottomHidden(), QSize(m_host->width(), m_bottom->barHeight())));
    // Keeps the bars above the host's other children, with the bottom bar uppermost should the two
    // overlap.
    m_top->raise();
    m_bottom->raise();
}

} // namespace veskly
