// The EPUB page's side of marking: highlights made from the kernel's selection, clicks on them, the
// chapter thoughts and AI conversations anchored in the text, and the selection bubble's kernel
// calls. The editing itself (storage, roll-back, undo) is the shared HighlightEditor's.
#include "ReaderScreenState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "KernelCalls.h"
#include "account/log/UnifiedLog.h"
#include "account/network/JsonReaders.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly {

using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("Reader");
constexpr int kConfirmMs = 1000;

// The click messages are read as every kernel message is: a missing or null field is none, a
// field of another kind refuses the message.
using jsonread::optNumber;
using jsonread::optObject;

// Callers test the result with isEmpty, so an absent field and an empty string take the same path.
// A field of another kind throws JsonReadError through here.
QString text(const Json& m, const char* key)
{
    return jsonread::optText(m, key).value_or(QString());
}

// A free coroutine that takes its arguments by value: the lambdas that call it may be destroyed
// while it is suspended, and a coroutine lambda would lose its captures with them. The QPointer is
// null once the page object is gone, and isDisposed covers a page that is closed but still exists.
// It throws rather than returning quietly, so the awaiting companion learns that the conversation
// was not kept.
QCoro::Task<> persistFromCompanion(QPointer<ReaderScreenState> state, std::optional<SelectionData> selection,
    std::optional<QString> highlightId, AiThread thread)
{
    if (!state || state->isDisposed())
        throw std::runtime_error("reading page closed");
    co_await state->_persistAiThread(std::move(selection), std::move(highlightId), std::move(thread));
}

// The bubble's style-mode data for a highlight that was just styled: the passage's geometry stays.
SelectionData styledSelection(const SelectionData& before, const Highlight& h)
{
    // Built field by field: prefix and suffix are not carried over, so
    // _applyHighlightFromSelection takes them from the stored highlight on the next restyle.
    // isHighlight and highlightId matter there too: the first keeps it from clearing the kernel's
    // selection, the second makes it reuse the same record.
    SelectionData s;
    s.text = before.text;
    s.cfiRange = before.cfiRange;
    s.rect = before.rect;
    s.startPoint = before.startPoint;
    s.startLineHeight = before.startLineHeight;
    s.startVisible = true;
    s.endPoint = before.endPoint;
    s.endLineHeight = before.endLineHeight;
    s.endVisible = true;
    s.highlightId = h.id;
    s.isHighlight = true;
    s.type = h.type;
    s.color = h.color;
    s.notes = h.notes;
    s.mode = SelectionMenuMode::highlightStyle;
    return s;
}

} // namespace

// ---- helpers ----

void ReaderScreenState::setReadingAreaSize(QSizeF size)
{
    // The size feeds the fallback rectangle in _handleHighlightClicked, for a click message
    // without geometry.
    m_readingAreaSize = size;
}

void ReaderScreenState::_updateChapterEntries()
{
    // The entries are built from the editor's whole list at the moment of the call, not from a
    // single change, so adding and removing a chapter highlight can both end here.
    _runKernel(QStringLiteral("window.updateChapterEntries"),
        Json::array_t { KernelCalls::chapterEntries(m_editor.highlights()) });
}

HighlightEditorHost ReaderScreenState::editorHost()
{
    // The host's callbacks are optional, and an empty one is copied as empty.
    HighlightEditorHost host;
    host.showSnackBar = m_host.showSnackBar;
    host.showSnackBarWithAction = m_host.showSnackBarWithAction;
    host.hideSnackBar = m_host.hideSnackBar;
    // The wrapper is made only when the page has a note prompt; otherwise a test of host.askNote
    // would succeed and the call would then run into an empty function. The skin is read when the
    // prompt opens, so it follows later option changes.
    if (m_host.askNote) {
        host.askNote = [this](QString quote, QString initial) {
            return m_host.askNote(
                std::move(quote), std::move(initial), m_options.skin.background, m_options.skin.foreground);
        };
    }
    host.noteActivity = [this] { noteActivity(); };
    // The bubble over a restyled passage shows the style storage still holds.
    host.rolledBack = [this](const Highlight& after, const std::optional<Highlight>& before) {
        // Only a bubble that stands over this very highlight is touched. Without an earlier state
        // the highlight was new, so there is no style to go back to and the bubble closes.
        if (m_selection && m_selection->highlightId == after.id) {
            if (before)
                m_selection = styledSelection(*m_selection, *before);
            else
                m_selection.reset();
            emit selectionChanged();
        }
    };
    return host;
}

