/*
 * Offers a new version in two forms: a full sheet with the release notes, and a slim bar that
 * leads to them. The sheet is put together in its constructor, where the forced flag decides which
 * ways out exist; its buttons meet in finish(), which closes the surrounding BoomSheet with the
 * chosen action as the result. The bar only reports taps through its two callbacks and leaves
 * showing the sheet or removing itself to its owner. Both take the version label from
 * versionText().
 */
#include "account/ui/UpdatePrompt.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "account/ui/AccountWidgets.h"
#include "account/ui/PromptSheetParts.h"
#include "kit/BoomSheet.h"
#include "kit/ElidedLabel.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

// A list marker at the start of a line: "-", "*", "•" or "·", or digits followed by ".", "、", ")" or
// "）", with the white space around it.
const QRegularExpression& leadingMarker()
{
    // Compiled once and shared by later calls. Digits count as a marker only with a delimiter
    // after them, so "3 fixes" keeps its number.
    static const QRegularExpression marker(QStringLiteral("^\\s*(?:[-*•·]|\\d+[.、)）])\\s*"));
    return marker;
}

QPushButton* textLink(const QString& text, const QString& name, QWidget* parent)
{
    auto* link = new QPushButton(text, parent);
    link->setObjectName(name);
    link->setCursor(Qt::PointingHandCursor);
    // The tap area reaches 12 beyond the text on the sides and 8 above and below.
    link->setStyleSheet(QStringLiteral("QPushButton { color: #8E9096; font-size: 13px; font-weight: 500;"
                                       " padding: 8px 12px; min-height: 0; background: transparent; }"
                                       "QPushButton:hover { color: #6B6E75; }"));
    return link;
}

} // namespace

QString UpdatePromptSheet::versionText(const AppVersionConfig& version)
{
    // A name of "2.1.0" gives "v2.1.0"; with an empty name and the code 57 the result is "v57".
    return QStringLiteral("v") + (version.name.isEmpty() ? QString::number(version.code) : version.name);
}

