/*
 * Builds a panel with three tabs for a book's contents, bookmarks and highlights, used either
 * embedded in a page or as a modal sheet. The inputs are kept whole, and rebuild() derives texts,
 * colours and rows from them, so new inputs mean a full rebuild. The contents go through a model
 * and a painting delegate, while the other two tabs get one widget per row and a parallel list of
 * tap functions. Clicks from all three lists meet in chooseRow(), which leads to closing the modal
 * route, if there is one, and then to the caller's callback.
 */
#include "ReaderTocSheet.h"

#include "platform/StyleColor.h"
#include "reader/features/reader/HighlightColors.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "kit/PlainText.h"
#include "reader/core/AppTheme.h"
#include "reader/core/LocalTime.h"
#include "reader/data/SafeText.h"
#include "reader/ui/parts/ReaderGlyphs.h"

namespace veskly {

namespace {

// Used for emphasis when the panel is embedded; as a modal sheet it takes the theme's primary
// colour instead.
const QColor kAccent = accentColor();

QLabel* makeLabel(
    const QString& text, const QColor& color, int px, QFont::Weight weight, QWidget* parent, bool wrap = false)
{
    auto* l = plainLabel(text, parent);
    l->setFont(AppTextStyles::sized(px, weight));
    // A style sheet rather than the palette: the list's own style sheet would override a palette.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    l->setWordWrap(wrap);
    // Clicks and hover pass through the label to the row beneath, so the list still sees a click
    // that lands on the text.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// At most two lines: long text is cut at what two lines of the label's width hold.
QString twoLines(const QString& text, const QFontMetrics& fm, int width)
{
    // Two lines never hold more than the start of a long passage or thought.
    const QString flat = text.left(1000).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Two characters' width is held back because word wrapping rarely fills the first line to its
    // end. With a width of 300 and an average character of 8, the text is cut at 600 - 16 = 584
    // pixels. The floor of 60 keeps a very narrow width from giving a zero or negative limit.
    return fm.elidedText(flat, Qt::ElideRight, qMax(60, width * 2 - fm.averageCharWidth() * 2));
}

// Takes a fraction and ends with the separator, so callers append the time directly: 0.4256 gives
// "42.6% · ".
QString percentText(double percentage)
{
    return QString::number(percentage * 100, 'f', 1) + QStringLiteral("% · ");
}

// The contents as model rows: labels made one line once, when the contents arrive.
class TocRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Refills four parallel lists in which one index means the same row, so each pass of the loop
    // must append to all of them. Whether a row is the current chapter is settled here once; a
    // change of chapter therefore needs another reset.
    void reset(const QList<FlattenedTocItem>& rows, const std::optional<QString>& currentChapter)
    {
        // Every change to the lists must stay between the begin and end calls, since the view
        // drops its old indexes and layout on this pair.
        beginResetModel();
        m_labels.clear();
        m_labels.reserve(rows.size());
        m_depths.clear();
        m_depths.reserve(rows.size());
        m_hrefs.clear();
        m_hrefs.reserve(rows.size());
        m_current.clear();
        m_current.reserve(rows.size());
        for (const FlattenedTocItem& row : rows) {
            const QString label = displayLine(row.item.label);
            // An entry whose label comes out empty still gets a row with a placeholder, which
            // keeps row numbers in step with the flattened contents.
            m_labels.append(label.isEmpty() ? QStringLiteral("无标题章节") : label);
            m_depths.append(row.depth);
            m_hrefs.append(row.item.href);
            m_current.append(isCurrentTocEntry(row.item, currentChapter));
        }
        endResetModel();
    }

    // The model is flat: a valid parent has no children, and nesting survives only as the depth
    // value.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_labels.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int row = index.row();
        if (!index.isValid() || row < 0 || row >= m_labels.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return m_labels[row];
        case ReaderTocSheet::depthRole:
            return m_depths[row];
        case ReaderTocSheet::currentRole:
            // The flag is stored as a char, so it is turned back into a bool before it goes into
            // the QVariant.
            return bool(m_current[row]);
        case ReaderTocSheet::hrefRole:
            return m_hrefs[row];
        default:
            return {};
        }
    }

private:
    QStringList m_labels;
    QList<int> m_depths;
    QStringList m_hrefs;
    QList<char> m_current;
};

// Draws a contents row as the rows of the other tabs look: indented by depth, at most two lines,
// the current chapter in the accent with a bookmark mark, a divider under each row.
class TocRowPainter : public QStyledItemDelegate {
public:
    struct Colors {
        QColor body;
        QColor current;
        QColor divider;
        QColor hover;
    };

