/*
 * Shows the content behind a link as a sheet that slides up from the bottom over a darkened
 * parent. The constructor turns the preview's HTML into blocks, writes them out again as simple
 * rich text for a QTextBrowser, and starts an animation that drives m_t from 0 to 1. Each step
 * calls relayout, which sizes and places the sheet, and then repaints the backdrop for the same
 * m_t. Closing and jumping are left to the two callbacks; the panel does not hide itself.
 */
#include "LinkPreviewPanel.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "kit/Icons.h"
#include "kit/PlainText.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

// Turns the spans of one block into inline markup, bold inside italic when both are set. Each
// span's text goes in through richTextWith, apart from the tags. Line breaks are replaced last,
// since rich text would otherwise show a newline as a mere space.
QString spansHtml(const QList<PreviewInlineSpan>& spans)
{
    QString out;
    for (const PreviewInlineSpan& span : spans) {
        QString markup = span.bold ? QStringLiteral("<span style=\"font-weight:700\">%1</span>") : QStringLiteral("%1");
        if (span.italic)
            markup = QStringLiteral("<i>") + markup + QStringLiteral("</i>");
        out += richTextWith(markup, { span.text }).replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    }
    return out;
}

} // namespace

// Writes each block with its own spacing, as the text browser supports only a part of CSS. A kind
// not listed here becomes a normal paragraph, so its text is not lost. The spans are filled in
// last or in one pass with the other values, so a "%1" in the book's text is not taken for a
// placeholder.
QString LinkPreviewPanel::blocksToRichText(const QList<PreviewBlock>& blocks, const QColor& text)
{
    QString html = QStringLiteral("<body style=\"font-size:15px; color:%1\">").arg(cssColor(text));
    for (int i = 0; i < blocks.size(); ++i) {
        const PreviewBlock& b = blocks[i];
        const QString spans = spansHtml(b.spans);
        if (b.kind == QLatin1String("h3")) {
            // A heading gets 14 px of space above it, except as the first block, where that would
            // only push the content away from the divider.
            html += QStringLiteral("<p style=\"margin-top:%1px; margin-bottom:6px; font-size:16.5px; font-weight:700;"
                                   " line-height:150%\">%2</p>")
                        .arg(i == 0 ? 0 : 14)
                        .arg(spans);
        } else if (b.kind == QLatin1String("li")) {
            html += QStringLiteral("<p style=\"margin-left:6px; margin-top:0; margin-bottom:6px\">·&nbsp;&nbsp;%1</p>")
                        .arg(spans);
        } else if (b.kind == QLatin1String("blockquote")) {
            // Qt's rich text has no left border for a paragraph, so a table draws it: a coloured
            // cell of 3 px as the bar, an empty one of 12 px as the gap, then the text.
            html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" style=\"margin-bottom:10px\"><tr>"
                                   "<td width=\"3\" bgcolor=\"%1\"></td><td width=\"12\"></td>"
                                   "<td><p style=\"margin:0; color:%2; line-height:185%\">%3</p></td></tr></table>")
                        .arg(withOpacity(text, 0.30).name(QColor::HexArgb), cssColor(withOpacity(text, 0.85)), spans);
        } else if (b.kind == QLatin1String("pre")) {
            html += QStringLiteral("<p style=\"margin-top:0; margin-bottom:10px; font-size:13px; line-height:160%;"
                                   " font-family:monospace; white-space:pre-wrap\">%1</p>")
                        .arg(spans);
        } else {
            html += QStringLiteral("<p style=\"margin-top:0; margin-bottom:10px; line-height:185%\">%1</p>").arg(spans);
        }
    }
    return html + QStringLiteral("</body>");
}

