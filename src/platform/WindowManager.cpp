/*
 * Drives one top-level widget and turns its activation, deactivation and close events into
 * signals. The setters and queries act directly on the widget and do nothing, or return a default,
 * when there is none. Events arrive through an event filter installed in the constructor, which
 * can also hold back a close until destroy() is called.
 */
#include "WindowManager.h"

#include <QCloseEvent>
#include <QEvent>

namespace veskly {

WindowManager::WindowManager(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    if (m_window)
        m_window->installEventFilter(this);
}

bool WindowManager::isFullScreen() const { return m_window && m_window->isFullScreen(); }
bool WindowManager::isMaximized() const { return m_window && m_window->isMaximized(); }
bool WindowManager::isMinimized() const { return m_window && m_window->isMinimized(); }

void WindowManager::setFullScreen(bool on)
{
    if (!m_window)
        return;
    // Leaving full screen clears only that one state bit, so a window that was maximized as well
    // comes back maximized.
    if (on)
        m_window->showFullScreen();
    else if (m_window->isFullScreen())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowFullScreen);
}

void WindowManager::unmaximize()
{
    if (m_window && m_window->isMaximized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
}

void WindowManager::restore()
{
    if (m_window && m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

// Without a window this is an invalid size, -1 by -1, not 0 by 0.
QSize WindowManager::size() const { return m_window ? m_window->size() : QSize(); }

void WindowManager::setSize(const QSize &size)
{
    if (m_window)
        m_window->resize(size);
}

void WindowManager::setPosition(const QPoint &topLeft)
{
    if (m_window)
        m_window->move(topLeft);
}

void WindowManager::setMinimumSize(const QSize &size)
{
    if (m_window)
        m_window->setMinimumSize(size);
}

void WindowManager::setBackgroundColor(const QColor &color)
{
    if (!m_window)
        return;
    // The app's own root paints every pixel; the window's colour only shows before the first frame.
    // (A translucent top-level needs a compositor on X11, so transparency is not forced here.)
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, color);
    m_window->setPalette(pal);
}

void WindowManager::setTitle(const QString &title)
{
    if (m_window)
        m_window->setWindowTitle(title);
}

void WindowManager::show()
{
    if (m_window)
        m_window->show();
}

void WindowManager::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void WindowManager::destroy()
{
    if (!m_window)
        return;
    // Must be set before close(), which delivers the Close event before it returns; the filter
    // would otherwise refuse this close too.
    m_destroying = true;
    m_window->close();
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowActivate: emit focused(); break;
        case QEvent::WindowDeactivate: emit blurred(); break;
        case QEvent::Close:
            // Ignoring the event tells Qt the window stays open, and returning true keeps the
            // event from the window's own handler.
            if (m_preventClose && !m_destroying) {
                event->ignore();
                emit closeRequested();
                return true;
            }
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace veskly
