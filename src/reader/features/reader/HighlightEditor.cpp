/*
 * Keeps three things in step for an open book: the list of highlights, what the canvas draws and
 * what storage holds. A change normally goes into the list and onto the canvas first and is stored
 * afterwards; if the write throws, store rolls both back and shows an error. Changes to one
 * existing highlight pass through mutate as a small function from old to new, while deletions go
 * through remove and then offer an undo. The page may close during a wait, so code that resumes
 * checks the editor before touching it, and the detached functions work from their own copies.
 */
#include "HighlightEditor.h"

#include <QPointer>

#include <algorithm>
#include <memory>

#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "platform/BackgroundWork.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("Highlights");
const QString kUndo = QStringLiteral("撤销");

// Nothing awaits this task, so a failure ends here as a warning.
QCoro::Task<> storeLastStyleDetached(HighlightType type, HighlightColor color)
{
    try {
        BookRepository repository;
        co_await repository.setLastHighlightPreference(type, color);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("store last highlight style failed: ") + QString::fromUtf8(e.what()));
    }
}

// The arguments are taken by value because the task can outlive both its caller and the editor. It
// starts only after the highlight is stored, so a failure here costs the activity record and not
// the highlight.
QCoro::Task<> recordHighlightDetached(
    Book book, QString chapterTitle, QString id, QString highlightText, double percentage)
{
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordHighlight(book, chapterTitle, id, highlightText, percentage);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("record highlight activity failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> recordNoteDetached(Book book, QString chapterTitle, QString id, QString note, QString quote)
{
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordNote(book, chapterTitle, id, note, quote);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("record note activity failed: ") + QString::fromUtf8(e.what()));
    }
}

// An undo that comes after the page has gone: storage alone takes the highlight back.
QCoro::Task<> restoreInStorageDetached(QString bookId, Highlight highlight)
{
    try {
        BookRepository repository;
        co_await repository.addHighlight(bookId, highlight);
        HighlightEditor::schedulePush();
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("restore highlight failed"), LogError::from(e));
    }
}

QCoro::Task<> restoreNoteInStorageDetached(QString bookId, QString highlightId, HighlightNote note, qsizetype position)
{
    try {
        // With no editor left there is no list to consult, so the note goes back into the
        // highlight as storage holds it now. If the highlight itself has gone, there is nothing to
        // put it into.
        const std::optional<Highlight> stored = co_await HighlightRepository::instance().loadById(highlightId);
        if (!stored)
            co_return;
        Highlight h = *stored;
        // A note that is already there must not be added twice.
        if (std::any_of(h.notes.begin(), h.notes.end(), [&](const HighlightNote& n) { return n.id == note.id; }))
            co_return;
        // The position dates from the deletion and the list may have shrunk since: a note taken
        // from index 2 goes to index 1 if only one note remains.
        h.notes.insert(std::min(position, h.notes.size()), note);
        h.updatedAt = Clock::current().now();
        BookRepository repository;
        co_await repository.addHighlight(bookId, h);
        HighlightEditor::schedulePush();
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("restore note failed"), LogError::from(e));
    }
}

} // namespace

// With the prefix "note-", a time 1500 ms after the epoch gives "note-1500".
QString HighlightEditor::idAt(const QString& prefix, const QDateTime& now)
{
    return prefix + QString::number(now.toMSecsSinceEpoch());
}

// The push hook may be unset, in which case the change simply stays in local storage. The callers
// here run it after their write has succeeded.
void HighlightEditor::schedulePush()
{
    if (UserActivityRepository::schedulePush)
        UserActivityRepository::schedulePush();
}

// The canvas is kept by reference, so it has to exist for as long as this editor may still draw on
// it.
HighlightEditor::HighlightEditor(Book book, HighlightCanvas& canvas, HighlightEditorHost host, QObject* parent)
    : QObject(parent)
    , m_book(std::move(book))
    , m_canvas(canvas)
    , m_host(std::move(host))
{
}

