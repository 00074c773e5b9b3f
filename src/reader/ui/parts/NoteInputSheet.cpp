/*
 * Runs the thought dialog from opening to result, as a coroutine around a content widget.
 * showNoteInputSheet looks up a draft, builds the content with it and waits for the modal to
 * close. The content's done signal closes the route with the text; after any other way out,
 * changed text goes into the draft table. Inside the content, edits run through onTextChanged,
 * which sets the counter and whether "完成" is enabled, while layoutQuote cuts the quote or shows it
 * in full and runs again on resize and on toggling.
 */
#include "NoteInputSheet.h"

#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/log/UnifiedLog.h"
#include "kit/ModalHost.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/data/HighlightNote.h"

namespace veskly {

namespace {

const QColor kBar = accentColor();
constexpr int kQuoteLines = 2;

// Thoughts typed and then left without "完成" (Esc, a click beside the dialog), by the passage
// and the thought they were started from, until the dialog for the same thought is opened again.
QHash<QString, QString>& drafts()
{
    // Built on first use and held in memory, so drafts end with the process. Callers get a
    // reference to this one table, and what one dialog stores the next can find.
    static QHash<QString, QString> kept;
    return kept;
}

QString draftKey(const QString& quote, const QString& initialText)
{
    // Without the separator, quote "ab" with text "c" and quote "a" with text "bc" would share one
    // draft.
    return quote + QChar(0x1F) + initialText;
}

QString css(const QColor& c)
{
    // The alpha goes in as a fraction from 0 to 1, so opaque black becomes rgba(0,0,0,1).
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QFont pixelFont(int size, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

// The lines the text takes at the width, laid out as the label lays it out.
QStringList wrappedLines(const QString& text, const QFont& font, double width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width is what breaks the text, so textStart and textLength are read
            // after it. At least 1 is passed because layoutQuote takes 55 off the row's width,
            // which can leave a negative number before the row is laid out.
            line.setLineWidth(std::max(1.0, width));
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    return lines;
}

// The round toggle with a chevron that points down, or up while the quote is open.
class ChevronToggle : public QToolButton {
public:
    ChevronToggle(QColor foreground, QWidget* parent)
        : QToolButton(parent)
        , m_foreground(foreground)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
    }
    void setUp(bool up)
    {
        m_up = up;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(m_foreground, 0.08));
        p.drawEllipse(rect());
        p.setPen(QPen(withOpacity(m_foreground, 0.55), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = QRectF(rect()).center();
        // Down, dy is 2: the ends sit 2 above the centre and the tip 2 below. Up, dy is -2 and the
        // same three points are mirrored.
        const double dy = m_up ? -2 : 2;
        QPainterPath path;
        path.moveTo(c.x() - 5, c.y() - dy);
        path.lineTo(c.x(), c.y() + dy);
        path.lineTo(c.x() + 5, c.y() - dy);
        p.drawPath(path);
    }

private:
    QColor m_foreground;
    bool m_up = false;
};

} // namespace

NoteInputSheetContent::NoteInputSheetContent(
    QString quote, QString initialText, QColor background, QColor foreground, QWidget* parent)
    : QFrame(parent)
    , m_quoteText(std::move(quote))
    , m_foreground(foreground)
{
    setObjectName(QStringLiteral("noteInputSheet"));
    setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and the radius to this frame; a rule without one would
    // reach the child widgets too.
    setStyleSheet(QStringLiteral("#noteInputSheet { background: %1; border-radius: 20px; }").arg(css(background)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(12);

    m_quoteRow = new QWidget(this);
    m_quoteRow->setObjectName(QStringLiteral("noteInputQuoteRow"));
    auto* quoteRow = new QHBoxLayout(m_quoteRow);
    quoteRow->setContentsMargins(0, 0, 0, 0);
    quoteRow->setSpacing(0);
    auto* bar = new QFrame(m_quoteRow);
    bar->setFixedWidth(3);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(kBar.name()));
    quoteRow->addWidget(bar);
    quoteRow->addSpacing(8);
    m_quote = new QLabel(m_quoteRow);
    m_quote->setObjectName(QStringLiteral("noteInputQuote"));
    m_quote->setFont(pixelFont(13));
    m_quote->setWordWrap(true);
    m_quote->setContentsMargins(0, 2, 4, 2);
    // With the label's default of guessing the format, a passage that contains tags could be
    // rendered as rich text.
    m_quote->setTextFormat(Qt::PlainText);
    m_quote->setStyleSheet(QStringLiteral("color: %1; line-height: 130%;").arg(css(withOpacity(foreground, 0.85))));
    m_quote->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    quoteRow->addWidget(m_quote, 1);
    auto* toggle = new ChevronToggle(foreground, m_quoteRow);
    toggle->setObjectName(QStringLiteral("noteInputQuoteToggle"));
    m_toggle = toggle;
    quoteRow->addSpacing(8);
    quoteRow->addWidget(m_toggle, 0, Qt::AlignTop);
    m_toggle->hide();
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_quoteRow->installEventFilter(this);
    m_quote->installEventFilter(this);
    column->addWidget(m_quoteRow);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("noteInputField"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFont(pixelFont(15));
    m_field->setPlaceholderText(QStringLiteral("这一刻的想法..."));
    m_field->document()->setDocumentMargin(0);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, foreground);
    pal.setColor(QPalette::PlaceholderText, withOpacity(foreground, 0.45));
    m_field->setPalette(pal);
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    const int lineHeight = int(std::ceil(15 * 1.45));
    m_field->setMinimumHeight(lineHeight * 2);
    m_field->setMaximumHeight(lineHeight * 4 + 2);
    m_field->setPlainText(initialText);
    m_field->moveCursor(QTextCursor::End);
    m_field->installEventFilter(this);
    column->addWidget(m_field);

    auto* bottom = new QHBoxLayout;
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("noteInputCounter"));
    m_counter->setFont(pixelFont(11));
    m_counter->setStyleSheet(QStringLiteral("color: %1;").arg(css(withOpacity(foreground, 0.40))));
    bottom->addWidget(m_counter);
    bottom->addStretch(1);
    m_done = new QPushButton(QStringLiteral("完成"), this);
    m_done->setObjectName(QStringLiteral("noteInputDone"));
    m_done->setFont(pixelFont(13, QFont::DemiBold));
    m_done->setMinimumSize(56, 40);
    m_done->setCursor(Qt::PointingHandCursor);
    m_done->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 20px;"
                       " padding: 0 18px; }"
                       "QPushButton:disabled { background: %2; color: %3; }")
            .arg(kBar.name(), css(withOpacity(foreground, 0.10)), css(withOpacity(foreground, 0.35))));
    bottom->addWidget(m_done);
    column->addLayout(bottom);

