/*
 * Runs the reading page of one book from opening to closing: it loads the options, creates the web
 * bridge, hands the book to the kernel, and keeps position, options and chrome. Control passes
 * from initState through _initAndPrepare to _prepareReader, whose pageFinished callback starts
 * _startBook; that sends the file first and the highlights after it. These steps are coroutines
 * that may resume after the page is gone, so they hold a QPointer and test it before touching
 * members again. m_disposed marks a closed page, m_started lets the book open once, and
 * m_errorText holds what the error view shows.
 */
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
#include "ReaderSession.h"
#include "account/log/UnifiedLog.h"
#include "platform/UrlLauncher.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/agent/sync/ReaderSyncController.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/settings/ThemeBrightness.h"
#include "platform/BackgroundWork.h"

namespace veskly {

using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("Reader");
const QString kUnreadableBook = QStringLiteral("书籍文件已损坏，或不是有效的 EPUB 文件");

using CacheFileOf = QString (*)(const QString& bookId);

// A missing file is normal and gives an empty result without a log line; a file that cannot be
// opened is logged and gives the same. Either way the book opens, with null passed to the kernel
// for that cache.
std::optional<QString> readCache(CacheFileOf fileOf, const QString& bookId, const QString& failurePrefix)
{
    try {
        QFile file(fileOf(bookId));
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        return QString::fromUtf8(file.readAll());
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, failurePrefix + bookId + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

Brightness brightnessOf(const ReaderSkin& skin)
{
    return skin.isDark ? Brightness::Dark : Brightness::Light;
}

} // namespace

// Nothing is loaded here; that begins with initState. editorHost() reads m_host while m_editor is
// being built, and m_session reads m_book, so the class must declare m_host and m_book ahead of
// them: members are initialised in declaration order, whatever the order written here.
ReaderScreenState::ReaderScreenState(Book book, std::optional<QString> initialCfi, ReaderBridgeFactory bridgeFactory,
    ReaderScreenHost host, QObject* parent)
    : QObject(parent)
    , m_book(std::move(book))
    , m_initialCfi(std::move(initialCfi))
    , m_bridgeFactory(std::move(bridgeFactory))
    , m_host(std::move(host))
    , m_settings(AppSettings::defaults())
    , m_editor(m_book, *this, editorHost())
    , m_progressTimer(this)
    , m_session(m_book.id, m_book.title, m_book.lastPercentage,
          { .saveProgress = [this] { _saveProgressNow(); },
              .pausing =
                  [this] {
                      if (m_selection)
                          _dismissSelection();
                  },
              .keepScreenAwake = [this] { return m_settings.keepScreenAwake; } })
    , m_budget([this] { return m_bridge ? m_bridge->webProcessMemory() : 0; },
          [this](const QString& text) { stopOverBudget(text); })
{
    m_openClock.start();
    connect(&m_editor, &HighlightEditor::changed, this, &ReaderScreenState::highlightsChanged);
    connect(&m_panels, &ReaderDesktopPanels::changed, this, &ReaderScreenState::chromeChanged);
}

ReaderScreenState::~ReaderScreenState()
{
    // A page that was disposed earlier returns at once, so an owner may call dispose itself before
    // deleting the page.
    dispose();
}

void ReaderScreenState::initState()
{
    m_session.watchLifecycle();
    // An explicitly requested position wins over the stored one. These fields must be set before
    // _initAndPrepare starts, because _startBook later takes the start position from m_cfi and the
    // highlights from the editor.
    m_cfi = m_initialCfi ? m_initialCfi : m_book.lastCfi;
    m_percentage = m_book.lastPercentage;
    m_bookmarks = m_book.bookmarks;
    m_editor.setHighlights(m_book.highlights);
    runUnawaited(setActiveReadingBookDetached(m_book.id), kTag);
    _initAndPrepare();
}

QCoro::Task<> ReaderScreenState::_initAndPrepare()
{
    QPointer<ReaderScreenState> self(this);
    try {
        // Stored options, settings and the last highlight style are all fetched before any is
        // applied, so a failure in one leaves the defaults whole instead of a mixture.
        const ReaderOptions stored = co_await ReaderOptions::loadFromPrefs();
        if (!self)
            co_return;
        SettingsController& settings = settingsControllerProvider();
        co_await settings.ready();
        if (!self)
            co_return;
        const AppSettings loadedSettings = settings.value();
        BookRepository repository;
        const std::pair<HighlightType, HighlightColor> last = co_await repository.getLastHighlightPreference();
        if (!self)
            co_return;
        if (!m_disposed) {
            // The turn mode comes from the app settings and overrides the one stored with the
            // reader options. Insets measured while loading are added here.
            m_options = stored.copyWith(
                { .turnMode = loadedSettings.scrollReadingMode ? QStringLiteral("scroll") : QStringLiteral("slide"),
                    .safeTop = m_safeTop,
                    .safeBottom = m_safeBottom });
            m_settings = loadedSettings;
            m_editor.setLastStyle(last.first, last.second);
            // Until this is set, _captureInsets only remembers its values. Otherwise it would run
            // _applyOptions, which saves, and the defaults could overwrite the stored options.
            m_optionsReady = true;
            m_session.applyWakeLock();
            emit optionsChanged();
            emit highlightsChanged(); // the style the next highlight takes
        }
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("load reader options failed: ") + QString::fromUtf8(e.what()));
        if (!self)
            co_return;
    }
    // Reached after a failure too: the book then opens with default options.
    co_await _prepareReader();
}

QCoro::Task<> ReaderScreenState::_prepareReader()
{
    QPointer<ReaderScreenState> self(this);
    try {
        const QString dir = ReaderFolder::prepare();
        ReaderWebViewBridge::Callbacks callbacks;
        callbacks.console = [](const QString& level, const QString& text) {
            if (level == QLatin1String("error"))
                UnifiedLog::error(QStringLiteral("ReaderWeb"), text);
            else if (level == QLatin1String("warning"))
                UnifiedLog::warn(QStringLiteral("ReaderWeb"), text);
            else
                UnifiedLog::info(QStringLiteral("ReaderWeb"), text);
        };
        // The callback brings its own bridge pointer, since the page can finish loading before the
        // factory's task has returned and m_bridge is set. The QPointer covers a page destroyed
        // while the bridge is still being made.
        callbacks.pageFinished = [self](ReaderWebViewBridge* bridge) {
            if (self)
                self->_startBook(bridge);
        };
        // A failed load is only logged; the page's status does not change here.
        callbacks.loadError = [](const QString& description, bool) {
            UnifiedLog::error(QStringLiteral("ReaderWeb"), QStringLiteral("main frame load failed: ") + description);
        };
        callbacks.message = [self](const QString& text) {
            if (self)
                self->_onWebMessage(text);
        };
        std::unique_ptr<ReaderWebViewBridge> bridge = co_await m_bridgeFactory(callbacks, dir);
        if (!self)
            co_return;
        m_bridge = std::move(bridge);
        // The skin from the first frame: no white page before a dark skin comes in.
        co_await m_bridge->setBackgroundColor(m_options.skin.background);
        if (!self)
            co_return;
        if (!m_disposed) {
            m_session.saveOnWindowBlur();
            DesktopWindowBootstrap::instance().applyBrightness(brightnessOf(m_options.skin));
            // Progress read on another device arrives with the books the sync writes.
            disconnect(m_remoteBooks);
            m_remoteBooks = connect(&ReaderSyncController::instance(), &ReaderSyncController::remoteBookStored, this,
                &ReaderScreenState::onRemoteBookUpdated);
        }
        emit bridgeReady();
        emit statusChanged();
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("open reader failed for \"%1\"").arg(m_book.title), LogError::from(e));
        if (self && !m_disposed) {
            m_loading = false;
            m_errorText = QString::fromUtf8(e.what());
            emit statusChanged();
        }
    }
}