// Swaps the list without emitting changed or drawing anything.
void HighlightEditor::setHighlights(QList<Highlight> highlights)
{
    m_highlights = std::move(highlights);
}

// The index is good only until the list next changes, which can happen during any wait; rollBack
// therefore looks it up again.
qsizetype HighlightEditor::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_highlights.size(); ++i)
        if (m_highlights[i].id == id)
            return i;
    return -1;
}

// Returns a copy, so the caller can keep it across a wait while the list moves on.
std::optional<Highlight> HighlightEditor::find(const QString& id) const
{
    const qsizetype at = indexOf(id);
    return at >= 0 ? std::optional<Highlight>(m_highlights[at]) : std::nullopt;
}

// The new style applies in memory at once; storing it runs on its own and delays nobody.
void HighlightEditor::rememberStyle(HighlightType type, HighlightColor color)
{
    setLastStyle(type, color);
    runUnawaited(storeLastStyleDetached(type, color), kTag);
}

// The host's own wording wins. Otherwise a chapter thought, which is quoted by its place, falls
// back to "本章想法 · 正文" when the chapter has no title, and other highlights quote their text.
QString HighlightEditor::noteQuote(const Highlight& h) const
{
    if (m_host.noteQuote)
        return m_host.noteQuote(h);
    if (h.origin == HighlightOrigin::chapter)
        return QStringLiteral("本章想法 · ") + (h.chapterTitle.isEmpty() ? QStringLiteral("正文") : h.chapterTitle);
    return h.text;
}

void HighlightEditor::showError(const QString& text)
{
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBar)
        m_host.showSnackBar(text, 2000);
}

// The host's callbacks are optional, so each is tested before it is called.
void HighlightEditor::noteActivity()
{
    if (m_host.noteActivity)
        m_host.noteActivity();
}

// ---- storing, and putting back what storage refused ----

QCoro::Task<bool> HighlightEditor::write(Highlight highlight)
{
    // Copied before the wait, since no member is read after it: the write can finish and report
    // its result even when the editor has been destroyed meanwhile.
    const QString bookId = m_book.id;
    try {
        BookRepository repository;
        co_await repository.addHighlight(bookId, highlight);
        schedulePush();
        co_return true;
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("save highlight failed, id=") + highlight.id, LogError::from(e));
    }
    co_return false;
}

QCoro::Task<bool> HighlightEditor::store(Highlight after, std::optional<Highlight> before)
{
    // After the wait, self has to be tested before m_disposed, because reading a member of a
    // destroyed editor would be invalid. When the page has closed, a failed write still returns
    // false but there is nothing left to roll back.
    QPointer<HighlightEditor> self(this);
    if (co_await write(after))
        co_return true;
    // The page must not show a change that storage does not hold.
    if (self && !m_disposed) {
        rollBack(after, before);
        showError(saveFailedText);
    }
    co_return false;
}

void HighlightEditor::rollBack(const Highlight& after, const std::optional<Highlight>& before)
{
    const qsizetype at = indexOf(after.id);
    // With an earlier version, that version takes back the slot: if A was replaced by B under a
    // new id, B is found and A put in its place. If neither is in the list any more, A goes to the
    // front. Without an earlier version the highlight was new and is just removed.
    if (before) {
        if (at >= 0)
            m_highlights[at] = *before;
        else if (indexOf(before->id) < 0)
            m_highlights.prepend(*before);
    } else if (at >= 0) {
        m_highlights.removeAt(at);
    }
    if (m_host.rolledBack)
        m_host.rolledBack(after, before);
    emit changed();
    // Under an unchanged id the draw below replaces the picture in place. Only a new highlight, or
    // one stored under another id, leaves a drawing that must be taken away.
    if (!before || before->id != after.id)
        m_canvas.removeHighlight(after);
    if (before)
        m_canvas.drawHighlight(*before);
}

