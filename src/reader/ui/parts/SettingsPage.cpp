/*
 * Lays out a fixed title bar above a scrolling column, which callers fill through column(). The
 * page's place on a page stack is looked up when it is needed, at each show and at each press of
 * the back arrow, because the page is built before it is pushed.
 */
#include "reader/ui/parts/SettingsPage.h"

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/Icons.h"
#include "kit/PageParts.h"
#include "kit/PageStack.h"
#include "reader/core/AppTheme.h"

namespace veskly {

SettingsPage::SettingsPage(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    // Without this the Window colour set in restyle() would not be painted for a child widget.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new PageBar(title, true, this);
    m_bar->titleLabel()->setFont(AppTextStyles::sized(17, QFont::Bold));
    // Stays hidden until showEvent() knows the page's place.
    m_bar->backButton()->hide();
    connect(m_bar, &PageBar::backPressed, this, [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->popPage(this);
    });
    layout->addWidget(m_bar);

    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 6, 20, 24);
    m_column->setSpacing(20);
    layout->addWidget(centredColumnPage(this, content, 760), 1);
    restyle();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
}

QColor SettingsPage::background(bool dark)
{
    return dark ? QColor(0xFF141312) : QColor(0xFFF7F7F8);
}

void SettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a page pushed over another goes back; a tab's page or a stack's first page does not.
    const PageStack* stack = PageStack::of(this);
    // Index 0 is the stack's first page and gets no arrow; index 1 and above do.
    m_bar->backButton()->setVisible(stack && stack->indexOf(this) > 0);
}

void SettingsPage::restyle()
{
    // Works on a copy of the current palette, so the other roles keep their colours.
    QPalette p = palette();
    p.setColor(QPalette::Window, background(ActiveTheme::current().isDark()));
    setPalette(p);
    setTextColor(m_bar->titleLabel(), ActiveTheme::colors().onSurface);
    m_bar->backButton()->setIcon(Icons::icon(IconName::chevronLeft, ActiveTheme::colors().onSurface, 22));
}

} // namespace veskly