QCoro::Task<> ReaderScreenState::_startBook(ReaderWebViewBridge* bridge)
{
    // The bridge may report a finished page more than once. The flag is set before the first
    // co_await, so a second report during loading is turned away as well.
    if (m_started)
        co_return;
    m_started = true;
    m_budget.start();
    QPointer<ReaderScreenState> self(this);
    const std::optional<QString> start = m_cfi;
    m_session.setStartPosition(start);
    // The insets are merged in again, because _captureInsets may have recorded them while
    // m_optionsReady was still false, without touching m_options.
    const Json options = m_options.copyWith({ .safeTop = m_safeTop, .safeBottom = m_safeBottom }).toJsObject();
    const QString bookId = m_book.id;
    const auto locations
        = readCache(&ReaderFolder::locationsCacheFile, bookId, QStringLiteral("read cached locations failed for "));
    const auto pageTable
        = readCache(&ReaderFolder::pageTableCacheFile, bookId, QStringLiteral("read cached page table failed for "));
    try {
        // The record's own path is not trusted (records arrive by sync too): the file is where the
        // data folder and the id say it is.
        const QString path = BookRepository::bookFilePath(bookId, m_book.format);
        {
            // Opened only to find out whether the file exists and can be read, so the reader gets
            // a clear message before the kernel is involved. The block closes it again before the
            // bridge or streamBook uses the path.
            QFile file(path);
            if (!file.exists())
                throw std::runtime_error("书籍文件不存在");
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("无法读取书籍文件");
        }
        // Two ways to hand over the book: an address the kernel reads from, or, when the bridge
        // offers none, the content in slices through script calls.
        if (const std::optional<QUrl> url = bridge->serveBook(bookId, path)) {
            // The kernel reads the file itself; nothing of it passes through the call.
            Json::array_t args { Json(url->toString().toStdString()), options, KernelCalls::textOrNull(start),
                KernelCalls::textOrNull(locations), KernelCalls::textOrNull(pageTable) };
            const QString open = KernelCalls::call(QStringLiteral("window.openBookUrl"), args);
            co_await bridge->runJavaScript(open);
        } else {
            QCoro::Task<> streaming = streamBook(bridge, path, options, start, locations, pageTable);
            co_await std::move(streaming);
        }
        if (!self)
            co_return;
        const QList<Highlight>& highlights = m_editor.highlights();
        if (!highlights.isEmpty()) {
            // Both scripts are complete before the first co_await below. The reference to the
            // editor's list is not used after it, when the list may have changed or the page may
            // be gone. The highlights go out only after the call that opens the book.
            Json entries = Json::array();
            for (const Highlight& h : highlights)
                entries.push_back(KernelCalls::highlightEntry(h));
            const Json chapters = KernelCalls::chapterEntries(highlights);
            const QString load = KernelCalls::call(QStringLiteral("window.loadHighlights"), Json::array_t { entries });
            const QString chapterCall
                = KernelCalls::call(QStringLiteral("window.updateChapterEntries"), Json::array_t { chapters });
            co_await bridge->runJavaScript(load);
            if (!self)
                co_return;
            co_await bridge->runJavaScript(chapterCall);
            if (!self)
                co_return;
        }
    } catch (const std::exception& e) {
        // A book that cannot be handed to the kernel ends in the error view, never in an endless
        // loading state.
        if (!self)
            co_return;
        UnifiedLog::error(kTag, QStringLiteral("open reader failed for \"%1\"").arg(m_book.title), LogError::from(e));
        if (!m_disposed) {
            m_loading = false;
            // The budget was started at the top of this method and must not go on watching a book
            // that failed to open.
            m_budget.stop();
            // The kernel's own words are for the log; the reader gets ours.
            m_errorText = dynamic_cast<const KernelCallError*>(&e) ? kUnreadableBook : QString::fromUtf8(e.what());
            emit statusChanged();
        }
        co_return;
    }
    if (m_disposed)
        co_return;
    // Reading time starts with the first page shown (onLocation), not with the streaming: a book
    // the kernel cannot open has no reading time.
    m_loading = false;
    emit statusChanged();
}

