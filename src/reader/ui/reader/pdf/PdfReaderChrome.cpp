/*
 * Builds the bars above and below a PDF page and moves them in and out. PdfReaderChrome owns the
 * flow: its setInputs stores the new inputs, passes them to both bars and then picks between
 * sliding the bars, animating the bottom bar's height and a plain resize. The bars change no
 * reading state themselves; clicks go out through the action callbacks, and the result shows when
 * the next inputs arrive. The bottom bar also holds a panel, which it rebuilds when an input that
 * the panel depends on changes.
 */
#include "PdfReaderChrome.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kit/ElidedLabel.h"
#include "platform/StyleColor.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/reader/ReaderChromeParts.h"

namespace veskly {

namespace {

using chrome::Glyph;

// The bars and panels keep to a readable width in the middle of a wide window.
constexpr int kMaxContentWidth = 560;

// Actions are optional, and calling an empty std::function would throw.
void run(const std::function<void()>& action)
{
    if (action)
        action();
}

QLabel* panelLabel(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(chrome::sized(label, 14));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, withOpacity(color, 0.7));
    label->setPalette(pal);
    return label;
}

} // namespace

// ---- mode chip and skin cell ----

namespace {

// A rounded box with a border of the given width and its label centred.
void paintLabelledBox(
    QAbstractButton* button, double border, const QColor& line, const QColor& fill, const QColor& text, bool bold)
{
    QPainter p(button);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is drawn half on each side of its path. Moving the box in by half the border, 0.7 for
    // a border of 1.4, keeps the whole line inside the button.
    const QRectF box = QRectF(button->rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    p.setPen(QPen(line, border));
    p.setBrush(fill);
    p.drawRoundedRect(box, 10, 10);
    p.setPen(text);
    p.setFont(chrome::sized(button, 13, bold ? QFont::DemiBold : QFont::Normal));
    p.drawText(button->rect(), Qt::AlignCenter, button->text());
}

} // namespace

PdfModeChip::PdfModeChip(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

// The colour matters only while the chip is not selected; a selected one is drawn in the accent.
void PdfModeChip::setLook(const QColor& color, bool selected)
{
    m_color = color;
    m_selected = selected;
    update();
}

void PdfModeChip::paintEvent(QPaintEvent*)
{
    if (m_selected)
        paintLabelledBox(this, 1.4, pdfchrome::accent, withOpacity(pdfchrome::accent, 0.12), pdfchrome::accent, true);
    else
        paintLabelledBox(this, 0.8, withOpacity(m_color, 0.14), withOpacity(m_color, 0.06), m_color, false);
}

// The cell has no setter for its look. A change of skin makes the bottom bar rebuild the panel,
// which creates new cells with the new current one marked.
PdfSkinCell::PdfSkinCell(const ReaderSkin& skin, const QColor& barText, bool current, QWidget* parent)
    : QAbstractButton(parent)
    , m_skin(skin)
    , m_barText(barText)
    , m_current(current)
{
    setText(skin.label);
    setFixedHeight(38);
    setMinimumWidth(64);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PdfSkinCell::paintEvent(QPaintEvent*)
{
    // Fill and text come from the skin the cell offers, so it works as a sample; the border
    // belongs to the bar, in its text colour or, for the current skin, the accent.
    paintLabelledBox(this, m_current ? 1.8 : 0.8, m_current ? pdfchrome::accent : withOpacity(m_barText, 0.16),
        QColor::fromRgba(m_skin.background), QColor::fromRgba(m_skin.foreground), m_current);
}

// ---- top bar ----

PdfTopBar::PdfTopBar(const PdfChromeActions& actions, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pdfTopBar"));
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    // The click handler holds its own copy of the action, because the reference given to the
    // constructor may be gone by the time of the click. The glyph gets its colour later, in
    // setInputs.
    auto button = [&](Glyph glyph, const QString& name, const QString& tip, const std::function<void()>& action) {
        auto* b = new chrome::GlyphButton(glyph, this);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [action] { run(action); });
        return b;
    };
    m_back = button(Glyph::back, QStringLiteral("back"), QStringLiteral("返回书架"), actions.back);
    row->addWidget(m_back);
    row->addSpacing(4);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->setContentsMargins(0, 0, 0, 0);
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("bookTitle"));
    m_subtitle = new ElidedLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    for (QLabel* label : { m_title, m_subtitle })
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Equal stretches above and below keep the titles centred vertically, also when the subtitle
    // is hidden and the title stands alone.
    titles->addStretch(1);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    titles->addStretch(1);
    row->addLayout(titles, 1);
    row->addSpacing(8);
    // The tooltips of this button and the bookmark depend on the page, so they stay empty here and
    // are filled in by setInputs.
    m_thought = button(Glyph::note, QStringLiteral("pageThought"), QString(), actions.pageThought);
    m_bookmark = button(Glyph::bookmark, QStringLiteral("bookmark"), QString(), actions.bookmark);
    m_search = button(Glyph::search, QStringLiteral("search"), QStringLiteral("全书搜索"), actions.search);
    row->addWidget(m_thought);
    row->addWidget(m_bookmark);
    row->addWidget(m_search);
}

// Can be called for any change, however small: it sets the whole look again from the inputs and
// keeps only the two colours that painting needs.
void PdfTopBar::setInputs(const PdfChromeInputs& in)
{
    m_surface = chrome::surfaceOf(in.skin);
    m_text = QColor::fromRgba(in.skin.foreground);
    m_title->setFont(chrome::sized(this, 15, QFont::DemiBold));
    m_subtitle->setFont(chrome::sized(this, 11));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, m_text);
    m_title->setPalette(pal);
    // The title has taken its own copy of the palette, so the same object can be changed for the
    // fainter subtitle.
    pal.setColor(QPalette::WindowText, withOpacity(m_text, 0.6));
    m_subtitle->setPalette(pal);
    // The casts here and below hold because the constructor created these members as exactly those
    // types.
    static_cast<ElidedLabel*>(m_title)->setFullText(in.bookTitle);
    static_cast<ElidedLabel*>(m_subtitle)->setFullText(in.subtitle);
    m_subtitle->setVisible(!in.subtitle.isEmpty());

