#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/ScreenInfo.h"

namespace veskly {
class BinaryMessenger;
class WindowManager;
} // namespace veskly

enum class Brightness { Light, Dark };

// Sets the main window up once at start, reports the app's light or dark brightness to the runner,
// and turns the window's focus, blur and close into work (flushing the open reader, syncing).
class DesktopWindowBootstrap : public QObject {
    Q_OBJECT
public:
    using FlushCallback = std::function<QCoro::Task<>()>;
    using FlushId = quint64;

    static constexpr QSize kWindowSize { 1280, 820 };
    static constexpr QSize kMinimumSize { 840, 600 };
    // How long a close waits for the flush callbacks' work before the window goes.
    static constexpr int kCloseFlushLimitMs = 2000;

    static DesktopWindowBootstrap& instance();

    // The window, screens and channel to drive; the entry gives the runner's, tests their own.
    void configure(veskly::WindowManager* window, veskly::ScreenInfo* screens, veskly::BinaryMessenger* messenger);

    // What cloud sync offers the window events; until set there are no engines.
    struct SyncHooks {
        std::function<bool()> hasEngines;
        std::function<void()> syncOnWindowFocus;
        std::function<void()> scheduleStructural;
    };
    void setSyncHooks(SyncHooks hooks) { m_sync = std::move(hooks); }

    QCoro::Task<> init();
    void logReady();
    QCoro::Task<> applyBrightness(Brightness brightness);
    // The brightness the app's own theme gives: forced light or dark, or (nothing) the platform's.
    QCoro::Task<> restoreAppThemeBrightness(std::optional<Brightness> forcedByTheme);
    static Brightness platformBrightness();

    FlushId registerBlurFlush(FlushCallback callback);
    void unregisterBlurFlush(FlushId id);

    void onWindowFocus();
    void onWindowBlur();
    // Runs the flush callbacks and waits for their work (bounded), then lets the window close.
    QCoro::Task<> onWindowClose();

    bool hasRun() const { return m_initRan; }
    // True while a close runs the flush callbacks (a flush may save more than a blur would).
    bool isClosing() const { return m_closing; }
    std::optional<QString> initError() const { return m_initError; }

    // The window's new top-left: centred in the visible area of the display under the cursor, or of
    // the primary display when the cursor is on none.
    static QPoint centredPosition(const QList<veskly::Display>& displays, const veskly::Display& primary,
        const QPointF& cursor, const QSize& windowSize);

    // Tests: forget everything.
    void resetForTests();

Q_SIGNALS:
    void closeFlushed();

private:
    DesktopWindowBootstrap() = default;
    std::vector<std::pair<FlushId, FlushCallback>> startFlushes(std::vector<QCoro::Task<>>& started);

    QPointer<veskly::WindowManager> m_window;
    QPointer<veskly::ScreenInfo> m_screens;
    QPointer<veskly::BinaryMessenger> m_messenger;
    SyncHooks m_sync;
    bool m_initRan = false;
    bool m_closing = false;
    std::optional<QString> m_initError;
    std::optional<QString> m_initStack;
    std::vector<std::pair<FlushId, FlushCallback>> m_flushes;
    FlushId m_nextFlushId = 1;
    std::vector<QMetaObject::Connection> m_connections;
};
