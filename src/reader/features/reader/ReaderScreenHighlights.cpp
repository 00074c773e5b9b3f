// The reading page's marking work: highlights made from a selection, thoughts written on them,
// AI conversations kept on them, deletions with undo, and the selection bubble's kernel calls.
// Every change goes to the page's list first, then to the kernel, then to storage; a write that
// storage refuses puts the list and the kernel back as they were.
#include "ReaderScreenState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "KernelCalls.h"
#include "ReadingSessionTracker.h"
#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/features/activities/UserActivityRepository.h"
#include "reader/features/library/HighlightRepository.h"

namespace veskly {

using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("Reader");
const QString kUndo = QStringLiteral("撤销");
const QString kSaveFailed = QStringLiteral("保存失败，请稍后重试");
const QString kDeleteFailed = QStringLiteral("删除失败，请稍后重试");
constexpr int kConfirmMs = 1000;
constexpr int kUndoMs = 5000;
constexpr int kPanelCloseMs = 260;

QString nowId(const QString &prefix, const QDateTime &now)
{
    return prefix + QString::number(now.toMSecsSinceEpoch());
}

// Lenient readers for the click messages: a field of another type counts as missing.
std::optional<double> number(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

QString text(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

const Json *object(const Json &m, const char *key)
{
    auto it = m.find(key);
    return it != m.end() && it->is_object() ? &*it : nullptr;
}

QCoro::Task<> kernelCall(QPointer<ReaderScreenState> state, QString name, Json::array_t args)
{
    if (!state || !state->bridge())
        co_return;
    try {
        co_await state->call(name, std::move(args));
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, name + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> storeLastStyleDetached(HighlightType type, HighlightColor color)
{
    try {
        BookRepository repository;
        co_await repository.setLastHighlightPreference(type, color);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("store last highlight style failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> recordHighlightDetached(Book book, QString chapterTitle, QString id, QString highlightText,
                                      double percentage)
{
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordHighlight(book, chapterTitle, id, highlightText, percentage);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("record highlight activity failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> recordNoteDetached(Book book, QString chapterTitle, QString id, QString note, QString quote)
{
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordNote(book, chapterTitle, id, note, quote);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("record note activity failed: ") + QString::fromUtf8(e.what()));
    }
}

// An undo that comes after the page has gone: storage alone takes the highlight back.
QCoro::Task<> restoreInStorageDetached(QString bookId, Highlight highlight)
{
    try {
        BookRepository repository;
        co_await repository.addHighlight(bookId, highlight);
    } catch (const std::exception &e) {
        UnifiedLog::error(kTag, QStringLiteral("restore highlight failed"), LogError::from(e));
    }
}

QCoro::Task<> restoreNoteInStorageDetached(QString bookId, QString highlightId, HighlightNote note, qsizetype position)
{
    try {
        const std::optional<Highlight> stored = co_await HighlightRepository::instance().loadById(highlightId);
        if (!stored)
            co_return;
        Highlight h = *stored;
        if (std::any_of(h.notes.begin(), h.notes.end(), [&](const HighlightNote &n) { return n.id == note.id; }))
            co_return;
        h.notes.insert(std::min(position, h.notes.size()), note);
        h.updatedAt = Clock::current().now();
        BookRepository repository;
        co_await repository.addHighlight(bookId, h);
    } catch (const std::exception &e) {
        UnifiedLog::error(kTag, QStringLiteral("restore note failed"), LogError::from(e));
    }
}

QCoro::Task<> persistFromCompanion(QPointer<ReaderScreenState> state, std::optional<SelectionData> selection,
                                   std::optional<QString> highlightId, AiThread thread)
{
    if (!state || state->isDisposed())
        throw std::runtime_error("reading page closed");
    co_await state->_persistAiThread(std::move(selection), std::move(highlightId), std::move(thread));
}

// The bubble's style-mode data for a highlight that was just styled: the passage's geometry stays.
SelectionData styledSelection(const SelectionData &before, const Highlight &h)
{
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

QString noteQuote(const Highlight &h)
{
    if (h.origin == HighlightOrigin::chapter)
        return QStringLiteral("本章想法 · ") + (h.chapterTitle.isEmpty() ? QStringLiteral("正文") : h.chapterTitle);
    return h.text;
}

} // namespace

// ---- helpers ----

void ReaderScreenState::setReadingAreaSize(QSizeF size)
{
    m_readingAreaSize = size;
}

qsizetype ReaderScreenState::indexOfHighlight(const QString &id) const
{
    for (qsizetype i = 0; i < m_highlights.size(); ++i)
        if (m_highlights[i].id == id)
            return i;
    return -1;
}

void ReaderScreenState::_runKernel(const QString &name, Json::array_t args)
{
    if (m_bridge)
        kernelCall(this, name, std::move(args));
}

void ReaderScreenState::_updateChapterEntries()
{
    _runKernel(QStringLiteral("window.updateChapterEntries"), Json::array_t{KernelCalls::chapterEntries(m_highlights)});
}

void ReaderScreenState::showError(const QString &text)
{
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBar)
        m_host.showSnackBar(text, 2000);
}

void ReaderScreenState::_syncHighlightToWebView(const Highlight &highlight)
{
    const Json entry = KernelCalls::highlightEntry(highlight);
    Json::array_t args;
    for (const auto &[key, value] : entry.items())
        args.push_back(value);
    _runKernel(QStringLiteral("window.addHighlight"), std::move(args));
}

QCoro::Task<bool> ReaderScreenState::_storeHighlight(Highlight after, std::optional<Highlight> before)
{
    QPointer<ReaderScreenState> self(this);
    const QString bookId = m_book.id;
    try {
        BookRepository repository;
        co_await repository.addHighlight(bookId, after);
        co_return true;
    } catch (const std::exception &e) {
        UnifiedLog::error(kTag, QStringLiteral("save highlight failed, id=") + after.id, LogError::from(e));
    }
    // The page must not show a change that storage does not hold.
    if (self && !m_disposed) {
        _rollBackHighlight(after, before);
        showError(kSaveFailed);
    }
    co_return false;
}

void ReaderScreenState::_rollBackHighlight(const Highlight &after, const std::optional<Highlight> &before)
{
    const qsizetype at = indexOfHighlight(after.id);
    if (before) {
        if (at >= 0)
            m_highlights[at] = *before;
        else if (indexOfHighlight(before->id) < 0)
            m_highlights.prepend(*before);
    } else if (at >= 0) {
        m_highlights.removeAt(at);
    }
    if (m_selection && m_selection->highlightId == after.id) {
        if (before)
            m_selection = styledSelection(*m_selection, *before);
        else
            m_selection.reset();
    }
    emit changed();
    if (!before || before->id != after.id) {
        Json::array_t args{KernelCalls::text(after.cfiRange), KernelCalls::text(after.id)};
        _runKernel(QStringLiteral("window.removeHighlight"), std::move(args));
    }
    if (before)
        _syncHighlightToWebView(*before);
    if (after.origin == HighlightOrigin::chapter || (before && before->origin == HighlightOrigin::chapter))
        _updateChapterEntries();
}

// ---- from a selection ----

QCoro::Task<std::optional<QString>> ReaderScreenState::_applyHighlightFromSelection(HighlightType type,
                                                                                    HighlightColor color, bool keepMenu)
{
    if (!m_selection)
        co_return std::nullopt;
    const SelectionData selection = *m_selection;
    m_lastType = type;
    m_lastColor = color;
    storeLastStyleDetached(type, color);

    const QDateTime now = Clock::current().now();
    const QString id = selection.highlightId ? *selection.highlightId : nowId(QStringLiteral("hl-"), now);
    std::optional<Highlight> existing;
    if (selection.highlightId) {
        const qsizetype at = indexOfHighlight(*selection.highlightId);
        if (at >= 0)
            existing = m_highlights[at];
    }
    if (!existing) {
        for (const Highlight &h : m_highlights)
            if (h.cfiRange == selection.cfiRange) {
                existing = h;
                break;
            }
    }

    Highlight h;
    h.id = id;
    h.bookId = m_book.id;
    h.cfiRange = selection.cfiRange;
    h.text = selection.text;
    h.prefix = selection.prefix ? selection.prefix : (existing ? existing->prefix : std::nullopt);
    h.suffix = selection.suffix ? selection.suffix : (existing ? existing->suffix : std::nullopt);
    h.chapterTitle = m_chapterTitle.value_or(QString());
    h.percentage = m_percentage;
    h.type = type;
    h.color = color;
    h.notes = existing ? existing->notes : selection.notes;
    h.origin = HighlightOrigin::manual;
    h.aiThreads = existing ? existing->aiThreads : QList<AiThread>{};
    h.anchorStatus = QStringLiteral("ok");
    h.errorCount = 0;
    h.createdAt = existing ? existing->createdAt : now;
    h.updatedAt = existing ? std::optional<QDateTime>(now) : std::nullopt;

    const qsizetype at = existing ? indexOfHighlight(existing->id) : -1;
    if (at >= 0)
        m_highlights[at] = h;
    else
        m_highlights.prepend(h);
    if (keepMenu)
        m_selection = styledSelection(selection, h);
    else
        m_selection.reset();
    emit changed();

    QPointer<ReaderScreenState> self(this);
    if (!selection.isHighlight)
        _runKernel(QStringLiteral("window.clearSelection"));
    // The passage now stands under the new id; the old one must not stay drawn in the kernel
    // beside it (storage drops its row by the range).
    if (existing && existing->id != h.id) {
        Json::array_t args{KernelCalls::text(existing->cfiRange), KernelCalls::text(existing->id)};
        _runKernel(QStringLiteral("window.removeHighlight"), std::move(args));
    }
    _syncHighlightToWebView(h);

    const bool stored = co_await _storeHighlight(h, existing);
    if (!stored)
        co_return std::nullopt;
    if (!existing)
        recordHighlightDetached(m_book, h.chapterTitle, h.id, h.text, h.percentage);
    co_return id;
}

void ReaderScreenState::_copySelectedText()
{
    if (!m_selection)
        return;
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
    QPointer<ReaderScreenState> self(this);
    const QString quote = m_selection->text;
    const QString initial;
    const std::optional<QString> written =
        co_await m_host.askNote(quote, initial, m_options.skin.background, m_options.skin.foreground);
    if (!self || m_disposed || !written || written->trimmed().isEmpty())
        co_return;
    const QString note = written->trimmed();
    const std::optional<QString> id = co_await _applyHighlightFromSelection(m_lastType, m_lastColor, false);
    if (!self || m_disposed || !id)
        co_return;
    const bool saved = co_await _addNoteTo(*id, note);
    if (self && !m_disposed && saved && m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已保存想法"), kConfirmMs);
}

void ReaderScreenState::_startQueryFromSelection()
{
    if (!m_selection)
        return;
    noteActivity();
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
    if (anchor)
        inputs.existingThread = anchor->latestThread();
    QPointer<ReaderScreenState> self(this);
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
    QStringList thoughts;
    for (const HighlightNote &n : m_selection->notes)
        if (!n.content.trimmed().isEmpty())
            thoughts << n.content;
    const QString passage = m_selection->text;
    _dismissSelection();
    if (m_host.shareQuote)
        m_host.shareQuote({passage, m_book.title, m_book.author, m_chapterTitle, Clock::current().now(), thoughts, m_book.id});
}

QCoro::Task<> ReaderScreenState::_deleteCurrentHighlight()
{
    if (!m_selection)
        co_return;
    std::optional<Highlight> found;
    for (const Highlight &h : m_highlights) {
        if ((m_selection->highlightId && h.id == *m_selection->highlightId) || h.cfiRange == m_selection->cfiRange) {
            found = h;
            break;
        }
    }
    _dismissSelection();
    if (found)
        co_await _deleteHighlightWithUndo(*found);
}

// ---- clicks from the kernel ----

void ReaderScreenState::_handleHighlightClicked(const Json &message)
{
    const QString id = text(message, "id");
    const QString range = text(message, "cfiRange");
    qsizetype at = id.isEmpty() ? -1 : indexOfHighlight(id);
    if (at < 0) {
        for (qsizetype i = 0; i < m_highlights.size(); ++i)
            if (m_highlights[i].cfiRange == range) {
                at = i;
                break;
            }
    }
    if (at < 0) {
        UnifiedLog::warn(kTag, QStringLiteral("_handleHighlightClicked: highlight not found in state, id=") + id
                                   + QStringLiteral(", cfi=") + range);
        return;
    }
    const Highlight h = m_highlights[at];
    UnifiedLog::info(kTag, QStringLiteral("_handleHighlightClicked: target=") + h.id + QStringLiteral(" notes=")
                               + QString::number(h.notes.size()));
    if (h.hasNote() || h.hasExplanation()) {
        _openNotePanel(h);
        return;
    }

    const double W = m_readingAreaSize.width();
    const double H = m_readingAreaSize.height();
    const Json none = Json::object();
    const Json *rect = object(message, "rect");
    const Json &r = rect ? *rect : none;
    const double left = number(r, "left").value_or(24);
    const double top = number(r, "top").value_or(0.4 * H);
    const double width = number(r, "width").value_or(W - 48);
    const double height = number(r, "height").value_or(32);
    SelectionData s;
    s.text = h.text;
    s.cfiRange = h.cfiRange;
    s.prefix = h.prefix;
    s.suffix = h.suffix;
    s.rect = QRectF(left, top, width, height);
    if (const Json *p = object(message, "startPoint")) {
        s.startPoint = QPointF(number(*p, "x").value_or(left), number(*p, "y").value_or(top + height));
        s.startLineHeight = number(*p, "lineHeight").value_or(24);
    }
    if (const Json *p = object(message, "endPoint")) {
        s.endPoint = QPointF(number(*p, "x").value_or(left + width), number(*p, "y").value_or(top + height));
        s.endLineHeight = number(*p, "lineHeight").value_or(24);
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
    m_notePanelTimer.stop();
    m_notePanelId.reset();
    m_notePanelClosing = false;
    emit changed();
}

QCoro::Task<> ReaderScreenState::_handleChapterNoteTap(Json message)
{
    const QString cfi = text(message, "cfi");
    const QString chapterTitle = text(message, "chapterTitle");
    if (cfi.isEmpty())
        co_return;
    for (const Highlight &h : m_highlights) {
        if (h.origin == HighlightOrigin::chapter && h.cfiRange == cfi && !h.notes.isEmpty()) {
            _openNotePanel(h);
            co_return;
        }
    }
    if (!m_host.askNote)
        co_return;
    QPointer<ReaderScreenState> self(this);
    const QString quote =
        QStringLiteral("本章想法 · ") + (chapterTitle.isEmpty() ? QStringLiteral("正文") : chapterTitle);
    const QString initial;
    const std::optional<QString> written =
        co_await m_host.askNote(quote, initial, m_options.skin.background, m_options.skin.foreground);
    if (!self || m_disposed || !written || written->trimmed().isEmpty())
        co_return;
    const QString note = written->trimmed();
    const std::optional<QString> id = co_await _ensureChapterAnchor(cfi, chapterTitle);
    if (!self || m_disposed || !id)
        co_return;
    const bool saved = co_await _addNoteTo(*id, note);
    if (self && !m_disposed && saved && m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已保存想法"), kConfirmMs);
}

void ReaderScreenState::_openNotePanel(const Highlight &highlight)
{
    openNotePanel(highlight.id);
}

// ---- anchors ----

QCoro::Task<std::optional<QString>> ReaderScreenState::_insertAnchor(Highlight h)
{
    m_highlights.prepend(h);
    emit changed();
    _syncHighlightToWebView(h);
    const std::optional<Highlight> none;
    const bool stored = co_await _storeHighlight(h, none);
    if (!stored)
        co_return std::nullopt;
    co_return h.id;
}

QCoro::Task<std::optional<QString>> ReaderScreenState::_ensureChapterAnchor(QString cfi, QString chapterTitle)
{
    for (const Highlight &h : m_highlights)
        if (h.origin == HighlightOrigin::chapter && h.cfiRange == cfi)
            co_return h.id;
    const QDateTime now = Clock::current().now();
    Highlight h;
    h.id = nowId(QStringLiteral("hl-"), now);
    h.bookId = m_book.id;
    h.cfiRange = cfi;
    h.chapterTitle = chapterTitle;
    h.percentage = m_percentage;
    h.type = HighlightType::straight;
    h.color = HighlightColor::red;
    h.origin = HighlightOrigin::chapter;
    h.createdAt = now;
    co_return co_await _insertAnchor(std::move(h));
}

std::optional<Highlight> ReaderScreenState::_findAnchorForSelection(const SelectionData &selection) const
{
    if (selection.highlightId) {
        const qsizetype at = indexOfHighlight(*selection.highlightId);
        if (at >= 0)
            return m_highlights[at];
    }
    for (const Highlight &h : m_highlights)
        if (h.cfiRange == selection.cfiRange)
            return h;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ReaderScreenState::_ensureQueryAnchor(SelectionData selection)
{
    if (const std::optional<Highlight> anchor = _findAnchorForSelection(selection))
        co_return anchor->id;
    const QDateTime now = Clock::current().now();
    Highlight h;
    h.id = nowId(QStringLiteral("hl-"), now);
    h.bookId = m_book.id;
    h.cfiRange = selection.cfiRange;
    h.text = selection.text;
    h.prefix = selection.prefix;
    h.suffix = selection.suffix;
    h.chapterTitle = m_chapterTitle.value_or(QString());
    h.percentage = m_percentage;
    h.type = HighlightType::straight;
    h.color = HighlightColor::red;
    h.origin = HighlightOrigin::query;
    h.createdAt = now;
    co_return co_await _insertAnchor(std::move(h));
}

QCoro::Task<> ReaderScreenState::_persistAiThread(std::optional<SelectionData> selection,
                                                  std::optional<QString> highlightId, AiThread thread)
{
    QPointer<ReaderScreenState> self(this);
    std::optional<QString> id = highlightId;
    if (!id && selection)
        id = co_await _ensureQueryAnchor(*selection);
    if (!self || m_disposed)
        throw std::runtime_error("reading page closed");
    if (!id)
        throw std::runtime_error("no highlight to keep the conversation on");
    const QDateTime now = Clock::current().now();
    HighlightTransform keep = [thread, now](const Highlight &h) -> std::optional<Highlight> {
        Highlight next = h;
        next.aiThreads.removeIf([&](const AiThread &t) { return t.id == thread.id; });
        next.aiThreads.append(thread);
        next.updatedAt = now;
        return next;
    };
    if (indexOfHighlight(*id) < 0)
        throw std::runtime_error("highlight is no longer on the page");
    const bool stored = co_await _mutateHighlight(*id, keep);
    if (!stored)
        throw std::runtime_error("conversation not stored");
}

// ---- changing one highlight ----

QCoro::Task<bool> ReaderScreenState::_mutateHighlight(QString highlightId, HighlightTransform transform)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0)
        co_return false;
    const Highlight before = m_highlights[at];
    const std::optional<Highlight> after = transform(before);
    if (!after)
        co_return false;
    m_highlights[at] = *after;
    emit changed();
    _syncHighlightToWebView(*after);
    QPointer<ReaderScreenState> self(this);
    const bool stored = co_await _storeHighlight(*after, before);
    if (self && !m_disposed)
        _updateChapterEntries();
    co_return stored;
}

QCoro::Task<bool> ReaderScreenState::_addNoteTo(QString highlightId, QString text)
{
    noteActivity();
    const QDateTime now = Clock::current().now();
    HighlightNote note;
    note.id = nowId(QStringLiteral("note-"), now);
    note.content = text;
    note.createdAt = now;
    HighlightTransform add = [note, now](const Highlight &h) -> std::optional<Highlight> {
        Highlight next = h;
        next.notes.append(note);
        next.updatedAt = now;
        return next;
    };
    QPointer<ReaderScreenState> self(this);
    const bool stored = co_await _mutateHighlight(highlightId, add);
    if (!self || m_disposed || !stored)
        co_return stored;
    const qsizetype at = indexOfHighlight(highlightId);
    if (at >= 0) {
        const Highlight &h = m_highlights[at];
        recordNoteDetached(m_book, h.chapterTitle, h.id, text, h.text);
    }
    co_return true;
}

QCoro::Task<> ReaderScreenState::_writeNoteFromPanel(QString highlightId)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0 || !m_host.askNote)
        co_return;
    noteActivity();
    QPointer<ReaderScreenState> self(this);
    const QString quote = noteQuote(m_highlights[at]);
    const QString initial;
    const std::optional<QString> written =
        co_await m_host.askNote(quote, initial, m_options.skin.background, m_options.skin.foreground);
    if (!self || m_disposed || !written || written->trimmed().isEmpty())
        co_return;
    const QString note = written->trimmed();
    co_await _addNoteTo(highlightId, note);
}

QCoro::Task<> ReaderScreenState::_editNoteFromPanel(QString highlightId, HighlightNote note)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0 || !m_host.askNote)
        co_return;
    noteActivity();
    QPointer<ReaderScreenState> self(this);
    const QString quote = noteQuote(m_highlights[at]);
    const QString initial = note.content;
    const std::optional<QString> written =
        co_await m_host.askNote(quote, initial, m_options.skin.background, m_options.skin.foreground);
    if (!self || m_disposed || !written)
        co_return;
    const QString trimmed = written->trimmed();
    if (trimmed.isEmpty() || trimmed == note.content)
        co_return;
    co_await _editNoteIn(highlightId, note, trimmed);
}

QCoro::Task<> ReaderScreenState::_editNoteIn(QString highlightId, HighlightNote note, QString text)
{
    noteActivity();
    const QDateTime now = Clock::current().now();
    HighlightTransform edit = [note, text, now](const Highlight &h) -> std::optional<Highlight> {
        Highlight next = h;
        for (HighlightNote &n : next.notes) {
            if (n.id == note.id) {
                n = n.copyWith(text, now);
                next.updatedAt = now;
                return next;
            }
        }
        return std::nullopt;
    };
    co_await _mutateHighlight(highlightId, edit);
}

QCoro::Task<> ReaderScreenState::_deleteNoteIn(QString highlightId, HighlightNote note)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0)
        co_return;
    const Highlight h = m_highlights[at];
    if (h.origin == HighlightOrigin::chapter && h.notes.size() == 1 && h.notes.first().id == note.id) {
        co_await _deleteHighlightWithUndo(h);
        co_return;
    }
    auto position = std::make_shared<qsizetype>(-1);
    const QDateTime now = Clock::current().now();
    HighlightTransform drop = [note, now, position](const Highlight &old) -> std::optional<Highlight> {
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
    QPointer<ReaderScreenState> self(this);
    const bool stored = co_await _mutateHighlight(highlightId, drop);
    if (!self || m_disposed || !stored || *position < 0)
        co_return;
    const HighlightNote removed = h.notes[*position];
    const qsizetype where = *position;
    const QString bookId = m_book.id;
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBarWithAction)
        m_host.showSnackBarWithAction(QStringLiteral("已删除想法（原文划线保留）"), kUndoMs, kUndo,
                                      [self, bookId, highlightId, removed, where] {
                                          if (!self || self->isDisposed()) {
                                              restoreNoteInStorageDetached(bookId, highlightId, removed, where);
                                              return;
                                          }
                                          const QDateTime when = Clock::current().now();
                                          HighlightTransform putBack = [removed, where, when](const Highlight &old)
                                              -> std::optional<Highlight> {
                                              Highlight next = old;
                                              next.notes.insert(std::min(where, next.notes.size()), removed);
                                              next.updatedAt = when;
                                              return next;
                                          };
                                          self->_mutateHighlight(highlightId, putBack);
                                      });
}

QCoro::Task<> ReaderScreenState::_updateStyleOf(QString highlightId, HighlightType type, HighlightColor color)
{
    m_lastType = type;
    m_lastColor = color;
    storeLastStyleDetached(type, color);
    HighlightTransform restyle = [type, color](const Highlight &h) -> std::optional<Highlight> {
        Highlight next = h;
        next.type = type;
        next.color = color;
        if (h.origin == HighlightOrigin::query)
            next.origin = HighlightOrigin::manual;
        return next;
    };
    co_await _mutateHighlight(highlightId, restyle);
}

void ReaderScreenState::_copyQuoteText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    if (m_host.hideSnackBar)
        m_host.hideSnackBar();
    if (m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("已复制原文到剪贴板"), kConfirmMs);
}

void ReaderScreenState::_shareQuoteHighlight(const Highlight &h)
{
    if (!m_host.shareQuote)
        return;
    const QString chapter = h.chapterTitle.isEmpty() ? m_chapterTitle.value_or(QString()) : h.chapterTitle;
    m_host.shareQuote({h.text, m_book.title, m_book.author, chapter, h.createdAt, h.noteContents(), m_book.id});
}

// ---- deleting ----

QCoro::Task<> ReaderScreenState::_deleteHighlightFromPanel(QString highlightId)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0)
        co_return;
    if (m_host.clearFocus)
        m_host.clearFocus();
    m_notePanelTimer.stop();
    m_notePanelClosing = true;
    emit changed();
    QPointer<ReaderScreenState> self(this);
    co_await Clock::current().sleep(kPanelCloseMs);
    if (!self || m_disposed)
        co_return;
    m_notePanelId.reset();
    m_notePanelClosing = false;
    emit changed();
    const qsizetype now = indexOfHighlight(highlightId);
    if (now >= 0)
        co_await _deleteHighlightWithUndo(m_highlights[now]);
}

