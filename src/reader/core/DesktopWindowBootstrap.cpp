/*
 * Prepares the main window once and then answers its focus, blur and close events. The window,
 * screens and channel must be configured before init, which records a failure for logReady to
 * report instead of passing it on. Readers register flush callbacks: a blur starts them and moves
 * on, while a close starts them and waits up to a time limit before destroying the window. Focus,
 * blur and close also call the sync hooks, but only while those report that engines exist.
 */
#include "DesktopWindowBootstrap.h"

#include <QGuiApplication>
#include <QPalette>
#include <QRectF>

#include "account/log/UnifiedLog.h"
#include "platform/AsyncEvent.h"
#include "platform/BackgroundWork.h"
#include "platform/Clock.h"
#include "platform/MethodChannel.h"
#include "platform/WindowManager.h"

namespace {

const QString kTag = QStringLiteral("DesktopWindow");
const QString kChannel = QStringLiteral("reader/desktop_appearance");

// Runs one flush callback, kept alive while it runs; its failure is logged and stays with it.
QCoro::Task<> runFlush(DesktopWindowBootstrap::FlushCallback callback)
{
    // Catching everything lets the task end normally, so a failed flush still counts as finished
    // when a close is waiting for it.
    try {
        co_await callback();
    } catch (...) {
        veskly::UnifiedLog::error(kTag, QStringLiteral("flush failed"), veskly::LogError::fromCurrentException());
    }
}

// Counts the flushes still running; opens when the last one ends (or the time limit passes).
struct FlushWaiter {
    int pending = 0;
    veskly::AsyncEvent done;
};

} // namespace

DesktopWindowBootstrap& DesktopWindowBootstrap::instance()
{
    // Never deleted, so no QObject destructor runs during static teardown, after the application
    // object is gone.
    static DesktopWindowBootstrap* bootstrap = new DesktopWindowBootstrap;
    return *bootstrap;
}

void DesktopWindowBootstrap::configure(
    veskly::WindowManager* window, veskly::ScreenInfo* screens, veskly::BinaryMessenger* messenger)
{
    // Held as QPointers, which turn null when the objects are destroyed, so later uses test them
    // first.
    m_window = window;
    m_screens = screens;
    m_messenger = messenger;
}

QPoint DesktopWindowBootstrap::centredPosition(const QList<veskly::Display>& displays, const veskly::Display& primary,
    const QPointF& cursor, const QSize& windowSize)
{
    // The primary display stays the target unless a listed display contains the cursor; the first
    // match wins.
    const veskly::Display* target = &primary;
    for (const veskly::Display& d : displays) {
        const QPointF pos = d.visiblePosition.value_or(QPointF(0, 0));
        if (QRectF(pos, d.size).contains(cursor)) {
            target = &d;
            break;
        }
    }
    const QSizeF visibleSize = target->visibleSize.value_or(target->size);
    const QPointF visiblePos = target->visiblePosition.value_or(QPointF(0, 0));
    // Half of the space left over goes on each side. A 1280 x 820 window in a 1920 x 1040 area at
    // (0, 0) lands at (320, 110). A window larger than the area gets a negative offset, so it
    // overhangs both sides equally.
    const double left = visiblePos.x() + (visibleSize.width() - windowSize.width()) / 2.0;
    const double top = visiblePos.y() + (visibleSize.height() - windowSize.height()) / 2.0;
    return QPointF(left, top).toPoint();
}

QCoro::Task<> DesktopWindowBootstrap::init()
{
    if (m_initRan)
        co_return;
    // Set before the work starts, so a failed init isn't tried again and logReady can still report
    // it.
    m_initRan = true;
    try {
        if (!m_window || !m_window->hasWindow())
            throw std::runtime_error("no main window");
        veskly::WindowManager& w = *m_window;
        // The window leaves full screen, maximized and minimized states first, so that the size
        // and position below apply to a normal window.
        if (w.isFullScreen())
            w.setFullScreen(false);
        if (w.isMaximized())
            w.unmaximize();
        if (w.isMinimized())
            w.restore();
        w.setSize(kWindowSize);
        if (m_screens) {
            // Uses the size the window reports after setSize, not the requested one, so it is
            // centred correctly even if the two differ. This must therefore come after the resize.
            w.setPosition(centredPosition(
                m_screens->allDisplays(), m_screens->primaryDisplay(), m_screens->cursorScreenPoint(), w.size()));
        }
        w.setMinimumSize(kMinimumSize);
        w.setBackgroundColor(QColor(0, 0, 0, 0));
        w.setTitle(QStringLiteral("Veskly"));
        w.show();
        w.focus();
        // Closing waits for the readers' flushes; the window manager hands the close to us.
        w.setPreventClose(true);
        // The connections are kept so that resetForTests can cut them; otherwise a window from an
        // earlier test would still reach this shared object.
        m_connections.push_back(connect(&w, &veskly::WindowManager::focused, this, [this] { onWindowFocus(); }));
        m_connections.push_back(connect(&w, &veskly::WindowManager::blurred, this, [this] { onWindowBlur(); }));
        m_connections.push_back(connect(&w, &veskly::WindowManager::closeRequested, this, [this] { onWindowClose(); }));
    } catch (const std::exception& e) {
        // The error's presence is what later tells logReady that init failed.
        m_initError = QString::fromUtf8(e.what());
        m_initStack = QStringLiteral("DesktopWindowBootstrap::init");
    }
}

