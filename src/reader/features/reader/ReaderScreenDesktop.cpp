// The desktop page's actions: the Esc order over the panels, jumps with a way back and bookmarks at
// the current position.
#include "ReaderScreenState.h"

#include <QDateTime>
#include <QPointer>

#include "KernelCalls.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/BackgroundWork.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("ReaderDesktop");

// The id and bookmark are copies owned by the coroutine, so the write does not depend on the page
// still being there. A failure is only logged.
QCoro::Task<> addBookmarkDetached(QString bookId, Bookmark bookmark)
{
    try {
        BookRepository repository;
        co_await repository.addBookmark(bookId, bookmark);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("add bookmark failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> removeBookmarkDetached(QString bookId, QString bookmarkId)
{
    try {
        BookRepository repository;
        co_await repository.removeBookmark(bookId, bookmarkId);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("remove bookmark failed: ") + QString::fromUtf8(e.what()));
    }
}

// Wraps a single text as the argument list that _runKernel expects.
nlohmann::ordered_json::array_t oneText(const QString& value)
{
    nlohmann::ordered_json::array_t args;
    args.push_back(value.toStdString());
    return args;
}

} // namespace

// Both conditions are needed, because handleDesktopEscape hides the controls but leaves
// m_bottomPanel set. With the controls hidden, or with another panel open, a press shows
// typography.
void ReaderScreenState::toggleTypographyPanel()
{
    // A second press puts the panel away again, as Esc does.
    if (m_controlsVisible && m_bottomPanel == ReaderBottomPanelMode::typography) {
        m_controlsVisible = false;
        m_bottomPanel = ReaderBottomPanelMode::none;
    } else {
        m_controlsVisible = true;
        m_bottomPanel = ReaderBottomPanelMode::typography;
    }
    emit chromeChanged();
}

// One press undoes one thing, the first that applies in this order, and the returned step tells
// the caller which it was. Leaving the page comes last, when nothing else is left to close.
ReaderScreenState::EscapeStep ReaderScreenState::handleDesktopEscape()
{
    if (m_linkPreview) {
        closeLinkPreview();
        return EscapeStep::linkPreview;
    }
    if (m_panels.notePanelShown()) {
        closeNotePanel();
        return EscapeStep::notePanel;
    }
    if (m_selection) {
        _dismissSelection();
        return EscapeStep::selection;
    }
    if (m_controlsVisible) {
        m_controlsVisible = false; // the bottom panel keeps its value
        emit chromeChanged();
        return EscapeStep::chrome;
    }
    // These two calls report whether they changed anything; false passes the press on to the next
    // step.
    if (m_panels.leaveFocusMode())
        return EscapeStep::focusMode;
    if (m_panels.closeSidePanels())
        return EscapeStep::sidePanels;
    handleBack();
    return EscapeStep::back;
}

// The note panel takes the place of the selection bubble, so the selection is cleared in the page
// and in the kernel.
void ReaderScreenState::openNotePanel(const QString& highlightId)
{
    noteActivity();
    m_panels.showNotePanel(highlightId);
    m_selection.reset();
    emit selectionChanged();
    _runKernel(QStringLiteral("window.clearSelection"), {});
}

void ReaderScreenState::closeNotePanel()
{
    // The check keeps the input focus from being taken away when there is no panel to close.
    if (!m_panels.notePanelShown())
        return;
    if (m_host.clearFocus)
        m_host.clearFocus();
    m_panels.closeNotePanel();
}

// Drops the panel once its highlight can no longer be found in the editor. id refers to a value
// inside m_panels, so it must not be read after the drop.
void ReaderScreenState::clearStaleNotePanel()
{
    const std::optional<QString>& id = m_panels.notePanelHighlightId();
    if (m_disposed || !id || m_editor.indexOf(*id) >= 0)
        return;
    m_panels.dropNotePanel();
}

void ReaderScreenState::closeLinkPreview()
{
    if (!m_linkPreview)
        return;
    m_linkPreview.reset();
    emit linkPreviewChanged();
}

void ReaderScreenState::prevPage()
{
    _runKernel(QStringLiteral("window.prevPage"), {});
}

void ReaderScreenState::nextPage()
{
    _runKernel(QStringLiteral("window.nextPage"), {});
}

void ReaderScreenState::searchBook(const QString& query)
{
    _runKernel(QStringLiteral("window.searchBook"), oneText(query));
}

// Has to run before the kernel is told to jump, since the next location report overwrites m_cfi.
// Without a position, or when the target is the current one, nothing changes and an earlier anchor
// stays.
void ReaderScreenState::anchorBeforeJump(const QString& target)
{
    if (m_cfi && !m_cfi->isEmpty() && *m_cfi != target) {
        // The page is the book page if known, otherwise the chapter page: with m_bookPage at 0 and
        // m_chapterPage at 4 the anchor says 4. Setting the counter to 0 gives the new anchor its
        // full span in onLocation.
        m_jumpAnchor = ReadingJumpAnchor { *m_cfi, m_percentage, m_bookPage >= 1 ? m_bookPage : m_chapterPage };
        m_jumpCounter = 0;
        emit progressChanged();
    }
}

void ReaderScreenState::jumpToLocationWithAnchor(const QString& target)
{
    anchorBeforeJump(target);
    _runKernel(QStringLiteral("window.goToLocation"), oneText(target));
}

void ReaderScreenState::jumpToSearchHit(const QString& cfi)
{
    anchorBeforeJump(cfi);
    _runKernel(QStringLiteral("window.showSearchHit"), oneText(cfi));
}

void ReaderScreenState::returnToJumpAnchor()
{
    if (!m_jumpAnchor)
        return;
    // Copied first, because the anchor is reset further down. The jump goes straight to the kernel
    // and not through jumpToLocationWithAnchor, which would set a new anchor at the place being
    // left.
    const QString position = m_jumpAnchor->position;
    _runKernel(QStringLiteral("window.clearSearchHit"));
    _runKernel(QStringLiteral("window.goToLocation"), oneText(position));
    m_jumpAnchor.reset();
    m_jumpCounter = 0;
    emit progressChanged();
    if (m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已返回原阅读位置"), 900);
}

void ReaderScreenState::clearJumpAnchor()
{
    m_jumpAnchor.reset();
    m_jumpCounter = 0;
    emit progressChanged();
}

void ReaderScreenState::jumpToPreviewTarget()
{
    // The target is copied out before closeLinkPreview resets the preview that holds it.
    const QString target = m_linkPreview ? m_linkPreview->target : QString();
    closeLinkPreview();
    if (!target.isEmpty())
        _runKernel(QStringLiteral("window.jumpToTarget"), oneText(target));
}

// Removes the bookmark whose cfi equals the current one exactly, or adds one if there is none. The
// list on screen changes at once and the stored one follows in the background.
void ReaderScreenState::toggleBookmark()
{
    if (!m_cfi || m_cfi->isEmpty())
        return;
    for (qsizetype i = 0; i < m_bookmarks.size(); ++i) {
        if (m_bookmarks[i].cfi == *m_cfi) {
            // Copied because removeAt destroys the entry, while the id is still needed for the
            // stored bookmark.
            const QString id = m_bookmarks[i].id;
            m_bookmarks.removeAt(i);
            emit contentsChanged();
            runUnawaited(removeBookmarkDetached(m_book.id, id), kTag);
            if (m_host.showSnackBar)
                m_host.showSnackBar(QStringLiteral("已移除书签"), 1000);
            return;
        }
    }
    const QDateTime now = Clock::current().now();
    Bookmark bookmark;
    // The id is the creation time in milliseconds, taken from the same reading of the clock as
    // createdAt.
    bookmark.id = QString::number(now.toMSecsSinceEpoch());
    bookmark.cfi = *m_cfi;
    // No chapter title at all reads "当前页"; an empty one stays empty.
    bookmark.chapterTitle = m_chapterTitle ? *m_chapterTitle : QStringLiteral("当前页");
    bookmark.percentage = m_percentage;
    bookmark.createdAt = now;
    // New bookmarks go to the front of the list.
    m_bookmarks.prepend(bookmark);
    emit contentsChanged();
    runUnawaited(addBookmarkDetached(m_book.id, bookmark), kTag);
    if (m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已添加书签"), 1000);
}

// The signal and the stored removal follow even if the list holds no such id.
void ReaderScreenState::removeBookmarkById(const QString& id)
{
    m_bookmarks.removeIf([&](const Bookmark& b) { return b.id == id; });
    emit contentsChanged();
    runUnawaited(removeBookmarkDetached(m_book.id, id), kTag);
}

void ReaderScreenState::takeRemoteUpdateAndJump()
{
    // Taken before the reset below. An update without a position only closes the offer; otherwise
    // the jump leaves an anchor, so the reader can go back to the place on this device.
    const QString position = m_remoteUpdate && m_remoteUpdate->lastCfi ? *m_remoteUpdate->lastCfi : QString();
    m_remoteUpdate.reset();
    emit remoteUpdateChanged();
    if (!position.isEmpty())
        jumpToLocationWithAnchor(position);
}

void ReaderScreenState::dismissRemoteUpdate()
{
    m_remoteUpdate.reset();
    emit remoteUpdateChanged();
}

} // namespace veskly
