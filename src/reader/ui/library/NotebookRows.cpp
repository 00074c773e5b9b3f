/*
 * Builds the row widgets of the notebook of all books. A constructor sets up the fixed structure
 * once, and bind() later fills in texts, counts and visibility for whichever row the widget stands
 * for at the time. The timeline is made of a filter row, day headers and spark cards, the by-book
 * view of a summary and book rows. Label colours and icons are taken from the active theme while
 * constructing, so a theme change calls for new widgets, not just another bind(). Clicks leave as
 * signals; the rows change no data themselves.
 */
#include "reader/ui/library/NotebookRows.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "kit/ClampedLabel.h"
#include "kit/ElidedLabel.h"
#include "kit/PlainText.h"
#include "reader/core/AppTheme.h"
#include "reader/features/library/NotebookTexts.h"
#include "reader/ui/parts/BookCoverWidget.h"

namespace veskly {

namespace {

constexpr int kPillAnimationMs = 150;

QFrame* rule(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setProperty("role", QStringLiteral("divider"));
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QLabel* mutedLabel(const QString& text, int pixelSize, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setFont(AppTextStyles::sized(pixelSize));
    setLabelColor(label, ActiveTheme::colors().onSurfaceVariant);
    return label;
}

} // namespace

// ---- filter ---------------------------------------------------------------------------------------

NotebookFilterPill::NotebookFilterPill(QWidget* parent)
    : QAbstractButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFont(AppTextStyles::sized(13, QFont::Medium));
    m_animation->setDuration(kPillAnimationMs);
    // The animation drives m_t, the share of the selected look from 0 to 1. paintEvent() reads it,
    // so each step asks for a repaint.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_t = v.toDouble();
        update();
    });
}

// Moves the pill to the wanted look. A call during a running animation starts again from the
// present m_t: a change of mind at 0.4 glides back from 0.4 instead of jumping to an end first.
void NotebookFilterPill::setSelected(bool selected, bool animated)
{
    // Binding again with the same choice must not set off an animation, so a pill at rest is just
    // pinned to its end value.
    if (selected == m_selected && m_animation->state() != QAbstractAnimation::Running) {
        m_t = selected ? 1 : 0;
        update();
        return;
    }
    m_selected = selected;
    // Stopped before m_t is written below, otherwise the next step of a running animation would
    // overwrite it.
    m_animation->stop();
    if (!animated) {
        m_t = selected ? 1 : 0;
        update();
        return;
    }
    m_animation->setStartValue(m_t);
    // The end is a double like m_t, since QVariantAnimation interpolates only between two values
    // of the same type.
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
}

QSize NotebookFilterPill::sizeHint() const
{
    // Leaves 14 pixels on either side of the label, which paintEvent() centres. The width follows
    // the text and so changes with the number of digits in the count.
    return { fontMetrics().horizontalAdvance(text()) + 28, 32 };
}

void NotebookFilterPill::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // Drawn half a pixel inside the widget, so the one pixel outline falls on whole pixels and is
    // not cut at the edge. Half the height as radius makes the ends round.
    pill.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    const QColor idle = withOpacity(c.onSurface, 0.05);
    const QColor picked = withOpacity(c.primary, ActiveTheme::current().isDark() ? 0.22 : 0.12);
    // Blends a into b channel by channel, alpha included. An alpha going from 0.05 to 0.12 stands
    // at 0.085 when m_t is 0.5.
    const auto mix = [this](const QColor& a, const QColor& b) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * m_t),
            float(a.greenF() + (b.greenF() - a.greenF()) * m_t), float(a.blueF() + (b.blueF() - a.blueF()) * m_t),
            float(a.alphaF() + (b.alphaF() - a.alphaF()) * m_t));
    };
    p.fillPath(pill, mix(idle, picked));
    // The outline grows stronger with m_t and is left out near zero, so an idle pill has none.
    if (m_t > 0.01) {
        p.setPen(QPen(withOpacity(c.primary, 0.45 * m_t), 1));
        p.drawPath(pill);
    }
    p.setPen(mix(c.onSurfaceVariant, c.primary));
    p.drawText(rect(), Qt::AlignCenter, text());
}