    static_cast<chrome::GlyphButton*>(m_back)->setGlyph(Glyph::back, m_text);
    static_cast<chrome::GlyphButton*>(m_thought)->setGlyph(Glyph::note, in.hasThought ? pdfchrome::accent : m_text);
    m_thought->setToolTip(in.hasThought ? QStringLiteral("查看本页想法") : QStringLiteral("记录本页想法"));
    static_cast<chrome::GlyphButton*>(m_bookmark)
        ->setGlyph(in.bookmarked ? Glyph::bookmarkFilled : Glyph::bookmark, in.bookmarked ? pdfchrome::accent : m_text);
    m_bookmark->setToolTip(in.bookmarked ? QStringLiteral("移除书签") : QStringLiteral("添加书签"));
    static_cast<chrome::GlyphButton*>(m_search)->setGlyph(Glyph::search, m_text);
    // Without pages there is nothing to note, mark or search, but the back button stays usable.
    for (QToolButton* b : { m_thought, m_bookmark, m_search })
        b->setEnabled(in.hasPages);
    update();
}

void PdfTopBar::paintEvent(QPaintEvent*)
{
    chrome::paintBarBackground(this, m_surface, m_text, true);
}

// ---- bottom bar ----

PdfBottomBar::PdfBottomBar(PdfChromeActions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    // Stacks three parts from top to bottom: the slider row, a host for the open panel and the row
    // of actions. The first two can be hidden, so the bar's height varies.
    setObjectName(QStringLiteral("pdfBottomBar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 8, 20, 10);
    outer->setSpacing(8);

    m_sliderRow = new QWidget(this);
    m_sliderRow->setObjectName(QStringLiteral("pageSliderRow"));
    auto* sliderLine = new QHBoxLayout(m_sliderRow);
    sliderLine->setContentsMargins(0, 0, 0, 0);
    sliderLine->setSpacing(12);
    m_shownPage = new QLineEdit(m_sliderRow);
    m_shownPage->setObjectName(QStringLiteral("shownPage"));
    m_shownPage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_shownPage->setToolTip(QStringLiteral("输入页码，回车跳转 (Ctrl+G)"));
    m_shownPage->setFrame(false);
    m_shownPage->setFocusPolicy(Qt::ClickFocus);
    // The upper limit is fixed and does not follow the document, so the real page count is checked
    // on Enter. QLineEdit does not emit returnPressed while the validator finds the text
    // unacceptable, as with an empty field.
    m_shownPage->setValidator(new QIntValidator(1, 999999, m_shownPage));
    connect(m_shownPage, &QLineEdit::returnPressed, this, [this] {
        const int page = m_shownPage->text().toInt();
        // The focus goes first, because setInputs leaves the text alone while the field has it;
        // inputs arriving from the jump could not update the number otherwise.
        m_shownPage->clearFocus();
        // In a document of 300 pages, 120 jumps, while 500 only puts the current page number back.
        if (page >= 1 && page <= m_inputs.pageCount && m_actions.goToPage)
            m_actions.goToPage(page);
        else
            m_shownPage->setText(QString::number(m_inputs.currentPage));
    });
    m_slider = new QSlider(Qt::Horizontal, m_sliderRow);
    m_slider->setObjectName(QStringLiteral("pageSlider"));
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setCursor(Qt::PointingHandCursor);
    m_pageCount = new QLabel(m_sliderRow);
    m_pageCount->setObjectName(QStringLiteral("pageCount"));
    sliderLine->addWidget(m_shownPage);
    sliderLine->addWidget(m_slider, 1);
    sliderLine->addWidget(m_pageCount);
    m_sliderRow->setMaximumWidth(kMaxContentWidth);
    outer->addWidget(m_sliderRow, 0, Qt::AlignHCenter);
    m_sliderRow->setMinimumWidth(std::min(kMaxContentWidth, 360));
    // The slider counts sliderScale steps to a page, so dividing gives a page with a fraction:
    // halfway between pages 2 and 3 it reports 2.5.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        if (m_actions.sliderDragged)
            m_actions.sliderDragged(double(value) / sliderScale);
    });
    // The end of a drag has a callback of its own, so the receiver can tell a position passed over
    // from the one chosen.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_actions.sliderReleased)
            m_actions.sliderReleased(double(m_slider->value()) / sliderScale);
    });
    // A click or a key on the groove moves the value without a drag: it goes there at once.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        // Drags are left to the two handlers above; without this check they would be reported
        // twice.
        if (action == QAbstractSlider::SliderMove || m_slider->isSliderDown())
            return;
        // Qt emits actionTriggered before the value changes: sliderPosition already holds the
        // target, while value would still give the old place.
        const double value = double(m_slider->sliderPosition()) / sliderScale;
        if (m_actions.sliderReleased)
            m_actions.sliderReleased(value);
    });

    m_panelHost = new QWidget(this);
    m_panelHost->setObjectName(QStringLiteral("panelHost"));
    auto* hostLayout = new QHBoxLayout(m_panelHost);
    hostLayout->setContentsMargins(0, 4, 0, 4);
    outer->addWidget(m_panelHost);
    m_panelHost->hide();

    // The order matters: setInputs reaches the items by position, with contents at 0, background
    // at 1 and reading at 2.
    const QList<chrome::BarAction> items {
        { Glyph::contents, QStringLiteral("目录"), QStringLiteral("contents"), m_actions.contents },
        { Glyph::sun, QStringLiteral("背景"), QStringLiteral("background"),
            [this] {
                // Only asks for the panel. It opens or closes when setInputs brings the new value.
                if (m_actions.togglePanel)
                    m_actions.togglePanel(PdfBottomPanel::background);
            } },
        { Glyph::readerMode, QStringLiteral("阅读"), QStringLiteral("reading"),
            [this] {
                if (m_actions.togglePanel)
                    m_actions.togglePanel(PdfBottomPanel::reading);
            } },
    };
    // The page keeps the keys: no item of the bars takes the focus.
    for (chrome::BarActionItem* b : chrome::addActionRow(outer, this, items, kMaxContentWidth)) {
        b->setFocusPolicy(Qt::NoFocus);
        m_nav << b;
    }
}