QCoro::Task<bool> HighlightEditor::save(Highlight h, std::optional<Highlight> existing)
{
    // A replaced highlight keeps its slot in the list even when its id changes. A new one, or one
    // the list does not hold, goes to the front.
    const qsizetype at = existing ? indexOf(existing->id) : -1;
    if (at >= 0)
        m_highlights[at] = h;
    else
        m_highlights.prepend(h);
    emit changed();
    // The passage now stands under the new id; the old one must not stay drawn beside it (storage
    // drops its row by the range).
    if (existing && existing->id != h.id)
        m_canvas.removeHighlight(*existing);
    m_canvas.drawHighlight(h);
    // The page may close while the highlight is stored (Esc at once): what comes after the wait
    // reads nothing of this editor, and the day's record of the highlight is still made.
    const Book book = m_book;
    const bool recordsActivity = m_host.recordsActivity;
    const bool stored = co_await store(h, existing);
    // Replacing an existing highlight is not recorded as a new one.
    if (stored && !existing && recordsActivity)
        runUnawaited(recordHighlightDetached(book, h.chapterTitle, h.id, h.text, h.percentage), kTag);
    co_return stored;
}

// Returns the id only once the anchor is stored; after a failed write store has already taken it
// out of the list and off the canvas. Unlike save, this makes no activity record.
QCoro::Task<std::optional<QString>> HighlightEditor::insertAnchor(Highlight h)
{
    m_highlights.prepend(h);
    emit changed();
    m_canvas.drawHighlight(h);
    const std::optional<Highlight> none;
    const bool stored = co_await store(h, none);
    if (!stored)
        co_return std::nullopt;
    co_return h.id;
}

// ---- changing one highlight ----

QCoro::Task<bool> HighlightEditor::mutate(QString highlightId, Transform transform)
{
    // The shared path for changing a highlight in place. The transform gets the current version
    // and returns the new one, or nullopt to call the change off, in which case nothing is drawn
    // or stored. False can thus mean a missing highlight, a declined change or a failed write.
    const qsizetype at = indexOf(highlightId);
    if (at < 0)
        co_return false;
    const Highlight before = m_highlights[at];
    const std::optional<Highlight> after = transform(before);
    if (!after)
        co_return false;
    m_highlights[at] = *after;
    emit changed();
    m_canvas.drawHighlight(*after);
    co_return co_await store(*after, before);
}

QCoro::Task<bool> HighlightEditor::addNote(QString highlightId, QString text)
{
    noteActivity();
    const QDateTime now = Clock::current().now();
    HighlightNote note;
    note.id = idAt(QStringLiteral("note-"), now);
    note.content = text;
    note.createdAt = now;
    Transform add = [note, now](const Highlight& h) -> std::optional<Highlight> {
        Highlight next = h;
        next.notes.append(note);
        next.updatedAt = now;
        return next;
    };
    // As with a highlight: the thought's record is made even when the page has closed meanwhile.
    const Book book = m_book;
    // Copied before the change, so the record can still name the chapter and quote the passage if
    // the editor goes away during the write.
    const std::optional<Highlight> h = find(highlightId);
    const bool recordsActivity = m_host.recordsActivity;
    const bool stored = co_await mutate(highlightId, add);
    if (stored && h && recordsActivity)
        runUnawaited(recordNoteDetached(book, h->chapterTitle, h->id, text, h->text), kTag);
    co_return stored;
}

QCoro::Task<> HighlightEditor::writeNote(QString highlightId)
{
    const std::optional<Highlight> h = find(highlightId);
    if (!h || !m_host.askNote)
        co_return;
    noteActivity();
    QPointer<HighlightEditor> self(this);
    const QString quote = noteQuote(*h);
    const QString initial;
    const std::optional<QString> written = co_await m_host.askNote(quote, initial);
    // The page may have closed while the user was typing, so self comes first. A cancelled dialog
    // and a blank text both end here without a change.
    if (!self || m_disposed || !written || written->trimmed().isEmpty())
        co_return;
    const QString note = written->trimmed();
    co_await addNote(highlightId, note);
}