QCoro::Task<> ReaderScreenState::streamBook(ReaderWebViewBridge* bridge, QString path, Json options,
    std::optional<QString> start, std::optional<QString> locations, std::optional<QString> pageTable)
{
    QPointer<ReaderScreenState> self(this);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("无法读取书籍文件");
    // The length is announced once, before the first slice, and also bounds the loop.
    const qint64 length = file.size();
    const QString begin = KernelCalls::call(QStringLiteral("window.beginBookBytes"), Json::array_t { Json(length) });
    co_await bridge->runJavaScript(begin);
    if (!self)
        co_return;
    qint64 offset = 0;
    while (offset < length) {
        // The last slice is cut to what remains: 10 bytes in slices of 4 would be read as 4, 4 and
        // 2. The offset moves by the bytes actually read, so a short read loses nothing.
        const QByteArray bytes = file.read(std::min(sliceBytes, length - offset));
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error("无法读取书籍文件");
            // An empty read without an error means the file ended before the length measured
            // above; without the break the loop would not end.
            break;
        }
        // Base64 needs no escaping inside a JSON string.
        const QString append
            = QStringLiteral("window.appendBookBytes(\"%1\");").arg(QString::fromLatin1(bytes.toBase64()));
        co_await bridge->runJavaScript(append);
        if (!self)
            co_return;
        offset += bytes.size();
    }
    file.close();
    // The same arguments in the same order as for window.openBookUrl, only without the address, so
    // the two calls must be changed together.
    Json::array_t finishArgs { options, KernelCalls::textOrNull(start), KernelCalls::textOrNull(locations),
        KernelCalls::textOrNull(pageTable) };
    const QString finish = KernelCalls::call(QStringLiteral("window.finishBookBytes"), finishArgs);
    co_await bridge->runJavaScript(finish);
}