NotebookFilterRow::NotebookFilterRow(QWidget* parent)
    : QWidget(parent)
    , m_all(new NotebookFilterPill(this))
    , m_thoughts(new NotebookFilterPill(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 2);
    row->setSpacing(8);
    m_all->setObjectName(QStringLiteral("FilterAll"));
    m_thoughts->setObjectName(QStringLiteral("FilterThoughts"));
    row->addWidget(m_all);
    row->addWidget(m_thoughts);
    row->addStretch(1);
    // A click is only a request: the pills keep their look until bind() brings the new choice. The
    // check on the other pill makes a click on the one already chosen do nothing, and before the
    // first bind() neither pill reports anything.
    connect(m_all, &QAbstractButton::clicked, this, [this] {
        if (m_thoughts->isSelected())
            emit filterPicked(false);
    });
    connect(m_thoughts, &QAbstractButton::clicked, this, [this] {
        if (m_all->isSelected())
            emit filterPicked(true);
    });
}

void NotebookFilterRow::bind(int allCount, int thoughtCount, bool onlyThoughts)
{
    m_all->setText(QStringLiteral("全部 (%1)").arg(allCount));
    m_thoughts->setText(QStringLiteral("仅看想法 (%1)").arg(thoughtCount));
    // A change of choice on the row already shown slides over; a fresh binding shows it at once.
    m_all->setSelected(!onlyThoughts, m_bound);
    m_thoughts->setSelected(onlyThoughts, m_bound);
    // Set after both pills, so that the first bind() passes false to each of them.
    m_bound = true;
    // The size hint follows the text, so a count going from 99 to 100 widens the pill and the
    // layout has to ask again.
    m_all->updateGeometry();
    m_thoughts->updateGeometry();
}

// ---- day header -----------------------------------------------------------------------------------

NotebookDayHeaderRow::NotebookDayHeaderRow(QWidget* parent)
    : QWidget(parent)
    , m_header(plainLabel(QString(), this))
    , m_count(mutedLabel(QString(), 12, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 12, 0, 0);
    row->setSpacing(10);
    m_header->setObjectName(QStringLiteral("DayHeader"));
    m_header->setFont(AppTextStyles::sized(14, QFont::DemiBold));
    m_count->setObjectName(QStringLiteral("DayCount"));
    row->addWidget(m_header);
    row->addWidget(m_count);
    // Stretch goes to the rule alone: the two labels keep their natural width and the line fills
    // what is left.
    row->addWidget(rule(this), 1);
}

void NotebookDayHeaderRow::bind(const QString& header, int count)
{
    m_header->setText(header);
    m_count->setText(QString::number(count) + QStringLiteral(" 条"));
}

QString NotebookDayHeaderRow::headerText() const
{
    return m_header->text();
}

QString NotebookDayHeaderRow::countText() const
{
    return m_count->text();
}

// ---- spark cards ----------------------------------------------------------------------------------