void DesktopWindowBootstrap::logReady()
{
    if (!m_initRan)
        return;
    if (!m_initError) {
        UnifiedLog::behavior(QStringLiteral("desktop_window_ready"),
            { .input
                = nlohmann::ordered_json { { "width", kWindowSize.width() }, { "height", kWindowSize.height() } } });
        return;
    }
    UnifiedLog::error(kTag, QStringLiteral("windowManager init failed"),
        LogError { QStringLiteral("WindowManagerError"), *m_initError }, m_initStack);
}

QCoro::Task<> DesktopWindowBootstrap::applyBrightness(Brightness brightness)
{
    // Nothing is sent until init has run, whether or not it succeeded.
    if (!m_initRan)
        co_return;
    const QVariantMap args { { QStringLiteral("brightness"),
        brightness == Brightness::Dark ? QStringLiteral("dark") : QStringLiteral("light") } };
    try {
        // A missing channel takes the same path as a failed call: a warning is logged and the
        // caller carries on.
        if (!m_messenger)
            throw std::runtime_error("no channel to the window");
        // Named locals: GCC 12 mishandles temporaries inside a co_await expression.
        const veskly::MethodChannel channel(m_messenger, kChannel);
        const QString method = QStringLiteral("setBrightness");
        co_await channel.invoke(method, args);
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, QStringLiteral("set brightness failed: ") + QString::fromUtf8(e.what()));
    }
}

Brightness DesktopWindowBootstrap::platformBrightness()
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255 and is split in the middle: a window colour of #202020 has
    // lightness 32 and counts as dark, white has 255 and counts as light.
    return window.lightness() < 128 ? Brightness::Dark : Brightness::Light;
}

QCoro::Task<> DesktopWindowBootstrap::restoreAppThemeBrightness(std::optional<Brightness> forcedByTheme)
{
    co_await applyBrightness(forcedByTheme.value_or(platformBrightness()));
}

DesktopWindowBootstrap::FlushId DesktopWindowBootstrap::registerBlurFlush(FlushCallback callback)
{
    // Ids only go up, and resetForTests doesn't restart them, so a stale id can't remove a
    // callback registered later.
    const FlushId id = m_nextFlushId++;
    m_flushes.emplace_back(id, std::move(callback));
    return id;
}

void DesktopWindowBootstrap::unregisterBlurFlush(FlushId id)
{
    // An id that is unknown or already removed changes nothing.
    std::erase_if(m_flushes, [id](const auto& entry) { return entry.first == id; });
}

void DesktopWindowBootstrap::onWindowFocus()
{
    if (m_sync.hasEngines && m_sync.hasEngines()) {
        UnifiedLog::debug(kTag, QStringLiteral("window focused -> syncOnWindowFocus"));
        if (m_sync.syncOnWindowFocus)
            m_sync.syncOnWindowFocus();
    }
}

void DesktopWindowBootstrap::onWindowBlur()
{
    // A copy, so a callback may unregister itself while they run.
    const auto callbacks = m_flushes;
    for (const auto& entry : callbacks)
        veskly::runUnawaited(runFlush(entry.second), kTag);
    // The flushes above have been started but may still be running when the sync is scheduled.
    if (m_sync.hasEngines && m_sync.hasEngines() && m_sync.scheduleStructural)
        m_sync.scheduleStructural();
}

QCoro::Task<> DesktopWindowBootstrap::onWindowClose()
{
    // Further close requests are ignored while the first one is still waiting for its flushes.
    if (m_closing)
        co_return;
    m_closing = true;
    const auto callbacks = m_flushes;
    // Shared with the settle callback and the timer, so it outlives this coroutine if a flush ends
    // after the time limit.
    auto waiter = std::make_shared<FlushWaiter>();
    auto settle = [waiter] {
        if (--waiter->pending == 0)
            waiter->done.set();
    };
    // One extra count until every callback has been started, so an early finisher can't end the wait.
    waiter->pending = int(callbacks.size()) + 1;
    for (const auto& entry : callbacks)
        QCoro::connect(runFlush(entry.second), &waiter->done, settle);
    // Gives back the extra count. With two callbacks the count starts at 3; if both finish at once
    // it is 1 here and this call opens the event. With no callbacks it goes from 1 to 0, so the
    // close doesn't wait at all.
    settle();
    if (m_sync.hasEngines && m_sync.hasEngines() && m_sync.scheduleStructural)
        m_sync.scheduleStructural();
    // Give the flushes their chance to reach the disk, but never hold the window hostage.
    if (!waiter->done.isSet()) {
        // The timer opens the same event as the last flush, so whichever comes first ends the
        // wait. Flushes still running then are not cancelled.
        veskly::Clock::current().schedule(kCloseFlushLimitMs, &waiter->done, [waiter] { waiter->done.set(); });
        co_await waiter->done.wait();
    }
    // Emitted before the window is destroyed, so directly connected listeners still find it in
    // place.
    emit closeFlushed();
    // Checked again because the window may have been destroyed during the wait.
    if (m_window)
        m_window->destroy();
    m_closing = false;
}

void DesktopWindowBootstrap::resetForTests()
{
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_window = nullptr;
    m_screens = nullptr;
    m_messenger = nullptr;
    m_sync = {};
    m_initRan = false;
    m_closing = false;
    m_initError.reset();
    m_initStack.reset();
    m_flushes.clear();
}