void ReaderScreenState::startSessionOnFirstPage()
{
    // No reading time for a page that is closed, has not begun to open its book, or shows an
    // error, including one set by stopOverBudget.
    if (m_disposed || !m_started || m_errorText)
        return;
    m_budget.firstPageShown();
    m_session.startSession();
}

void ReaderScreenState::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is torn down, so that coroutines resuming later, and calls coming back
    // in during the teardown, see a closed page.
    m_disposed = true;
    // disconnect returns true only for a live connection, that is when _prepareReader got as far
    // as subscribing. A page closed before that does not schedule a sync below.
    const bool subscribed = disconnect(m_remoteBooks);
    m_budget.stop();
    m_editor.dispose();
    m_panels.dispose();
    m_session.release();
    DesktopWindowBootstrap::instance().restoreAppThemeBrightness(forcedBrightness(m_settings.themeMode));
    // Progress still waiting for the timer is written directly on the next line, so stopping the
    // timer does not lose it.
    m_progressTimer.stop();
    _saveProgressNow();
    m_session.closeSession();
    // What was read and marked here reaches the agent's snapshot and the drive.
    HighlightEditor::schedulePush();
    if (subscribed)
        ReaderSyncController::instance().scheduleStructural();
    // The bridge goes last; the steps before it still belong to a page that has one.
    if (m_bridge)
        m_bridge->dispose();
}

void ReaderScreenState::stopOverBudget(const QString& text)
{
    // Logged even for a closed page, hence before the check. The memory is in bytes and divided
    // down to whole megabytes: 314572800 becomes 300.
    UnifiedLog::error(kTag,
        QStringLiteral("reading page over budget for \"%1\": %2 (web process %3 MB)")
            .arg(m_book.title, text)
            .arg((m_bridge ? m_bridge->webProcessMemory() : 0) / (1024 * 1024)));
    if (m_disposed)
        return;
    if (m_bridge)
        m_bridge->stopWebWork();
    // With the error set, startSessionOnFirstPage refuses to start reading time if a page is still
    // reported afterwards.
    m_loading = false;
    m_errorText = text;
    emit statusChanged();
}

QCoro::Task<> ReaderScreenState::call(QString name, Json::array_t args)
{
    // A call made before the bridge exists is dropped, not queued. A failing script throws to
    // whoever awaits this.
    if (!m_bridge)
        co_return;
    co_await m_bridge->runJavaScript(KernelCalls::call(name, args));
}

// ---- options and lifecycle ----