    // Index 0 is the normal font and index 1 the bold one for the current chapter; metrics and
    // width caches use the same index. The metrics are built from the fonts, so m_fonts must stay
    // declared before m_metrics.
    TocRowPainter(QListView* view, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_view(view)
        , m_fonts { AppTextStyles::sized(15, QFont::Normal), AppTextStyles::sized(15, QFont::Bold) }
        , m_metrics { QFontMetrics(m_fonts[0]), QFontMetrics(m_fonts[1]) }
    {
    }

    // Renders the bookmark mark once for all paints. It asks for no repaint itself; that is left
    // to the caller.
    void setColors(const Colors& colors)
    {
        m_colors = colors;
        m_mark = readerGlyph(ReaderGlyph::bookmarkFilled, colors.current, 16).pixmap(16, 16);
    }

    // Every row is measured when the list lays out: by the sum of its characters' widths (kept per
    // character), which decides one line or two as well as shaping the whole label would, at a
    // fraction of the cost for ten thousand rows.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const int current = index.data(ReaderTocSheet::currentRole).toBool() ? 1 : 0;
        const int width = textWidth(index.data(ReaderTocSheet::depthRole).toInt());
        // A sum equal to the width still counts as one line. With a text width of 300 and
        // characters of 15, 20 characters fit on one line and 21 make 315, hence two.
        const int lines = advance(current, index.data().toString()) > width ? 2 : 1;
        // Only the height matters, as a single-column list stretches rows to its viewport; a width
        // of 0 never widens the contents. With a line spacing of 20, a row is 22 + 20 = 42 or 22 +
        // 40 = 62 high.
        return { 0, kPadding * 2 + lines * m_metrics[current].lineSpacing() };
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        const bool current = index.data(ReaderTocSheet::currentRole).toBool();
        const int depth = index.data(ReaderTocSheet::depthRole).toInt();
        p->save();
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, m_colors.hover);
        // Drawn after the hover fill, which would otherwise cover it, and inside the row's last
        // pixel line, so it adds nothing to the measured height.
        p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), m_colors.divider);
        const QFontMetrics& fm = m_metrics[current ? 1 : 0];
        const int width = textWidth(depth);
        p->setFont(m_fonts[current ? 1 : 0]);
        p->setPen(current ? m_colors.current : m_colors.body);
        // Uses the same indent, padding and width as sizeHint(). If one of them changes here
        // alone, the text no longer fits the measured row.
        const QRect text(
            r.left() + ReaderTocSheet::tocIndent(depth), r.top() + kPadding, width, r.height() - kPadding * 2);
        p->drawText(
            text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, twoLines(index.data().toString(), fm, width));
        // The mark stands in the 44 pixels that textWidth() keeps free on the right. In a row 600
        // wide the text ends at 556 and the mark starts at 599 - 36 = 563.
        if (current)
            p->drawPixmap(r.right() - 20 - 16, r.center().y() - 8, m_mark);
        p->restore();
    }