SparkCard::SparkCard(bool thought, QWidget* parent)
    : NotebookCard(parent)
    , m_thought(thought)
    , m_clock(mutedLabel(QString(), 12, this))
    , m_quote(new QuoteBlock(thought ? 2 : 3, thought ? QuoteBlock::tintedWithSource : QuoteBlock::plain, this))
{
    // The form is settled for the widget's life. The note, edit and delete controls exist only on
    // a thought card, the card's own source line and the write button only on a highlight card.
    // Those of the other form stay null, and users of the getters must expect that.
    const AppColorScheme& c = ActiveTheme::colors();
    m_clock->setObjectName(QStringLiteral("SparkClock"));
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    if (thought) {
        auto* icon = new QLabel(this);
        icon->setPixmap(Icons::pixmap(IconName::editNote, c.primary, 16, devicePixelRatioF()));
        auto* title = plainLabel(QStringLiteral("我的想法"), this);
        title->setFont(AppTextStyles::sized(13, QFont::DemiBold));
        setLabelColor(title, c.primary);
        header->addWidget(icon);
        header->addWidget(title);
        header->addStretch(1);
        header->addWidget(m_clock);
        m_edit = notebookIconButton(IconName::edit, QStringLiteral("编辑想法"), c.onSurfaceVariant, this);
        m_edit->setObjectName(QStringLiteral("SparkEdit"));
        m_delete = notebookIconButton(IconName::close, QStringLiteral("删除想法"), c.onSurfaceVariant, this);
        m_delete->setObjectName(QStringLiteral("SparkDelete"));
        header->addWidget(m_edit);
        header->addWidget(m_delete);
        column()->addLayout(header);

        m_note = new ClampedLabel(QString(), 200, this);
        m_note->setObjectName(QStringLiteral("SparkNote"));
        m_note->setFont(AppTextStyles::sized(17, QFont::DemiBold));
        m_note->setCursor(Qt::PointingHandCursor);
        // A click on the note edits it while a click elsewhere on the card opens the book. The
        // filter lets eventFilter() take the note's mouse events before the card can count them as
        // a tap.
        m_note->installEventFilter(this);
        column()->addWidget(m_note);
    } else {
        m_source = new SourceLine(AppTextStyles::sized(12, QFont::Medium), this);
        m_source->setObjectName(QStringLiteral("SparkSource"));
        m_source->setColor(c.onSurfaceVariant);
        // The source line takes the spare width and gives way first, so a long title is cut while
        // the clock stays whole.
        header->addWidget(m_source, 1);
        header->addWidget(m_clock);
        column()->addLayout(header);
    }
    m_quote->setObjectName(QStringLiteral("SparkQuote"));
    column()->addWidget(m_quote);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(2);
    actions->setContentsMargins(-8, 0, 0, 0);
    if (!thought) {
        m_write = notebookAction(IconName::addComment, QStringLiteral("写想法"), c.primary, this);
        m_write->setObjectName(QStringLiteral("SparkWrite"));
        actions->addWidget(m_write);
        connect(m_write, &QToolButton::clicked, this, &SparkCard::writeRequested);
    }
    actions->addStretch(1);
    m_open = notebookAction(IconName::book, QStringLiteral("回到书中"), c.onSurfaceVariant, this);
    m_open->setObjectName(QStringLiteral("SparkOpen"));
    m_share = notebookAction(IconName::share, QStringLiteral("书摘"), c.onSurfaceVariant, this);
    m_share->setObjectName(QStringLiteral("SparkShare"));
    actions->addWidget(m_open);
    actions->addWidget(m_share);
    column()->addLayout(actions);

    // Tapping the card and pressing the button that leads back to the book end in the same signal,
    // so a receiver handles one case.
    connect(this, &NotebookCard::tapped, this, &SparkCard::openRequested);
    connect(m_open, &QToolButton::clicked, this, &SparkCard::openRequested);
    connect(m_share, &QToolButton::clicked, this, &SparkCard::shareRequested);
    // Both buttons are created together in the thought form, so one check covers the pair.
    if (m_edit) {
        connect(m_edit, &QToolButton::clicked, this, &SparkCard::editRequested);
        connect(m_delete, &QToolButton::clicked, this, &SparkCard::deleteRequested);
    }
}

// Fills the card from one spark. Its highlight and book must be set, as both are dereferenced; a
// missing note gives an empty text. The spark must also suit the card's form. It is not stored
// here: the timeline finds it again by the index it keeps on the widget.
void SparkCard::bind(const ReadingSpark& spark)
{
    const Highlight& h = *spark.highlight;
    m_clock->setText(notebook::clock(spark.time()));
    m_quote->setQuote(notebook::quoteOf(h), h.color);
    if (m_thought) {
        m_note->setFullText(spark.note ? spark.note->content : QString());
        m_quote->setSource(spark.book->title, h.chapterTitle);
    } else {
        m_source->setSource(spark.book->title, h.chapterTitle);
    }
    // Passages of chapter origin get no share button. The visibility is written on each bind, true
    // as well as false, because a reused card may have hidden the button for its previous spark.
    m_share->setVisible(h.origin != HighlightOrigin::chapter);
}

QString SparkCard::clockText() const
{
    return m_clock->text();
}

// Empty on a highlight card, which has no note label.
QString SparkCard::noteText() const
{
    return m_note ? m_note->fullText() : QString();
}

SourceLine* SparkCard::sourceLine() const
{
    // A highlight card has the line in its header; a thought card has it inside the quote block,
    // above the passage.
    return m_source ? m_source : m_quote->sourceLine();
}

bool SparkCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_note && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The release has to be inside the note, so a press that slides off it before letting go
        // does not open the editor.
        if (mouse->button() == Qt::LeftButton && m_note->rect().contains(mouse->position().toPoint())) {
            emit editRequested();
            return true;
        }
    }
    // The press is swallowed here and goes neither to the label nor on to the card behind it. The
    // card would otherwise note a press of its own, and one click could both edit the thought and
    // open the book.
    if (watched == m_note && event->type() == QEvent::MouseButtonPress)
        return true;
    return NotebookCard::eventFilter(watched, event);
}

// ---- by book --------------------------------------------------------------------------------------

