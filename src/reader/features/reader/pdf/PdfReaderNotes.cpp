// The PDF page's note-taking: highlights made from a selection, thoughts on them or on a whole
// page, the thoughts panel's state, quote cards and bookmarks. The editing itself (storage,
// roll-back, undo) is the shared HighlightEditor's.
#include "PdfReaderScreenState.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

#include "PdfTextGeometry.h"
#include "account/log/UnifiedLog.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("PdfNotes");
// How long the panel stays in its closing state before its highlight id is dropped.
constexpr int kPanelCloseMs = 220;

} // namespace

// Adapts this page's host to the one the shared editor expects. Each host callback is tested when
// it is called, so a host may leave some unset. The lambdas hold this object's bare pointer and
// must not be called after it is gone.
HighlightEditorHost PdfReaderScreenState::editorHost()
{
    HighlightEditorHost host;
    host.showSnackBar = [this](const QString& text, int ms) {
        if (m_host.showSnackBar)
            m_host.showSnackBar(text, ms);
    };
    host.showSnackBarWithAction
        = [this](const QString& text, int ms, const QString& label, std::function<void()> action) {
              if (m_host.showSnackBarWithAction)
                  m_host.showSnackBarWithAction(text, ms, label, std::move(action));
          };
    host.hideSnackBar = [this] {
        if (m_host.hideSnackBar)
            m_host.hideSnackBar();
    };
    host.askNote = [this](QString quote, QString initial) { return askNote(std::move(quote), std::move(initial)); };
    host.noteActivity = [this] { noteActivity(); };
    // A page thought is quoted by nothing: the thought input shows the page's own words.
    host.noteQuote = [](const Highlight& h) { return h.text; };
    host.recordsActivity = false;
    return host;
}

// Takes its texts by value, since the coroutine stays suspended while the input is open. A host
// without a note input gives the same empty answer as a cancelled one, so callers need only one
// check.
QCoro::Task<std::optional<QString>> PdfReaderScreenState::askNote(QString quote, QString initialText)
{
    if (!m_host.askNote)
        co_return std::nullopt;
    const QRgb background = m_options.skin.background;
    const QRgb foreground = m_options.skin.foreground;
    auto sheet = m_host.askNote(quote, initialText, background, foreground);
    const std::optional<QString> text = co_await sheet;
    co_return text;
}

// Stands in for a chapter title in highlights, bookmarks and quote cards: page 12 gives "第 12 页".
QString PdfReaderScreenState::pageTitle(int page) const
{
    return QStringLiteral("第 ") + QString::number(page) + QStringLiteral(" 页");
}

std::optional<Highlight> PdfReaderScreenState::_findHighlightById(const std::optional<QString>& id) const
{
    return id ? m_editor.find(*id) : std::nullopt;
}

// ---- from a selection ----

QCoro::Task<std::optional<Highlight>> PdfReaderScreenState::_createHighlightFromSelection()
{
    if (!m_activeSelection)
        co_return std::nullopt;
    // A copy, because the selection is cleared below while its text and lines are still needed.
    const PdfActiveSelection selection = *m_activeSelection;
    const QDateTime now = Clock::current().now();
    Highlight h;
    h.id = HighlightEditor::idAt(QStringLiteral("hl-"), now);
    h.bookId = m_book.id;
    h.cfiRange = PdfLocator::encodeHighlight(selection.pageNumber, selection.lineRects);
    h.text = selection.text;
    h.chapterTitle = pageTitle(selection.pageNumber);
    // The same fraction as PdfProgressSaver::percentage(): page 30 of 120 gives 0.25, and an
    // unknown page count gives 0.
    h.percentage = m_pageCount < 1 ? 0 : std::clamp(double(selection.pageNumber) / m_pageCount, 0.0, 1.0);
    h.type = m_editor.lastType();
    h.color = m_editor.lastColor();
    h.origin = HighlightOrigin::manual;
    h.anchorStatus = QStringLiteral("ok");
    h.errorCount = 0;
    h.createdAt = now;
    // The same lines marked again take the place of the old highlight.
    std::optional<Highlight> existing;
    // The locator holds the page and the line rectangles, so only a selection with exactly the
    // same lines counts as the same. Page thoughts are passed over, and of several matches the
    // last is taken.
    for (const Highlight& old : m_editor.highlights())
        if (old.cfiRange == h.cfiRange && old.origin != HighlightOrigin::chapter)
            existing = old;
    if (existing) {
        // The thoughts and the first creation time move to the new highlight, which has its own
        // id, type and colour; updatedAt records the re-marking.
        h.notes = existing->notes;
        h.createdAt = existing->createdAt;
        h.updatedAt = now;
    }
    // The selection ends before the save is awaited, so it does not come back here when the save
    // fails.
    onSelectionChanged(std::nullopt);
    QPointer<PdfReaderScreenState> self(this);
    const bool stored = co_await m_editor.save(h, existing);
    // The pointer is tested first: m_disposed may be read only if this object outlived the save.
    // The other coroutines here repeat this order after each wait that is followed by use of the
    // object.
    if (!self || m_disposed || !stored)
        co_return std::nullopt;
    noteActivity();
    co_return h;
}