void ReaderScreenState::drawHighlight(const Highlight& highlight)
{
    // The values become positional arguments in the order of the entry's keys. This relies on
    // ordered_json, which keeps insertion order: {"b":1,"a":2} gives 1, 2, where plain
    // nlohmann::json would sort the keys and give 2, 1. Reordering fields in
    // KernelCalls::highlightEntry therefore changes what window.addHighlight receives.
    const Json entry = KernelCalls::highlightEntry(highlight);
    Json::array_t args;
    for (const auto& [key, value] : entry.items())
        args.push_back(value);
    _runKernel(QStringLiteral("window.addHighlight"), std::move(args));
    if (highlight.origin == HighlightOrigin::chapter)
        _updateChapterEntries();
}

void ReaderScreenState::removeHighlight(const Highlight& highlight)
{
    // The range goes first and the id second; the arguments are positional, so the order counts.
    Json::array_t args { KernelCalls::text(highlight.cfiRange), KernelCalls::text(highlight.id) };
    _runKernel(QStringLiteral("window.removeHighlight"), std::move(args));
    if (highlight.origin == HighlightOrigin::chapter)
        _updateChapterEntries();
}

// ---- from a selection ----

QCoro::Task<std::optional<QString>> ReaderScreenState::_applyHighlightFromSelection(
    HighlightType type, HighlightColor color, bool keepMenu)
{
    if (!m_selection)
        co_return std::nullopt;
    // A copy, because m_selection is replaced or reset below and the original flags are still
    // needed afterwards.
    const SelectionData selection = *m_selection;
    m_editor.rememberStyle(type, color);

    const QDateTime now = Clock::current().now();
    // A selection that already belongs to a highlight keeps its id, so a restyle updates that
    // record instead of adding another.
    const QString id
        = selection.highlightId ? *selection.highlightId : HighlightEditor::idAt(QStringLiteral("hl-"), now);
    const std::optional<Highlight> existing = _findAnchorForSelection(selection);

    Highlight h;
    h.id = id;
    h.bookId = m_book.id;
    h.cfiRange = selection.cfiRange;
    h.text = selection.text;
    // A bubble left open after styling has no surrounding text any more, see styledSelection; the
    // stored highlight fills it in.
    h.prefix = selection.prefix ? selection.prefix : (existing ? existing->prefix : std::nullopt);
    h.suffix = selection.suffix ? selection.suffix : (existing ? existing->suffix : std::nullopt);
    h.chapterTitle = m_chapterTitle.value_or(QString());
    h.percentage = m_percentage;
    h.type = type;
    h.color = color;
    // Notes and AI threads of a stored highlight survive a restyle, since the record is built anew
    // here and whatever is not copied would be lost.
    h.notes = existing ? existing->notes : selection.notes;
    // Styling turns a chapter or query anchor into a manual highlight. _deleteAiThreadFromPanel
    // depends on this: it deletes the whole highlight with its last thread only while the origin
    // is query.
    h.origin = HighlightOrigin::manual;
    h.aiThreads = existing ? existing->aiThreads : QList<AiThread> {};
    h.anchorStatus = QStringLiteral("ok");
    h.errorCount = 0;
    // A highlight made at 10:00 and restyled at 10:05 keeps createdAt 10:00 and gets updatedAt
    // 10:05; a new one has no updatedAt.
    h.createdAt = existing ? existing->createdAt : now;
    h.updatedAt = existing ? std::optional<QDateTime>(now) : std::nullopt;

    // The bubble changes before storage has answered. If the editor takes the change back, the
    // rolledBack callback from editorHost corrects the bubble.
    if (keepMenu)
        m_selection = styledSelection(selection, h);
    else
        m_selection.reset();
    emit selectionChanged();
    // The flag is read from the copy: with keepMenu, m_selection already says isHighlight, and a
    // fresh text selection would stay marked in the kernel.
    if (!selection.isHighlight)
        _runKernel(QStringLiteral("window.clearSelection"));
    const bool stored = co_await m_editor.save(h, existing);
    // The id is returned only once the highlight is stored, because _startWriteNoteFromSelection
    // attaches its note to that id.
    if (!stored)
        co_return std::nullopt;
    co_return id;
}

