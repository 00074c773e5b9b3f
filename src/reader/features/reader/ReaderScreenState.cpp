#include "ReaderScreenState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <cmath>
#include <stdexcept>

#include "KernelCalls.h"
#include "ReaderFolder.h"
#include "ReadingSessionTracker.h"
#include "account/log/UnifiedLog.h"
#include "platform/UrlLauncher.h"
#include "platform/WakeLock.h"
#include "reader/core/AppDatabase.h"
#include "reader/features/activities/UserActivityRepository.h"
#include "reader/features/library/HighlightRepository.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/ThemeBrightness.h"

namespace veskly {

using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("Reader");
const QString kUnreadableBook = QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");

// A message field of another type than the page expects.
class MessageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw MessageError(std::string("field \"") + key + "\" is not " + expected);
}

std::optional<QString> optText(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        wrongType(key, "a text");
    return QString::fromStdString(it->get<std::string>());
}

std::optional<double> optNumber(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        wrongType(key, "a number");
    return it->get<double>();
}

std::optional<bool> optBool(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        wrongType(key, "a boolean");
    return it->get<bool>();
}

const Json *optObject(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        wrongType(key, "an object");
    return &*it;
}

const Json *optArray(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        wrongType(key, "a list");
    return &*it;
}

// Page numbers are whole numbers, truncated toward zero; absent is 0.
int pageNumber(const Json &m, const char *key)
{
    return int(std::trunc(optNumber(m, key).value_or(0)));
}

