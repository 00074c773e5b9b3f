/*
 * Shows the reading statistics page: totals, daily goal, heat map, week comparison and time per
 * book. The constructor sets up a loading, an empty and a list page and starts _load, which reads
 * one snapshot, waits for the settings and picks the page. Cards and rows are filled from that
 * snapshot, so it must be set before they are built. The list gets its widgets from Rows, and book
 * rows are bound again when reused. When the settings change, refreshGoalCard rewrites the goal
 * card and _hitDays counts the days for a new goal. Coroutines check after a wait that the page
 * still exists.
 */
#include "ReadingStatsScreen.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/log/UnifiedLog.h"
#include "kit/BoomSheet.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PageParts.h"
#include "kit/PageStack.h"
#include "kit/VirtualRowList.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/stats/ReadingStatsTexts.h"
#include "reader/ui/parts/BookCoverWidget.h"
#include "reader/ui/parts/Routes.h"
#include "reader/ui/parts/SettingsSelectBottomSheet.h"
#include "reader/ui/stats/ReadingHeatmap.h"

namespace veskly {

namespace {

constexpr int kColumnMaxWidth = 760;
constexpr int kCardPadding = 20;

// Plain text is set explicitly because QLabel otherwise guesses the format and would interpret
// content that looks like markup.
QLabel* text(const QString& content, int size, QWidget* parent, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTextStyles::sized(size, weight));
    return label;
}

// A rounded card; with onTap it reacts to the pointer and runs it on a click.
class StatsCard : public QFrame {
public:
    explicit StatsCard(QWidget* parent = nullptr)
        : QFrame(parent)
    {
        setAttribute(Qt::WA_Hover);
    }
    std::function<void()> onTap;
    bool flat = false; // no fill, for rows inside a card

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), flat ? 10 : 16, flat ? 10 : 16);
        if (!flat)
            p.fillPath(path, c.surfaceContainerLow);
        // The hover tint is tied to onTap, so a card without a handler gives no sign of being
        // clickable. It goes on top of the fill, which lets it work for flat rows too.
        if (onTap && underMouse())
            p.fillPath(path, withOpacity(c.onSurface, 0.04));
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    // The tap counts on release of the left button and only while the pointer is still inside, so
    // pressing and then dragging off the card cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap();
    }
};