// Both callbacks are called without a test for empty, so the caller must supply them. The colours
// are passed in and used for the panel's whole life, whatever the application's theme does.
LinkPreviewPanel::LinkPreviewPanel(LinkPreviewData data, QColor background, QColor text, bool dark,
    std::function<void()> onClose, std::function<void()> onJump, QWidget* parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_background(background)
    , m_text(text)
    , m_dark(dark)
    , m_onClose(std::move(onClose))
    , m_onJump(std::move(onJump))
{
    setObjectName(QStringLiteral("linkPreviewPanel"));
    const QColor muted = withOpacity(text, dark ? 0.60 : 0.55);

    m_sheet = new QWidget(this);
    m_sheet->setObjectName(QStringLiteral("linkPreviewSheet"));
    m_sheet->installEventFilter(this);
    auto* column = new QVBoxLayout(m_sheet);
    column->setContentsMargins(20, 10, 20, 16);
    column->setSpacing(10);
    auto* grab = new QFrame(m_sheet);
    grab->setFixedSize(36, 4);
    grab->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(cssColor(withOpacity(text, 0.15))));
    column->addWidget(grab, 0, Qt::AlignHCenter);

    auto* header = new QHBoxLayout;
    const QString title = m_data.title.trimmed();
    m_title = plainLabel(QString(), m_sheet);
    m_title->setObjectName(QStringLiteral("linkPreviewTitle"));
    m_title->setFont(AppTextStyles::sized(16, QFont::Bold));
    m_title->setText(title.isEmpty() ? QStringLiteral("引用内容") : title);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(text)));
    // With its width hint ignored, a long title is cut off at the close button and cannot force
    // the sheet wider.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_title, 1);
    auto* close = new QToolButton(m_sheet);
    close->setObjectName(QStringLiteral("linkPreviewClose"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAutoRaise(true);
    close->setIcon(Icons::icon(IconName::close, muted, 18));
    connect(close, &QToolButton::clicked, this, [this] { m_onClose(); });
    header->addWidget(close);
    column->addLayout(header);

    auto divider = [&] {
        auto* d = new QFrame(m_sheet);
        d->setFixedHeight(1);
        d->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withOpacity(text, 0.10))));
        return d;
    };
    column->addWidget(divider());

    // Blank HTML gets a message in place of the text browser. relayout tells the two cases apart
    // by m_body.
    if (!m_data.html.trimmed().isEmpty()) {
        m_body = new QTextBrowser(m_sheet);
        m_body->setObjectName(QStringLiteral("linkPreviewBody"));
        // A click on a link inside the note must not make the browser load it in place of the
        // note.
        m_body->setOpenLinks(false);
        m_body->setFrameShape(QFrame::NoFrame);
        // No box around the note: the application style sheet would frame every text view.
        m_body->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; }"));
        QString html = blocksToRichText(parsePreviewHtml(m_data.html), text);
        // The remark goes in before the closing tag, so it scrolls with the text as its last
        // paragraph.
        if (m_data.truncated)
            html.replace(QStringLiteral("</body>"),
                QStringLiteral("<p style=\"font-size:12px; color:%1\">内容较长，仅展示开头部分</p></body>")
                    .arg(cssColor(muted)));
        m_body->setHtml(html);
        column->addWidget(m_body, 1);
    } else {
        m_empty = new QLabel(QStringLiteral("无法预览此目标内容"), m_sheet);
        m_empty->setObjectName(QStringLiteral("linkPreviewEmpty"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(cssColor(muted)));
        auto* icon = new QLabel(m_sheet);
        icon->setPixmap(Icons::pixmap(IconName::book, muted, 36));
        icon->setAlignment(Qt::AlignCenter);
        column->addSpacing(16);
        column->addWidget(icon);
        column->addWidget(m_empty);
        column->addSpacing(16);
    }
    column->addWidget(divider());
    m_jump = new QPushButton(QStringLiteral("阅读此处"), m_sheet);
    m_jump->setObjectName(QStringLiteral("linkPreviewJump"));
    m_jump->setFixedHeight(44);
    m_jump->setCursor(Qt::PointingHandCursor);
    m_jump->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                       " font-size: 15px; font-weight: 600; }"
                       "QPushButton:hover { background: #C85E47; }")
            .arg(cssColor(accentColor())));
    connect(m_jump, &QPushButton::clicked, this, [this] { m_onJump(); });
    column->addWidget(m_jump);

    m_animation.setDuration(260);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    // Position and opacity both depend on m_t, so each step needs the new layout as well as a
    // repaint.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_t = v.toDouble();
        relayout();
        update();
    });
    // No layout manages the panel, so it takes the parent's whole area here and follows later
    // resizes through eventFilter.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    m_animation.start();
    relayout();
}

// Places the sheet at the bottom centre, at most 720 px wide and 72% of the panel's height. It
// runs at each animation step, so it has to stay cheap.
void LinkPreviewPanel::relayout()
{
    const int w = qMin(width(), 720);
    const int maxH = int(height() * 0.72);
    int hint = m_sheet->sizeHint().height();
    if (m_body) {
        // As tall as the note needs: a short footnote gets a short sheet, a long one scrolls.
        const QMargins margins = m_sheet->layout()->contentsMargins();
        const int textWidth = w - margins.left() - margins.right() - 2 * m_body->frameWidth();
        // Laying out the text is the costly part and depends only on the width, as the text is set
        // once. While the sheet slides the width stays the same and the stored height is used.
        if (textWidth != m_bodyWidth) {
            // Measured on a copy, so the document on show keeps its own layout width.
            std::unique_ptr<QTextDocument> doc(m_body->document()->clone());
            doc->setTextWidth(textWidth);
            m_bodyWidth = textWidth;
            m_bodyHeight = int(std::ceil(doc->size().height())) + 2 * m_body->frameWidth();
        }
        // The browser's size hint does not follow its text, so it is swapped for the measured
        // height. With a sheet hint of 360, a browser hint of 192 and a text of 60, the result is
        // 228.
        hint += m_bodyHeight - m_body->sizeHint().height();
    }
    const int h = qMin(maxH, qMax(hint, m_sheet->minimumSizeHint().height()));
    // The sheet starts 48 px low and rises as m_t grows. In a panel 1000 px high a sheet of 228
    // moves from y = 820 to 772, where it touches the bottom edge.
    m_sheet->setGeometry((width() - w) / 2, height() - h + int((1 - m_t) * 48), w, h);
}

void LinkPreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The backdrop carries m_t in its alpha, up to 81 of 255, and is drawn before setOpacity so
    // that the fade is not applied twice.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.32 * m_t)));
    QPainterPath path;
    const QRectF r = m_sheet->geometry();
    // The shape reaches 24 px below the sheet, which puts the lower round corners outside the
    // panel and leaves only the upper ones visible.
    path.addRoundedRect(r.adjusted(0, 0, 0, 24), 24, 24);
    p.setOpacity(m_t);
    p.fillPath(path, m_background);
}

void LinkPreviewPanel::mousePressEvent(QMouseEvent* event)
{
    // A press on a bare part of the sheet is ignored there and passed on to the panel, so the
    // position has to be tested: only a press outside the sheet closes it.
    if (!m_sheet->geometry().contains(event->position().toPoint()))
        m_onClose();
}

bool LinkPreviewPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The resize is only observed. The base class returns false, so the parent still handles the
    // event itself.
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(static_cast<QWidget*>(watched)->rect());
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veskly