QCoro::Task<> ReaderScreenState::_deleteAiThreadFromPanel(QString highlightId, AiThread thread)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0)
        co_return;
    const Highlight h = m_highlights[at];
    QList<AiThread> remaining = h.aiThreads;
    remaining.removeIf([&](const AiThread &t) { return t.id == thread.id; });
    if (!remaining.isEmpty() || h.origin != HighlightOrigin::query || !h.notes.isEmpty()) {
        const QDateTime now = Clock::current().now();
        HighlightTransform keep = [remaining, now](const Highlight &old) -> std::optional<Highlight> {
            Highlight next = old;
            next.aiThreads = remaining;
            next.updatedAt = now;
            return next;
        };
        co_await _mutateHighlight(highlightId, keep);
        co_return;
    }
    co_await _deleteHighlightFromPanel(highlightId);
}

QCoro::Task<> ReaderScreenState::_deleteHighlightWithUndo(Highlight highlight)
{
    QPointer<ReaderScreenState> self(this);
    const bool removed = co_await _removeHighlight(highlight);
    if (!removed || !self || m_disposed)
        co_return;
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
    if (m_host.showSnackBarWithAction)
        m_host.showSnackBarWithAction(message, kUndoMs, kUndo, [self, bookId, highlight] {
            if (self && !self->isDisposed())
                self->_restoreRemovedHighlight(highlight);
            else
                restoreInStorageDetached(bookId, highlight);
        });
}

