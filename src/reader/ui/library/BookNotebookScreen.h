#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/features/library/HighlightEditChain.h"
#include "reader/ui/library/NotebookCards.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace veskly {

class ClampedLabel;
class ElidedLabel;
class VirtualRowList;

// One highlight of the book notebook: its thoughts (or none), the passage, where and when, and the
// actions on it.
class BookHighlightCard : public NotebookCard {
    Q_OBJECT
public:
    explicit BookHighlightCard(bool withThoughts, QWidget* parent = nullptr);
    ~BookHighlightCard() override;
    void bind(const Highlight& highlight);

    QString highlightId() const { return m_id; }
    QString locationText() const;
    QString timeText() const; // the card without thoughts
    QString badgeText() const; // empty without a badge
    QStringList noteTexts() const;
    QuoteBlock* quote() const { return m_quote; }
    QToolButton* writeButton() const { return m_write; }
    QToolButton* openButton() const { return m_open; }
    QToolButton* shareButton() const { return m_share; }
    QToolButton* deleteButton() const { return m_delete; }
    // Per thought: its pencil and close icons.
    QToolButton* noteEditButton(int index) const;
    QToolButton* noteDeleteButton(int index) const;

Q_SIGNALS:
    void openRequested();
    void shareRequested();
    void writeRequested();
    void editRequested(const QString& noteId);
    void noteDeleteRequested(const QString& noteId);
    void deleteRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct NoteBlock;
    NoteBlock& noteBlock(int index);

    bool m_withThoughts;
    QString m_id;
    ElidedLabel* m_location;
    QLabel* m_badge;
    QLabel* m_time = nullptr;
    QWidget* m_notes = nullptr;
    std::vector<std::unique_ptr<NoteBlock>> m_blocks;
    QuoteBlock* m_quote;
    QToolButton* m_write;
    QToolButton* m_open;
    QToolButton* m_share;
    QToolButton* m_delete;
};

// The notebook of one book: its highlights and thoughts as cards, searchable, with thoughts added,
// edited and deleted here, highlights deleted with an undo, the reader opened at a highlight, quote
// cards, and the book's notes exported as Markdown. Pushed as a page of its own.
class BookNotebookScreen : public QWidget {
    Q_OBJECT
public:
    explicit BookNotebookScreen(Book book, QWidget* parent = nullptr);
    ~BookNotebookScreen() override;

    const Book& currentBook() const { return m_book; }
    bool searchMode() const { return m_searchMode; }
    QString query() const { return m_query; }
    // The highlights shown, as positions in currentBook().highlights.
    const std::vector<int>& shownHighlights() const { return m_shown; }

    VirtualRowList* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* searchButton() const { return m_searchButton; }
    QToolButton* closeSearchButton() const { return m_closeSearch; }
    QToolButton* exportButton() const { return m_export; }
    QString titleText() const;
    QString countsText() const;
    NotebookEmptyState* emptyState() const { return m_empty; }
    bool showsEmptyState() const;
    BookHighlightCard* cardFor(const QString& highlightId) const;

    void setSearchMode(bool on);
    void setQuery(const QString& text);

    QCoro::Task<> _openReader(QString highlightId);
    QCoro::Task<> _share(QString highlightId);
    QCoro::Task<> _addNote(QString highlightId);
    QCoro::Task<> _editNote(QString highlightId, QString noteId);
    QCoro::Task<> _deleteNote(QString highlightId, QString noteId);
    QCoro::Task<> _deleteHighlight(QString highlightId);
    QCoro::Task<> _exportMarkdown();
    QCoro::Task<> _refreshBook();

Q_SIGNALS:
    // Every write of this page has come back (tests wait for it).
    void writesSettled();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Source;

    std::optional<Highlight> find(const QString& highlightId) const;
    // Shows a version of the highlight at once: replaced in place, or removed with none. A version
    // the page lacks goes in by creation time, or at the end (an undone deletion).
    void showVersion(
        const QString& highlightId, const std::optional<Highlight>& version, bool appendWhenMissing = false);
    // After a write: the stored version, once no later edit of the highlight waits.
    void settle(const QString& highlightId, const HighlightEditChain::Outcome& out, bool appendWhenMissing = false);
    QCoro::Task<> removeWithUndo(Highlight removed);
    QCoro::Task<> write(QString highlightId, std::optional<Highlight> shown,
        std::function<QCoro::Task<HighlightEditChain::Outcome>()> start);
    friend QCoro::Task<> undoRemoval(QPointer<BookNotebookScreen> page, QString bookId, Highlight removed);
    void bookChanged();
    void refilter(bool keepPlace);
    void updateHeader();
    void applyTheme();

    Book m_book;
    std::vector<QString> m_haystacks; // per highlight of m_book, for the search
    std::vector<int> m_shown;
    bool m_searchMode = false;
    QString m_query;
    int m_writing = 0;
    std::unique_ptr<Source> m_source;

    QToolButton* m_back = nullptr;
    QStackedWidget* m_titleStack = nullptr;
    ElidedLabel* m_title = nullptr;
    QLabel* m_counts = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_searchButton = nullptr;
    QToolButton* m_closeSearch = nullptr;
    QToolButton* m_export = nullptr;
    QStackedWidget* m_body = nullptr;
    VirtualRowList* m_list = nullptr;
    NotebookEmptyState* m_empty = nullptr;
};

} // namespace veskly