private:
    static constexpr int kPadding = 11;

    // Adds up widths per UTF-16 unit and ignores kerning, so the result is an estimate for
    // choosing the line count, not for placing text. The cache needs no clearing because the fonts
    // are fixed at construction.
    int advance(int font, const QString& text) const
    {
        QHash<char16_t, int>& known = m_advances[font];
        int sum = 0;
        for (const QChar c : text) {
            auto it = known.constFind(c.unicode());
            if (it == known.constEnd())
                it = known.insert(c.unicode(), m_metrics[font].horizontalAdvance(c));
            sum += *it;
        }
        return sum;
    }

    int textWidth(int depth) const
    {
        // Both floors cover widths that are not usable yet or any more: a view not laid out counts
        // as 200 wide, and a deep indent still leaves 60 for the text. With a viewport of 600 and
        // an indent of 32, the text gets 600 - 32 - 44 = 524.
        return qMax(60, qMax(200, m_view->viewport()->width()) - ReaderTocSheet::tocIndent(depth) - 44);
    }

    QListView* m_view;
    QFont m_fonts[2];
    QFontMetrics m_metrics[2];
    // Mutable because the widths are filled in from sizeHint(), which is const.
    mutable QHash<char16_t, int> m_advances[2];
    Colors m_colors;
    QPixmap m_mark;
};

} // namespace

// The year is left out, so entries from different years can show the same text.
QString ReaderTocSheet::shortTime(const QDateTime& time)
{
    return localTimeOf(time).toString(QStringLiteral("MM-dd HH:mm"));
}

QColor ReaderTocSheet::highlightColor(HighlightColor color)
{
    return QColor::fromRgba(highlightColorRgb(color));
}