QCoro::Task<> HighlightEditor::editNote(QString highlightId, HighlightNote note)
{
    const std::optional<Highlight> h = find(highlightId);
    if (!h || !m_host.askNote)
        co_return;
    noteActivity();
    QPointer<HighlightEditor> self(this);
    const QString quote = noteQuote(*h);
    const QString initial = note.content;
    const std::optional<QString> written = co_await m_host.askNote(quote, initial);
    if (!self || m_disposed || !written)
        co_return;
    const QString trimmed = written->trimmed();
    // Blanking a chapter thought deletes it only when m_blankEditDeletesAnchorThought is set. In
    // other cases a blank text leaves the note as it was, and so does an unchanged one: "abc "
    // typed over "abc" writes nothing.
    if (trimmed.isEmpty() && m_blankEditDeletesAnchorThought && h->origin == HighlightOrigin::chapter) {
        co_await deleteNote(highlightId, note);
        co_return;
    }
    if (trimmed.isEmpty() || trimmed == note.content)
        co_return;
    co_await editNoteIn(highlightId, note, trimmed);
}

QCoro::Task<> HighlightEditor::editNoteIn(QString highlightId, HighlightNote note, QString text)
{
    noteActivity();
    const QDateTime now = Clock::current().now();
    // The note is matched by id in the highlight's current version, not by position. If it was
    // deleted while the dialog was open, nullopt makes mutate leave everything alone.
    Transform edit = [note, text, now](const Highlight& h) -> std::optional<Highlight> {
        Highlight next = h;
        for (HighlightNote& n : next.notes) {
            if (n.id == note.id) {
                n = n.copyWith(text, now);
                next.updatedAt = now;
                return next;
            }
        }
        return std::nullopt;
    };
    co_await mutate(highlightId, edit);
}

QCoro::Task<> HighlightEditor::deleteNote(QString highlightId, HighlightNote note)
{
    const std::optional<Highlight> h = find(highlightId);
    if (!h)
        co_return;
    // An anchor keeps no place of its own once its last thought goes.
    if (h->origin == HighlightOrigin::chapter && h->notes.size() == 1 && h->notes.first().id == note.id) {
        co_await deleteWithUndo(*h);
        co_return;
    }
    // Shared between this function and the transform, which is passed on by value, so that the
    // index found inside reaches the undo below. It stays at -1 when no note matches.
    auto position = std::make_shared<qsizetype>(-1);
    const QDateTime now = Clock::current().now();
    Transform drop = [note, now, position](const Highlight& old) -> std::optional<Highlight> {
        Highlight next = old;
        for (qsizetype i = 0; i < next.notes.size(); ++i) {
            if (next.notes[i].id == note.id) {
                *position = i;
                next.notes.removeAt(i);
                next.updatedAt = now;
                return next;
            }
        }
        return std::nullopt;
    };
    QPointer<HighlightEditor> self(this);
    const bool stored = co_await mutate(highlightId, drop);
    if (!self || m_disposed || !stored || *position < 0)
        co_return;
    // h was copied before the removal with no wait in between, so the index still points at the
    // removed note there.
    const HighlightNote removed = h->notes[*position];
    const qsizetype where = *position;
    const QString bookId = m_book.id;
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    // Without a bar that carries a button there is no undo, and the deletion stands.
    if (!m_host.showSnackBarWithAction)
        co_return;
    m_host.showSnackBarWithAction(
        QStringLiteral("已删除想法（原文划线保留）"), undoMs, kUndo, [self, bookId, highlightId, removed, where] {
            // The bar can outlast the page. The undo then works on storage alone, from the copies
            // captured here.
            if (!self || self->isDisposed()) {
                runUnawaited(restoreNoteInStorageDetached(bookId, highlightId, removed, where), kTag);
                return;
            }
            const QDateTime when = Clock::current().now();
            Transform putBack = [removed, where, when](const Highlight& old) -> std::optional<Highlight> {
                Highlight next = old;
                next.notes.insert(std::min(where, next.notes.size()), removed);
                next.updatedAt = when;
                return next;
            };
            // A QCoro task starts running as soon as it is called, so the undo proceeds although
            // nobody awaits it; mutate handles a failed write itself.
            self->mutate(highlightId, putBack);
        });
}