QStringList UpdatePromptSheet::normalizeChangelogLines(const QString& text)
{
    QStringList lines;
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return that a Windows line ending leaves after the
        // split.
        QString line = piece.trimmed();
        const QRegularExpressionMatch match = leadingMarker().match(line);
        // The match includes the white space after the marker: "1. Faster start" loses three
        // characters and becomes "Faster start". Only one marker goes, so "- 1. Faster" becomes
        // "1. Faster".
        if (match.hasMatch())
            line.remove(0, match.capturedLength());
        // Tested after the marker is removed, so a line holding nothing but "-" is dropped like a
        // blank one.
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

UpdatePromptSheet::UpdatePromptSheet(AppVersionConfig version, OrvellAccountTheme theme, bool forced, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UpdatePromptSheet"));
    const bool dark = isDarkTheme(this);
    const QColor tertiary = theme.textTertiary(dark);
    const QColor secondary = theme.textSecondary(dark);

    // The caption and badge are made without a parent because sheetHeader() takes them over.
    QLabel* caption = sheetCaption(forced ? QStringLiteral("重要更新") : QStringLiteral("发现更新"),
        forced ? theme.warning : tertiary, QFont::Bold, nullptr);
    caption->setObjectName(QStringLiteral("UpdateCaption"));
    // Stays null for a forced update, and sheetHeader() then shows the version alone.
    QLabel* badge = nullptr;
    if (!forced) {
        badge = accountText(QStringLiteral("NEW"), 11, QFont::Bold, nullptr);
        badge->setObjectName(QStringLiteral("UpdateNewBadge"));
        badge->setWordWrap(false);
        badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 2px 7px; }")
                .arg(cssColor(theme.primary), cssColor(theme.subtleFill(dark))));
    }
    const SheetHeader head = sheetHeader(
        caption, versionText(version), badge, Qt::AlignVCenter, !forced, dark, palette().color(QPalette::WindowText));
    QWidget* header = head.widget;
    // A forced update has no close button, so the pointer is null there. Otherwise closing means
    // the same as choosing later.
    if (head.close)
        connect(head.close, &QToolButton::clicked, this, [this] { finish(UpdateSheetAction::later); });

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("UpdateNotes"));
    auto* lines = new QVBoxLayout(list);
    lines->setSpacing(0);
    const QStringList notes = normalizeChangelogLines(version.changelog);
    // Also reached when the changelog holds only blank lines or bare markers; the loop below then
    // has nothing to add.
    if (notes.isEmpty()) {
        QLabel* none = accountText(QStringLiteral("新版本已发布，建议更新后体验。"), 14, QFont::Normal, list);
        none->setObjectName(QStringLiteral("UpdateNotesEmpty"));
        setTextColor(none, secondary);
        lines->addWidget(none);
    }
    for (const QString& note : notes) {
        QWidget* line = bulletLine(note, secondary, list);
        // This margin belongs to the widget and adds to the layout inside bulletLine(), whose
        // space of 7 below the line remains. The text therefore starts at 15 + 7 + 8 = 30.
        line->setContentsMargins(15, 0, 0, 0);
        lines->addWidget(line);
    }
    // The list is stretched to the viewport when the notes are short; this keeps them at the top.
    lines->addStretch(1);

    auto* footer = new QWidget;
    auto* bottom = new QVBoxLayout(footer);
    bottom->setContentsMargins(0, 0, 0, forced ? 0 : 0);
    bottom->setSpacing(0);
    auto* update = new BusyButton(QStringLiteral("立即更新"), footer);
    update->setObjectName(QStringLiteral("UpdateNow"));
    update->setColor(theme.primary);
    m_update = update;
    connect(update, &QPushButton::clicked, this, [this] { finish(UpdateSheetAction::update); });
    bottom->addWidget(update);
    // The forced form explains itself in a note and offers no later or ignore link, so the update
    // button is the only action in this view.
    if (forced) {
        bottom->addSpacing(10);
        QLabel* note = accountText(QStringLiteral("此版本为重要更新，需更新后才能继续使用"), 12, QFont::Normal, footer);
        note->setObjectName(QStringLiteral("UpdateForcedNote"));
        note->setAlignment(Qt::AlignHCenter);
        setTextColor(note, tertiary);
        bottom->addWidget(note);
    } else {
        bottom->addSpacing(8);
        auto* links = new QHBoxLayout;
        // Each link has 12 of padding on the side facing the other, 24 in all, so a spacing of 20
        // puts the two texts 44 apart.
        links->setSpacing(44 - 24);
        links->addStretch(1);
        QPushButton* later = textLink(QStringLiteral("稍后再说"), QStringLiteral("UpdateLater"), footer);
        connect(later, &QPushButton::clicked, this, [this] { finish(UpdateSheetAction::later); });
        links->addWidget(later);
        QPushButton* ignore = textLink(QStringLiteral("忽略此版本"), QStringLiteral("UpdateIgnore"), footer);
        connect(ignore, &QPushButton::clicked, this, [this] { finish(UpdateSheetAction::ignore); });
        links->addWidget(ignore);
        links->addStretch(1);
        bottom->addLayout(links);
    }

    // The header, list and footer were made without parents and get their owner here.
    m_body = new SheetListBody(header, list, footer, theme.softBorder(dark), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body);
}

int UpdatePromptSheet::heightForWidth(int width) const
{
    // The body is the only child and the layout has no margins, so its height is the sheet's
    // height.
    return m_body->heightForWidth(width);
}

QSize UpdatePromptSheet::sizeHint() const
{
    return m_body->sizeHint();
}

void UpdatePromptSheet::finish(UpdateSheetAction action)
{
    // Outside a BoomSheet there is nothing to close, and the action is dropped.
    if (BoomSheet* sheet = BoomSheet::of(this))
        sheet->close(QVariant::fromValue(action));
}