// Creates the widgets once, with neither counts nor colours, and leaves those to rebuild() at the
// end. That call has to come last: it looks up the divider and the empty text by object name and
// fills both lists.
ReaderTocSheet::ReaderTocSheet(Inputs inputs, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_cb(std::move(callbacks))
{
    setObjectName(QStringLiteral("readerTocSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(8, 0, 8, 0);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("tocTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < 3; ++i)
        m_tabs->addTab(QString());
    tabRow->addWidget(m_tabs, 1);
    m_export = new QToolButton(this);
    m_export->setObjectName(QStringLiteral("tocExport"));
    m_export->setToolTip(QStringLiteral("导出划线笔记"));
    m_export->setAutoRaise(true);
    m_export->setIconSize(QSize(18, 18));
    m_export->setCursor(Qt::PointingHandCursor);
    connect(m_export, &QToolButton::clicked, this, [this] {
        if (m_cb.exportNotes)
            m_cb.exportNotes();
    });
    tabRow->addWidget(m_export);
    column->addLayout(tabRow);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("tocDivider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);
    m_pages = new QStackedWidget(this);
    auto* tocPage = new QWidget(m_pages);
    // Page 0 is the list and page 1 the empty text; rebuild() picks between them by these
    // positions.
    auto* tocStack = new QStackedLayout(tocPage);
    m_toc = new QListView(tocPage);
    m_toc->setObjectName(QStringLiteral("tocList"));
    m_toc->setFrameShape(QFrame::NoFrame);
    m_toc->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_toc->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_toc->setSelectionMode(QAbstractItemView::NoSelection);
    m_toc->setFocusPolicy(Qt::NoFocus);
    m_toc->setMouseTracking(true);
    // Lays the rows out again when the view is resized, so sizeHint() decides afresh between one
    // and two lines at the new width.
    m_toc->setResizeMode(QListView::Adjust);
    m_tocRows = new TocRows(this);
    m_toc->setModel(m_tocRows);
    // A view does not take ownership of its delegate; making the view the delegate's parent ties
    // their lifetimes together.
    m_toc->setItemDelegate(new TocRowPainter(m_toc, m_toc));
    connect(m_toc, &QListView::clicked, this, [this](const QModelIndex& index) { chooseRow(0, index.row()); });
    tocStack->addWidget(m_toc);
    auto* tocEmpty = makeLabel(QStringLiteral("暂无可用目录"), mutedColor(), 13, QFont::Normal, tocPage, true);
    tocEmpty->setObjectName(QStringLiteral("tocEmpty"));
    tocEmpty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    tocEmpty->setContentsMargins(24, 68, 24, 48);
    tocStack->addWidget(tocEmpty);
    m_pages->addWidget(tocPage);
    // Starts at 1 because the contents tab has its own view. The index is the tab number, shared
    // by m_lists, m_taps and m_filledWidth.
    for (int i = 1; i < 3; ++i) {
        auto* list = new QListWidget(m_pages);
        list->setFrameShape(QFrame::NoFrame);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setFocusPolicy(Qt::NoFocus);
        list->setMouseTracking(true);
        // The row is looked up at the moment of the click, and it must match the position of that
        // row's function in m_taps.
        connect(list, &QListWidget::itemClicked, this,
            [this, i, list](QListWidgetItem* item) { chooseRow(i, list->row(item)); });
        m_lists[i] = list;
        // Rows are cut to the list's width: once it is known (a page not shown yet has none), and
        // again whenever it changes.
        list->viewport()->installEventFilter(this);
        m_pages->addWidget(list);
    }
    column->addWidget(m_pages, 1);
    // Tabs and pages are linked by position alone, so pages must be added in the order of the
    // tabs.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    rebuild();
}

// Replaces everything, including colours and the embedded flag, and rebuilds. The selected tab
// stays as it was.
void ReaderTocSheet::setInputs(Inputs inputs)
{
    m_in = std::move(inputs);
    rebuild();
}

// The given text colour counts only when embedded; a modal sheet follows the active theme even if
// one is set.
QColor ReaderTocSheet::bodyColor() const
{
    if (m_in.embedded && m_in.textColor)
        return *m_in.textColor;
    return ActiveTheme::colors().onSurface;
}

// When embedded, the shade is derived from the text colour, so it suits whatever page colours were
// passed in.
QColor ReaderTocSheet::mutedColor() const
{
    if (m_in.embedded)
        return withOpacity(bodyColor(), 0.58);
    return ActiveTheme::colors().onSurfaceVariant;
}

QColor ReaderTocSheet::dividerColor() const
{
    if (m_in.embedded)
        return withOpacity(bodyColor(), 0.10);
    return ActiveTheme::colors().outlineVariant;
}

// One entry point for clicks in all three lists. Contents rows are answered from the model, the
// other tabs from the functions stored while filling; a row outside the range does nothing.
void ReaderTocSheet::chooseRow(int tab, int row)
{
    if (tab == 0) {
        if (row < 0 || row >= m_tocRows->rowCount())
            return;
        // Copied out before closing, so the callback gets its target whatever then happens to the
        // model.
        const QString href = m_tocRows->index(row).data(hrefRole).toString();
        close();
        if (m_cb.contentsChosen)
            m_cb.contentsChosen(href);
        return;
    }
    // The row with the empty text has no stored function, so a click on it ends here.
    if (tab < 0 || tab > 2 || row < 0 || row >= m_taps[tab].size() || !m_taps[tab][row])
        return;
    // Runs a copy, since a callback that leads to new inputs clears m_taps and would destroy the
    // function while it is still running.
    const auto tap = m_taps[tab][row];
    tap();
}

// An embedded panel has nothing to close and stays in place. Outside a modal route this does
// nothing either.
void ReaderTocSheet::close()
{
    if (m_in.embedded)
        return;
    if (ModalRoute* route = ModalRoute::of(this))
        route->close();
}

void ReaderTocSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The lists have transparent backgrounds, so this fill is what shows behind the rows. A given
    // surface colour counts only when embedded.
    const QColor surface = m_in.embedded && m_in.surfaceColor ? *m_in.surfaceColor : ActiveTheme::colors().surface;
    p.fillRect(rect(), surface);
}

// Watches the viewports of the two widget lists, whose texts are cut for one certain width.
// Changes of height alone are skipped, and the event is always passed on.
bool ReaderTocSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        for (int i = 1; i < 3; ++i) {
            if (watched != m_lists[i]->viewport()
                || static_cast<QResizeEvent*>(event)->size().width() == m_filledWidth[i])
                continue;
            // After the resize has settled (a scroll bar coming or going resizes again).
            QMetaObject::invokeMethod(
                this,
                [this, i] {
                    // Several resizes can queue several calls. The first one fills and records the
                    // width, and the later ones then find it unchanged and do nothing.
                    if (m_lists[i]->viewport()->width() != m_filledWidth[i])
                        fill(i);
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderTocSheet::fill(int tab)
{
    // Recorded before the rows exist, because adding them can bring up a scroll bar. If the
    // viewport then shrinks from 600 to 588, the resize no longer matches the record and the rows
    // are cut again for 588.
    m_filledWidth[tab] = m_lists[tab]->viewport()->width();
    if (tab == 1)
        fillBookmarks();
    else
        fillHighlights();
}

// Derives everything visible from m_in and can be repeated at any time. The lists' style sheets
// must be set before fill(), because showEmpty() appends to them.
void ReaderTocSheet::rebuild()
{
    const QColor body = bodyColor();
    const QColor muted = mutedColor();
    const QColor divider = dividerColor();
    const QList<FlattenedTocItem> rows = flattenToc(m_in.contents);
    // Counts the flattened rows, so the number matches the list, nested entries included.
    m_tabs->setTabText(0, QStringLiteral("目录 (%1)").arg(rows.size()));
    // The member is held by its base type; the cast relies on the constructor installing exactly
    // this model, and the next one likewise on its delegate.
    static_cast<TocRows*>(m_tocRows)->reset(rows, m_in.currentChapter);
    static_cast<TocRowPainter*>(m_toc->itemDelegate())
        ->setColors(
            { body, m_in.embedded ? kAccent : ActiveTheme::colors().primary, divider, withOpacity(body, 0.05) });
    m_toc->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: none; }"));
    auto* tocEmpty = m_toc->parentWidget()->findChild<QLabel*>(QStringLiteral("tocEmpty"));
    tocEmpty->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(muted)));
    static_cast<QStackedLayout*>(m_toc->parentWidget()->layout())->setCurrentIndex(rows.isEmpty() ? 1 : 0);
    m_tabs->setTabText(1, QStringLiteral("书签 (%1)").arg(m_in.bookmarks.size()));
    m_tabs->setTabText(2, QStringLiteral("划线 (%1)").arg(m_in.highlights.size()));
    const QColor selected = m_in.embedded ? kAccent : ActiveTheme::colors().primary;
    const QColor others = m_in.embedded ? muted : ActiveTheme::colors().onSurfaceVariant;
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar { background: transparent; }"
                       "QTabBar::tab { background: transparent; border: none; padding: 11px 10px 9px 10px;"
                       " margin: 0 2px; color: %1; font-size: 14px; border-bottom: 2px solid transparent; }"
                       "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; font-weight: 600; }")
            .arg(cssColor(others), cssColor(selected)));
    m_export->setIcon(readerGlyph(ReaderGlyph::share, muted, 18));
    // The button needs both a callback and at least one highlight to export.
    m_export->setVisible(bool(m_cb.exportNotes) && !m_in.highlights.isEmpty());
    findChild<QFrame*>(QStringLiteral("tocDivider"))
        ->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(divider)));
    // Sets the whole sheet anew, which also drops the borderless rule that showEmpty() added while
    // the list was empty.
    for (QListWidget* list : { m_lists[1], m_lists[2] })
        list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"
                                           "QListWidget::item { border-bottom: 1px solid %1; padding: 0; }"
                                           "QListWidget::item:hover { background: %2; }")
                                .arg(cssColor(divider), cssColor(withOpacity(body, 0.05))));
    // Fills even at an unchanged width, since the entries or the colours may be different.
    for (int i = 1; i < 3; ++i)
        fill(i);
    update();
}

