// The EPUB page's side of the kernel protocol: the messages the kernel posts (positions, page
// numbers, taps, selections, links, images, open failures) and the position's saving.
#include "ReaderScreenState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <stdexcept>

#include "KernelCalls.h"
#include "KernelMessage.h"
#include "ReaderFolder.h"
#include "account/log/UnifiedLog.h"
#include "account/network/JsonReaders.h"
#include "platform/UrlLauncher.h"
#include "reader/core/AppDatabase.h"
#include "platform/BackgroundWork.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly {

using Json = nlohmann::ordered_json;

namespace {

// The texts kept here and in openFailureText are shown to the reader of the book, while log lines
// carry the kernel's own reason and message.
const QString kTag = QStringLiteral("Reader");
const QString kUnreadableBook = QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");

// A message field of another type than the page expects is refused by the shared strict readers.
using jsonread::optArray;
using jsonread::optBool;
using jsonread::optNumber;
using jsonread::optObject;
using jsonread::optText;

// The replace handler matters: a string holding bytes that are not valid UTF-8 would otherwise
// make dump throw, and the log entry would be lost with it.
QString jsonText(const Json& j)
{
    return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

using CacheFileOf = QString (*)(const QString& bookId);

// Both caches go through here, each handing in its own path function. Whatever fails is thrown or
// caught inside and ends as a warning, so callers need no error handling of their own.
void writeCache(CacheFileOf fileOf, const QString& bookId, const QByteArray& bytes, const QString& failurePrefix)
{
    try {
        const QString path = fileOf(bookId);
        // QSaveFile does not create missing directories, so the folder must exist before open.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and replaces the target only on commit. A failed
        // open, a short write or a failed commit therefore leaves an earlier cache file as it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, failurePrefix + bookId + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// The arguments are taken by value because the coroutine outlives the call that starts it;
// references could dangle once it is suspended. It holds nothing of the page, so the page may go
// while the write is still running.
QCoro::Task<> saveProgressDetached(QString bookId, QString cfi, double percentage)
{
    try {
        BookRepository repository;
        co_await repository.updateBookProgress(bookId, cfi, percentage);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("save progress failed: ") + QString::fromUtf8(e.what()));
    }
}

// Takes its own copy of the book for the same reason as the progress save: the page's m_book may
// be gone before the write ends.
QCoro::Task<> recordCompletedDetached(Book book)
{
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordBookCompleted(book);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("record book completed failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> recordAnchorChecksDetached(QString bookId, QList<HighlightRepository::AnchorCheck> results)
{
    try {
        co_await HighlightRepository::instance().recordAnchorChecks(bookId, results);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("record anchor checks failed: ") + QString::fromUtf8(e.what()));
    }
}

// The QPointer turns null when the state is destroyed, so that case ends quietly before the call.
// After the await only the coroutine's own name is used, never the state.
QCoro::Task<> kernelCall(QPointer<ReaderScreenState> state, QString name, Json::array_t args)
{
    if (!state)
        co_return;
    try {
        co_await state->call(name, std::move(args));
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, name + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

// Starts the kernel call and does not wait for it. The returned task is dropped, so kernelCall has
// to catch failures itself, and callers here cannot learn the outcome. Without a bridge the
// request is simply ignored.
void ReaderScreenState::_runKernel(const QString& name, Json::array_t args)
{
    if (m_bridge)
        kernelCall(this, name, std::move(args));
}

// The reason is looked at first, and what only refines "tooMany". For example, "tooMany" with
// "nav" gives the text about the contents, while "tooMany" with an unlisted what falls through to
// the unreadable-book text, as does any unlisted reason.
QString ReaderScreenState::openFailureText(const QString& reason, const QString& what)
{
    if (reason == QLatin1String("tooLarge"))
        return QStringLiteral("书中的文件过大，无法打开");
    if (reason == QLatin1String("tooMany")) {
        if (what == QLatin1String("entries"))
            return QStringLiteral("书中的文件过多，无法打开");
        if (what == QLatin1String("spine"))
            return QStringLiteral("书的章节过多，无法打开");
        if (what == QLatin1String("nav"))
            return QStringLiteral("书的目录过大，无法打开");
        if (what == QLatin1String("stylesheet"))
            return QStringLiteral("书中的样式表过大，无法打开");
    }
    return kUnreadableBook;
}

// Every failure is logged, but only the first one before a page shows changes the screen. An
// existing session tracker or error text means there is already something to look at, which a
// later report must not replace.
void ReaderScreenState::onOpenFailed(const Json& msg)
{
    const QString reason = optText(msg, "reason").value_or(QString());
    UnifiedLog::error(kTag,
        QStringLiteral("open reader failed for \"%1\": %2 (%3)")
            .arg(m_book.title, reason, optText(msg, "message").value_or(QString())));
    if (m_session.tracker() || m_errorText)
        return; // a page already shows; a later failure is the kernel's to log
    m_loading = false;
    m_budget.stop();
    m_errorText = openFailureText(reason, optText(msg, "what").value_or(QString()));
    emit statusChanged();
}

// ---- kernel messages ----

void ReaderScreenState::_onWebMessage(const QString& text)
{
    // This is the one catch for the whole dispatch. A strict reader that refuses a field throws
    // out of whichever handler was reading it, and the message ends here with a warning instead of
    // an exception in the bridge's callback.
    try {
        const Json msg = KernelMessage::parse(text);
        const std::optional<QString> type = optText(msg, "type");
        // "log" and "anchorCheck" return before the general "Raw web message" entry, so they do
        // not add that line to the log.
        if (type == QLatin1String("log")) {
            UnifiedLog::info(
                optText(msg, "tag").value_or(QStringLiteral("ReaderJS")), optText(msg, "message").value_or(QString()));
            return;
        }
        if (type == QLatin1String("anchorCheck")) {
            QList<HighlightRepository::AnchorCheck> results;
            if (const Json* list = optArray(msg, "results")) {
                for (const Json& entry : *list) {
                    if (!entry.is_object())
                        continue;
                    // An entry without "ok" counts as a passed check, so an incomplete report does
                    // not mark a highlight as lost. An entry without an id cannot be matched to a
                    // highlight and is skipped below.
                    HighlightRepository::AnchorCheck check { optText(entry, "id").value_or(QString()),
                        optBool(entry, "ok").value_or(true),
                        optText(entry, "reason").value_or(QStringLiteral("unknown")) };
                    if (!check.id.isEmpty())
                        results.append(check);
                }
            }
            // With no usable entry no database work is started.
            if (!results.isEmpty())
                runUnawaited(recordAnchorChecksDetached(m_book.id, results), kTag);
            return;
        }
        UnifiedLog::info(QStringLiteral("ReaderMsg"),
            QStringLiteral("Raw web message: type=%1, len=%2")
                .arg(type.value_or(QStringLiteral("null")))
                .arg(text.size()));
        // A message without a type is logged as "null" above and goes no further.
        if (type)
            handleMessage(*type, msg, text.size());
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("parse bridge message failed: ") + QString::fromUtf8(e.what()));
    }
}

// Matches the type by exact text. The first three branches return before the m_disposed check; a
// type that no branch knows is ignored without an error.
void ReaderScreenState::handleMessage(const QString& type, const Json& msg, qsizetype)
{
    // Messages that touch the cache files or the log run even after the page has gone.
    if (type == QLatin1String("locationsSaved")) {
        const auto locations = optText(msg, "locations");
        if (locations && !locations->isEmpty())
            _saveLocationsCache(*locations);
        return;
    }
    if (type == QLatin1String("pageTable")) {
        _persistPageTable(msg);
        return;
    }
    if (type == QLatin1String("jsError")) {
        // Reads the raw value rather than using the strict readers, so an error report with
        // unexpected types is still logged. A missing field gives "null", a text is taken as it
        // is, and a number such as 12 is written out as "12".
        auto field = [&](const char* key) {
            auto it = msg.find(key);
            if (it == msg.end())
                return QStringLiteral("null");
            return it->is_string() ? QString::fromStdString(it->get<std::string>()) : jsonText(*it);
        };
        // "reason" stands in only when the report has no "message" at all.
        const QString message = msg.contains("message") ? field("message") : field("reason");
        UnifiedLog::error(QStringLiteral("ReaderJS"),
            QStringLiteral("book=%1 %2 (line %3:%4)").arg(m_book.id, message, field("line"), field("col")));
        return;
    }
    if (m_disposed)
        return;

    if (type == QLatin1String("tap")) {
        onTap(optText(msg, "action").value_or(QStringLiteral("menu")));
    } else if (type == QLatin1String("selection")) {
        onSelection(msg);
    } else if (type == QLatin1String("selectionCancel")) {
        // The kernel has already given up its selection here, so nothing is sent back to it.
        // Forgetting the accepted session lets the next selection in whatever its revision; with
        // no selection showing, no signal is sent.
        if (m_selection) {
            m_selection.reset();
            m_acceptedSessionId.reset();
            emit selectionChanged();
        }
    } else if (type == QLatin1String("highlightClicked")) {
        noteActivity();
        UnifiedLog::info(kTag, QStringLiteral("highlightClicked message matched! data=") + jsonText(msg));
        _handleHighlightClicked(msg);
    } else if (type == QLatin1String("chapterNoteTap")) {
        noteActivity();
        _handleChapterNoteTap(msg);
    } else if (type == QLatin1String("externalLink")) {
        const QString url = optText(msg, "url").value_or(QString());
        if (!url.isEmpty()) {
            noteActivity();
            _openExternalLink(url);
        }
    } else if (type == QLatin1String("imageTap")) {
        const QString dataUrl = optText(msg, "dataUrl").value_or(QString());
        if (!dataUrl.isEmpty()) {
            noteActivity();
            _showImageViewer(dataUrl);
        }
    } else if (type == QLatin1String("linkPreview")) {
        LinkPreviewData preview { optText(msg, "target").value_or(QString()), optText(msg, "title").value_or(QString()),
            optText(msg, "html").value_or(QString()), false };
        auto truncated = msg.find("truncated");
        // The type is tested by hand, so a flag that is not a boolean counts as false and the
        // preview still opens.
        preview.truncated = truncated != msg.end() && truncated->is_boolean() && truncated->get<bool>();
        // The target is what jumpToPreviewTarget follows later, so a preview without one is not
        // shown.
        if (!preview.target.isEmpty()) {
            noteActivity();
            m_linkPreview = preview;
            emit linkPreviewChanged();
        }
    } else if (type == QLatin1String("openFailed")) {
        onOpenFailed(msg);
    } else if (type == QLatin1String("pageChange")) {
        applyPageNumbers(msg);
        emit progressChanged();
    } else if (type == QLatin1String("location")) {
        onLocation(msg);
    } else if (type == QLatin1String("toc")) {
        // The list is built aside and assigned at the end. If a malformed entry throws in
        // fromJson, the contents already shown stay whole.
        QList<TocItem> toc;
        if (const Json* list = optArray(msg, "toc"))
            for (const Json& entry : *list)
                if (entry.is_object())
                    toc.append(TocItem::fromJson(entry));
        m_toc = toc;
        emit contentsChanged();
    } else if (type == QLatin1String("searchResults")) {
        QList<SearchMatchResult> results;
        if (const Json* list = optArray(msg, "results"))
            for (const Json& entry : *list)
                if (entry.is_object())
                    results.append(SearchMatchResult::fromJson(entry));
        // As with "truncated", a flag that is missing or not a boolean reads as false, and the
        // hits are still published.
        const auto capped = msg.find("capped");
        emit searchResultsPublished(results, capped != msg.end() && capped->is_boolean() && capped->get<bool>());
    }
}

// The chapter and book page counters that "pageChange" and "location" both carry.
void ReaderScreenState::applyPageNumbers(const Json& msg)
{
    const int chapterCurrent = KernelMessage::wholeNumber(msg, "chapterCurrentPage");
    const int chapterTotal = KernelMessage::wholeNumber(msg, "chapterTotalPages");
    const int globalPage = KernelMessage::wholeNumber(msg, "globalPage");
    const int globalTotal = KernelMessage::wholeNumber(msg, "globalTotal");
    // A chapter counter that is not positive leaves the last known one standing.
    if (chapterCurrent > 0)
        m_chapterPage = chapterCurrent;
    if (chapterTotal > 0)
        m_chapterPages = chapterTotal;
    // The book counters differ: a total below 1 clears both, since no book page can be named
    // without one. With a total of 320 and a page of 0, the total becomes 320 and the page stays
    // as it was. A cleared m_bookPage also makes anchorBeforeJump use the chapter page.
    if (globalTotal < 1) {
        m_bookPage = 0;
        m_bookPages = 0;
    } else {
        m_bookPages = globalTotal;
        if (globalPage > 0)
            m_bookPage = globalPage;
    }
}

void ReaderScreenState::onLocation(const Json& msg)
{
    // These fields are read before any member changes, so a refused one drops the report without
    // leaving half a position behind.
    const std::optional<QString> cfi = optText(msg, "cfi");
    const std::optional<double> percentage = optNumber(msg, "percentage");
    const std::optional<QString> chapterTitle = optText(msg, "chapterTitle");
    const int currentPage = KernelMessage::wholeNumber(msg, "currentPage");

    // The flag makes the opening time be logged once, at the first position report.
    if (!m_firstPageShown) {
        m_firstPageShown = true;
        UnifiedLog::info(kTag, QStringLiteral("first page shown %1 ms after opening").arg(m_openClock.elapsed()));
    }
    startSessionOnFirstPage();
    if (cfi && !cfi->isEmpty())
        m_cfi = cfi;
    // A report without a percentage keeps the last one rather than saving the book back to 0 %.
    if (percentage)
        m_percentage = *percentage;
    applyPageNumbers(msg);
    // This must be worked out before m_chapterTitle is overwritten, because the result is needed
    // again below to decide on contentsChanged. A missing or empty title keeps the chapter already
    // known.
    const bool newChapter = chapterTitle && !chapterTitle->isEmpty() && chapterTitle != m_chapterTitle;
    if (newChapter)
        m_chapterTitle = chapterTitle;

    // The session gets the cfi of this very report, which may be missing, but the kept percentage,
    // which falls back to the last one.
    m_session.notePosition(cfi, m_percentage, currentPage, m_options.isScroll());
    // The way back lasts for two reports after a jump. anchorBeforeJump sets the counter to 0, the
    // first two reports make it 1 and 2, and the third makes it 3, which is over 2 and drops the
    // anchor.
    if (m_session.positionSeen() && m_jumpAnchor) {
        if (++m_jumpCounter > 2) {
            m_jumpAnchor.reset();
            m_jumpCounter = 0;
        }
    }
    emit progressChanged();
    if (newChapter)
        emit contentsChanged();
    // The save is put off rather than made for the report at once. The callback reads the members
    // when it runs, so it stores the position that is current by then.
    m_progressTimer.start(progressSaveDelayMs, [this] { _saveProgressNow(); });
}

// A tap does one thing, in this order: drop the selection, hide the controls, turn the page.
// "next" with the controls visible thus only hides them. With neither showing, any action other
// than "prev" or "next", including the default "menu", brings the controls up.
void ReaderScreenState::onTap(const QString& action)
{
    noteActivity();
    UnifiedLog::info(kTag,
        QStringLiteral("Web message tap: action=%1, hasSelection=%2, controlsVisible=%3")
            .arg(action, m_selection ? QStringLiteral("true") : QStringLiteral("false"),
                m_controlsVisible ? QStringLiteral("true") : QStringLiteral("false")));
    if (m_selection)
        _dismissSelection();
    else if (m_controlsVisible)
        toggleControls();
    else if (action == QLatin1String("prev"))
        _runKernel(QStringLiteral("window.prevPage"), {});
    else if (action == QLatin1String("next"))
        _runKernel(QStringLiteral("window.nextPage"), {});
    else
        toggleControls();
}

void ReaderScreenState::onSelection(const Json& msg)
{
    noteActivity();
    const std::optional<QString> sessionId = optText(msg, "sessionId");
    const int revision = KernelMessage::wholeNumber(msg, "revision", 1);
    // Drops a late message from an older selection. With another session accepted at revision 5, a
    // message at revision 3 is refused, while one at 5 or above passes. Messages of the accepted
    // session pass at any revision.
    if (m_acceptedSessionId && sessionId && *sessionId != *m_acceptedSessionId && revision < m_acceptedRevision)
        return;
    const QString text = optText(msg, "text").value_or(QString()).trimmed();
    const QString range = optText(msg, "cfiRange").value_or(QString());
    const Json* rect = optObject(msg, "rect");
    const Json* startPoint = optObject(msg, "startPoint");
    const Json* endPoint = optObject(msg, "endPoint");
    // The menu needs a text, a range and a place to stand. A message lacking one of them returns
    // before any member changes, so a selection already showing remains.
    if (text.isEmpty() || range.isEmpty() || !rect)
        return;
    const double left = optNumber(*rect, "left").value_or(0);
    const double top = optNumber(*rect, "top").value_or(0);
    const double width = optNumber(*rect, "width").value_or(0);
    const double height = optNumber(*rect, "height").value_or(0);
    SelectionData s;
    s.text = text;
    s.cfiRange = range;
    s.prefix = optText(msg, "prefix");
    s.suffix = optText(msg, "suffix");
    // Built from two corners: left 10, top 20, width 100 and height 30 give the points (10, 20)
    // and (110, 50). The handle points below default to the bottom corners of this box, here (10,
    // 50) and (110, 50).
    s.rect = QRectF(QPointF(left, top), QPointF(left + width, top + height));
    if (startPoint) {
        s.startPoint
            = QPointF(optNumber(*startPoint, "x").value_or(left), optNumber(*startPoint, "y").value_or(top + height));
        s.startLineHeight = optNumber(*startPoint, "lineHeight").value_or(24);
        s.startVisible = optBool(*startPoint, "visible").value_or(true);
    }
    if (endPoint) {
        s.endPoint = QPointF(
            optNumber(*endPoint, "x").value_or(left + width), optNumber(*endPoint, "y").value_or(top + height));
        s.endLineHeight = optNumber(*endPoint, "lineHeight").value_or(24);
        s.endVisible = optBool(*endPoint, "visible").value_or(true);
    } else {
        // Without an end point the bottom right corner is used, whereas a missing start point
        // leaves startPoint empty.
        s.endPoint = QPointF(left + width, top + height);
    }
    // A fresh selection starts out with the highlight type and colour last used.
    s.type = m_editor.lastType();
    s.color = m_editor.lastColor();
    s.mode = SelectionMenuMode::quickActions;
    // Session and revision are taken over only now, after the checks, so a refused message does
    // not affect which later ones are accepted.
    m_acceptedSessionId = sessionId;
    m_acceptedRevision = revision;
    m_selection = s;
    emit selectionChanged();
}

// The page's state is cleared before the kernel is told. A "selectionCancel" that comes back then
// finds no selection and sends no second signal.
void ReaderScreenState::_dismissSelection()
{
    m_selection.reset();
    m_acceptedSessionId.reset();
    emit selectionChanged();
    _runKernel(QStringLiteral("window.clearSelection"), {});
}

QCoro::Task<> ReaderScreenState::_openExternalLink(QString url)
{
    // The coroutine may outlive the page while the question is open. The QPointer tells afterwards
    // whether the page still exists, and snack is copied out of m_host so that it can be used
    // without reaching through the page.
    QPointer<ReaderScreenState> self(this);
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    auto snack = m_host.showSnackBar;
    // Only http and https reach the browser. StrictMode makes a malformed address invalid instead
    // of repairing it, and a mailto link, for example, gets the short notice.
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (snack)
            snack(QStringLiteral("暂不支持打开此链接"), 1000);
        co_return;
    }
    // Consent starts as false, so without a confirm callback the link is not opened.
    bool yes = false;
    if (m_host.confirm) {
        // A look-alike host in another script reads as the real one; its ASCII form does not.
        const QString question = QStringLiteral("在浏览器中打开？\n") + parsed.host(QUrl::EncodeUnicode);
        yes = co_await m_host.confirm(question);
    }
    if (!yes)
        co_return;
    try {
        if (!UrlLauncher::current().open(parsed))
            UnifiedLog::warn(kTag, QStringLiteral("launch external url rejected: ") + url);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("launch external url failed: ") + QString::fromUtf8(e.what()));
        // self has to be tested first: m_disposed is a member and may be read only while the page
        // exists.
        if (self && !m_disposed && snack)
            snack(QStringLiteral("打开链接失败"), 1000);
    }
}

void ReaderScreenState::_showImageViewer(const QString& dataUrl)
{
    // Everything up to the first comma is the data URL's header. In "data:image/png;base64,AAAA"
    // only "AAAA" is decoded; a text without a comma is taken as Base64 as a whole.
    const qsizetype comma = dataUrl.indexOf(QLatin1Char(','));
    const QByteArray encoded = (comma >= 0 ? dataUrl.mid(comma + 1) : dataUrl).toLatin1();
    // By default Qt skips characters that are not Base64. Aborting instead reports them as an
    // error, so a damaged image is refused rather than handed on as altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        UnifiedLog::warn(kTag, QStringLiteral("decode tapped image failed: invalid Base64 data"));
        return;
    }
    if (m_host.showImage)
        m_host.showImage(decoded.decoded);
}

void ReaderScreenState::_saveLocationsCache(const QString& text)
{
    writeCache(
        &ReaderFolder::locationsCacheFile, m_book.id, text.toUtf8(), QStringLiteral("cache locations failed for "));
}

// Stores the message as it came, its type field included, so the cached file has the same shape as
// the kernel's message.
void ReaderScreenState::_persistPageTable(const Json& msg)
{
    writeCache(&ReaderFolder::pageTableCacheFile, m_book.id,
        QByteArray::fromStdString(msg.dump(-1, ' ', false, Json::error_handler_t::replace)),
        QStringLiteral("cache page table failed for "));
}

// ---- progress ----

void ReaderScreenState::_saveProgressNow()
{
    // Until a location report brings a cfi there is no position to save.
    if (!m_cfi || m_cfi->isEmpty())
        return;
    // A save at the place already stored (the window losing the focus on a page not turned) is
    // no reading: stamped anew, it would outweigh a place read further on another device.
    const std::optional<QString> stored = m_savedCfi ? m_savedCfi : m_book.lastCfi;
    const double storedPercentage = m_savedCfi ? m_savedPercentage : m_book.lastPercentage;
    if (stored == m_cfi && storedPercentage == m_percentage)
        return;
    // Noted before the write has finished, so another call at the same place meanwhile does not
    // start the same save again.
    m_savedCfi = m_cfi;
    m_savedPercentage = m_percentage;
    runUnawaited(saveProgressDetached(m_book.id, *m_cfi, m_percentage), kTag);
    // The percentage is a fraction: 0.985 saves only the position, 0.99 also records the book as
    // completed. Being behind the checks above, this does not run again for an unchanged position.
    if (m_percentage >= 0.99)
        runUnawaited(recordCompletedDetached(m_book), kTag);
}

} // namespace veskly