UpdateBar::UpdateBar(AppVersionConfig version, OrvellAccountTheme theme, std::function<void()> onExpand,
    std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , m_version(std::move(version))
    , m_theme(theme)
    , m_onExpand(std::move(onExpand))
{
    setObjectName(QStringLiteral("UpdateBar"));
    setCursor(Qt::PointingHandCursor);
    const bool dark = isDarkTheme(this);
    auto* row = new QHBoxLayout(this);
    // Room for the soft shadow around the card.
    row->setContentsMargins(12 + 12, 8 + 10, 4 + 12, 8 + 14);
    row->setSpacing(0);

    auto* iconBox = new QLabel(this);
    iconBox->setFixedSize(38, 38);
    iconBox->setAlignment(Qt::AlignCenter);
    iconBox->setPixmap(Icons::pixmap(IconName::systemUpdate, theme.primary, 20, devicePixelRatioF()));
    iconBox->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 12px;").arg(cssColor(theme.subtleFill(dark))));
    row->addWidget(iconBox);
    row->addSpacing(10);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Reads the member because the parameter was moved from in the initializer list.
    auto* title = new ElidedLabel(QStringLiteral("发现新版本 ") + UpdatePromptSheet::versionText(m_version), this);
    title->setObjectName(QStringLiteral("UpdateBarTitle"));
    QFont f = title->font();
    f.setPixelSize(14);
    f.setBold(true);
    title->setFont(f);
    m_title = title;
    texts->addWidget(title);
    QLabel* hint = accountText(QStringLiteral("点击查看更新内容"), 11, QFont::Normal, this);
    hint->setWordWrap(false);
    setTextColor(hint, theme.textTertiary(dark));
    texts->addWidget(hint);
    // The texts take the remaining width; the icon, the pill and the close button stay at their
    // own.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    QLabel* pill = accountText(QStringLiteral("立即查看"), 13, QFont::DemiBold, this);
    pill->setObjectName(QStringLiteral("UpdateBarPill"));
    pill->setWordWrap(false);
    // The pill only looks like a button: mouse events pass through it to the bar, whose release
    // handler opens the details.
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: %1; border-radius: 11px; padding: 4px 12px; }")
            .arg(cssColor(theme.primary)));
    row->addWidget(pill, 0, Qt::AlignVCenter);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("UpdateBarClose"));
    m_close->setToolTip(QStringLiteral("关闭"));
    m_close->setCursor(Qt::ArrowCursor);
    m_close->setIcon(Icons::icon(IconName::close, theme.textTertiary(dark), 16));
    m_close->setIconSize(QSize(16, 16));
    // The 16 px icon sits in a 48 px square, which gives a much larger target for the pointer.
    m_close->setFixedSize(48, 48);
    // The button handles its own clicks, so dismissing does not also trigger the bar's expand
    // callback.
    connect(m_close, &QToolButton::clicked, this, [onDismiss] {
        if (onDismiss)
            onDismiss();
    });
    row->addWidget(m_close);
}

// Slides the bar up into its present position while fading it in. The owner must have placed it
// first, since y() is read once as the goal.
void UpdateBar::playEntrance()
{
    m_progress = 0;
    auto* fade = new QGraphicsOpacityEffect(this);
    // Transparent from the start, so nothing shows during the delay before the animation.
    fade->setOpacity(0);
    setGraphicsEffect(fade);
    const int targetY = y();
    move(x(), targetY + height());
    m_entrance = new QVariantAnimation(this);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    m_entrance->setDuration(320);
    m_entrance->setEasingCurve(QEasingCurve::OutCubic);
    // With a goal of 500 and a height of 80 the bar starts at 580, stands at 560 at a progress of
    // 0.25 and ends at 500. The easing is already in the value, so position and opacity follow the
    // same curve.
    connect(m_entrance, &QVariantAnimation::valueChanged, this, [this, fade, targetY](const QVariant& value) {
        m_progress = value.toDouble();
        fade->setOpacity(m_progress);
        move(x(), int(targetY + (1 - m_progress) * height()));
    });
    // Removing the effect deletes it. The handler above holds a plain pointer to it, which works
    // because the last value is delivered before finished.
    connect(m_entrance, &QVariantAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    QPointer<QVariantAnimation> entrance = m_entrance;
    // Waits 250 ms before the 320 ms slide. The timer is dropped if the bar is destroyed, and the
    // guarded pointer covers an animation that went on its own.
    QTimer::singleShot(250, this, [entrance] {
        if (entrance)
            entrance->start();
    });
}

void UpdateBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkTheme(this);
    // These insets are the shadow's share of the layout margins in the constructor, so change both
    // together. A bar of 400 by 100 gets a card of 376 by 76.
    const QRectF card = QRectF(rect()).adjusted(12, 10, -12, -14);
    // A soft shadow: widening, fainter layers a little below the card.
    p.setPen(Qt::NoPen);
    // Layers overlap and add up towards the card. The widest, at 10, reaches 10 to the sides, 6
    // above and, moved down by 4, 14 below, which just fits the bottom inset. The radius grows
    // with the layer to keep the corners parallel.
    for (int i = 10; i >= 1; --i) {
        QPainterPath shade;
        shade.addRoundedRect(card.adjusted(-i, -i + 4, i, i + 4), 18 + i, 18 + i);
        p.fillPath(shade, QColor(0, 0, 0, dark ? 10 : 4));
    }
    QPainterPath path;
    path.addRoundedRect(card, 18, 18);
    p.fillPath(path, dark ? QColor(0x1F, 0x20, 0x24) : QColor(Qt::white));
    if (dark) {
        p.setPen(QPen(withOpacity(Qt::white, 0.08), 1));
        // The painter has no brush set, so this adds only the outline and leaves the fill as it
        // is.
        p.drawPath(path);
    }
}

void UpdateBar::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // The release must still be inside the bar, so pressing and dragging away cancels the tap. The
    // shadow margin counts as inside.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onExpand)
        m_onExpand();
}

} // namespace veskly