void PdfBottomBar::focusPageEntry()
{
    // Taking the focus also stops setInputs from replacing the number while it is typed; with the
    // old one selected, the first digit overwrites it.
    m_shownPage->setFocus(Qt::ShortcutFocusReason);
    m_shownPage->selectAll();
}

void PdfBottomBar::setInputs(const PdfChromeInputs& in)
{
    // Compares with the old inputs, so it has to stand before they are overwritten. A mere page
    // change is not in the list: the panel and its controls then survive while the reader turns
    // pages.
    const bool rebuild = !m_built || in.panel != m_inputs.panel || in.skin.id != m_inputs.skin.id
        || in.scrollMode != m_inputs.scrollMode || in.autoCrop != m_inputs.autoCrop;
    m_inputs = in;
    m_built = true;
    m_surface = chrome::surfaceOf(in.skin);
    m_text = QColor::fromRgba(in.skin.foreground);

    // A one-page document has no slider.
    m_sliderRow->setVisible(in.pageCount > 1);
    // While the slider is dragged its page takes precedence over the current one. With a page
    // count of 0 both limits are 1, which keeps the clamp valid.
    const int shown = std::clamp(in.sliderPage.value_or(in.currentPage), 1, std::max(1, in.pageCount));
    // Not while a number is being typed there.
    if (!m_shownPage->hasFocus())
        m_shownPage->setText(QString::number(shown));
    m_pageCount->setText(QString::number(in.pageCount));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, withOpacity(m_text, 0.75));
    pal.setColor(QPalette::Text, withOpacity(m_text, 0.9));
    pal.setColor(QPalette::Base, Qt::transparent);
    // The width is that of as many eights as the page count has digits: 300 pages reserve room for
    // 888.
    for (QWidget* label : std::initializer_list<QWidget*> { m_shownPage, m_pageCount }) {
        label->setFont(chrome::sized(this, 12, QFont::Medium));
        label->setPalette(pal);
        // Room for the widest number, so the slider does not shift as the number changes.
        label->setMinimumWidth(
            label->fontMetrics().horizontalAdvance(QString(QString::number(in.pageCount).size(), QLatin1Char('8'))));
    }
    m_shownPage->setMaximumWidth(m_shownPage->minimumWidth() + 12);
    m_shownPage->setStyleSheet(QStringLiteral(
        "QLineEdit { background: transparent; border: none; border-bottom: 1px solid %1; padding: 0 2px; }"
        "QLineEdit:focus { border-bottom: 1px solid %2; }")
                                   .arg(cssColor(withOpacity(m_text, 0.22)), cssColor(pdfchrome::accent)));
    // A held slider is left alone, or inputs arriving during the drag would pull the handle away
    // from the pointer.
    if (!m_slider->isSliderDown()) {
        // Keeps the slider from sending signals for changes that come from the inputs and not from
        // the reader.
        const QSignalBlocker quiet(m_slider);
        // The range starts at page 1, not at 0: with 300 pages it runs from one to 300 times
        // sliderScale, and a step of either kind is one whole page.
        m_slider->setRange(sliderScale, std::max(1, in.pageCount) * sliderScale);
        m_slider->setSingleStep(sliderScale);
        m_slider->setPageStep(sliderScale);
        m_slider->setValue(std::clamp(in.currentPage, 1, std::max(1, in.pageCount)) * sliderScale);
    }
    m_slider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                       "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                       "QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0; border-radius: 8px;"
                       " background: %2; }")
            .arg(cssColor(withOpacity(m_text, 0.16)), cssColor(pdfchrome::accent)));

    // Contents opens no panel in this bar, so it is never drawn as active.
    static_cast<chrome::BarActionItem*>(m_nav[0])->setLook(m_text, false, pdfchrome::accent, 0.10);
    static_cast<chrome::BarActionItem*>(m_nav[1])->setLook(
        m_text, in.panel == PdfBottomPanel::background, pdfchrome::accent, 0.10);
    static_cast<chrome::BarActionItem*>(m_nav[2])->setLook(
        m_text, in.panel == PdfBottomPanel::reading, pdfchrome::accent, 0.10);
    // Comes after the colours and inputs are stored, since the panel builders read them from the
    // members.
    if (rebuild)
        rebuildPanel();
    update();
}