// Shows a message as a single row without flags, so it cannot be selected or enabled. The caller
// has already cleared the list and its tap functions.
void ReaderTocSheet::showEmpty(QListWidget* list, const QString& text)
{
    auto* item = new QListWidgetItem(list);
    item->setFlags(Qt::NoItemFlags);
    auto* label = makeLabel(text, mutedColor(), 13, QFont::Normal, nullptr, true);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(24, 48, 24, 48);
    item->setSizeHint(QSize(0, label->sizeHint().height() + 40));
    // The list takes ownership of the label here, which is why it was created without a parent.
    list->setItemWidget(item, label);
    // The empty text is no row of the list: no divider under it.
    list->setStyleSheet(list->styleSheet() + QStringLiteral("QListWidget::item { border: none; }"));
}

// Adds one item and one tap function per bookmark, in the same order, so that the row number finds
// the right function. Both are cleared together for the same reason.
void ReaderTocSheet::fillBookmarks()
{
    QListWidget* list = m_lists[1];
    list->clear();
    m_taps[1].clear();
    if (m_in.bookmarks.isEmpty()) {
        showEmpty(list, QStringLiteral("还没有添加任何书签\n在阅读时点击顶栏书签按钮即可快速标记"));
        return;
    }
    for (const Bookmark& b : m_in.bookmarks) {
        auto* item = new QListWidgetItem(list);
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(16, 10, 8, 10);
        h->setSpacing(12);
        auto* icon = new QLabel(w);
        icon->setPixmap(readerGlyph(ReaderGlyph::bookmarkFilled, QColor(0xFF42B883), 20).pixmap(20, 20));
        // Like the labels, the icon lets clicks through to the row. The remove button does not, so
        // pressing it does not also open the bookmark.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = makeLabel(b.chapterTitle.isEmpty() ? QStringLiteral("未命名章节") : b.chapterTitle, bodyColor(),
            14, QFont::DemiBold, w);
        title->setObjectName(QStringLiteral("bookmarkTitle"));
        texts->addWidget(title);
        auto* meta = makeLabel(percentText(b.percentage) + shortTime(b.createdAt), mutedColor(), 12, QFont::Normal, w);
        meta->setObjectName(QStringLiteral("bookmarkMeta"));
        texts->addWidget(meta);
        h->addLayout(texts, 1);
        auto* remove = new QToolButton(w);
        remove->setObjectName(QStringLiteral("bookmarkRemove"));
        remove->setToolTip(QStringLiteral("删除书签"));
        remove->setAutoRaise(true);
        remove->setIcon(Icons::icon(IconName::close, mutedColor(), 16));
        // Copied because b refers into m_in, which new inputs replace.
        const QString id = b.id;
        // Only reports the wish to remove; the row stays until the owner passes new inputs.
        connect(remove, &QToolButton::clicked, this, [this, id] {
            if (m_cb.bookmarkRemoved)
                m_cb.bookmarkRemoved(id);
        });
        h->addWidget(remove);
        // The item has no text of its own, so without this hint the row would not get the height
        // its widget needs.
        item->setSizeHint(QSize(0, w->sizeHint().height()));
        list->setItemWidget(item, w);
        const QString cfi = b.cfi;
        // Closes first and then reports, so the caller acts with the modal sheet already on its
        // way out.
        m_taps[1].append([this, cfi] {
            close();
            if (m_cb.bookmarkChosen)
                m_cb.bookmarkChosen(cfi);
        });
    }
}