QCoro::Task<> HighlightEditor::updateStyle(QString highlightId, HighlightType type, HighlightColor color)
{
    // The choice becomes the default for later highlights even if this one is no longer in the
    // list.
    rememberStyle(type, color);
    Transform restyle = [type, color](const Highlight& h) -> std::optional<Highlight> {
        Highlight next = h;
        next.type = type;
        next.color = color;
        // Restyling a query highlight turns it into a manual one.
        if (h.origin == HighlightOrigin::query)
            next.origin = HighlightOrigin::manual;
        return next;
    };
    co_await mutate(highlightId, restyle);
}

// ---- deleting ----

QCoro::Task<> HighlightEditor::deleteWithUndo(Highlight highlight)
{
    QPointer<HighlightEditor> self(this);
    const bool removed = co_await remove(highlight);
    if (!removed || !self || m_disposed)
        co_return;
    // The origin is tested before the notes, because a chapter anchor usually has notes too and
    // would otherwise be announced as a deleted highlight.
    QString message;
    if (highlight.origin == HighlightOrigin::chapter)
        message = QStringLiteral("已删除本章想法");
    else if (!highlight.notes.isEmpty())
        message = QStringLiteral("已删除划线及想法");
    else
        message = QStringLiteral("已删除划线");
    const QString bookId = m_book.id;
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    // The callback holds the whole highlight, notes included, so the undo needs nothing from
    // storage, where the row is already gone.
    if (m_host.showSnackBarWithAction)
        m_host.showSnackBarWithAction(message, undoMs, kUndo, [self, bookId, highlight] {
            if (self && !self->isDisposed())
                self->restoreRemoved(highlight);
            else
                runUnawaited(restoreInStorageDetached(bookId, highlight), kTag);
        });
}

QCoro::Task<> HighlightEditor::restoreRemoved(Highlight highlight)
{
    // Here the canvas waits for storage, unlike in save: the highlight is listed at once but drawn
    // only after the write succeeds, so a failure has just the list entry to take back.
    m_highlights.prepend(highlight);
    emit changed();
    QPointer<HighlightEditor> self(this);
    const bool stored = co_await write(highlight);
    if (!self || m_disposed)
        co_return;
    if (stored) {
        m_canvas.drawHighlight(highlight);
        co_return;
    }
    // Looked up afresh, as the list may have changed during the write.
    const qsizetype at = indexOf(highlight.id);
    if (at >= 0)
        m_highlights.removeAt(at);
    emit changed();
    showError(saveFailedText);
}

QCoro::Task<bool> HighlightEditor::remove(Highlight highlight)
{
    // The old slot is remembered so that a refused deletion can put the highlight back where it
    // was.
    const qsizetype at = indexOf(highlight.id);
    m_highlights.removeIf([&](const Highlight& h) { return h.id == highlight.id; });
    emit changed();
    m_canvas.removeHighlight(highlight);
    QPointer<HighlightEditor> self(this);
    const QString bookId = m_book.id;
    try {
        BookRepository repository;
        co_await repository.removeHighlight(bookId, highlight.id);
        schedulePush();
        co_return true;
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("remove highlight failed, id=") + highlight.id, LogError::from(e));
    }
    if (self && !m_disposed) {
        // Skipped if the highlight has come back meanwhile, to avoid a duplicate. The slot is
        // clamped to the present list: 5 becomes 3 when three entries are left, and -1, for one
        // that was not listed, becomes 0.
        if (indexOf(highlight.id) < 0)
            m_highlights.insert(std::clamp<qsizetype>(at, 0, m_highlights.size()), highlight);
        emit changed();
        m_canvas.drawHighlight(highlight);
        showError(deleteFailedText);
    }
    co_return false;
}

} // namespace veskly