void ReaderScreenState::_copySelectedText()
{
    if (!m_selection)
        return;
    // The text is taken before the selection is dismissed.
    QGuiApplication::clipboard()->setText(m_selection->text);
    _dismissSelection();
    if (m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已复制到剪贴板"), kConfirmMs);
}

QCoro::Task<> ReaderScreenState::_startWriteNoteFromSelection()
{
    if (!m_selection || !m_host.askNote)
        co_return;
    noteActivity();
    // The prompt can stay open for as long as the reader likes. After each co_await below, both
    // the object's life (self) and m_disposed are checked before members are touched.
    QPointer<ReaderScreenState> self(this);
    const QString quote = m_selection->text;
    const QString initial;
    const std::optional<QString> written
        = co_await m_host.askNote(quote, initial, m_options.skin.background, m_options.skin.foreground);
    if (!self || m_disposed)
        co_return;
    if (!written || written->trimmed().isEmpty()) {
        // The page forgets the passage too: selected again, it is offered anew, with the draft.
        _dismissSelection();
        co_return;
    }
    const QString note = written->trimmed();
    // This reads m_selection afresh, so it must still be set after the prompt: if it was dropped
    // meanwhile, the result is empty and no note is written. The highlight comes first because
    // addNote needs its id; it takes the last used style, and false closes the bubble.
    const std::optional<QString> id
        = co_await _applyHighlightFromSelection(m_editor.lastType(), m_editor.lastColor(), false);
    if (!self || m_disposed || !id)
        co_return;
    const bool saved = co_await m_editor.addNote(*id, note);
    if (self && !m_disposed && saved && m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已保存想法"), kConfirmMs);
}

void ReaderScreenState::_startQueryFromSelection()
{
    if (!m_selection)
        return;
    noteActivity();
    // The selection and its anchor are fetched before the dismissal, and the lambda below owns its
    // copy. Opening the companion stores nothing yet.
    const SelectionData selection = *m_selection;
    const std::optional<Highlight> anchor = _findAnchorForSelection(selection);
    _dismissSelection();
    if (!m_host.openQuery)
        return;
    ReaderQueryInputs inputs;
    inputs.text = selection.text;
    inputs.bookTitle = m_book.title;
    inputs.chapterTitle = m_chapterTitle.value_or(QString());
    inputs.contextPrefix = selection.prefix;
    inputs.contextSuffix = selection.suffix;
    // A passage that already carries a conversation hands over its latest thread, so the companion
    // can continue it.
    if (anchor)
        inputs.existingThread = anchor->latestThread();
    QPointer<ReaderScreenState> self(this);
    // Without an anchor the id stays empty, and _persistAiThread creates a query anchor from the
    // captured selection when the first thread is to be kept. A question that leads to no saved
    // thread leaves no highlight behind.
    const std::optional<QString> anchorId = anchor ? std::optional<QString>(anchor->id) : std::nullopt;
    inputs.onPersistThread = [self, selection, anchorId](AiThread thread) {
        return persistFromCompanion(self, selection, anchorId, std::move(thread));
    };
    m_host.openQuery(std::move(inputs));
}

void ReaderScreenState::_shareQuoteForSelection()
{
    if (!m_selection)
        return;
    // Notes with nothing but white space are skipped, but the others are passed on untrimmed. They
    // are collected before the selection goes.
    QStringList thoughts;
    for (const HighlightNote& n : m_selection->notes)
        if (!n.content.trimmed().isEmpty())
            thoughts << n.content;
    const QString passage = m_selection->text;
    _dismissSelection();
    if (m_host.shareQuote)
        m_host.shareQuote(
            { passage, m_book.title, m_book.author, m_chapterTitle, Clock::current().now(), thoughts, m_book.id });
}

QCoro::Task<> ReaderScreenState::_deleteCurrentHighlight()
{
    if (!m_selection)
        co_return;
    // Looked up first, since the dismissal takes away the selection that identifies the highlight.
    const std::optional<Highlight> found = _findAnchorForSelection(*m_selection);
    _dismissSelection();
    if (found)
        co_await m_editor.deleteWithUndo(*found);
}

// ---- clicks from the kernel ----

void ReaderScreenState::_handleHighlightClicked(const Json& message)
{
    // A field of the wrong kind throws out of this method to its caller, unlike in
    // _handleChapterNoteTap, which catches the error itself.
    const QString id = text(message, "id");
    const QString range = text(message, "cfiRange");
    // A minimal selection, made only to use the lookup of _findAnchorForSelection: id first, then
    // range. A click with an unknown or empty id can still be matched by its range.
    SelectionData clicked;
    clicked.cfiRange = range;
    if (!id.isEmpty())
        clicked.highlightId = id;
    const std::optional<Highlight> found = _findAnchorForSelection(clicked);
    if (!found) {
        UnifiedLog::warn(kTag,
            QStringLiteral("_handleHighlightClicked: highlight not found in state, id=") + id + QStringLiteral(", cfi=")
                + range);
        return;
    }
    const Highlight h = *found;
    UnifiedLog::info(kTag,
        QStringLiteral("_handleHighlightClicked: target=") + h.id + QStringLiteral(" notes=")
            + QString::number(h.notes.size()));
    // A highlight with something to read opens the panel; a plain one gets the style bubble built
    // below.
    if (h.hasNote() || h.hasExplanation()) {
        _openNotePanel(h);
        return;
    }

    const double W = m_readingAreaSize.width();
    const double H = m_readingAreaSize.height();
    const Json none = Json::object();
    const Json* rect = optObject(message, "rect");
    const Json& r = rect ? *rect : none;
    // Each missing number has its own fallback, which together give a strip with 24 at either
    // side. For a reading area of 1000 by 800 that is left 24, top 320, width 952 and height 32.
    const double left = optNumber(r, "left").value_or(24);
    const double top = optNumber(r, "top").value_or(0.4 * H);
    const double width = optNumber(r, "width").value_or(W - 48);
    const double height = optNumber(r, "height").value_or(32);
    SelectionData s;
    s.text = h.text;
    s.cfiRange = h.cfiRange;
    s.prefix = h.prefix;
    s.suffix = h.suffix;
    s.rect = QRectF(left, top, width, height);
    // Missing coordinates fall back to the lower corners of the rectangle, left for the start and
    // right for the end: (24, 352) and (976, 352) in the example above. If the point itself is
    // missing, the field keeps its default.
    if (const Json* p = optObject(message, "startPoint")) {
        s.startPoint = QPointF(optNumber(*p, "x").value_or(left), optNumber(*p, "y").value_or(top + height));
        s.startLineHeight = optNumber(*p, "lineHeight").value_or(24);
    }
    if (const Json* p = optObject(message, "endPoint")) {
        s.endPoint = QPointF(optNumber(*p, "x").value_or(left + width), optNumber(*p, "y").value_or(top + height));
        s.endLineHeight = optNumber(*p, "lineHeight").value_or(24);
    }
    s.startVisible = false;
    s.endVisible = false;
    s.highlightId = h.id;
    s.isHighlight = true;
    s.type = h.type;
    s.color = h.color;
    s.notes = h.notes;
    s.mode = SelectionMenuMode::highlightStyle;
    m_selection = s;
    // The bubble replaces an open note panel, so the two do not stand over the page together.
    m_panels.dropNotePanel();
    emit selectionChanged();
}

QCoro::Task<> ReaderScreenState::_handleChapterNoteTap(Json message)
{
    QString cfi;
    QString chapterTitle;
    try {
        cfi = text(message, "cfi");
        chapterTitle = text(message, "chapterTitle");
    } catch (const JsonReadError& e) {
        // Nobody awaits this tap: a malformed one ends here, logged like any other message.
        UnifiedLog::warn(kTag, QStringLiteral("chapter note tap dropped: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (cfi.isEmpty())
        co_return;
    // Only a chapter highlight that has notes is shown. One without notes goes on to the prompt,
    // and _ensureChapterAnchor then reuses it instead of adding a second.
    for (const Highlight& h : m_editor.highlights()) {
        if (h.origin == HighlightOrigin::chapter && h.cfiRange == cfi && !h.notes.isEmpty()) {
            _openNotePanel(h);
            co_return;
        }
    }
    if (!m_host.askNote)
        co_return;
    QPointer<ReaderScreenState> self(this);
    // The substitute for an empty title is used in the prompt only; the anchor below is stored
    // with the title as it came.
    const QString quote
        = QStringLiteral("本章想法 · ") + (chapterTitle.isEmpty() ? QStringLiteral("正文") : chapterTitle);
    const QString initial;
    const std::optional<QString> written
        = co_await m_host.askNote(quote, initial, m_options.skin.background, m_options.skin.foreground);
    if (!self || m_disposed)
        co_return;
    if (!written || written->trimmed().isEmpty()) {
        // The page forgets the passage too: selected again, it is offered anew, with the draft.
        _dismissSelection();
        co_return;
    }
    const QString note = written->trimmed();
    // The anchor is made only after something was written, so a cancelled prompt leaves no empty
    // chapter highlight.
    const std::optional<QString> id = co_await _ensureChapterAnchor(cfi, chapterTitle);
    if (!self || m_disposed || !id)
        co_return;
    const bool saved = co_await m_editor.addNote(*id, note);
    if (self && !m_disposed && saved && m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已保存想法"), kConfirmMs);
}

void ReaderScreenState::_openNotePanel(const Highlight& highlight)
{
    openNotePanel(highlight.id);
}

// ---- anchors ----

QCoro::Task<std::optional<QString>> ReaderScreenState::_ensureChapterAnchor(QString cfi, QString chapterTitle)
{
    // One chapter anchor per position: a second thought on the same chapter joins the first. The
    // origin is compared too, so a passage highlight with the same range is not taken for the
    // chapter's.
    for (const Highlight& h : m_editor.highlights())
        if (h.origin == HighlightOrigin::chapter && h.cfiRange == cfi)
            co_return h.id;
    const QDateTime now = Clock::current().now();
    // No text is set, as this anchor marks a chapter and not a passage. The origin makes
    // drawHighlight and removeHighlight refresh the chapter entries.
    Highlight h;
    h.id = HighlightEditor::idAt(QStringLiteral("hl-"), now);
    h.bookId = m_book.id;
    h.cfiRange = cfi;
    h.chapterTitle = chapterTitle;
    h.percentage = m_percentage;
    h.type = HighlightType::straight;
    h.color = HighlightColor::red;
    h.origin = HighlightOrigin::chapter;
    h.createdAt = now;
    co_return co_await m_editor.insertAnchor(std::move(h));
}

std::optional<Highlight> ReaderScreenState::_findAnchorForSelection(const SelectionData& selection) const
{
    // The id is the stronger key, but one that is no longer in the list does not end the search:
    // the range is tried next. The first highlight with the same range wins, whatever its origin,
    // and only an exact match counts, not an overlap.
    if (selection.highlightId) {
        if (std::optional<Highlight> h = m_editor.find(*selection.highlightId))
            return h;
    }
    for (const Highlight& h : m_editor.highlights())
        if (h.cfiRange == selection.cfiRange)
            return h;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ReaderScreenState::_ensureQueryAnchor(SelectionData selection)
{
    // A passage that is already highlighted keeps its own record and style, and the conversation
    // is added to it.
    if (const std::optional<Highlight> anchor = _findAnchorForSelection(selection))
        co_return anchor->id;
    const QDateTime now = Clock::current().now();
    Highlight h;
    h.id = HighlightEditor::idAt(QStringLiteral("hl-"), now);
    h.bookId = m_book.id;
    h.cfiRange = selection.cfiRange;
    h.text = selection.text;
    h.prefix = selection.prefix;
    h.suffix = selection.suffix;
    h.chapterTitle = m_chapterTitle.value_or(QString());
    h.percentage = m_percentage;
    h.type = HighlightType::straight;
    h.color = HighlightColor::red;
    // This origin marks a highlight that exists for its conversation: when its last thread is
    // deleted and it has no notes, _deleteAiThreadFromPanel removes it as well.
    h.origin = HighlightOrigin::query;
    h.createdAt = now;
    co_return co_await m_editor.insertAnchor(std::move(h));
}

QCoro::Task<> ReaderScreenState::_persistAiThread(
    std::optional<SelectionData> selection, std::optional<QString> highlightId, AiThread thread)
{
    QPointer<ReaderScreenState> self(this);
    // A given id wins and the selection is then ignored. The anchor is created only when there is
    // no id. Every failure below throws, so the companion does not take an unsaved conversation
    // for a saved one.
    std::optional<QString> id = highlightId;
    if (!id && selection)
        id = co_await _ensureQueryAnchor(*selection);
    if (!self || m_disposed)
        throw std::runtime_error("reading page closed");
    if (!id)
        throw std::runtime_error("no highlight to keep the conversation on");
    const QDateTime now = Clock::current().now();
    // Replaces a thread with the same id, or adds a new one, at the end of the list: with threads
    // A and B stored, saving A again gives B, A. It works on the highlight the editor passes in,
    // so its other fields stay. The captures are copies because the transform is handed to another
    // coroutine.
    HighlightEditor::Transform keep = [thread, now](const Highlight& h) -> std::optional<Highlight> {
        Highlight next = h;
        next.aiThreads.removeIf([&](const AiThread& t) { return t.id == thread.id; });
        next.aiThreads.append(thread);
        next.updatedAt = now;
        return next;
    };
    // The highlight may have been deleted while the companion was open.
    if (m_editor.indexOf(*id) < 0)
        throw std::runtime_error("highlight is no longer on the page");
    const bool stored = co_await m_editor.mutate(*id, keep);
    if (!stored)
        throw std::runtime_error("conversation not stored");
}

void ReaderScreenState::_copyQuoteText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已复制原文到剪贴板"), kConfirmMs);
}

void ReaderScreenState::_shareQuoteHighlight(const Highlight& h)
{
    if (!m_host.shareQuote)
        return;
    // A highlight stored without a chapter title is shared under the title of the chapter now
    // open. The date is the highlight's own, whereas _shareQuoteForSelection uses the present
    // time.
    const QString chapter = h.chapterTitle.isEmpty() ? m_chapterTitle.value_or(QString()) : h.chapterTitle;
    m_host.shareQuote({ h.text, m_book.title, m_book.author, chapter, h.createdAt, h.noteContents(), m_book.id });
}

// ---- deleting ----

QCoro::Task<> ReaderScreenState::_deleteHighlightFromPanel(QString highlightId)
{
    if (m_editor.indexOf(highlightId) < 0)
        co_return;
    if (m_host.clearFocus)
        m_host.clearFocus();
    // The panel first gets its closing time, and only then are panel and highlight removed.
    m_panels.markNotePanelClosing();
    QPointer<ReaderScreenState> self(this);
    co_await Clock::current().sleep(ReaderDesktopPanels::notePanelCloseMs);
    if (!self || m_disposed)
        co_return;
    m_panels.dropNotePanel();
    // Looked up again by id, because the list may have changed during the sleep; if the highlight
    // is gone, nothing is left to do.
    if (const std::optional<Highlight> h = m_editor.find(highlightId))
        co_await m_editor.deleteWithUndo(*h);
}

QCoro::Task<> ReaderScreenState::_deleteAiThreadFromPanel(QString highlightId, AiThread thread)
{
    const std::optional<Highlight> found = m_editor.find(highlightId);
    if (!found)
        co_return;
    const Highlight h = *found;
    QList<AiThread> remaining = h.aiThreads;
    remaining.removeIf([&](const AiThread& t) { return t.id == thread.id; });
    // Only the thread goes if others remain, if the highlight was not made for a query, or if it
    // holds notes. A query anchor with two threads thus keeps one, while one with a single thread
    // and no notes falls through and is deleted whole.
    if (!remaining.isEmpty() || h.origin != HighlightOrigin::query || !h.notes.isEmpty()) {
        const QDateTime now = Clock::current().now();
        HighlightEditor::Transform keep = [remaining, now](const Highlight& old) -> std::optional<Highlight> {
            Highlight next = old;
            next.aiThreads = remaining;
            next.updatedAt = now;
            return next;
        };
        co_await m_editor.mutate(highlightId, keep);
        co_return;
    }
    // Through the panel's path, so the panel closes first and the deletion can be undone.
    co_await _deleteHighlightFromPanel(highlightId);
}

// ---- the AI companion from the thoughts panel ----

void ReaderScreenState::_queryHighlightFromPanel(const QString& highlightId)
{
    const std::optional<Highlight> found = m_editor.find(highlightId);
    if (!found)
        return;
    // The highlight is copied before the panel closes, and the fields below are read from the
    // copy.
    const Highlight h = *found;
    closeNotePanel();
    if (!m_host.openQuery)
        return;
    ReaderQueryInputs inputs;
    inputs.text = h.text;
    inputs.bookTitle = m_book.title;
    inputs.chapterTitle = !h.chapterTitle.isEmpty() ? h.chapterTitle : m_chapterTitle.value_or(QString());
    inputs.existingThread = h.latestThread();
    QPointer<ReaderScreenState> self(this);
    const QString id = h.id;
    // No selection is passed, only the id. If the highlight is deleted in the meantime,
    // _persistAiThread throws instead of making a new anchor.
    inputs.onPersistThread
        = [self, id](AiThread thread) { return persistFromCompanion(self, std::nullopt, id, std::move(thread)); };
    m_host.openQuery(std::move(inputs));
}

// ---- handle drags ----

void ReaderScreenState::_onHandleDragStart(const QString& which)
{
    // The kernel does the work of a drag. The four handlers here pass on the handle's name or the
    // point and leave m_selection as it is.
    _runKernel(QStringLiteral("window.startHandleDrag"), Json::array_t { KernelCalls::text(which) });
}

void ReaderScreenState::_onHandleDragUpdate(QPointF point)
{
    _runKernel(QStringLiteral("window.updateHandleDrag"), Json::array_t { Json(point.x()), Json(point.y()) });
}

void ReaderScreenState::_onHandleDragEnd(QPointF point)
{
    _runKernel(QStringLiteral("window.endHandleDrag"), Json::array_t { Json(point.x()), Json(point.y()) });
}

void ReaderScreenState::_onHandleDragCancel()
{
    _runKernel(QStringLiteral("window.cancelHandleDrag"));
}

} // namespace veskly