// Follows the same pattern as the bookmarks, one item and one tap function per highlight. The
// texts are cut for the current viewport width, which is why a new width needs another fill.
void ReaderTocSheet::fillHighlights()
{
    QListWidget* list = m_lists[2];
    list->clear();
    m_taps[2].clear();
    if (m_in.highlights.isEmpty()) {
        showEmpty(list, QStringLiteral("暂无划线与高亮\n在正文选中文本即可划线记录"));
        return;
    }
    const QColor primary = m_in.embedded ? kAccent : ActiveTheme::colors().primary;
    // A page not shown yet may report a tiny width; 200 stands in until a resize triggers the next
    // fill.
    const int width = qMax(200, list->viewport()->width());
    for (const Highlight& hl : m_in.highlights) {
        auto* item = new QListWidgetItem(list);
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(16, 10, 8, 10);
        h->setSpacing(12);
        auto* bar = new QFrame(w);
        bar->setFixedSize(4, 36);
        // name() gives the colour without its alpha, so the bar is drawn opaque.
        bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(highlightColor(hl.color).name()));
        h->addWidget(bar, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* text = makeLabel(QString(), bodyColor(), 14, QFont::Medium, w, true);
        // The text is set after the label exists because the cut needs the label's own font
        // metrics. The 110 pixels allow for bar, gaps, margins and buttons: at 600 wide, each line
        // counts as 490.
        text->setText(twoLines(hl.text, text->fontMetrics(), width - 110));
        texts->addWidget(text);
        for (const HighlightNote& note : hl.notes) {
            auto* box = makeLabel(QString(), primary, 12, QFont::Normal, w, true);
            // 20 pixels less than the passage above, since the box has a padding of 8 on each
            // side.
            box->setText(twoLines(note.content, box->fontMetrics(), width - 130));
            // Replaces the sheet set by makeLabel(), so the text colour has to be given again.
            box->setStyleSheet(
                QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 4px 8px;")
                    .arg(cssColor(primary), cssColor(withOpacity(ActiveTheme::colors().primaryContainer, 0.30))));
            texts->addWidget(box);
        }
        // Without a chapter title the line simply starts at the percentage; no placeholder is used
        // here, unlike for bookmarks.
        const QString chapter = hl.chapterTitle.isEmpty() ? QString() : hl.chapterTitle + QStringLiteral(" · ");
        texts->addWidget(makeLabel(
            chapter + percentText(hl.percentage) + shortTime(hl.createdAt), mutedColor(), 12, QFont::Normal, w));
        h->addLayout(texts, 1);
        auto* share = new QToolButton(w);
        share->setToolTip(QStringLiteral("生成分享卡片"));
        share->setAutoRaise(true);
        share->setIcon(readerGlyph(ReaderGlyph::share, mutedColor(), 16));
        // The button keeps the whole highlight by value, independent of later changes to m_in.
        // Sharing leaves the panel open.
        const Highlight copy = hl;
        connect(share, &QToolButton::clicked, this, [this, copy] {
            if (m_cb.share)
                m_cb.share(copy);
        });
        h->addWidget(share, 0, Qt::AlignTop);
        auto* remove = new QToolButton(w);
        remove->setToolTip(QStringLiteral("删除划线"));
        remove->setAutoRaise(true);
        remove->setIcon(Icons::icon(IconName::close, mutedColor(), 16));
        const QString id = hl.id;
        connect(remove, &QToolButton::clicked, this, [this, id] {
            if (m_cb.highlightRemoved)
                m_cb.highlightRemoved(id);
        });
        h->addWidget(remove, 0, Qt::AlignTop);
        item->setSizeHint(QSize(0, w->sizeHint().height()));
        list->setItemWidget(item, w);
        const QString range = hl.cfiRange;
        m_taps[2].append([this, range] {
            close();
            if (m_cb.highlightChosen)
                m_cb.highlightChosen(range);
        });
    }
}

void showReaderTocSheet(QWidget* context, ReaderTocSheet::Inputs inputs, ReaderTocSheet::Callbacks callbacks)
{
    // Forced whatever the caller passed: the embedded flag would stop close() from ending the
    // route and switch off the theme colours.
    inputs.embedded = false;
    auto* sheet = new ReaderTocSheet(std::move(inputs), std::move(callbacks));
    ModalRoute::Options options;
    options.maxWidth = 640;
    // Worked out from the host's size by the route: a host 800 high allows 600.
    options.maxHeight = [](QSize host) { return int(host.height() * 0.75); };
    sheet->setMinimumHeight(420);
    ModalHost::of(context)->push(sheet, options);
}

} // namespace veskly
