/*
 * Lays out the frame shared by pages with a back button and a title. build() installs a column
 * layout on the page and returns pointers to parts that Qt's parent chain owns; callers add their
 * content to the column below the bar. addButton() needs a struct filled by build(), since it uses
 * bar and row untested.
 */
#include "reader/ui/library/PageTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "reader/core/AppTheme.h"

namespace veskly {

PageTitleBar PageTitleBar::build(QWidget* page, const QString& title, const char* backName)
{
    PageTitleBar parts;
    page->setAutoFillBackground(true);
    page->setFocusPolicy(Qt::StrongFocus);
    parts.column = new QVBoxLayout(page);
    parts.column->setContentsMargins(0, 0, 0, 0);
    parts.column->setSpacing(0);
    parts.bar = new QWidget(page);
    parts.bar->setFixedHeight(56);
    parts.row = new QHBoxLayout(parts.bar);
    parts.row->setContentsMargins(12, 8, 16, 4);
    parts.back = new QToolButton(parts.bar);
    parts.back->setObjectName(QString::fromLatin1(backName));
    parts.back->setIconSize(QSize(22, 22));
    parts.back->setToolTip(QStringLiteral("返回 (Esc)"));
    parts.back->setCursor(Qt::PointingHandCursor);
    parts.row->addWidget(parts.back);
    auto* heading = new QLabel(title, parts.bar);
    heading->setFont(AppTextStyles::titleMedium());
    // Stretch 1 gives the title the spare width, so buttons added later end up at the right edge.
    parts.row->addWidget(heading, 1);
    parts.column->addWidget(parts.bar);
    return parts;
}

QToolButton* PageTitleBar::addButton(const QString& toolTip, const char* name, int iconSize) const
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFixedSize(38, 38);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button);
    return button;
}

QWidget* centredColumn(QWidget* holder, int maxWidth)
{
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(holder);
    // The layout centres a widget held to its maximum: 720 in a holder 1000 wide leaves 140 on
    // either side.
    column->setMaximumWidth(maxWidth);
    row->addWidget(column);
    return column;
}

} // namespace veskly