NotebookSummaryRow::NotebookSummaryRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 16, 8, 16);
    row->setSpacing(0);
    // The order matters: bind() writes books, highlights and thoughts to positions 0, 1 and 2. A
    // further label needs a further argument there.
    const QStringList labels { QStringLiteral("记录书籍"), QStringLiteral("划线书摘"), QStringLiteral("思考想法") };
    for (int i = 0; i < labels.size(); ++i) {
        // Dividers stand between items, so three items get two.
        if (i > 0) {
            auto* divider = new QFrame(this);
            divider->setProperty("role", QStringLiteral("vdivider"));
            divider->setFixedHeight(30);
            row->addWidget(divider, 0, Qt::AlignVCenter);
        }
        auto* item = new QVBoxLayout;
        item->setSpacing(2);
        auto* value = plainLabel(QString(), this);
        value->setObjectName(QStringLiteral("SummaryValue%1").arg(i));
        value->setFont(AppTextStyles::sized(20, QFont::Bold));
        value->setAlignment(Qt::AlignCenter);
        auto* label = mutedLabel(labels[i], 12, this);
        label->setAlignment(Qt::AlignCenter);
        item->addWidget(value);
        item->addWidget(label);
        row->addLayout(item, 1);
        m_values.append(value);
    }
}

void NotebookSummaryRow::bind(int books, int highlights, int notes)
{
    // Relies on the constructor having appended three value labels; zero is shown as a number like
    // any other count.
    m_values[0]->setText(QString::number(books) + QStringLiteral(" 本"));
    m_values[1]->setText(QString::number(highlights) + QStringLiteral(" 处"));
    m_values[2]->setText(QString::number(notes) + QStringLiteral(" 条"));
}

QStringList NotebookSummaryRow::values() const
{
    QStringList out;
    for (const QLabel* value : m_values)
        out << value->text();
    return out;
}

void NotebookSummaryRow::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // The wash is read from the theme on each paint and is twice as strong on a dark one, 0.12
    // against 0.06.
    p.fillPath(path, withOpacity(c.primary, ActiveTheme::current().isDark() ? 0.12 : 0.06));
}

NotebookBookRow::NotebookBookRow(QWidget* parent)
    : NotebookCard(parent)
    , m_cover(new BookCoverWidget(Book {}, 62, this))
    , m_title(new ElidedLabel(QString(), this))
    , m_meta(new ElidedLabel(QString(), this))
    , m_latest(new ElidedLabel(QString(), this))
{
    const AppColorScheme& c = ActiveTheme::colors();
    column()->setContentsMargins(14, 12, 12, 12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    // One box size for all covers, so the titles of successive rows begin at the same place.
    m_cover->setFixedSize(44, 62);
    row->addWidget(m_cover, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title->setObjectName(QStringLiteral("BookRowTitle"));
    m_title->setFont(AppTextStyles::sized(15, QFont::Bold));
    m_meta->setObjectName(QStringLiteral("BookRowMeta"));
    m_meta->setFont(AppTextStyles::sized(12));
    setLabelColor(m_meta, c.onSurfaceVariant);
    m_latest->setObjectName(QStringLiteral("BookRowLatest"));
    m_latest->setFont(notebookQuoteFont(13));
    setLabelColor(m_latest, withOpacity(c.onSurfaceVariant, 0.85));
    // Together with the stretch at the end this keeps the texts centred beside the cover, also
    // when the newest passage is hidden and only two lines remain.
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_meta);
    texts->addWidget(m_latest);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // Only a sign that the row leads somewhere; the card as a whole reports the tap.
    auto* chevron = new QLabel(this);
    chevron->setPixmap(
        Icons::pixmap(IconName::chevronRight, withOpacity(c.onSurfaceVariant, 0.7), 20, devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    column()->addLayout(row);
}

void NotebookBookRow::bind(const Book& book)
{
    // The card itself is a widget without text, so assistive tools are given the title as its
    // name.
    setAccessibleName(book.title);
    m_cover->setBook(book);
    m_title->setFullText(book.title);
    m_meta->setFullText(notebook::bookEntryMeta(book));
    m_latest->setFullText(notebook::bookEntryLatest(book));
    // Without highlights there is no passage to show. Written on each bind, since the widget may
    // have served another book before.
    m_latest->setVisible(!book.highlights.isEmpty());
}

// This and the two getters below give the whole text, even where the label on screen is cut to
// fit.
QString NotebookBookRow::titleText() const
{
    return m_title->fullText();
}

QString NotebookBookRow::metaText() const
{
    return m_meta->fullText();
}

QString NotebookBookRow::latestText() const
{
    return m_latest->fullText();
}

} // namespace veskly
