/*
 * Holds the loaded books and what is derived from them, and keeps the two in step. A load swaps in
 * a new list, then recomputes the books with highlights and the timeline, which both point into
 * it. Changing the filter rebuilds the timeline from the list already held; changing the tab
 * touches neither.
 */
#include "NotebookState.h"

#include <QElapsedTimer>
#include <QPointer>

#include "NotebookTexts.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "reader/data/BookRepository.h"

namespace veskly {

// The list starts empty rather than null because books() and rebuildTimeline dereference it
// unchecked.
NotebookState::NotebookState(int initialTab, QObject* parent)
    : QObject(parent)
    , m_books(std::make_shared<const QList<Book>>())
    , m_tab(initialTab == 1 ? 1 : 0)
{
}

NotebookState::~NotebookState() = default;

void NotebookState::selectTab(int tab)
{
    if (tab == m_tab || (tab != 0 && tab != 1))
        return;
    m_tab = tab;
    emit tabChanged();
}

void NotebookState::setOnlyThoughts(bool on)
{
    if (on == m_onlyThoughts)
        return;
    m_onlyThoughts = on;
    rebuildTimeline();
    emit filterChanged();
}

void NotebookState::rebuildTimeline()
{
    m_timeline = notebook::Timeline::build(*m_books, m_onlyThoughts, Clock::current().now());
}

QCoro::Task<> NotebookState::load()
{
    QPointer<NotebookState> self(this);
    // Loads can overlap. If the first resumes after a second has started, it finds 2 where it kept
    // 1 and drops its result.
    const quint64 generation = ++m_generation;
    QElapsedTimer stopwatch;
    stopwatch.start();
    m_phase = Phase::loading;
    emit changed();

    QList<Book> loaded;
    QString error;
    try {
        loaded = co_await BookRepository().loadBooks();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // The pointer is tested first: once the object is gone, m_generation can't be read.
    if (!self || generation != m_generation)
        co_return;
    if (!error.isEmpty()) {
        UnifiedLog::warn(QStringLiteral("Notebook"), QStringLiteral("load failed: ") + error);
        m_phase = Phase::failed;
        m_error = error;
        emit changed();
        co_return;
    }
    int highlights = 0;
    for (const Book& book : loaded)
        highlights += int(book.highlights.size());
    UnifiedLog::behavior(QStringLiteral("notebook_load"),
        { .input = nlohmann::ordered_json { { "books", loaded.size() } },
            .output = nlohmann::ordered_json { { "highlights", highlights } },
            .ms = double(stopwatch.elapsed()) });

    // This may free the old list, so the derived pointers must be renewed before changed goes out.
    m_books = std::make_shared<const QList<Book>>(std::move(loaded));
    m_totalHighlights = highlights;
    m_withHighlights = notebook::booksWithHighlights(*m_books);
    m_hasLoaded = true;
    m_phase = Phase::loaded;
    m_error.clear();
    rebuildTimeline();
    emit changed();
}

} // namespace veskly
