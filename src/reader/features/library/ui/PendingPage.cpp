#include "reader/features/library/ui/PendingPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/widgets/Icons.h"
#include "platform/widgets/PageStack.h"
#include "reader/core/AppTheme.h"
#include "reader/features/reader/ui/BookReaderScreen.h"

namespace veskly {

PendingPage::PendingPage(const QString& title, const QString& note, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PendingPage"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    const AppColorScheme& c = ActiveTheme::colors();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 16);
    auto* bar = new QHBoxLayout;
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("PendingBack"));
    back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    back->setIconSize(QSize(22, 22));
    back->setToolTip(QStringLiteral("返回 (Esc)"));
    bar->addWidget(back);
    auto* heading = new QLabel(title, this);
    heading->setFont(AppTextStyles::titleMedium());
    bar->addWidget(heading, 1);
    column->addLayout(bar);
    // The free height is split 2 to 3 around the note: with 500 pixels spare, 200 go above it and
    // 300 below, a little over the middle.
    column->addStretch(2);
    auto* text = new QLabel(note, this);
    text->setObjectName(QStringLiteral("PendingNote"));
    text->setAlignment(Qt::AlignCenter);
    text->setProperty("muted", true);
    text->setFont(AppTextStyles::bodyLarge());
    column->addWidget(text);
    column->addStretch(3);
    // The stack is looked up on each press, because the page is not in one yet while it is being
    // constructed. Outside a stack the press does nothing.
    const auto leave = [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->popPage(this);
    };
    connect(back, &QToolButton::clicked, this, leave);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, leave);
}

QWidget* openableReaderScreen(const Book& book, std::optional<QString> initialCfi)
{
    if (QWidget* reader = buildBookReaderScreen(book, std::move(initialCfi)))
        return reader;
    auto* page = new PendingPage(QStringLiteral("《") + book.title + QStringLiteral("》"),
        QStringLiteral("阅读器尚未完成，暂时无法打开这本书。"));
    // Replaces the object name the constructor set, so this use can be told from other pending
    // pages.
    page->setObjectName(QStringLiteral("ReaderPendingPage"));
    return page;
}

} // namespace veskly