void PdfReaderScreenState::_handleSelectionCopy()
{
    if (!m_activeSelection)
        return;
    // Copied out first, because clearing the selection would take the text with it.
    const QString text = m_activeSelection->text;
    QGuiApplication::clipboard()->setText(text);
    onSelectionChanged(std::nullopt);
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (!m_host.showSnackBar)
        return;
    // Text that looks garbled is copied all the same; only the message differs, and it stays for 3
    // seconds instead of 1.
    if (PdfTextGeometry::looksLikeBrokenCmap(text))
        m_host.showSnackBar(copiedBrokenText, 3000);
    else
        m_host.showSnackBar(copiedText, 1000);
}

QCoro::Task<> PdfReaderScreenState::_handleSelectionWriteNote()
{
    if (!m_activeSelection)
        co_return;
    QPointer<PdfReaderScreenState> self(this);
    // This copy is only for the input. The highlight is built afterwards from the selection active
    // at that time, and nothing is stored if there is none by then.
    const QString quote = m_activeSelection->text;
    const QString initial;
    const std::optional<QString> written = co_await askNote(quote, initial);
    // Cancelled or blank: the selection stays for another try.
    if (!self || m_disposed || !written || written->trimmed().isEmpty())
        co_return;
    const QString note = written->trimmed();
    // The highlight has to be stored before the thought, which is attached by its id. If that save
    // fails there is no id and the thought is not added.
    const std::optional<Highlight> h = co_await _createHighlightFromSelection();
    if (!self || m_disposed || !h)
        co_return;
    co_await m_editor.addNote(h->id, note);
}

void PdfReaderScreenState::_handleSelectionShareQuote()
{
    if (!m_activeSelection)
        return;
    const PdfActiveSelection selection = *m_activeSelection;
    onSelectionChanged(std::nullopt);
    if (m_host.shareQuote)
        m_host.shareQuote({ selection.text, m_book.title, m_book.author, pageTitle(selection.pageNumber),
            Clock::current().now(), {}, m_book.id });
}

void PdfReaderScreenState::_shareQuoteHighlight(const Highlight& h)
{
    if (!m_host.shareQuote)
        return;
    // A page thought has no passage: its first thought stands for it.
    QString text = h.text;
    // Only the text shown as the quote is replaced; the card still receives all the thoughts
    // through noteContents().
    if (text.isEmpty() && !h.notes.isEmpty())
        text = h.notes.first().content;
    // The card is dated by the last change, or by the creation time for a highlight never changed.
    m_host.shareQuote({ text, m_book.title, m_book.author, h.chapterTitle, h.updatedAt.value_or(h.createdAt),
        h.noteContents(), m_book.id });
}

void PdfReaderScreenState::_copyHighlightText(const Highlight& h)
{
    QGuiApplication::clipboard()->setText(h.text);
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已复制原文"), 1000);
}

// ---- the thoughts panel ----

void PdfReaderScreenState::_openNotePanel(const QString& highlightId)
{
    _hideControls();
    noteActivity();
    // Stops a close already under way, whose timer would otherwise clear the highlight id set
    // below.
    m_notePanelTimer.stop();
    m_activeSelection.reset();
    m_notePanelHighlightId = highlightId;
    m_notePanelClosing = false;
    emit changed();
}

void PdfReaderScreenState::_closeNotePanel()
{
    // A second close during the 220 ms is ignored, so it does not start the wait again.
    if (!m_notePanelHighlightId || m_notePanelClosing)
        return;
    // Closing has two steps: the flag is announced at once while the id stays, so the views still
    // know which highlight the panel shows, and the id goes when the timer fires, with a second
    // changed().
    m_notePanelClosing = true;
    emit changed();
    m_notePanelTimer.start(kPanelCloseMs, [this] {
        // If the panel was opened again meanwhile, the flag is false and the new id is left alone.
        if (m_disposed || !m_notePanelClosing)
            return;
        m_notePanelHighlightId.reset();
        m_notePanelClosing = false;
        emit changed();
    });
}

// ---- page thoughts ----