// The icon is rendered for the parent's pixel ratio at the time of the call, while the label's
// fixed size is in logical pixels. The parent must not be null, since its ratio is read.
QLabel* chevron(QWidget* parent, const QColor& color, int size)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(IconName::chevronRight, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// The cover of a book that is no longer on the shelf: a bordered box with the title's first
// character.
class DeletedCover : public QWidget {
public:
    DeletedCover(QString title, int height, QWidget* parent)
        : QWidget(parent)
        , m_title(std::move(title))
    {
        setObjectName(QStringLiteral("DeletedCover"));
        // The width follows from the height by the 1.414 ratio of an A-series sheet: the 52 px
        // used in the book rows gives 36.8, rounded to 37.
        setFixedSize(qRound(height / 1.414), height);
    }

    void setTitle(const QString& title)
    {
        m_title = title;
        update();
    }

    // Cuts at a grapheme boundary instead of after one QChar, so a surrogate pair or a letter with
    // a combining accent stays whole: "e" followed by a combining acute yields both code units. An
    // empty title falls back to a fixed character, and the length of 1 covers a finder that
    // reports no boundary.
    static QString firstGrapheme(const QString& title)
    {
        if (title.isEmpty())
            return QStringLiteral("书");
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
        const qsizetype end = finder.toNextBoundary();
        return title.left(end > 0 ? end : 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(c.surfaceContainerHigh);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(c.outline);
        p.setFont(AppTextStyles::sized(16, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, firstGrapheme(m_title));
    }

private:
    QString m_title;
};

// One of the four totals: the value with its unit, the label below, a chevron when it leads on.
QWidget* metricCell(const QString& value, const QString& unit, const QString& label, bool accent,
    std::function<void()> onTap, const QString& name, QWidget* parent)
{
    const AppColorScheme& c = ActiveTheme::colors();
    auto* box = new StatsCard(parent);
    box->setObjectName(name);
    box->flat = true;
    box->onTap = std::move(onTap);
    // The parameter has been moved from, so the checks here and below ask the box's own copy. An
    // empty handler leaves the cell inert: no hand cursor, no hover tint and no chevron.
    if (box->onTap)
        box->setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(6, 8, 6, 8);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(3);
    top->addStretch(1);
    QLabel* v = text(value, 22, box, QFont::DemiBold);
    v->setObjectName(name + QStringLiteral("Value"));
    setTextColor(v, accent ? c.primary : c.onSurface);
    top->addWidget(v, 0, Qt::AlignBottom);
    QLabel* u = text(unit, 11, box);
    setTextColor(u, c.onSurfaceVariant);
    top->addWidget(u, 0, Qt::AlignBottom);
    top->addStretch(1);
    column->addLayout(top);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(2);
    bottom->addStretch(1);
    QLabel* l = text(label, 12, box);
    setTextColor(l, c.onSurfaceVariant);
    bottom->addWidget(l);
    if (box->onTap)
        bottom->addWidget(chevron(box, c.outline, 12));
    bottom->addStretch(1);
    column->addLayout(bottom);
    return box;
}

// The line is the widget's own background: a child widget does not fill itself with the Window
// colour unless autoFillBackground is on, so both the flag and the palette entry are needed.
QFrame* verticalRule(QWidget* parent)
{
    auto* rule = new QFrame(parent);
    rule->setFixedSize(1, 28);
    rule->setAutoFillBackground(true);
    QPalette pal = rule->palette();
    pal.setColor(QPalette::Window, ActiveTheme::colors().outlineVariant);
    rule->setPalette(pal);
    return rule;
}

// Just the height is fixed here; the width is left to the layout, so the line spans the card
// between its margins.
QFrame* horizontalRule(QWidget* parent)
{
    auto* rule = new QFrame(parent);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette pal = rule->palette();
    pal.setColor(QPalette::Window, ActiveTheme::colors().outlineVariant);
    rule->setPalette(pal);
    return rule;
}

// The legend's dots for levels 1 to 4.
class LegendDots : public QWidget {
public:
    explicit LegendDots(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(4 * 12, 12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        static constexpr double sizes[] = { 4, 5, 6, 7 };
        // Each dot sits in the middle of a 12 px cell, and four cells make up the fixed width of
        // 48. For i = 2 the centre is at x = 30, the diameter is 6 and the opacity is that of
        // level 3, the same scale the heat map's layout provides.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(withOpacity(c.onSurface, ReadingHeatmapLayout::levelOpacity(i + 1)));
            const double cx = 6 + 12 * i;
            p.drawEllipse(QPointF(cx, 6), sizes[i] / 2, sizes[i] / 2);
        }
    }
};

// Wraps the repository call in a free function that fits the std::function handed to the snapshot
// loader. The temporary repository lives until the co_await expression is finished, so it outlasts
// the query.
QCoro::Task<QList<Book>> loadShelfBooks()
{
    co_return co_await BookRepository().loadShelfBooks();
}

// The books card is drawn by its rows, each filling its slice of the card; the first and the last
// slice round their outer corners.
class CardSlice : public QWidget {
public:
    explicit CardSlice(bool top, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_top(top)
    {
    }
    // Called on each bind, so it repaints only when the flag really changes.
    void setBottom(bool bottom)
    {
        if (m_bottom != bottom) {
            m_bottom = bottom;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The overshoot of twice the radius is more than the corners need. A middle slice 70 px
        // high draws its rectangle from y = -32 to 102; the curves end at -16 and 86, outside the
        // widget, and what remains visible has straight sides that join the neighbouring slices.
        constexpr double radius = 16;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Reaching past an edge that is not the card's hides the corners there.
        const QRectF r = QRectF(rect()).adjusted(0.5, m_top ? 0.5 : -2 * radius, -0.5, m_bottom ? -0.5 : 2 * radius);
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, ActiveTheme::colors().surfaceContainerLow);
    }

private:
    bool m_top = false;
    bool m_bottom = false;
};

// Book rows start 8 px further out than the card's padding, because StatsCard's hover shape needs
// room around the content. The inset is 20 - 8 = 12, and the row's own 8 px margin brings the
// cover back to 20, in line with the title.
constexpr int kBookCardInset = kCardPadding - 8;
constexpr int kBookRowGap = 2;
// Replaces kBookRowGap below the last book, where the card itself ends.
constexpr int kBookCardBottom = 10;

// The books card's title, the top slice of the card.
class BooksTitleRow : public CardSlice {
public:
    explicit BooksTitleRow(QWidget* parent = nullptr)
        : CardSlice(true, parent)
    {
        setObjectName(QStringLiteral("StatsBooksCard"));
        auto* column = new QVBoxLayout(this);
        // The row gap is added below the title because book rows have no top margin of their own;
        // each one carries its gap underneath.
        column->setContentsMargins(kBookCardInset + 8, 16, kBookCardInset, 6 + kBookRowGap);
        column->addWidget(text(QStringLiteral("按书时长"), 15, this, QFont::DemiBold));
    }
};

// One book's row: cover, title (with "已移除" for a book no longer on the shelf), sessions, last
// read and notes, its time, and on the shelf a chevron into its notebook. A widget serves one row
// after another; bind gives it its book.
class BookTimeRow : public CardSlice {
public:
    // onShelf decides which child widgets exist and cannot change afterwards. That is why Rows
    // reports shelf books and removed books as two kinds: bind would otherwise reach for a cover
    // widget that was not created.
    BookTimeRow(bool onShelf, QWidget* parent = nullptr)
        : CardSlice(false, parent)
        , m_onShelf(onShelf)
    {
        const AppColorScheme& c = ActiveTheme::colors();
        m_outer = new QVBoxLayout(this);
        m_outer->setContentsMargins(kBookCardInset, 0, kBookCardInset, kBookRowGap);
        m_row = new StatsCard(this);
        m_row->setObjectName(QStringLiteral("StatsBookRow"));
        m_row->flat = true;
        if (onShelf)
            m_row->setCursor(Qt::PointingHandCursor);
        m_outer->addWidget(m_row);
        auto* line = new QHBoxLayout(m_row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(12);
        if (onShelf) {
            m_cover = new BookCoverWidget(Book {}, 52, m_row);
            line->addWidget(m_cover);
        } else {
            m_deleted = new DeletedCover(QString(), 52, m_row);
            line->addWidget(m_deleted);
        }
        auto* middle = new QVBoxLayout;
        middle->setSpacing(4);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        m_dot = new QWidget(m_row);
        m_dot->setObjectName(QStringLiteral("StatsBookFirstDot"));
        m_dot->setFixedSize(6, 6);
        m_dot->setStyleSheet(QStringLiteral("background:%1;border-radius:3px;").arg(c.primary.name()));
        titleRow->addWidget(m_dot, 0, Qt::AlignVCenter);
        m_title = new ElidedLabel(QString(), m_row);
        m_title->setObjectName(QStringLiteral("StatsBookTitle"));
        m_title->setFont(AppTextStyles::sized(14, QFont::Medium));
        // The title may grow up to the maximum width that bind sets, and the stretch at the end of
        // the row takes the rest. That keeps the removed mark right behind a short title instead
        // of at the far edge.
        titleRow->addWidget(m_title, 1);
        if (!onShelf) {
            QLabel* removed = text(QStringLiteral("已移除"), 11, m_row);
            removed->setObjectName(QStringLiteral("StatsBookRemoved"));
            setTextColor(removed, c.onSurfaceVariant);
            titleRow->addWidget(removed);
        }
        titleRow->addStretch(1);
        middle->addLayout(titleRow);
        m_detail = text(QString(), 12, m_row);
        m_detail->setObjectName(QStringLiteral("StatsBookDetail"));
        setTextColor(m_detail, c.onSurfaceVariant);
        middle->addWidget(m_detail);
        line->addLayout(middle, 1);
        m_time = text(QString(), 13, m_row, QFont::Medium);
        m_time->setObjectName(QStringLiteral("StatsBookTime"));
        line->addWidget(m_time, 0, Qt::AlignVCenter);
        if (onShelf) {
            QLabel* more = chevron(m_row, c.outline, 14);
            more->setObjectName(QStringLiteral("StatsBookChevron"));
            line->addWidget(more, 0, Qt::AlignVCenter);
        }
    }

    // index: the row's place among the books, 0 for the most read; last: the card ends below it.
    void bind(const ReadingStatsSnapshot& s, int index, bool last, std::function<void(const QString&)> open)
    {
        // The index must lie within perBook, which bindRow checks beforehand. The entry is a
        // reference into the snapshot, so whatever has to outlast this call is copied out of it.
        const BookTimeEntry& entry = s.perBook[index];
        m_row->setProperty("bookId", entry.bookId);
        if (m_onShelf) {
            m_cover->setBook(s.booksById.value(entry.bookId));
            // The click handler runs much later, so it captures its own copy of the id. It is
            // replaced on every bind, since a reused widget would otherwise still open the book it
            // showed before.
            const QString bookId = entry.bookId;
            m_row->onTap = [open = std::move(open), bookId] { open(bookId); };
        } else {
            m_deleted->setTitle(entry.bookTitle);
        }
        // Set in both directions, because a reused widget may have shown the first book earlier.
        m_dot->setVisible(index == 0);
        m_title->setFullText(entry.bookTitle);
        // As wide as its text, so "已移除" follows it; cut with an ellipsis when the row is short.
        m_title->setMaximumWidth(QFontMetrics(m_title->font()).horizontalAdvance(entry.bookTitle) + 2);
        // A removed book gets zero counts without a lookup; for a shelf book missing from the map,
        // value() returns a default-constructed entry.
        const BookNoteCounts counts = m_onShelf ? s.countsById.value(entry.bookId) : BookNoteCounts {};
        m_detail->setText(
            bookRowDetailText(entry.sessionCount, entry.lastReadAt, s.today, counts.highlights, counts.thoughts));
        m_time->setText(_formatDuration(entry.seconds));
        // The margin is written again for each book, as a widget that once closed the card may now
        // sit in the middle. It has to agree with setBottom, which decides whether the lower
        // corners are rounded.
        m_outer->setContentsMargins(kBookCardInset, 0, kBookCardInset, last ? kBookCardBottom : kBookRowGap);
        setBottom(last);
    }

private:
    bool m_onShelf;
    QVBoxLayout* m_outer = nullptr;
    StatsCard* m_row = nullptr;
    // Exactly one of m_cover and m_deleted is created, depending on m_onShelf; the other stays
    // null.
    BookCoverWidget* m_cover = nullptr;
    DeletedCover* m_deleted = nullptr;
    QWidget* m_dot = nullptr;
    ElidedLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_time = nullptr;
};

} // namespace

// ---- the custom goal dialog ----

QCoro::Task<std::optional<int>> showCustomGoalDialog(QWidget* context, int initialMinutes)
{
    BoomSheetOptions options;
    options.title = QStringLiteral("自定义每日目标");
    options.closable = BoomClosable::dismissible;
    options.showClose = false;
    // submit is created before the input and the error label exist, so it shares these two cells
    // with the body builder, which fills them in. The QPointer inside turns null once the widget
    // is destroyed, and the check in submit then stops it from touching a dead field.
    auto field = std::make_shared<QPointer<QLineEdit>>();
    auto error = std::make_shared<QPointer<QLabel>>();
    // Serves both the save button and the Enter key. Input that parses closes the sheet with the
    // number as its answer; anything else keeps the sheet open and shows the error, so the user
    // can correct the text.
    const auto submit = [field, error](BoomSheet& sheet) {
        if (!*field)
            return;
        if (const std::optional<int> minutes = parseDailyGoalMinutesInput((*field)->text())) {
            sheet.close(QVariant(*minutes));
            return;
        }
        if (*error) {
            (*error)->setText(QStringLiteral("请输入 1–1440 的整数"));
            (*error)->show();
        }
    };
    options.actions = { BoomAction { QStringLiteral("保存"), submit, BoomActionStyle::primary },
        BoomAction::closing(QStringLiteral("取消"), BoomActionStyle::secondary, std::nullopt) };
    BoomContentBuilder body = [initialMinutes, field, error, submit](BoomSheet& sheet) -> QWidget* {
        const AppColorScheme& c = ActiveTheme::colors();
        auto* content = new QWidget(&sheet);
        content->setObjectName(QStringLiteral("CustomGoalDialog"));
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        QLabel* label = text(QStringLiteral("每日分钟数"), 13, content, QFont::Medium);
        setTextColor(label, c.onSurfaceVariant);
        column->addWidget(label);
        auto* input = new QLineEdit(QString::number(initialMinutes), content);
        input->setObjectName(QStringLiteral("CustomGoalInput"));
        // Digits only; an empty field still reaches the check, which names the range.
        input->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), input));
        input->setInputMethodHints(Qt::ImhDigitsOnly);
        input->setMinimumHeight(44);
        column->addWidget(input);
        QLabel* note = text(QStringLiteral("1–1440 分钟"), 12, content);
        setTextColor(note, c.onSurfaceVariant);
        column->addWidget(note);
        QLabel* err = text(QString(), 12, content);
        err->setObjectName(QStringLiteral("CustomGoalError"));
        setTextColor(err, c.error);
        err->hide();
        column->addWidget(err);
        *field = input;
        *error = err;
        QPointer<BoomSheet> frame(&sheet);
        // The connection ends with content, and the sheet is held through a QPointer because the
        // handler may run long after the builder has returned. returnPressed is emitted only for
        // text the validator accepts, and its pattern accepts an empty field as well.
        QObject::connect(input, &QLineEdit::returnPressed, content, [frame, submit] {
            if (frame)
                submit(*frame);
        });
        input->setFocus();
        // With the old number selected, the first digit typed replaces it.
        input->selectAll();
        return content;
    };
    const std::optional<QVariant> answer = co_await showBoomSheet(context, std::move(body), std::move(options));
    // An absent answer and an invalid QVariant both mean that no number was submitted, and the
    // caller gets nullopt, as distinct from any number of minutes.
    if (!answer || !answer->isValid())
        co_return std::nullopt;
    co_return answer->toInt();
}

// ---- the page's rows ----

// Row 0 holds the cards above the books, then come the books card's title, a row per book and the
// footer.
class ReadingStatsScreen::Rows : public VirtualRowList::Source {
public:
    // The book kinds are separate because their widgets are built differently; a row's kind has to
    // match the widget that bindRow later casts.
    enum Kind { headKind, titleKind, shelfBookKind, removedBookKind, footerKind };
    static constexpr int firstBookRow = 2;

    explicit Rows(ReadingStatsScreen* screen)
        : m_screen(screen)
    {
    }

    // Dereferences the optional without a check: Rows may be created only after m_snapshot is
    // filled, which showContent's place in _load ensures.
    const ReadingStatsSnapshot& snapshot() const { return *m_screen->m_snapshot; }
    int bookCount() const { return int(snapshot().perBook.size()); }

    // The extra row is the footer. With three books there are six rows: the head is 0, the title
    // 1, the books 2 to 4 and the footer 5.
    int rowCount() const override { return firstBookRow + bookCount() + 1; }

    int rowKind(int row) const override
    {
        if (row == 0)
            return headKind;
        if (row == 1)
            return titleKind;
        // Must come before the book lookup: for the footer, row - firstBookRow equals the number
        // of books, one past the end of perBook.
        if (row == rowCount() - 1)
            return footerKind;
        const ReadingStatsSnapshot& s = snapshot();
        return s.booksById.contains(s.perBook[row - firstBookRow].bookId) ? shelfBookKind : removedBookKind;
    }

    // The head is not built here but handed over ready-made, because refreshGoalCard writes to its
    // labels whether or not the list has asked for it yet. It is therefore a single widget,
    // whereas the other kinds get a new one per call.
    QWidget* createRow(int kind) override
    {
        switch (kind) {
        case headKind:
            return m_screen->m_head;
        case titleKind:
            return new BooksTitleRow;
        case footerKind:
            return m_screen->buildFooter();
        default:
            return new BookTimeRow(kind == shelfBookKind);
        }
    }

    void bindRow(QWidget* widget, int row) override
    {
        const int index = row - firstBookRow;
        // Head, title and footer give the indexes -2, -1 and bookCount and have nothing to bind.
        // The check also keeps the cast below correct, since widgets of the remaining rows were
        // created as BookTimeRow.
        if (index < 0 || index >= bookCount())
            return;
        QPointer<ReadingStatsScreen> self(m_screen);
        static_cast<BookTimeRow*>(widget)->bind(snapshot(), index, index == bookCount() - 1, [self](const QString& id) {
            if (self)
                self->openBook(id);
        });
    }

    // Rough heights per kind, with the width ignored. The book row's 70 is the sum of its parts:
    // the 52 px cover, 8 px of padding above and below it, and the 2 px gap.
    int estimateHeight(int row, int) const override
    {
        switch (rowKind(row)) {
        case headKind:
            return 600;
        case titleKind:
            return 48;
        case footerKind:
            return 50;
        default:
            return 70;
        }
    }

private:
    ReadingStatsScreen* m_screen;
};

// ---- the page ----

ReadingStatsScreen::ReadingStatsScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ReadingStatsScreen"));
    setAutoFillBackground(true);
    const AppColorScheme& c = ActiveTheme::colors();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(64);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 14, 28, 4);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("ReadingStatsBack"));
    m_back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    m_back->setIconSize(QSize(22, 22));
    m_back->setToolTip(QStringLiteral("返回 (Esc)"));
    // Hidden until showEvent knows whether there is a page to go back to.
    m_back->hide();
    barRow->addWidget(m_back);
    QLabel* title = text(QStringLiteral("阅读印记"), 22, bar, QFont::Bold);
    title->setObjectName(QStringLiteral("ReadingStatsTitle"));
    barRow->addWidget(title, 1);
    column->addWidget(bar);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->popPage(this);
    });
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Esc to the time when this page or one of its children has the focus, so other pages
    // in the same window keep their own handling.
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, m_back, [this] {
        // Without a visible back button the page is a root section and Esc does nothing. Going
        // through click() keeps the way back in one place.
        if (m_back->isVisible())
            m_back->click();
    });

    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    auto* loading = new QWidget(m_pages);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setContentsMargins(0, 40, 0, 0);
    auto* ring = new ProgressRing(24, c.primary, loading);
    loadingColumn->addWidget(ring, 0, Qt::AlignHCenter | Qt::AlignTop);
    loadingColumn->addStretch(1);
    // The first page added to a QStackedWidget becomes the current one, so the ring shows until
    // _load switches to another page.
    m_pages->addWidget(loading);

    m_empty = new QWidget(m_pages);
    m_empty->setObjectName(QStringLiteral("ReadingStatsEmpty"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(2);
    auto* emptyRing = new QLabel(m_empty);
    {
        // The pixmap is allocated in device pixels and then told its ratio, so the drawing below
        // can use logical coordinates. At a ratio of 2 it has 56 x 56 pixels, while the ring is
        // still drawn within 28 x 28.
        QPixmap ringPixmap(QSize(28, 28) * devicePixelRatioF());
        ringPixmap.setDevicePixelRatio(devicePixelRatioF());
        ringPixmap.fill(Qt::transparent);
        QPainter p(&ringPixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.primary, 2));
        p.drawEllipse(QRectF(5, 5, 18, 18));
        emptyRing->setPixmap(ringPixmap);
    }
    emptyColumn->addWidget(emptyRing, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(14);
    QLabel* emptyTitle = text(QStringLiteral("翻开一本书，落下第一枚印记"), 16, m_empty, QFont::Medium);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addSpacing(6);
    QLabel* emptyNote = text(QStringLiteral("时长与足迹会自动记在这页"), 13, m_empty);
    emptyNote->setAlignment(Qt::AlignCenter);
    setTextColor(emptyNote, c.onSurfaceVariant);
    emptyColumn->addWidget(emptyNote);
    emptyColumn->addStretch(3);
    m_pages->addWidget(m_empty);

    m_list = new VirtualRowList(m_pages);
    m_list->setObjectName(QStringLiteral("ReadingStatsList"));
    m_list->setContentMargins(QMargins(28, 4, 28, 28));
    m_list->setMaxContentWidth(kColumnMaxWidth);
    m_pages->addWidget(m_list);

    // Connected before anything is loaded; refreshGoalCard returns early until the goal card and
    // the snapshot exist, so an early signal is harmless.
    connect(&settingsControllerProvider(), &SettingsController::changed, this, [this] { refreshGoalCard(); });

    // Started with the page and living as long as it.
    _load();
}

// Defined down here because m_rows owns a Rows object, and deleting that needs the complete class,
// which is defined above in this source file.
ReadingStatsScreen::~ReadingStatsScreen() = default;

void ReadingStatsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page pushed over another gets a way back; as a workspace section it has none.
    PageStack* stack = PageStack::of(this);
    // All three conditions are needed: there is a stack, this page is its direct child rather than
    // nested in some other page, and it is not the page at the bottom. Decided on each show, as
    // the page may have been placed in a stack after construction.
    m_back->setVisible(stack && parentWidget() == stack && stack->rootPage() != this);
}