// Replaces the open panel by the one the inputs name. When they name neither of the two, no panel
// is built and the host is hidden, which makes the bar shorter.
void PdfBottomBar::rebuildPanel()
{
    // The old panel may be the sender of the click that led here: it goes once that has returned.
    if (m_panel) {
        // Taken out of the layout at once, so that the old panel no longer counts in the height
        // measured below, although it lives on until the event loop deletes it.
        m_panelHost->layout()->removeWidget(m_panel);
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (m_inputs.panel == PdfBottomPanel::reading)
        m_panel = buildReadingPanel();
    else if (m_inputs.panel == PdfBottomPanel::background)
        m_panel = buildBackgroundPanel();
    if (m_panel) {
        m_panel->setMaximumWidth(kMaxContentWidth);
        m_panel->setMinimumWidth(std::min(kMaxContentWidth, 420));
        // The cast gives access to the stretch and alignment arguments, which QLayout's own
        // addWidget lacks; the constructor gave the host this type of layout.
        static_cast<QHBoxLayout*>(m_panelHost->layout())->addWidget(m_panel, 1, Qt::AlignHCenter);
        m_panel->show();
    }
    m_panelHost->setVisible(m_panel != nullptr);
    // The bar's height is read at once for its animation: the host's new size must be known now,
    // not after the next layout pass.
    m_panelHost->layout()->activate();
    m_panelHost->updateGeometry();
    // The outer layout goes last, because its height builds on the host's new size.
    layout()->activate();
}

QWidget* PdfBottomBar::buildReadingPanel()
{
    auto* panel = new QWidget(m_panelHost);
    panel->setObjectName(QStringLiteral("readingPanel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);

    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(10);
    modeRow->addWidget(panelLabel(QStringLiteral("翻页方式"), m_text, panel));
    modeRow->addSpacing(6);
    const std::pair<QString, bool> modes[]
        = { { QStringLiteral("左右翻页"), false }, { QStringLiteral("上下滚动"), true } };
    // Of the two chips, the one whose flag equals the current mode is drawn as selected. Clicking
    // it still calls the action with the same value.
    for (const auto& [label, scroll] : modes) {
        auto* chip = new PdfModeChip(label, panel);
        chip->setObjectName(scroll ? QStringLiteral("modeScroll") : QStringLiteral("modePaged"));
        chip->setLook(m_text, m_inputs.scrollMode == scroll);
        connect(chip, &QAbstractButton::clicked, this, [this, value = scroll] {
            if (m_actions.scrollMode)
                m_actions.scrollMode(value);
        });
        modeRow->addWidget(chip, 1);
    }
    rows->addLayout(modeRow);

    // The crop works on paged pages only.
    if (!m_inputs.scrollMode) {
        auto* cropRow = new QHBoxLayout;
        cropRow->addWidget(panelLabel(QStringLiteral("自动切白边"), m_text, panel));
        cropRow->addStretch(1);
        auto* toggle = new SettingsSwitch(panel);
        toggle->setObjectName(QStringLiteral("cropSwitch"));
        toggle->setOn(m_inputs.autoCrop);
        // Sends the opposite of the value the panel was built with. That stays right because a
        // change of autoCrop rebuilds the panel, and with it this handler.
        connect(toggle, &QAbstractButton::clicked, this, [this, on = m_inputs.autoCrop] {
            if (m_actions.autoCrop)
                m_actions.autoCrop(!on);
        });
        cropRow->addWidget(toggle);
        rows->addLayout(cropRow);
    }
    return panel;
}

QWidget* PdfBottomBar::buildBackgroundPanel()
{
    auto* panel = new QWidget(m_panelHost);
    panel->setObjectName(QStringLiteral("backgroundPanel"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const QList<ReaderSkin>& skins = ReaderSkin::all();
    for (int i = 0; i < int(skins.size()); ++i) {
        // Copied, so the click handler keeps the skin itself and not a reference into the list.
        const ReaderSkin skin = skins[i];
        auto* cell = new PdfSkinCell(skin, m_text, skin.id == m_inputs.skin.id, panel);
        cell->setObjectName(QStringLiteral("skin:") + skin.id);
        connect(cell, &QAbstractButton::clicked, this, [this, skin] {
            if (m_actions.skin)
                m_actions.skin(skin);
        });
        // Four cells to a row: the sixth skin, index 5, lands in row 1, column 1.
        grid->addWidget(cell, i / 4, i % 4);
    }
    return panel;
}

// None unless the reading panel is open in paged mode. It searches the present panel only, so a
// replaced one that still awaits deletion is not found.
SettingsSwitch* PdfBottomBar::cropSwitch() const
{
    return m_panel ? m_panel->findChild<SettingsSwitch*>(QStringLiteral("cropSwitch")) : nullptr;
}

int PdfBottomBar::barHeight() const
{
    // The height the contents ask for, not the one the bar has now. Callers need it as the end
    // point of a change in height.
    return layout()->sizeHint().height();
}

void PdfBottomBar::paintEvent(QPaintEvent*)
{
    chrome::paintBarBackground(this, m_surface, m_text, false);
}

// ---- chrome ----

PdfReaderChrome::PdfReaderChrome(QWidget* host, PdfChromeActions actions)
    : QObject(host)
    , m_host(host)
    , m_top(new PdfTopBar(actions, host))
    , m_bottom(new PdfBottomBar(actions, host))
{
    // Both bars are children of the host and not of this object, so their rectangles are in the
    // host's coordinates. The opacity handles are kept for the animations in setInputs.
    m_topOpacity = chrome::prepareBar(m_top);
    m_bottomOpacity = chrome::prepareBar(m_bottom);
}

QRect PdfReaderChrome::topRect(bool shown) const
{
    const int h = PdfTopBar::barHeight;
    // A hidden bar lies directly above the host, its lower edge at 0, so sliding down by its own
    // height shows it in full.
    return QRect(0, shown ? 0 : -h, m_host->width(), h);
}

QRect PdfReaderChrome::bottomRect(bool shown) const
{
    // In a host 800 high, a bar of 120 stands at 680 when shown and at 800, just out of sight,
    // when hidden.
    const int h = m_bottom->barHeight();
    return QRect(0, shown ? m_host->height() - h : m_host->height(), m_host->width(), h);
}

void PdfReaderChrome::setInputs(const PdfChromeInputs& inputs)
{
    // This and the next two values describe the state before the update and have to be read first:
    // the new inputs are stored below, and passing them on can change the bottom bar's height.
    const bool visibilityChanged = !m_hasInputs || inputs.visible != m_inputs.visible;
    const int oldBottomHeight = m_bottom->height();
    const bool wasVisible = m_hasInputs && m_inputs.visible;
    m_inputs = inputs;
    m_hasInputs = true;
    m_top->setInputs(inputs);
    m_bottom->setInputs(inputs);
    if (visibilityChanged) {
        // The animation is given positions only, so both bars get their final size before it
        // starts.
        m_top->resize(topRect(true).size());
        m_bottom->resize(bottomRect(true).size());
        // False only when bars that were not visible stay so, as on a first call with visible
        // unset: they then go to their hidden place without a slide.
        const bool animate = wasVisible || inputs.visible;
        chrome::animateBar(
            m_top, m_topOpacity, inputs.visible, topRect(true).topLeft(), topRect(false).topLeft(), animate);
        chrome::animateBar(m_bottom, m_bottomOpacity, inputs.visible, bottomRect(true).topLeft(),
            bottomRect(false).topLeft(), animate);
    } else if (inputs.visible && oldBottomHeight != m_bottom->barHeight()) {
        // A panel opened, closed or changed: the bar grows or shrinks from its bottom edge.
        chrome::animateBarHeight(
            m_bottom, QRect(0, m_host->height() - oldBottomHeight, m_host->width(), oldBottomHeight), bottomRect(true));
        // The top bar has no height to animate and is simply put in its place.
        m_top->setGeometry(topRect(true));
    } else if (inputs.visible) {
        // Nothing moves here, but the bar still follows the host's width. Hidden bars that stay
        // hidden are not touched at all.
        m_bottom->resize(m_host->width(), m_bottom->barHeight());
    }
}

// Puts both bars where they belong for the host's present size, without animation. Before the
// first inputs it is not known whether they are shown, so it does nothing.
void PdfReaderChrome::relayout()
{
    if (!m_hasInputs)
        return;
    m_top->setGeometry(topRect(m_inputs.visible));
    m_bottom->setGeometry(bottomRect(m_inputs.visible));
    raiseBars();
}

// Brings the bars above the host's other children. The bottom bar is raised last and lies on top
// where the two overlap, as they may in a very low window.
void PdfReaderChrome::raiseBars()
{
    m_top->raise();
    m_bottom->raise();
}

} // namespace veskly
