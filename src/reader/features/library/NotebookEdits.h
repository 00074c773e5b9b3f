#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "HighlightEditChain.h"
#include "reader/data/Book.h"

namespace veskly::notebook {

// A new thought: id "note-" and the time in milliseconds, no update time.
HighlightNote newNote(const QString& trimmedText, const QDateTime& now);

// The changes the notebooks make, worked out on the highlight as it is now. A highlight that is
// gone stays gone. Every change that keeps the highlight sets its update time to now.
HighlightChange addNoteChange(const std::optional<Highlight>& current, const HighlightNote& note, const QDateTime& now);
// A blank text removes the thought. A thought on a whole chapter left without any thought is
// removed with it: an empty chapter anchor would show nothing anywhere.
HighlightChange editNoteChange(
    const std::optional<Highlight>& current, const QString& noteId, const QString& trimmedText, const QDateTime& now);
HighlightChange deleteNoteChange(const std::optional<Highlight>& current, const QString& noteId, const QDateTime& now);

// The notebooks' writes, each chained behind the earlier edits of the same highlight. A new thought
// is also recorded in the activity feed once it is stored (a failure there is ignored).
using Outcome = HighlightEditChain::Outcome;
QCoro::Task<Outcome> addNote(Book book, Highlight base, HighlightNote note);
QCoro::Task<Outcome> editNote(QString bookId, Highlight base, QString noteId, QString trimmedText);
QCoro::Task<Outcome> deleteNote(QString bookId, Highlight base, QString noteId);
QCoro::Task<Outcome> removeHighlight(QString bookId, Highlight base);
// Puts a removed highlight back as it was (undo).
QCoro::Task<Outcome> restoreHighlight(QString bookId, Highlight highlight);

// What the book notebook's search looks through: the passage, the chapter title and the thoughts,
// lower-cased, kept apart so that a query never matches across two of them.
QString searchText(const Highlight& highlight);
// Whether a lower-cased query occurs in the passage, a thought or the chapter title.
bool matchesQuery(const Highlight& highlight, const QString& loweredQuery);

} // namespace veskly::notebook
