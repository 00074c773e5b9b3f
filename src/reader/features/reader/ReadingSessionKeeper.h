#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "platform/AppLifecycle.h"
#include "reader/core/DesktopWindowBootstrap.h"

namespace veskly {

class ReadingSessionTracker;

// Everything around an open book that is not the book itself: the reading-time session (from the
// first page shown until the page is left), the wake lock, and the moments the app goes to the
// background or the window loses focus, when the position is written at once.
class ReadingSessionKeeper : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Writes the position now.
        std::function<void()> saveProgress;
        // The app goes to the background; runs before the position is written.
        std::function<void()> pausing;
        // The reader's current choice of keeping the screen on.
        std::function<bool()> keepScreenAwake;
    };

    ReadingSessionKeeper(
        QString bookId, QString bookTitle, double startPercentage, Hooks hooks, QObject* parent = nullptr);
    ~ReadingSessionKeeper() override;

    // Follows the app's pause and resume from now on.
    void watchLifecycle();
    // Writes the position whenever the window loses focus, from now until release().
    void saveOnWindowBlur();
    // The screen stays on while the reader wants it and the app is in front.
    void applyWakeLock();

    // The position the book was opened at; the session starts there.
    void setStartPosition(std::optional<QString> cfi) { m_startPosition = std::move(cfi); }
    // The first page shows: the session starts (once; never after it was closed).
    void startSession();
    // A new position: the first one places the session, later ones count as turned pages (in
    // scrolling mode by the page numbers passed).
    void notePosition(const std::optional<QString>& cfi, double percentage, int currentPage, bool scrolling);
    bool positionSeen() const { return m_positionSeen; }
    // The turn mode changed: page numbers from before say nothing about pages turned.
    void forgetScrollPage() { m_lastScrollPage = 0; }
    void noteActivity();
    // The window lost focus: position and reading time are written.
    void onWindowBlur();
    // The page is left: the session's last write runs on its own.
    void closeSession();
    // Drops the window and app hooks and lets the screen sleep; runs once.
    void release();

    ReadingSessionTracker* tracker() const { return m_tracker.get(); }

private:
    void onLifecycle(AppLifecycleState state);

    QString m_bookId;
    QString m_bookTitle;
    double m_startPercentage = 0;
    Hooks m_hooks;
    std::optional<QString> m_startPosition;
    std::unique_ptr<ReadingSessionTracker> m_tracker;
    bool m_sessionClosed = false;
    bool m_positionSeen = false;
    int m_lastScrollPage = 0;
    bool m_released = false;
    std::optional<DesktopWindowBootstrap::FlushId> m_flushId;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace veskly