QCoro::Task<> PdfReaderScreenState::_handlePageThoughtTap()
{
    _hideControls();
    // A page that already has a thought opens it in the panel; the input below is for the first
    // one only.
    if (const std::optional<Highlight> anchor = _currentPageThoughtAnchor()) {
        _openNotePanel(anchor->id);
        co_return;
    }
    QPointer<PdfReaderScreenState> self(this);
    // Fixed before the input opens, so the thought's locator and title stay with the tapped page
    // even if the current page changes during the wait.
    const int page = m_currentPage;
    const QString quote = pageTitle(page) + QStringLiteral("想法");
    const QString initial;
    const std::optional<QString> written = co_await askNote(quote, initial);
    if (!self || m_disposed || !written || written->trimmed().isEmpty())
        co_return;
    // One reading of the clock serves both ids and both creation times; the prefixes keep the ids
    // apart.
    const QDateTime now = Clock::current().now();
    HighlightNote note;
    note.id = HighlightEditor::idAt(QStringLiteral("note-"), now);
    note.content = written->trimmed();
    note.createdAt = now;
    Highlight anchor;
    anchor.id = HighlightEditor::idAt(QStringLiteral("hl-page-"), now);
    anchor.bookId = m_book.id;
    // A bare page locator with no line rectangles, and no text is set. Together with the chapter
    // origin this marks a page thought: PdfPageHighlightIndex leaves it out, and
    // _createHighlightFromSelection() does not replace it.
    anchor.cfiRange = PdfLocator::encodePage(page);
    anchor.chapterTitle = pageTitle(page);
    anchor.percentage = _percentage();
    anchor.type = HighlightType::straight;
    anchor.color = HighlightColor::red;
    anchor.origin = HighlightOrigin::chapter;
    anchor.anchorStatus = QStringLiteral("ok");
    anchor.errorCount = 0;
    anchor.createdAt = now;
    anchor.notes = { note };
    const std::optional<QString> stored = co_await m_editor.insertAnchor(anchor);
    if (self && !m_disposed && stored)
        noteActivity();
}

// ---- bookmarks ----

bool PdfReaderScreenState::_isCurrentBookmarked() const
{
    // Bookmarks match by the exact locator text, so they must be written by encodePage() too, as
    // _toggleBookmark() does.
    const QString locator = PdfLocator::encodePage(m_currentPage);
    return std::any_of(m_bookmarks.begin(), m_bookmarks.end(), [&](const Bookmark& b) { return b.cfi == locator; });
}

QCoro::Task<> PdfReaderScreenState::_toggleBookmark()
{
    QPointer<PdfReaderScreenState> self(this);
    const QString bookId = m_book.id;
    // Read before the wait, so the stored bookmark and the list change below concern the same
    // page, even if the reader has turned on.
    const QString locator = PdfLocator::encodePage(m_currentPage);
    std::optional<Bookmark> existing;
    // Keeps the first match, the one nearest the front of the list.
    for (const Bookmark& b : m_bookmarks)
        if (!existing && b.cfi == locator)
            existing = b;
    Bookmark added;
    if (!existing) {
        const QDateTime now = Clock::current().now();
        added.id = HighlightEditor::idAt(QStringLiteral("bm-"), now);
        added.cfi = locator;
        added.chapterTitle = pageTitle(m_currentPage);
        added.percentage = _percentage();
        added.createdAt = now;
    }
    // The list changes only once storage holds the change: a book deleted meanwhile stores
    // nothing, and the page must not show a bookmark that is not there.
    std::optional<Book> stored;
    try {
        BookRepository repository;
        if (existing)
            stored = co_await repository.removeBookmark(bookId, existing->id);
        else
            stored = co_await repository.addBookmark(bookId, added);
    } catch (const std::exception& e) {
        // An exception leaves stored empty, so it takes the same path below as a book that is no
        // longer there.
        UnifiedLog::error(kTag, QStringLiteral("toggle bookmark failed"), LogError::from(e));
    }
    if (!self || m_disposed)
        co_return;
    if (!stored) {
        // The text follows the step that was tried: removing an existing bookmark or saving a new
        // one.
        m_editor.showError(existing ? HighlightEditor::deleteFailedText : HighlightEditor::saveFailedText);
        co_return;
    }
    if (existing) {
        m_bookmarks.removeIf([&](const Bookmark& b) { return b.id == existing->id; });
    } else {
        // Drops a bookmark for this page that came into the list during the wait, so the page
        // keeps one; the new bookmark then goes to the front.
        m_bookmarks.removeIf([&](const Bookmark& b) { return b.cfi == locator; });
        m_bookmarks.prepend(added);
    }
    emit changed();
    noteActivity();
    HighlightEditor::schedulePush();
}

// The id is taken by value because it is needed after the wait, and while the list entry it may
// have come from is being removed.
QCoro::Task<> PdfReaderScreenState::_removeBookmark(QString id)
{
    QPointer<PdfReaderScreenState> self(this);
    const QString bookId = m_book.id;
    try {
        BookRepository repository;
        co_await repository.removeBookmark(bookId, id);
    } catch (const std::exception& e) {
        // After an exception the list stays as it was and the failure is only logged, without a
        // message on the page.
        UnifiedLog::error(kTag, QStringLiteral("remove bookmark failed"), LogError::from(e));
        co_return;
    }
    if (!self || m_disposed)
        co_return;
    // Reached whenever storage did not throw. Removing by id changes nothing if the entry has
    // already left the list.
    m_bookmarks.removeIf([&](const Bookmark& b) { return b.id == id; });
    emit changed();
    HighlightEditor::schedulePush();
}

} // namespace veskly
