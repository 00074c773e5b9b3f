#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "NotebookTimeline.h"
#include "reader/data/Book.h"

namespace veskly {

// The live state of the notebook of all books: the latest load of the library, the selected tab
// and the only-thoughts filter. The tab and the filter live as long as the state does, across
// reloads.
class NotebookState : public QObject {
    Q_OBJECT
public:
    enum class Phase { loading, failed, loaded };

    explicit NotebookState(int initialTab = 0, QObject* parent = nullptr);
    ~NotebookState() override;

    Phase phase() const { return m_phase; }
    QString error() const { return m_error; }

    // The most recently loaded books, in the repository's order; kept while a reload runs.
    const QList<Book>& books() const { return *m_books; }
    bool hasLoaded() const { return m_hasLoaded; }
    // Highlights over all books of the most recent list: the export is offered above 0.
    int totalHighlights() const { return m_totalHighlights; }
    // The loaded books that have highlights, in order.
    const QList<const Book*>& booksWithHighlights() const { return m_withHighlights; }

    int selectedTab() const { return m_tab; }
    void selectTab(int tab);
    bool onlyThoughts() const { return m_onlyThoughts; }
    void setOnlyThoughts(bool on);

    // The timeline of the latest list under the current filter; its sparks point into books().
    const notebook::Timeline& timeline() const { return m_timeline; }

    // Loads the books anew (each load replaces the one before), logs "notebook_load" and rebuilds.
    QCoro::Task<> load();

Q_SIGNALS:
    // The phase or the list changed.
    void changed();
    void tabChanged();
    // The timeline was rebuilt for the other filter.
    void filterChanged();

private:
    void rebuildTimeline();

    Phase m_phase = Phase::loading;
    QString m_error;
    std::shared_ptr<const QList<Book>> m_books;
    bool m_hasLoaded = false;
    int m_totalHighlights = 0;
    QList<const Book*> m_withHighlights;
    int m_tab = 0;
    bool m_onlyThoughts = false;
    notebook::Timeline m_timeline;
    quint64 m_generation = 0;
};

} // namespace veskly