    connect(m_field, &QPlainTextEdit::textChanged, this, &NoteInputSheetContent::onTextChanged);
    connect(m_done, &QPushButton::clicked, this, [this] {
        const QString text = m_field->toPlainText();
        // The length is tested again although the button is disabled past the cap; text of exactly
        // maxLength passes. Blank text is held back by the disabled button alone.
        if (text.size() <= HighlightNote::maxLength)
            emit done(text);
    });
    // setPlainText ran before textChanged was connected, so the counter and the button get their
    // first state from this call. The quote gets a first pass too, repeated once the row has its
    // real width.
    onTextChanged();
    layoutQuote();
}

void NoteInputSheetContent::onTextChanged()
{
    const QString text = m_field->toPlainText();
    // Past the cap the text stays as typed, to be cut by the writer; only "完成" waits for it.
    const bool tooLong = text.size() > HighlightNote::maxLength;
    m_counter->setText(QStringLiteral("%1 / %2 字").arg(text.size()).arg(HighlightNote::maxLength)
        + (tooLong ? QStringLiteral("，超出上限") : QString()));
    m_counter->setProperty("over", tooLong);
    m_counter->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(tooLong ? css(ActiveTheme::colors().error) : css(withOpacity(m_foreground, 0.40))));
    // Trimming is for this test alone; done passes the text on with its outer spaces.
    m_done->setEnabled(!tooLong && !text.trimmed().isEmpty());
    // Two to four lines; longer text scrolls inside the field.
    const int lineHeight = int(std::ceil(15 * 1.45));
    const int lines = std::clamp(
        int(m_field->document()->size().height() / QFontMetrics(m_field->font()).lineSpacing() + 0.5), 2, 4);
    m_field->setFixedHeight(std::max(lineHeight * lines, m_field->minimumHeight()));
}

void NoteInputSheetContent::layoutQuote()
{
    // The quote's own width less the room the bar and the toggle take.
    const double available = m_quoteRow->width() - 55;
    const QStringList lines = wrappedLines(m_quoteText, m_quote->font(), available);
    m_overflows = available > 0 && lines.size() > kQuoteLines;
    m_toggle->setVisible(m_overflows);
    if (!m_overflows || m_expanded) {
        m_quote->setText(m_quoteText);
        return;
    }
    const QFontMetricsF fm(m_quote->font());
    // Everything after the first line is joined and elided to one line's width, so a quote of five
    // lines becomes its first line and a second one ending in an ellipsis.
    QString second = lines.mid(1).join(QString());
    second = fm.elidedText(second, Qt::ElideRight, available);
    m_quote->setText(lines.first() + QLatin1Char('\n') + second);
}