QString jsonText(const Json &j)
{
    return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

using CacheFileOf = QString (*)(const QString &bookId);

std::optional<QString> readCache(CacheFileOf fileOf, const QString &bookId, const QString &failurePrefix)
{
    try {
        QFile file(fileOf(bookId));
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        return QString::fromUtf8(file.readAll());
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, failurePrefix + bookId + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void writeCache(CacheFileOf fileOf, const QString &bookId, const QByteArray &bytes, const QString &failurePrefix)
{
    try {
        const QString path = fileOf(bookId);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, failurePrefix + bookId + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> saveProgressDetached(QString bookId, QString cfi, double percentage)
{
    try {
        BookRepository repository;
        co_await repository.updateBookProgress(bookId, cfi, percentage);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("save progress failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> recordCompletedDetached(Book book)
{
    try {
        UserActivityRepository activities(sharedDatabase());
        co_await activities.recordBookCompleted(book);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("record book completed failed: ") + QString::fromUtf8(e.what()));
    }
}

// The book to reopen at the next start: this one while its page is open, none once it is left.
QCoro::Task<> setActiveBookDetached(std::optional<QString> bookId)
{
    try {
        BookRepository repository;
        co_await repository.setActiveReadingBookId(bookId);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("set active reading book failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> recordAnchorChecksDetached(QString bookId, QList<HighlightRepository::AnchorCheck> results)
{
    try {
        co_await HighlightRepository::instance().recordAnchorChecks(bookId, results);
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("record anchor checks failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> closeTrackerDetached(std::unique_ptr<ReadingSessionTracker> tracker)
{
    // The tracker stays alive until its last write has landed.
    if (tracker)
        co_await tracker->close();
}

QCoro::Task<> blurFlush(QPointer<ReaderScreenState> state)
{
    if (state)
        co_await state->_onDesktopWindowBlur();
}

QCoro::Task<> fireCall(QPointer<ReaderScreenState> state, QString name, Json::array_t args)
{
    if (!state)
        co_return;
    try {
        co_await state->call(name, std::move(args));
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, name + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    }
}

Brightness brightnessOf(const ReaderSkin &skin)
{
    return skin.isDark ? Brightness::Dark : Brightness::Light;
}

} // namespace

ReaderScreenState::ReaderScreenState(Book book, std::optional<QString> initialCfi, ReaderBridgeFactory bridgeFactory,
                                     ReaderScreenHost host, QObject *parent)
    : QObject(parent)
    , m_book(std::move(book))
    , m_initialCfi(std::move(initialCfi))
    , m_bridgeFactory(std::move(bridgeFactory))
    , m_host(std::move(host))
    , m_settings(AppSettings::defaults())
    , m_progressTimer(this)
    , m_notePanelTimer(this)
{
}

ReaderScreenState::~ReaderScreenState()
{
    dispose();
}

void ReaderScreenState::initState()
{
    m_lifecycleConnection = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                    &ReaderScreenState::didChangeAppLifecycleState);
    m_cfi = m_initialCfi ? m_initialCfi : m_book.lastCfi;
    m_percentage = m_book.lastPercentage;
    m_bookmarks = m_book.bookmarks;
    m_highlights = m_book.highlights;
    setActiveBookDetached(m_book.id);
    _initAndPrepare();
}

QCoro::Task<> ReaderScreenState::_initAndPrepare()
{
    QPointer<ReaderScreenState> self(this);
    try {
        const ReaderOptions stored = co_await ReaderOptions::loadFromPrefs();
        if (!self)
            co_return;
        SettingsController &settings = settingsControllerProvider();
        co_await settings.ready();
        if (!self)
            co_return;
        const AppSettings loadedSettings = settings.value();
        BookRepository repository;
        const std::pair<HighlightType, HighlightColor> last = co_await repository.getLastHighlightPreference();
        if (!self)
            co_return;
        if (!m_disposed) {
            m_options = stored.copyWith({.turnMode = loadedSettings.scrollReadingMode ? QStringLiteral("scroll")
                                                                                      : QStringLiteral("slide"),
                                         .safeTop = m_safeTop,
                                         .safeBottom = m_safeBottom});
            m_settings = loadedSettings;
            m_lastType = last.first;
            m_lastColor = last.second;
            m_optionsReady = true;
            if (m_settings.keepScreenAwake)
                keepAwake(true);
            emit changed();
        }
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("load reader options failed: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
    }
    co_await _prepareReader();
}

QCoro::Task<> ReaderScreenState::_prepareReader()
{
    QPointer<ReaderScreenState> self(this);
    try {
        const QString dir = ReaderFolder::prepare();
        ReaderWebViewBridge::Callbacks callbacks;
        callbacks.console = [](const QString &level, const QString &text) {
            if (level == QLatin1String("error"))
                UnifiedLog::error(QStringLiteral("ReaderWeb"), text);
            else if (level == QLatin1String("warning"))
                UnifiedLog::warn(QStringLiteral("ReaderWeb"), text);
            else
                UnifiedLog::info(QStringLiteral("ReaderWeb"), text);
        };
        callbacks.pageFinished = [self](ReaderWebViewBridge *bridge) {
            if (self)
                self->_startBook(bridge);
        };
        callbacks.loadError = [](const QString &description, bool) {
            UnifiedLog::error(QStringLiteral("ReaderWeb"), QStringLiteral("main frame load failed: ") + description);
        };
        callbacks.message = [self](const QString &text) {
            if (self)
                self->_onWebMessage(text);
        };
        std::unique_ptr<ReaderWebViewBridge> bridge = co_await m_bridgeFactory(callbacks, dir);
        if (!self)
            co_return;
        m_bridge = std::move(bridge);
        if (!m_disposed) {
            m_flushId = DesktopWindowBootstrap::instance().registerBlurFlush([self] { return blurFlush(self); });
            DesktopWindowBootstrap::instance().applyBrightness(brightnessOf(m_options.skin));
        }
        emit bridgeReady();
        emit changed();
    } catch (const std::exception &e) {
        UnifiedLog::error(kTag, QStringLiteral("open reader failed for \"%1\"").arg(m_book.title), LogError::from(e));
        if (self && !m_disposed) {
            m_loading = false;
            m_errorText = QString::fromUtf8(e.what());
            emit changed();
        }
    }
}

QCoro::Task<> ReaderScreenState::_startBook(ReaderWebViewBridge *bridge)
{
    if (m_started)
        co_return;
    m_started = true;
    QPointer<ReaderScreenState> self(this);
    const std::optional<QString> start = m_cfi;
    m_trackerStart = start;
    const Json options = m_options.copyWith({.safeTop = m_safeTop, .safeBottom = m_safeBottom}).toJsObject();
    const QString bookId = m_book.id;
    const auto locations = readCache(&ReaderFolder::locationsCacheFile, bookId,
                                     QStringLiteral("read cached locations failed for "));
    const auto pageTable = readCache(&ReaderFolder::pageTableCacheFile, bookId,
                                     QStringLiteral("read cached page table failed for "));
    try {
        // The record's own path is not trusted (records arrive by sync too): the file is where the
        // data folder and the id say it is.
        QFile file(BookRepository::bookFilePath(bookId, m_book.format));
        if (!file.exists())
            throw std::runtime_error("书籍文件不存在");
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("无法读取书籍文件");
        const qint64 length = file.size();
        const QString begin = KernelCalls::call(QStringLiteral("window.beginBookBytes"), Json::array_t{Json(length)});
        co_await bridge->runJavaScript(begin);
        if (!self)
            co_return;
        qint64 offset = 0;
        while (offset < length) {
            const QByteArray bytes = file.read(std::min(sliceBytes, length - offset));
            if (bytes.isEmpty()) {
                if (file.error() != QFileDevice::NoError)
                    throw std::runtime_error("无法读取书籍文件");
                break;
            }
            // Base64 needs no escaping inside a JSON string.
            const QString append =
                QStringLiteral("window.appendBookBytes(\"%1\");").arg(QString::fromLatin1(bytes.toBase64()));
            co_await bridge->runJavaScript(append);
            if (!self)
                co_return;
            offset += bytes.size();
        }
        file.close();
        Json::array_t finishArgs{options, KernelCalls::textOrNull(start), KernelCalls::textOrNull(locations),
                                 KernelCalls::textOrNull(pageTable)};
        const QString finish = KernelCalls::call(QStringLiteral("window.finishBookBytes"), finishArgs);
        co_await bridge->runJavaScript(finish);
        if (!self)
            co_return;
        if (!m_highlights.isEmpty()) {
            Json entries = Json::array();
            for (const Highlight &h : m_highlights)
                entries.push_back(KernelCalls::highlightEntry(h));
            const Json chapters = KernelCalls::chapterEntries(m_highlights);
            const QString load = KernelCalls::call(QStringLiteral("window.loadHighlights"), Json::array_t{entries});
            const QString chapterCall =
                KernelCalls::call(QStringLiteral("window.updateChapterEntries"), Json::array_t{chapters});
            co_await bridge->runJavaScript(load);
            if (!self)
                co_return;
            co_await bridge->runJavaScript(chapterCall);
            if (!self)
                co_return;
        }
    } catch (const std::exception &e) {
        // A book that cannot be handed to the kernel ends in the error view, never in an endless
        // loading state.
        if (!self)
            co_return;
        UnifiedLog::error(kTag, QStringLiteral("open reader failed for \"%1\"").arg(m_book.title), LogError::from(e));
        if (!m_disposed) {
            m_loading = false;
            // The kernel's own words are for the log; the reader gets ours.
            m_errorText = dynamic_cast<const KernelCallError *>(&e) ? kUnreadableBook : QString::fromUtf8(e.what());
            emit changed();
        }
        co_return;
    }
    if (m_disposed)
        co_return;
    // Reading time starts with the first page shown (onLocation), not with the streaming: a book
    // the kernel cannot open has no reading time.
    m_loading = false;
    emit changed();
}

void ReaderScreenState::startTrackerOnFirstPage()
{
    if (m_tracker || m_trackerClosed || m_disposed || !m_started || m_errorText)
        return;
    m_tracker = std::make_unique<ReadingSessionTracker>(sharedDatabase(), m_book.id, m_book.title, ReadingClock{},
                                                        m_trackerStart, m_book.lastPercentage);
    m_tracker->start();
}

void ReaderScreenState::onOpenFailed(const Json &msg)
{
    const QString reason = optText(msg, "reason").value_or(QString());
    UnifiedLog::error(kTag, QStringLiteral("open reader failed for \"%1\": %2 (%3)")
                                .arg(m_book.title, reason, optText(msg, "message").value_or(QString())));
    if (m_tracker || m_errorText)
        return; // a page already shows; a later failure is the kernel's to log
    m_loading = false;
    m_errorText = reason == QLatin1String("tooLarge") ? QStringLiteral("书中的文件过大，无法打开") : kUnreadableBook;
    emit changed();
}

void ReaderScreenState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_flushId) {
        DesktopWindowBootstrap::instance().unregisterBlurFlush(*m_flushId);
        m_flushId.reset();
    }
    DesktopWindowBootstrap::instance().restoreAppThemeBrightness(forcedBrightness(m_settings.themeMode));
    keepAwake(false);
    m_progressTimer.stop();
    _saveProgressNow();
    m_trackerClosed = true;
    closeTrackerDetached(std::move(m_tracker));
    if (m_bridge)
        m_bridge->dispose();
    disconnect(m_lifecycleConnection);
}

QCoro::Task<> ReaderScreenState::call(QString name, Json::array_t args)
{
    if (!m_bridge)
        co_return;
    co_await m_bridge->runJavaScript(KernelCalls::call(name, args));
}

// ---- kernel messages ----

void ReaderScreenState::_onWebMessage(const QString &text)
{
    try {
        const Json msg = Json::parse(text.toStdString());
        if (!msg.is_object())
            throw MessageError("message is not an object");
        const std::optional<QString> type = optText(msg, "type");
        if (type == QLatin1String("log")) {
            UnifiedLog::info(optText(msg, "tag").value_or(QStringLiteral("ReaderJS")),
                             optText(msg, "message").value_or(QString()));
            return;
        }
        if (type == QLatin1String("anchorCheck")) {
            QList<HighlightRepository::AnchorCheck> results;
            if (const Json *list = optArray(msg, "results")) {
                for (const Json &entry : *list) {
                    if (!entry.is_object())
                        continue;
                    HighlightRepository::AnchorCheck check{optText(entry, "id").value_or(QString()),
                                                           optBool(entry, "ok").value_or(true),
                                                           optText(entry, "reason").value_or(QStringLiteral("unknown"))};
                    if (!check.id.isEmpty())
                        results.append(check);
                }
            }
            if (!results.isEmpty())
                recordAnchorChecksDetached(m_book.id, results);
            return;
        }
        UnifiedLog::info(QStringLiteral("ReaderMsg"), QStringLiteral("Raw web message: type=%1, len=%2")
                                                          .arg(type.value_or(QStringLiteral("null")))
                                                          .arg(text.size()));
        if (type)
            handleMessage(*type, msg, text.size());
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("parse bridge message failed: ") + QString::fromUtf8(e.what()));
    }
}

void ReaderScreenState::handleMessage(const QString &type, const Json &msg, qsizetype)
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
        auto field = [&](const char *key) {
            auto it = msg.find(key);
            if (it == msg.end())
                return QStringLiteral("null");
            return it->is_string() ? QString::fromStdString(it->get<std::string>()) : jsonText(*it);
        };
        const QString message = msg.contains("message") ? field("message") : field("reason");
        UnifiedLog::error(QStringLiteral("ReaderJS"), QStringLiteral("book=%1 %2 (line %3:%4)")
                                                          .arg(m_book.id, message, field("line"), field("col")));
        return;
    }
    if (m_disposed)
        return;

    if (type == QLatin1String("tap")) {
        onTap(optText(msg, "action").value_or(QStringLiteral("menu")));
    } else if (type == QLatin1String("selection")) {
        onSelection(msg);
    } else if (type == QLatin1String("selectionCancel")) {
        if (m_selection) {
            m_selection.reset();
            m_acceptedSessionId.reset();
            emit changed();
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
        LinkPreviewData preview{optText(msg, "target").value_or(QString()), optText(msg, "title").value_or(QString()),
                                optText(msg, "html").value_or(QString()), false};
        auto truncated = msg.find("truncated");
        preview.truncated = truncated != msg.end() && truncated->is_boolean() && truncated->get<bool>();
        if (!preview.target.isEmpty()) {
            noteActivity();
            m_linkPreview = preview;
            emit changed();
        }
    } else if (type == QLatin1String("openFailed")) {
        onOpenFailed(msg);
    } else if (type == QLatin1String("pageChange")) {
        applyPageNumbers(msg);
        emit changed();
    } else if (type == QLatin1String("location")) {
        onLocation(msg);
    } else if (type == QLatin1String("toc")) {
        QList<TocItem> toc;
        if (const Json *list = optArray(msg, "toc"))
            for (const Json &entry : *list)
                if (entry.is_object())
                    toc.append(TocItem::fromJson(entry));
        m_toc = toc;
        emit changed();
    } else if (type == QLatin1String("searchResults")) {
        QList<SearchMatchResult> results;
        if (const Json *list = optArray(msg, "results"))
            for (const Json &entry : *list)
                if (entry.is_object())
                    results.append(SearchMatchResult::fromJson(entry));
        emit searchResultsPublished(results);
    }
}

// The chapter and book page counters that "pageChange" and "location" both carry.
void ReaderScreenState::applyPageNumbers(const Json &msg)
{
    const int chapterCurrent = pageNumber(msg, "chapterCurrentPage");
    const int chapterTotal = pageNumber(msg, "chapterTotalPages");
    const int globalPage = pageNumber(msg, "globalPage");
    const int globalTotal = pageNumber(msg, "globalTotal");
    if (chapterCurrent > 0)
        m_chapterPage = chapterCurrent;
    if (chapterTotal > 0)
        m_chapterPages = chapterTotal;
    if (globalTotal < 1) {
        m_bookPage = 0;
        m_bookPages = 0;
    } else {
        m_bookPages = globalTotal;
        if (globalPage > 0)
            m_bookPage = globalPage;
    }
}

void ReaderScreenState::onLocation(const Json &msg)
{
    const std::optional<QString> cfi = optText(msg, "cfi");
    const std::optional<double> percentage = optNumber(msg, "percentage");
    const std::optional<QString> chapterTitle = optText(msg, "chapterTitle");
    const int currentPage = pageNumber(msg, "currentPage");

    startTrackerOnFirstPage();
    if (cfi && !cfi->isEmpty())
        m_cfi = cfi;
    // A report without a percentage keeps the last one rather than saving the book back to 0 %.
    if (percentage)
        m_percentage = *percentage;
    applyPageNumbers(msg);
    if (chapterTitle && !chapterTitle->isEmpty())
        m_chapterTitle = chapterTitle;
    emit changed();

    if (m_tracker) {
        if (!m_firstPositionSeen) {
            m_tracker->updatePosition(cfi, m_percentage);
            m_firstPositionSeen = true;
            m_lastScrollPage = currentPage;
        } else if (m_options.isScroll()) {
            if (currentPage < 1) {
                m_tracker->notePageTurned(cfi, m_percentage, 0);
            } else {
                const int pages = m_lastScrollPage > 0 && m_lastScrollPage < currentPage ? currentPage - m_lastScrollPage : 0;
                m_tracker->notePageTurned(cfi, m_percentage, pages);
                m_lastScrollPage = currentPage;
            }
        } else {
            m_tracker->notePageTurned(cfi, m_percentage, 1);
        }
    }
    if (m_firstPositionSeen && m_jumpAnchor) {
        if (++m_jumpCounter > 2) {
            m_jumpAnchor.reset();
            m_jumpCounter = 0;
            emit changed();
        }
    }
    m_progressTimer.start(progressSaveDelayMs, [this] { _saveProgressNow(); });
}

void ReaderScreenState::onTap(const QString &action)
{
    noteActivity();
    UnifiedLog::info(kTag, QStringLiteral("Web message tap: action=%1, hasSelection=%2, controlsVisible=%3")
                               .arg(action, m_selection ? QStringLiteral("true") : QStringLiteral("false"),
                                    m_controlsVisible ? QStringLiteral("true") : QStringLiteral("false")));
    if (m_selection)
        _dismissSelection();
    else if (m_controlsVisible)
        toggleControls();
    else if (action == QLatin1String("prev"))
        fireCall(this, QStringLiteral("window.prevPage"), {});
    else if (action == QLatin1String("next"))
        fireCall(this, QStringLiteral("window.nextPage"), {});
    else
        toggleControls();
}

void ReaderScreenState::onSelection(const Json &msg)
{
    noteActivity();
    const std::optional<QString> sessionId = optText(msg, "sessionId");
    const int revision = int(std::trunc(optNumber(msg, "revision").value_or(1)));
    if (m_acceptedSessionId && sessionId && *sessionId != *m_acceptedSessionId && revision < m_acceptedRevision)
        return;
    const QString text = optText(msg, "text").value_or(QString()).trimmed();
    const QString range = optText(msg, "cfiRange").value_or(QString());
    const Json *rect = optObject(msg, "rect");
    const Json *startPoint = optObject(msg, "startPoint");
    const Json *endPoint = optObject(msg, "endPoint");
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
    s.rect = QRectF(QPointF(left, top), QPointF(left + width, top + height));
    if (startPoint) {
        s.startPoint = QPointF(optNumber(*startPoint, "x").value_or(left),
                               optNumber(*startPoint, "y").value_or(top + height));
        s.startLineHeight = optNumber(*startPoint, "lineHeight").value_or(24);
        s.startVisible = optBool(*startPoint, "visible").value_or(true);
    }
    if (endPoint) {
        s.endPoint = QPointF(optNumber(*endPoint, "x").value_or(left + width),
                             optNumber(*endPoint, "y").value_or(top + height));
        s.endLineHeight = optNumber(*endPoint, "lineHeight").value_or(24);
        s.endVisible = optBool(*endPoint, "visible").value_or(true);
    } else {
        s.endPoint = QPointF(left + width, top + height);
    }
    s.type = m_lastType;
    s.color = m_lastColor;
    s.mode = SelectionMenuMode::quickActions;
    m_acceptedSessionId = sessionId;
    m_acceptedRevision = revision;
    m_selection = s;
    emit changed();
}

void ReaderScreenState::_dismissSelection()
{
    m_selection.reset();
    m_acceptedSessionId.reset();
    emit changed();
    fireCall(this, QStringLiteral("window.clearSelection"), {});
}

QCoro::Task<> ReaderScreenState::_openExternalLink(QString url)
{
    QPointer<ReaderScreenState> self(this);
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    auto snack = m_host.showSnackBar;
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (snack)
            snack(QStringLiteral("暂不支持打开此链接"), 1000);
        co_return;
    }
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
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("launch external url failed: ") + QString::fromUtf8(e.what()));
        if (self && !m_disposed && snack)
            snack(QStringLiteral("打开链接失败"), 1000);
    }
}

void ReaderScreenState::_showImageViewer(const QString &dataUrl)
{
    const qsizetype comma = dataUrl.indexOf(QLatin1Char(','));
    const QByteArray encoded = (comma >= 0 ? dataUrl.mid(comma + 1) : dataUrl).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        UnifiedLog::warn(kTag, QStringLiteral("decode tapped image failed: invalid Base64 data"));
        return;
    }
    if (m_host.showImage)
        m_host.showImage(decoded.decoded);
}

void ReaderScreenState::_saveLocationsCache(const QString &text)
{
    writeCache(&ReaderFolder::locationsCacheFile, m_book.id, text.toUtf8(), QStringLiteral("cache locations failed for "));
}

void ReaderScreenState::_persistPageTable(const Json &msg)
{
    writeCache(&ReaderFolder::pageTableCacheFile, m_book.id,
               QByteArray::fromStdString(msg.dump(-1, ' ', false, Json::error_handler_t::replace)),
               QStringLiteral("cache page table failed for "));
}

// ---- progress, options, lifecycle ----

void ReaderScreenState::_saveProgressNow()
{
    if (!m_cfi || m_cfi->isEmpty())
        return;
    saveProgressDetached(m_book.id, *m_cfi, m_percentage);
    if (m_percentage >= 0.99)
        recordCompletedDetached(m_book);
}

QCoro::Task<> ReaderScreenState::_applyOptions(ReaderOptions options)
{
    QPointer<ReaderScreenState> self(this);
    try {
        if (options.turnMode != m_options.turnMode) {
            // Through the one settings writer, so no stale copy of the settings is ever stored.
            SettingsController &settings = settingsControllerProvider();
            co_await settings.setScrollReadingMode(options.isScroll());
            if (!self)
                co_return;
            m_settings = settings.value();
            m_lastScrollPage = 0;
        }
        m_options = options;
        emit changed();
        DesktopWindowBootstrap::instance().applyBrightness(brightnessOf(options.skin));
        co_await options.saveToPrefs();
        if (!self)
            co_return;
        if (m_bridge) {
            co_await m_bridge->setBackgroundColor(options.skin.background);
            if (!self || !m_bridge)
                co_return;
            Json::array_t args{options.toJsObject()};
            const QString function = QStringLiteral("window.applyReaderOptions");
            co_await call(function, std::move(args));
        }
    } catch (const std::exception &e) {
        UnifiedLog::warn(kTag, QStringLiteral("apply reader options failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> ReaderScreenState::_onDesktopWindowBlur()
{
    _saveProgressNow();
    if (m_tracker)
        m_tracker->checkpoint();
    co_return;
}

void ReaderScreenState::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (m_disposed)
        return;
    if (state == AppLifecycleState::Resumed) {
        if (m_settings.keepScreenAwake)
            keepAwake(true);
        if (m_tracker)
            m_tracker->resume();
    } else if (state == AppLifecycleState::Paused || state == AppLifecycleState::Inactive) {
        keepAwake(false);
        if (m_selection)
            _dismissSelection();
        _saveProgressNow();
        if (m_tracker)
            m_tracker->pause();
    }
}

void ReaderScreenState::_captureInsets(double top, double bottom)
{
    const double newTop = std::max(top, m_safeTop);
    const double newBottom = std::max(bottom, m_safeBottom);
    if (newTop == m_safeTop && newBottom == m_safeBottom)
        return;
    m_safeTop = newTop;
    m_safeBottom = newBottom;
    if (m_optionsReady && (m_options.safeTop != newTop || m_options.safeBottom != newBottom))
        _applyOptions(m_options.copyWith({.safeTop = newTop, .safeBottom = newBottom}));
    emit changed();
}

void ReaderScreenState::onRemoteBookUpdated(const Book &book)
{
    if (m_disposed || book.id != m_book.id)
        return;
    if (!book.lastCfi || book.lastCfi->isEmpty() || book.lastCfi == m_cfi)
        return;
    if (std::abs(book.lastPercentage - m_percentage) < 0.005)
        return;
    m_remoteUpdate = book;
    emit changed();
}

void ReaderScreenState::noteActivity()
{
    if (m_tracker)
        m_tracker->noteActivity();
}

void ReaderScreenState::keepAwake(bool on)
{
    WakeLock::instance().setEnabled(on);
}

bool ReaderScreenState::isBookmarked() const
{
    if (!m_cfi)
        return false;
    for (const Bookmark &b : m_bookmarks)
        if (b.cfi == *m_cfi)
            return true;
    return false;
}


// ---- chrome ----

void ReaderScreenState::toggleControls()
{
    if (m_controlsVisible) {
        m_controlsVisible = false;
        m_bottomPanel = ReaderBottomPanelMode::none;
    } else {
        m_controlsVisible = true;
    }
    emit changed();
}

void ReaderScreenState::hideControlsKeepingPanel()
{
    if (!m_controlsVisible)
        return;
    m_controlsVisible = false;
    emit changed();
}

void ReaderScreenState::toggleBottomPanel(ReaderBottomPanelMode mode)
{
    m_bottomPanel = m_bottomPanel == mode ? ReaderBottomPanelMode::none : mode;
    if (m_bottomPanel != ReaderBottomPanelMode::none)
        m_controlsVisible = true;
    emit changed();
}

void ReaderScreenState::handleBack()
{
    m_progressTimer.stop();
    _saveProgressNow();
    m_trackerClosed = true;
    closeTrackerDetached(std::move(m_tracker));
    setActiveBookDetached(std::nullopt);
    emit backRequested();
}

} // namespace veskly