// Read from the settings on each call instead of being stored here. Callers treat a value below 1
// as no goal.
int ReadingStatsScreen::currentGoal() const
{
    return settingsControllerProvider().value().dailyGoalMinutes;
}

QCoro::Task<> ReadingStatsScreen::_load()
{
    // Taken before the first co_await: the page can be closed during either wait, and every access
    // to a member afterwards depends on this pointer being non-null.
    QPointer<ReadingStatsScreen> self(this);
    std::optional<ReadingStatsSnapshot> snapshot;
    QElapsedTimer timer;
    timer.start();
    // A failure is logged and leaves the snapshot empty; the code continues, so the page leaves
    // its loading state in that case too.
    try {
        std::function<QCoro::Task<QList<Book>>()> books = loadShelfBooks;
        snapshot = co_await loadReadingStatsSnapshot(&sharedDatabase(), std::move(books));
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("ReadingStats"), QStringLiteral("load failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    // The goal card needs the stored settings.
    co_await settingsControllerProvider().ready();
    if (!self)
        co_return;
    // Stored only after both waits, so from here to the signal there is no suspension and no one
    // sees a snapshot without its page. A failed load is logged with -1 rows, which tells it apart
    // from a successful load with 0.
    m_snapshot = std::move(snapshot);
    UnifiedLog::info(QStringLiteral("ReadingStats"),
        QStringLiteral("loaded: rows=%1, %2 ms")
            .arg(m_snapshot ? m_snapshot->summary.sessionCount : -1)
            .arg(timer.elapsed()));
    // A failed load and a reader without any records end on the same page. The order of the test
    // matters, since isEmpty needs a snapshot to ask.
    if (!m_snapshot || m_snapshot->isEmpty()) {
        m_state = State::empty;
        m_pages->setCurrentWidget(m_empty);
    } else {
        m_state = State::content;
        showContent();
    }
    // Emitted for either outcome, once m_state and the visible page are settled.
    Q_EMIT loaded();
}

// The order matters: the head must exist before setSource, because createRow hands it out, and the
// goal labels created by buildHead must exist before refreshGoalCard can fill them.
void ReadingStatsScreen::showContent()
{
    // The cards above the books exist from the start: the goal card follows the settings.
    m_head = buildHead();
    // Gives the head an owner until the list asks for it. It stays hidden meanwhile, since nothing
    // has positioned it yet.
    m_head->setParent(m_list->viewport());
    m_head->hide();
    m_rows = std::make_unique<Rows>(this);
    m_list->setSource(m_rows.get());
    m_pages->setCurrentWidget(m_list);
    refreshGoalCard();
}

QWidget* ReadingStatsScreen::buildHead()
{
    auto* head = new QWidget;
    head->setObjectName(QStringLiteral("ReadingStatsContent"));
    auto* column = new QVBoxLayout(head);
    // The bottom margin equals the spacing between the cards, so the books card below, which is a
    // separate row, follows at the same distance.
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(14);
    column->addWidget(buildTotalsCard());
    column->addWidget(buildGoalCard());
    column->addWidget(buildHeatCard());
    column->addWidget(buildWeekLine());
    return head;
}

void ReadingStatsScreen::openBook(const QString& bookId)
{
    // The row knows the book as the shelf does; its notebook needs the highlights too.
    [](QPointer<ReadingStatsScreen> self, QString bookId) -> QCoro::Task<> {
        std::optional<Book> book;
        try {
            const BookRepository repository;
            book = co_await repository.loadBook(bookId);
        } catch (const std::exception& e) {
            UnifiedLog::warn(
                QStringLiteral("ReadingStats"), QStringLiteral("loadBook failed: ") + QString::fromUtf8(e.what()));
        }
        // Nothing opens if the page has gone, the load failed or the book was not found.
        if (!self || !book)
            co_return;
        // A handler set from outside takes precedence; the page pushes the notebook itself only
        // when there is none.
        if (self->openBookNotebook)
            self->openBookNotebook(*book);
        else
            self->pushPage(buildBookNotebookScreen(*book));
    }(QPointer<ReadingStatsScreen>(this), bookId);
}

// Takes over the page in any case: the stack receives it, or it is deleted here because nothing
// else would own it.
void ReadingStatsScreen::pushPage(QWidget* page)
{
    PageStack* stack = PageStack::of(this);
    if (!stack) {
        delete page;
        return;
    }
    stack->push(page);
}

QWidget* ReadingStatsScreen::buildTotalsCard()
{
    const AppColorScheme& c = ActiveTheme::colors();
    const ReadingStatsSnapshot& s = *m_snapshot;
    auto* card = new StatsCard;
    card->setObjectName(QStringLiteral("StatsTotalsCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, 18, kCardPadding, 12);
    column->setSpacing(6);
    QLabel* caption = text(QStringLiteral("累计阅读"), 13, card);
    setTextColor(caption, c.onSurfaceVariant);
    column->addWidget(caption);
    const DurationParts total = _splitDuration(s.summary.totalSeconds);
    auto* totalRow = new QHBoxLayout;
    totalRow->setSpacing(6);
    QLabel* value = text(total.value, 40, card, QFont::Bold);
    value->setObjectName(QStringLiteral("StatsTotalValue"));
    totalRow->addWidget(value, 0, Qt::AlignBottom);
    QLabel* unit = text(total.unit, 16, card);
    unit->setObjectName(QStringLiteral("StatsTotalUnit"));
    setTextColor(unit, c.onSurfaceVariant);
    unit->setContentsMargins(0, 0, 0, 8);
    totalRow->addWidget(unit, 0, Qt::AlignBottom);
    totalRow->addStretch(1);
    column->addLayout(totalRow);
    column->addSpacing(6);
    column->addWidget(horizontalRule(card));

    QPointer<ReadingStatsScreen> self(this);
    // Builds the click handler for a notebook tab. The book and highlight cells both open tab 0,
    // the thoughts cell opens tab 1, and the streak gets an empty handler instead, which makes it
    // a plain figure.
    const auto notebook = [self](int tab) {
        return [self, tab] {
            if (!self)
                return;
            if (self->openNotebook)
                self->openNotebook(tab);
            else
                self->pushPage(buildNotebookScreen(tab));
        };
    };
    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(4);
    metrics->addWidget(metricCell(QString::number(s.streak), QStringLiteral("天"), QStringLiteral("连续阅读"), true, {},
                           QStringLiteral("MetricStreak"), card),
        1);
    metrics->addWidget(verticalRule(card), 0, Qt::AlignVCenter);
    metrics->addWidget(metricCell(QString::number(s.summary.bookCount), QStringLiteral("本"), QStringLiteral("读过"),
                           false, notebook(0), QStringLiteral("MetricBooks"), card),
        1);
    metrics->addWidget(verticalRule(card), 0, Qt::AlignVCenter);
    metrics->addWidget(metricCell(_groupThousands(s.highlightCount), QStringLiteral("条"), QStringLiteral("划线"),
                           false, notebook(0), QStringLiteral("MetricHighlights"), card),
        1);
    metrics->addWidget(verticalRule(card), 0, Qt::AlignVCenter);
    metrics->addWidget(metricCell(_groupThousands(s.thoughtCount), QStringLiteral("则"), QStringLiteral("想法"), false,
                           notebook(1), QStringLiteral("MetricThoughts"), card),
        1);
    column->addLayout(metrics);
    return card;
}

// Leaves both goal labels blank and keeps pointers to them; refreshGoalCard writes the texts, here
// after the first load and later whenever the settings change.
QWidget* ReadingStatsScreen::buildGoalCard()
{
    const AppColorScheme& c = ActiveTheme::colors();
    auto* card = new StatsCard;
    card->setObjectName(QStringLiteral("StatsGoalCard"));
    card->setCursor(Qt::PointingHandCursor);
    QPointer<ReadingStatsScreen> self(this);
    card->onTap = [self] {
        if (self)
            self->_showGoalSheet();
    };
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(kCardPadding, 16, 14, 16);
    row->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    QLabel* title = text(QStringLiteral("每日目标"), 15, card, QFont::DemiBold);
    left->addWidget(title);
    m_goalLine = text(QString(), 13, card);
    m_goalLine->setObjectName(QStringLiteral("StatsGoalLine"));
    m_goalLine->setWordWrap(true);
    setTextColor(m_goalLine, c.onSurfaceVariant);
    left->addWidget(m_goalLine);
    row->addLayout(left, 1);
    m_goalValue = text(QString(), 13, card);
    m_goalValue->setObjectName(QStringLiteral("StatsGoalValue"));
    setTextColor(m_goalValue, c.onSurfaceVariant);
    row->addWidget(m_goalValue, 0, Qt::AlignVCenter);
    row->addWidget(chevron(card, c.outline, 16), 0, Qt::AlignVCenter);
    return card;
}

void ReadingStatsScreen::refreshGoalCard()
{
    // The settings signal can arrive while the page is still loading or when it shows the empty
    // page, and in both cases there is no goal card.
    if (!m_goalLine || !m_snapshot)
        return;
    const int goal = currentGoal();
    // Without a goal there are no days to count, so no query is started and the value text is made
    // without a count.
    if (goal < 1) {
        m_goalLine->setText(QStringLiteral("达成当天，印记条会为你盖一枚小红印"));
        m_goalValue->setText(goalCardValueText(goal, std::nullopt));
        return;
    }
    m_goalLine->setText(todayGoalLine(goal, m_snapshot->todaySeconds()));
    // Must run before m_hitDays is read, because for a new goal it clears the count of the old
    // one. The value text is then made without a count at first, and the query fills it in when it
    // answers.
    _hitDays(goal);
    m_goalValue->setText(goalCardValueText(goal, m_hitDays));
}

void ReadingStatsScreen::_hitDays(int goal)
{
    // Only the last query is kept: the same goal reuses it, any other makes a new one.
    if (goal == m_queryGoal)
        return;
    // Recorded before the answer arrives, so further settings changes during the wait do not start
    // the same query again.
    m_queryGoal = goal;
    m_hitDays.reset();
    // Numbers the queries so that late answers can be told apart. If the goal goes from 30 to 60
    // and back to 30, three queries run, and only the third may store its result, although the
    // first asked for the same goal.
    const quint64 generation = ++m_queryGeneration;
    QPointer<ReadingStatsScreen> self(this);
    // A lambda coroutine without captures: its parameters are copied into the coroutine frame,
    // whereas captures would belong to the temporary closure, which is gone after this statement
    // while the query is still waiting.
    [](QPointer<ReadingStatsScreen> self, int goal, quint64 generation) -> QCoro::Task<> {
        std::optional<int> count;
        try {
            ReadingStatsRepository stats(sharedDatabase());
            count = co_await stats.countGoalHitDays(goal);
        } catch (const std::exception& e) {
            UnifiedLog::warn(
                QStringLiteral("ReadingStats"), QStringLiteral("goal hit days failed: ") + QString::fromUtf8(e.what()));
        }
        if (!self || generation != self->m_queryGeneration)
            co_return;
        self->m_hitDays = count;
        // The generation alone is not enough here: switching the goal off starts no new query, so
        // this answer still counts as the latest one. Comparing with the current goal keeps it
        // from overwriting the text for no goal.
        if (self->m_goalValue && self->currentGoal() == goal)
            self->m_goalValue->setText(goalCardValueText(goal, count));
        Q_EMIT self->hitDaysAnswered();
    }(self, goal, generation);
}

QCoro::Task<> ReadingStatsScreen::_showGoalSheet()
{
    QPointer<ReadingStatsScreen> self(this);
    const int g = currentGoal();
    QList<SettingsSelectItem> items;
    for (const DailyGoalChoice& choice : dailyGoalChoices(g))
        items.append({ choice.value, choice.label, choice.subtitle });
    QString title = QStringLiteral("每日目标");
    QVariant current(g);
    const std::optional<QVariant> picked
        = co_await SettingsSelectBottomSheet::show(this, std::move(title), std::move(items), std::move(current));
    // Closing the sheet without a choice leaves the stored goal as it is.
    if (!self || !picked)
        co_return;
    int minutes = picked->toInt();
    // This value is a marker for the custom entry and not a number of minutes, so it has to be
    // replaced by the dialog's answer before anything is stored. Cancelling the dialog ends the
    // whole change.
    if (minutes == kCustomGoalChoice) {
        const std::optional<int> custom = co_await showCustomGoalDialog(this, customGoalInitialMinutes(g));
        if (!self || !custom)
            co_return;
        minutes = *custom;
    }
    // The card is not touched here; the settings' changed signal, connected in the constructor,
    // brings the new goal to it.
    co_await settingsControllerProvider().setDailyGoalMinutes(minutes);
}

QWidget* ReadingStatsScreen::buildHeatCard()
{
    const AppColorScheme& c = ActiveTheme::colors();
    const ReadingStatsSnapshot& s = *m_snapshot;
    auto* card = new StatsCard;
    card->setObjectName(QStringLiteral("StatsHeatCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, 16, kCardPadding, 14);
    column->setSpacing(10);
    column->addWidget(text(QStringLiteral("近半年足迹"), 15, card, QFont::DemiBold));
    // Days and date both come from the snapshot, so the marked day fits the loaded data even if
    // midnight passes while the page is open.
    column->addWidget(new ReadingHeatmap(s.heatDays, s.today.date(), card));
    auto* legend = new QHBoxLayout;
    legend->setSpacing(6);
    QLabel* few = text(QStringLiteral("少"), 11, card);
    setTextColor(few, c.onSurfaceVariant);
    legend->addWidget(few);
    legend->addWidget(new LegendDots(card));
    QLabel* many = text(QStringLiteral("多"), 11, card);
    setTextColor(many, c.outline);
    legend->addWidget(many);
    legend->addStretch(1);
    QList<qint64> seconds;
    seconds.reserve(s.heatDays.size());
    for (const DailyReadingSeconds& d : s.heatDays)
        seconds.append(d.seconds);
    // The text is optional; without it the legend simply ends in the stretch, which otherwise
    // pushes this label to the right edge.
    if (const std::optional<QString> longest = longestDayText(seconds)) {
        QLabel* label = text(*longest, 11, card);
        label->setObjectName(QStringLiteral("StatsLongestDay"));
        setTextColor(label, c.onSurfaceVariant);
        legend->addWidget(label);
    }
    column->addLayout(legend);
    return card;
}

QWidget* ReadingStatsScreen::buildWeekLine()
{
    const AppColorScheme& c = ActiveTheme::colors();
    const WeekComparisonText t = weekComparisonText(m_snapshot->lastSeven, m_snapshot->previousSeven);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("StatsWeekLine"));
    // Rich text is needed for the bold part, so the text pieces are escaped one by one before they
    // are joined with the markup.
    label->setTextFormat(Qt::RichText);
    label->setFont(AppTextStyles::sized(13));
    label->setContentsMargins(kCardPadding, 0, kCardPadding, 0);
    setTextColor(label, c.onSurfaceVariant);
    // arg() applies to the opening tag alone, before the pieces are joined, so a percent sign in
    // the comparison text is not mistaken for a placeholder.
    label->setText(t.lead.toHtmlEscaped() + QStringLiteral("<b style=\"color:%1\">").arg(c.onSurface.name())
        + t.last.toHtmlEscaped() + QStringLiteral("</b>") + t.middle.toHtmlEscaped() + t.change.toHtmlEscaped());
    // Gives screen readers the whole sentence without the markup.
    label->setAccessibleName(t.whole());
    return label;
}

QWidget* ReadingStatsScreen::buildFooter()
{
    const ReadingStatsSnapshot& s = *m_snapshot;
    // Created without a parent, as createRow passes it straight on to the list.
    QLabel* footer = text(statsFooterText(s.summary.pagesTurned, s.summary.firstReadAt), 11, nullptr);
    footer->setObjectName(QStringLiteral("StatsFooter"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setContentsMargins(0, 32, 0, 0); // below the books card, as far as between the cards and a little more
    setTextColor(footer, ActiveTheme::colors().onSurfaceVariant);
    return footer;
}

// The page comes back without a parent, so the caller has to place it in a widget or delete it;
// loading has already begun by then.
QWidget* buildReadingStatsScreen()
{
    return new ReadingStatsScreen;
}

} // namespace veskly
