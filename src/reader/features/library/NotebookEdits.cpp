/*
 * Applies note and highlight edits to a book's stored highlights and builds the text used to
 * search them. The *Change functions are pure decisions: given the current highlight, if there is
 * one, they answer kept, removed or written. The coroutines wrap such a decision in a closure and
 * hand it to HighlightEditChain, which supplies the current highlight, so an edit builds on that
 * state and not on the base copy held by the caller.
 */
#include "NotebookEdits.h"

#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly::notebook {

namespace {

// A chapter highlight exists only while it has notes, so losing the last one removes it.
// Highlights of other origins are written back with an empty list and a new updatedAt.
HighlightChange withNotes(const Highlight& h, QList<HighlightNote> notes, const QDateTime& now)
{
    if (notes.isEmpty() && h.origin == HighlightOrigin::chapter)
        return HighlightChange::removed();
    Highlight::Changes changes;
    changes.notes = std::move(notes);
    changes.updatedAt = now;
    return HighlightChange::written(h.copyWith(changes));
}

QList<HighlightNote> without(const QList<HighlightNote>& notes, const QString& noteId)
{
    QList<HighlightNote> out;
    for (const HighlightNote& n : notes)
        if (n.id != noteId)
            out.append(n);
    return out;
}

QDateTime now()
{
    return Clock::current().now();
}

} // namespace

// The id comes from the creation time: a time of 1700000000000 ms gives "note-1700000000000". The
// text is expected to be trimmed already.
HighlightNote newNote(const QString& trimmedText, const QDateTime& now)
{
    HighlightNote note;
    note.id = QStringLiteral("note-") + QString::number(now.toMSecsSinceEpoch());
    note.content = trimmedText;
    note.createdAt = now;
    return note;
}

HighlightChange addNoteChange(const std::optional<Highlight>& current, const HighlightNote& note, const QDateTime& now)
{
    if (!current)
        return HighlightChange::kept();
    QList<HighlightNote> notes = current->notes;
    notes.append(note);
    return withNotes(*current, std::move(notes), now);
}

// Clearing a note's text deletes the note, which can in turn remove a chapter highlight. An
// unknown noteId yields kept, leaving updatedAt untouched.
HighlightChange editNoteChange(
    const std::optional<Highlight>& current, const QString& noteId, const QString& trimmedText, const QDateTime& now)
{
    if (!current)
        return HighlightChange::kept();
    if (trimmedText.isEmpty())
        return deleteNoteChange(current, noteId, now);
    QList<HighlightNote> notes = current->notes;
    bool found = false;
    for (HighlightNote& n : notes) {
        if (n.id == noteId) {
            n = n.copyWith(trimmedText, now);
            found = true;
        }
    }
    if (!found)
        return HighlightChange::kept();
    return withNotes(*current, std::move(notes), now);
}

HighlightChange deleteNoteChange(const std::optional<Highlight>& current, const QString& noteId, const QDateTime& now)
{
    if (!current)
        return HighlightChange::kept();
    QList<HighlightNote> notes = without(current->notes, noteId);
    // An equal size means no note had this id: 3 notes before and 3 after is kept, 3 before and 2
    // after is a write.
    if (notes.size() == current->notes.size())
        return HighlightChange::kept();
    return withNotes(*current, std::move(notes), now);
}

// Arguments are taken by value because the coroutine can suspend and outlive the caller's
// variables; the closure copies the note for the same reason.
QCoro::Task<Outcome> addNote(Book book, Highlight base, HighlightNote note)
{
    HighlightEditChain::Edit edit
        = [note](const std::optional<Highlight>& current) { return addNoteChange(current, note, now()); };
    const Outcome out = co_await HighlightEditChain::instance().apply(book.id, base, edit);
    // Activity is recorded only for a note that was saved.
    if (!out.saved)
        co_return out;
    // The note is already stored at this point, so a failure in recording activity is logged and
    // the successful outcome is still returned.
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordNote(book, base.chapterTitle, base.id, note.content, base.text);
    } catch (const std::exception& e) {
        UnifiedLog::warn(
            QStringLiteral("Notebook"), QStringLiteral("note activity failed: ") + QString::fromUtf8(e.what()));
    }
    co_return out;
}

QCoro::Task<Outcome> editNote(QString bookId, Highlight base, QString noteId, QString trimmedText)
{
    HighlightEditChain::Edit edit = [noteId, trimmedText](const std::optional<Highlight>& current) {
        return editNoteChange(current, noteId, trimmedText, now());
    };
    co_return co_await HighlightEditChain::instance().apply(bookId, base, edit);
}

QCoro::Task<Outcome> deleteNote(QString bookId, Highlight base, QString noteId)
{
    HighlightEditChain::Edit edit
        = [noteId](const std::optional<Highlight>& current) { return deleteNoteChange(current, noteId, now()); };
    co_return co_await HighlightEditChain::instance().apply(bookId, base, edit);
}

// Ignores the current state, so the highlight goes together with whatever notes it has by then.
QCoro::Task<Outcome> removeHighlight(QString bookId, Highlight base)
{
    HighlightEditChain::Edit edit = [](const std::optional<Highlight>&) { return HighlightChange::removed(); };
    co_return co_await HighlightEditChain::instance().apply(bookId, base, edit);
}

// Writes the given snapshot back whole, even if no current highlight exists. Its notes and
// updatedAt stay as they were, since withNotes is not involved.
QCoro::Task<Outcome> restoreHighlight(QString bookId, Highlight highlight)
{
    HighlightEditChain::Edit edit
        = [highlight](const std::optional<Highlight>&) { return HighlightChange::written(highlight); };
    co_return co_await HighlightEditChain::instance().apply(bookId, highlight, edit);
}

QString searchText(const Highlight& highlight)
{
    // A separator no one types.
    const QChar apart(0x1f);
    // The separator stops a query from matching across two fields: text "red" followed by title
    // "oak" must not be found by "redo".
    QString text = highlight.text + apart + highlight.chapterTitle;
    for (const HighlightNote& n : highlight.notes)
        text += apart + n.content;
    return text.toLower();
}

// The query must already be lower case, because only the highlight's side is lowered here; "Whale"
// would find nothing. An empty query matches every highlight.
bool matchesQuery(const Highlight& highlight, const QString& loweredQuery)
{
    return searchText(highlight).contains(loweredQuery);
}

} // namespace veskly::notebook