QCoro::Task<> ReaderScreenState::_applyOptions(ReaderOptions options)
{
    QPointer<ReaderScreenState> self(this);
    try {
        // The turn mode is kept in the app settings as well, and _initAndPrepare reads it from
        // there, so a change saved only with the options would be gone at the next opening. If
        // this write fails, m_options has not been touched.
        if (options.turnMode != m_options.turnMode) {
            // Through the one settings writer, so no stale copy of the settings is ever stored.
            SettingsController& settings = settingsControllerProvider();
            co_await settings.setScrollReadingMode(options.isScroll());
            if (!self)
                co_return;
            m_settings = settings.value();
            m_session.forgetScrollPage();
        }
        // The new options show at once and are saved afterwards; if saving fails, they still hold
        // for this page.
        m_options = options;
        emit optionsChanged();
        DesktopWindowBootstrap::instance().applyBrightness(brightnessOf(options.skin));
        co_await options.saveToPrefs();
        if (!self)
            co_return;
        // Without a bridge nothing has to be sent: _startBook passes the current m_options when it
        // opens the book.
        if (m_bridge) {
            co_await m_bridge->setBackgroundColor(options.skin.background);
            // The bridge is tested again because the page's state may have changed during the
            // co_await.
            if (!self || !m_bridge)
                co_return;
            Json::array_t args { options.toJsObject() };
            const QString function = QStringLiteral("window.applyReaderOptions");
            co_await call(function, std::move(args));
        }
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("apply reader options failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> ReaderScreenState::_onDesktopWindowBlur()
{
    m_session.onWindowBlur();
    co_return;
}

void ReaderScreenState::_captureInsets(double top, double bottom)
{
    // Insets only grow. With 24 stored, a later report of 0 keeps 24 and returns below, so bars
    // that come and go do not lay out the text anew each time.
    const double newTop = std::max(top, m_safeTop);
    const double newBottom = std::max(bottom, m_safeBottom);
    if (newTop == m_safeTop && newBottom == m_safeBottom)
        return;
    m_safeTop = newTop;
    m_safeBottom = newBottom;
    // Compared with the options too, which may already hold these values, so they are not saved
    // and sent to the kernel without need.
    if (m_optionsReady && (m_options.safeTop != newTop || m_options.safeBottom != newBottom))
        _applyOptions(m_options.copyWith({ .safeTop = newTop, .safeBottom = newBottom }));
    emit chromeChanged();
}

void ReaderScreenState::onRemoteBookUpdated(const Book& book)
{
    if (m_disposed || book.id != m_book.id)
        return;
    // A book without a position, or with the one already open, offers nothing to jump to.
    if (!book.lastCfi || book.lastCfi->isEmpty() || book.lastCfi == m_cfi)
        return;
    // Percentages are fractions of 1, so this is half a percent: at 0.420 a remote 0.423 is
    // ignored and 0.430 is offered.
    if (std::abs(book.lastPercentage - m_percentage) < 0.005)
        return;
    // Only kept as an offer; the position on screen does not move here.
    m_remoteUpdate = book;
    UnifiedLog::info(kTag, QStringLiteral("remote progress offered: %1%").arg(qRound(book.lastPercentage * 100)));
    emit remoteUpdateChanged();
}

void ReaderScreenState::noteActivity()
{
    m_session.noteActivity();
}

bool ReaderScreenState::isBookmarked() const
{
    if (!m_cfi)
        return false;
    // The position must match exactly: a bookmark elsewhere on the same visible page does not
    // count.
    for (const Bookmark& b : m_bookmarks)
        if (b.cfi == *m_cfi)
            return true;
    return false;
}

// ---- chrome ----

void ReaderScreenState::toggleControls()
{
    if (m_controlsVisible) {
        m_controlsVisible = false;
        // Hiding the controls also closes the bottom panel, while showing them opens none.
        m_bottomPanel = ReaderBottomPanelMode::none;
    } else {
        m_controlsVisible = true;
    }
    emit chromeChanged();
}

void ReaderScreenState::hideControlsKeepingPanel()
{
    if (!m_controlsVisible)
        return;
    // Unlike toggleControls, this leaves m_bottomPanel as it is.
    m_controlsVisible = false;
    emit chromeChanged();
}

void ReaderScreenState::toggleBottomPanel(ReaderBottomPanelMode mode)
{
    // Asking for the panel already open closes it, and another mode replaces it directly. Opening
    // one brings the controls in; closing one leaves them as they are.
    m_bottomPanel = m_bottomPanel == mode ? ReaderBottomPanelMode::none : mode;
    if (m_bottomPanel != ReaderBottomPanelMode::none)
        m_controlsVisible = true;
    emit chromeChanged();
}

void ReaderScreenState::handleBack()
{
    // Progress is saved and the session closed before backRequested, since whoever handles that
    // signal may dispose of the page.
    m_progressTimer.stop();
    _saveProgressNow();
    m_session.closeSession();
    runUnawaited(setActiveReadingBookDetached(std::nullopt), kTag);
    emit backRequested();
}

} // namespace veskly
