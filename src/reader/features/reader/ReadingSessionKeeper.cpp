/*
 * Ties an open book's reading session, wake lock and position saving to the window and the app.
 * Focus loss saves the position and checkpoints the tracker; going to the background also drops
 * the wake lock and pauses the tracker, and resuming undoes both. The tracker exists only once
 * startSession() has run, so calls that come earlier leave reading time alone. Releasing the hooks
 * and closing the session are separate steps, and the destructor does both.
 */
#include "ReadingSessionKeeper.h"

#include <QPointer>

#include "ReaderSession.h"
#include "platform/BackgroundWork.h"
#include "platform/WakeLock.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/ReadingSessionTracker.h"

namespace veskly {

namespace {

// The blur flush outlives no keeper: the QPointer turns null when the keeper is deleted, and the
// task then finishes without doing anything.
QCoro::Task<> blurFlush(QPointer<ReadingSessionKeeper> keeper)
{
    if (keeper)
        keeper->onWindowBlur();
    co_return;
}

void keepAwake(bool on)
{
    WakeLock::instance().setEnabled(on);
}

} // namespace

ReadingSessionKeeper::ReadingSessionKeeper(
    QString bookId, QString bookTitle, double startPercentage, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_bookId(std::move(bookId))
    , m_bookTitle(std::move(bookTitle))
    , m_startPercentage(startPercentage)
    , m_hooks(std::move(hooks))
{
}

ReadingSessionKeeper::~ReadingSessionKeeper()
{
    release();
    closeSession();
}

void ReadingSessionKeeper::watchLifecycle()
{
    m_lifecycleConnection
        = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, &ReadingSessionKeeper::onLifecycle);
}

void ReadingSessionKeeper::saveOnWindowBlur()
{
    // One registration at a time: a second would overwrite the id that release() needs to
    // unregister the first.
    if (m_released || m_flushId)
        return;
    QPointer<ReadingSessionKeeper> self(this);
    m_flushId = DesktopWindowBootstrap::instance().registerBlurFlush([self] { return blurFlush(self); });
}

void ReadingSessionKeeper::applyWakeLock()
{
    if (!m_released && m_hooks.keepScreenAwake && m_hooks.keepScreenAwake())
        keepAwake(true);
}

void ReadingSessionKeeper::startSession()
{
    // A closed session stays closed, so a late first page cannot open a second one for the same
    // visit.
    if (m_tracker || m_sessionClosed || m_released)
        return;
    // The start position is read here and not again, so setStartPosition() has to come before the
    // first page shows.
    m_tracker = std::make_unique<ReadingSessionTracker>(
        sharedDatabase(), m_bookId, m_bookTitle, ReadingClock {}, m_startPosition, m_startPercentage);
    m_tracker->start();
}

void ReadingSessionKeeper::notePosition(
    const std::optional<QString>& cfi, double percentage, int currentPage, bool scrolling)
{
    if (!m_tracker)
        return;
    if (!m_positionSeen) {
        m_tracker->updatePosition(cfi, percentage);
        m_positionSeen = true;
        m_lastScrollPage = currentPage;
    } else if (scrolling) {
        // Without a usable page number the position still moves but no pages are counted, and the
        // last known page stays the base for the next count.
        if (currentPage < 1) {
            m_tracker->notePageTurned(cfi, percentage, 0);
        } else {
            // Only forward movement counts: from page 5 to 8 gives 3, back from 8 to 6 gives 0.
            // The base follows backwards too, so 6 to 7 then counts 1. A base of 0, as after
            // forgetScrollPage(), counts nothing and just sets the new base.
            const int pages
                = m_lastScrollPage > 0 && m_lastScrollPage < currentPage ? currentPage - m_lastScrollPage : 0;
            m_tracker->notePageTurned(cfi, percentage, pages);
            m_lastScrollPage = currentPage;
        }
    } else {
        m_tracker->notePageTurned(cfi, percentage, 1);
    }
}

void ReadingSessionKeeper::noteActivity()
{
    if (m_tracker)
        m_tracker->noteActivity();
}

void ReadingSessionKeeper::onWindowBlur()
{
    if (m_hooks.saveProgress)
        m_hooks.saveProgress();
    if (m_tracker)
        m_tracker->checkpoint();
}

void ReadingSessionKeeper::closeSession()
{
    // Set even when there is no tracker yet, so that leaving before the first page shows also
    // rules out a later start.
    m_sessionClosed = true;
    if (m_tracker)
        runUnawaited(closeTrackerDetached(std::move(m_tracker)), QStringLiteral("Reader"));
}

void ReadingSessionKeeper::release()
{
    if (m_released)
        return;
    // Set before the rest, because applyWakeLock() and onLifecycle() test it and must not switch
    // the wake lock back on.
    m_released = true;
    if (m_flushId) {
        DesktopWindowBootstrap::instance().unregisterBlurFlush(*m_flushId);
        m_flushId.reset();
    }
    keepAwake(false);
    disconnect(m_lifecycleConnection);
}

void ReadingSessionKeeper::onLifecycle(AppLifecycleState state)
{
    if (m_released)
        return;
    if (state == AppLifecycleState::Resumed) {
        applyWakeLock();
        if (m_tracker)
            m_tracker->resume();
    } else if (state == AppLifecycleState::Paused || state == AppLifecycleState::Inactive) {
        keepAwake(false);
        // The pausing hook comes before the save so that whatever it changes is settled when the
        // position is written.
        if (m_hooks.pausing)
            m_hooks.pausing();
        if (m_hooks.saveProgress)
            m_hooks.saveProgress();
        if (m_tracker)
            m_tracker->pause();
    }
}

} // namespace veskly
