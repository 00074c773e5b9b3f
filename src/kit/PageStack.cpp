/*
 * Runs a stack of pages as awaitable calls: push() shows a page and suspends until pop() stores a
 * result in the shared entry and sets its event. Only pushed pages have entries, so the root at
 * index 0 stays outside m_entries and pop() cannot reach it. The destructor sets the remaining
 * events, so callers still waiting finish with an empty result.
 */
#include "PageStack.h"

#include "platform/AsyncEvent.h"

namespace veskly {

struct PageStack::Entry {
    QPointer<QWidget> page;
    QPointer<QWidget> previousFocus;
    AsyncEvent popped;
    std::optional<QVariant> result;
};

PageStack::PageStack(QWidget* parent)
    : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("PageStack"));
}

PageStack::~PageStack()
{
    for (auto& entry : m_entries)
        entry->popped.set();
}

void PageStack::setRootPage(QWidget* page)
{
    if (QWidget* old = rootPage()) {
        removeWidget(old);
        old->deleteLater();
    }
    insertWidget(0, page);
    if (count() == 1)
        setCurrentIndex(0);
}

QWidget* PageStack::rootPage() const
{
    return count() ? widget(0) : nullptr;
}

QCoro::Task<std::optional<QVariant>> PageStack::push(QWidget* page)
{
    auto entry = std::make_shared<Entry>();
    entry->page = page;
    entry->previousFocus = focusWidget();
    m_entries.push_back(entry);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);
    emit pagePushed(page);
    co_await entry->popped.wait();
    co_return entry->result;
}

bool PageStack::pop(std::optional<QVariant> result)
{
    if (m_entries.empty())
        return false;
    std::shared_ptr<Entry> entry = m_entries.back();
    m_entries.pop_back();
    // The result must be stored before the event is set, because the resumed push() reads it from
    // the entry.
    entry->result = std::move(result);
    if (entry->page) {
        removeWidget(entry->page);
        entry->page->hide();
        entry->page->deleteLater();
    }
    setCurrentIndex(count() - 1);
    if (entry->previousFocus)
        entry->previousFocus->setFocus(Qt::OtherFocusReason);
    emit pagePopped();
    entry->popped.set();
    return true;
}

void PageStack::popPage(QWidget* page, std::optional<QVariant> result)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [page](const auto& e) { return e->page == page; });
    if (it == m_entries.end())
        return;
    // With A, B and C pushed, popping A first ends C and B without a result, then A with the given
    // one.
    while (!m_entries.empty() && m_entries.back()->page != page)
        pop();
    pop(std::move(result));
}

PageStack* PageStack::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(w))
            return stack;
    }
    return nullptr;
}

} // namespace veskly