QCoro::Task<> ReaderScreenState::_restoreRemovedHighlight(Highlight highlight)
{
    m_highlights.prepend(highlight);
    emit changed();
    QPointer<ReaderScreenState> self(this);
    const QString bookId = m_book.id;
    try {
        BookRepository repository;
        co_await repository.addHighlight(bookId, highlight);
    } catch (const std::exception &e) {
        UnifiedLog::error(kTag, QStringLiteral("restore highlight failed, id=") + highlight.id, LogError::from(e));
        if (self && !m_disposed) {
            const qsizetype at = indexOfHighlight(highlight.id);
            if (at >= 0)
                m_highlights.removeAt(at);
            emit changed();
            showError(kSaveFailed);
        }
        co_return;
    }
    if (self && !m_disposed)
        _syncHighlightToWebView(highlight);
}

QCoro::Task<bool> ReaderScreenState::_removeHighlight(Highlight highlight)
{
    const qsizetype at = indexOfHighlight(highlight.id);
    m_highlights.removeIf([&](const Highlight &h) { return h.id == highlight.id; });
    emit changed();
    Json::array_t args{KernelCalls::text(highlight.cfiRange), KernelCalls::text(highlight.id)};
    _runKernel(QStringLiteral("window.removeHighlight"), std::move(args));
    _runKernel(QStringLiteral("window.clearSelection"));
    QPointer<ReaderScreenState> self(this);
    const QString bookId = m_book.id;
    try {
        BookRepository repository;
        co_await repository.removeHighlight(bookId, highlight.id);
        co_return true;
    } catch (const std::exception &e) {
        UnifiedLog::error(kTag, QStringLiteral("remove highlight failed, id=") + highlight.id, LogError::from(e));
    }
    if (self && !m_disposed) {
        if (indexOfHighlight(highlight.id) < 0)
            m_highlights.insert(std::clamp<qsizetype>(at, 0, m_highlights.size()), highlight);
        emit changed();
        _syncHighlightToWebView(highlight);
        showError(kDeleteFailed);
    }
    co_return false;
}

// ---- the AI companion from the thoughts panel ----

void ReaderScreenState::_queryHighlightFromPanel(const QString &highlightId)
{
    const qsizetype at = indexOfHighlight(highlightId);
    if (at < 0)
        return;
    const Highlight h = m_highlights[at];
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
    inputs.onPersistThread = [self, id](AiThread thread) {
        return persistFromCompanion(self, std::nullopt, id, std::move(thread));
    };
    m_host.openQuery(std::move(inputs));
}

// ---- handle drags ----

void ReaderScreenState::_onHandleDragStart(const QString &which)
{
    _runKernel(QStringLiteral("window.startHandleDrag"), Json::array_t{KernelCalls::text(which)});
}

void ReaderScreenState::_onHandleDragUpdate(QPointF point)
{
    _runKernel(QStringLiteral("window.updateHandleDrag"), Json::array_t{Json(point.x()), Json(point.y())});
}

void ReaderScreenState::_onHandleDragEnd(QPointF point)
{
    _runKernel(QStringLiteral("window.endHandleDrag"), Json::array_t{Json(point.x()), Json(point.y())});
}

void ReaderScreenState::_onHandleDragCancel()
{
    _runKernel(QStringLiteral("window.cancelHandleDrag"));
}

} // namespace veskly
