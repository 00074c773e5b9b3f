/*
 * Builds the common frame of the prompt sheets from small pieces. sheetHeader() joins a caption, a
 * version heading and optional extras into one parentless widget, and SheetListBody stacks such a
 * header over a divider, a scrolling list and a footer. SheetListBody also reports the height at
 * which the list would need no scrolling, so a host can size the sheet to its content and let only
 * the list give way when room is short.
 */
#include "account/ui/PromptSheetParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/ui/AccountWidgets.h"
#include "kit/BoomSheet.h"
#include "kit/Icons.h"
#include "platform/StyleColor.h"

namespace veskly {

SheetListBody::SheetListBody(QWidget* header, QWidget* list, QWidget* footer, QColor dividerColor, QWidget* parent)
    : QWidget(parent)
    , m_header(header)
    , m_list(list)
    , m_footer(footer)
    , m_scroll(new QScrollArea(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header, list and footer may arrive without a parent. From here on they belong to this
    // body or its scroll area and are deleted with it.
    header->setParent(this);
    column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("SheetDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(dividerColor)));
    column->addWidget(divider);
    m_scroll->setObjectName(QStringLiteral("SheetListScroll"));
    // The list follows the width of the viewport, so its texts wrap instead of running out
    // sideways, and only vertical scrolling is left.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The child selectors reach the viewport and the list itself but not the widgets inside the
    // list, which keep their own backgrounds.
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea#SheetListScroll, QScrollArea#SheetListScroll > QWidget > QWidget"
                       " { background: transparent; }"));
    // These are the list widget's own margins; they come on top of those of the layout inside it
    // and scroll with the content.
    list->setContentsMargins(0, 14, 0, 14);
    m_scroll->setWidget(list);
    // Only the list has a stretch, so it takes the spare height while the header and footer keep
    // theirs.
    column->addWidget(m_scroll, 1);
    footer->setParent(this);
    column->addWidget(footer);
}

int SheetListBody::heightForWidth(int width) const
{
    // The list is measured directly because the scroll area around it does not report the full
    // content height. The 1 is the divider and must match its fixed height: parts of 80, 200 and
    // 90 give 80 + 1 + 200 + 90 = 371.
    return naturalHeight(m_header, width) + 1 + naturalHeight(m_list, width) + naturalHeight(m_footer, width);
}

QSize SheetListBody::sizeHint() const
{
    // The height depends on how the texts wrap, so the hint needs some width to measure at;
    // heightForWidth() gives the value for the real one.
    const int width = 480;
    return QSize(width, heightForWidth(width));
}

QWidget* bulletLine(const QString& text, const QColor& color, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 7);
    row->setSpacing(8);
    auto* bullet = accountText(QStringLiteral("•"), 14, QFont::Normal, line);
    bullet->setWordWrap(false);
    // The bullet has a column of its own, 7 wide with 8 of spacing, so wrapped lines of the text
    // start at 15 and not under the bullet.
    bullet->setFixedWidth(7);
    bullet->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setTextColor(bullet, withOpacity(color, 0.35));
    row->addWidget(bullet, 0, Qt::AlignTop);
    auto* label = accountText(text, 14, QFont::Normal, line);
    label->setObjectName(QStringLiteral("BulletText"));
    setTextColor(label, color);
    row->addWidget(label, 1);
    return line;
}

QToolButton* roundCloseButton(bool dark, const QColor& iconColor, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("SheetCloseButton"));
    button->setToolTip(QStringLiteral("关闭"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(Icons::icon(IconName::close, iconColor, 20));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    const QColor fill = dark ? withOpacity(Qt::white, 0.08) : withOpacity(Qt::black, 0.05);
    // The radius of 18 is half the button's side of 36, which makes the fill a circle; change both
    // together.
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 18px; }"
                       "QToolButton:hover { background: %2; }")
            .arg(cssColor(fill), cssColor(dark ? withOpacity(Qt::white, 0.14) : withOpacity(Qt::black, 0.09))));
    return button;
}

QLabel* sheetCaption(const QString& text, const QColor& color, QFont::Weight weight, QWidget* parent)
{
    auto* label = accountText(text, 11, weight, parent);
    QFont f = label->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    label->setFont(f);
    setTextColor(label, color);
    return label;
}

QLabel* versionHeading(const QString& text, QWidget* parent)
{
    auto* label = accountText(text, 27, QFont::ExtraBold, parent);
    label->setObjectName(QStringLiteral("VersionHeading"));
    label->setWordWrap(false);
    return label;
}

SheetHeader sheetHeader(QLabel* caption, const QString& version, QWidget* beside, Qt::Alignment besideAlignment,
    bool withClose, bool dark, const QColor& iconColor)
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    // The caption, and the widget beside the version when there is one, may have been made without
    // a parent; the header becomes their owner.
    caption->setParent(header);
    titles->addWidget(caption);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(10);
    QLabel* heading = versionHeading(version, header);
    versionRow->addWidget(heading, 0, besideAlignment);
    if (beside) {
        beside->setParent(header);
        versionRow->addWidget(beside, 0, besideAlignment);
    }
    // Keeps the version and its neighbour together at the left.
    versionRow->addStretch(1);
    titles->addLayout(versionRow);
    row->addLayout(titles, 1);
    // Stays null when no close button is wanted, so callers test it before connecting.
    QToolButton* close = nullptr;
    if (withClose) {
        close = roundCloseButton(dark, iconColor, header);
        row->addWidget(close, 0, Qt::AlignTop);
    }
    // The order must follow the fields of SheetHeader. The caption and the heading have the same
    // type, so the compiler would not notice a swap.
    return { header, caption, heading, close };
}

} // namespace veskly