void NoteInputSheetContent::setExpanded(bool expanded)
{
    if (!m_overflows)
        return;
    m_expanded = expanded;
    // The cast holds because the constructor puts a ChevronToggle in m_toggle. m_expanded is set
    // before layoutQuote, which reads it, and the route is laid out last, when the label already
    // has the text that decides its new height.
    static_cast<ChevronToggle*>(m_toggle)->setUp(expanded);
    layoutQuote();
    if (ModalRoute* route = ModalRoute::of(this))
        route->relayout();
}

void NoteInputSheetContent::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutQuote();
}

bool NoteInputSheetContent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && key->modifiers().testFlag(Qt::ControlModifier)) {
            if (m_done->isEnabled())
                m_done->click();
            // Consumed even when "完成" is disabled, so Ctrl+Enter does not reach the field as a key
            // press. Enter without Ctrl goes on to the field and starts a new line.
            return true;
        }
    }
    // Returning true also stops the release here: the label would otherwise pass it up to the row,
    // which is watched as well, and the quote would toggle twice.
    if ((watched == m_quoteRow || watched == m_quote) && event->type() == QEvent::MouseButtonRelease && m_overflows) {
        setExpanded(!m_expanded);
        return true;
    }
    // The column layout may size the row after this widget's own resizeEvent, so the lines are
    // measured again at the row's new width.
    if (watched == m_quoteRow && event->type() == QEvent::Resize)
        layoutQuote();
    return QFrame::eventFilter(watched, event);
}

QCoro::Task<std::optional<QString>> showNoteInputSheet(QWidget* context, QString quote,
    std::optional<QColor> backgroundColor, std::optional<QColor> foregroundColor, QString initialText)
{
    const AppColorScheme& theme = ActiveTheme::colors();
    // Taken before quote is moved into the content, and from initialText rather than the draft, so
    // reopening the same thought finds the same entry however far the draft has drifted.
    const QString key = draftKey(quote, initialText);
    const QString startText = drafts().value(key, initialText);
    if (drafts().contains(key))
        UnifiedLog::info(QStringLiteral("NoteInput"), QStringLiteral("draft reopened"));
    auto* content = new NoteInputSheetContent(std::move(quote), startText, backgroundColor.value_or(theme.surface),
        foregroundColor.value_or(theme.onSurfaceVariant));
    ModalRoute::Options options;
    options.maxWidth = 520;
    options.edgeMargin = 24;
    options.barrierDismissible = true;
    options.maxHeight = [](QSize host) { return int(host.height() * 0.86); };
    QObject::connect(content, &NoteInputSheetContent::done, content, [content](const QString& text) {
        if (ModalRoute* route = ModalRoute::of(content))
            route->close(QVariant(text));
    });
    QPointer<QPlainTextEdit> field(content->field());
    // Focus waits for the next turn of the event loop, after showModal has been called below. With
    // content as the receiver, the timer does nothing if the dialog is gone by then.
    QTimer::singleShot(0, content, [field] {
        if (field)
            field->setFocus(Qt::PopupFocusReason);
    });
    // What is typed is read as the dialog goes, whichever way it goes.
    auto typed = std::make_shared<QString>(startText);
    QObject::connect(content->field(), &QPlainTextEdit::textChanged, content,
        [typed, field] { *typed = field ? field->toPlainText() : *typed; });
    // The page can be closed while the dialog is awaited; the pointer then turns null and the
    // notice below is skipped.
    QPointer<QWidget> page(context);
    const std::optional<QVariant> result = co_await showModal(context, content, options);
    // A text result means the thought was finished, so its draft is dropped. Closing without one
    // falls through to the draft handling.
    if (result && result->canConvert<QString>()) {
        drafts().remove(key);
        co_return result->toString();
    }
    // Compared with initialText, not startText: a draft reopened and left untouched still differs
    // from the original and is kept again, while typing back to the original or clearing the field
    // discards it.
    if (typed->trimmed().isEmpty() || *typed == initialText) {
        drafts().remove(key);
    } else {
        drafts().insert(key, *typed);
        UnifiedLog::info(QStringLiteral("NoteInput"), QStringLiteral("draft kept"));
        if (page)
            showSnackBar(page, QStringLiteral("想法已存为草稿，再次打开时继续"));
    }
    co_return std::nullopt;
}

} // namespace veskly
