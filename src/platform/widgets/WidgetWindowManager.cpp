/*
 * Carries out window commands on a top-level QWidget and turns that widget's events into signals.
 * The constructor installs this object as an event filter, through which activation changes are
 * announced and a close can be held back. A held close emits closeRequested() and leaves the
 * window open; destroy() sets a flag that lets its own close past that check. Once the widget is
 * gone, commands do nothing and queries return false or an invalid size.
 */
#include "WidgetWindowManager.h"

#include <QCloseEvent>
#include <QEvent>

namespace veskly {

WidgetWindowManager::WidgetWindowManager(QWidget* window, QObject* parent)
    : WindowManager(parent)
    , m_window(window)
{
    if (m_window)
        m_window->installEventFilter(this);
}

bool WidgetWindowManager::isFullScreen() const
{
    return m_window && m_window->isFullScreen();
}
bool WidgetWindowManager::isMaximized() const
{
    return m_window && m_window->isMaximized();
}
bool WidgetWindowManager::isMinimized() const
{
    return m_window && m_window->isMinimized();
}

void WidgetWindowManager::setFullScreen(bool on)
{
    if (!m_window)
        return;
    // Leaving clears only the full-screen flag and keeps the other state flags, which showNormal()
    // would not.
    if (on)
        m_window->showFullScreen();
    else if (m_window->isFullScreen())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowFullScreen);
}

void WidgetWindowManager::unmaximize()
{
    if (m_window && m_window->isMaximized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
}

void WidgetWindowManager::restore()
{
    // Only the minimized flag goes, so a window that was maximized before it was minimized comes
    // back maximized.
    if (m_window && m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

QSize WidgetWindowManager::size() const
{
    return m_window ? m_window->size() : QSize();
}

void WidgetWindowManager::setSize(const QSize& size)
{
    if (m_window)
        m_window->resize(size);
}

void WidgetWindowManager::setPosition(const QPoint& topLeft)
{
    if (m_window)
        m_window->move(topLeft);
}

void WidgetWindowManager::setMinimumSize(const QSize& size)
{
    if (m_window)
        m_window->setMinimumSize(size);
}

void WidgetWindowManager::setBackgroundColor(const QColor& color)
{
    if (!m_window)
        return;
    // The app's own root paints every pixel; the window's colour only shows before the first frame.
    // (A translucent top-level needs a compositor on X11, so transparency is not forced here.)
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, color);
    m_window->setPalette(pal);
}

void WidgetWindowManager::setTitle(const QString& title)
{
    if (m_window)
        m_window->setWindowTitle(title);
}

void WidgetWindowManager::show()
{
    if (m_window)
        m_window->show();
}

void WidgetWindowManager::focus()
{
    if (!m_window)
        return;
    // raise() only changes the stacking order; activateWindow() is what asks for the keyboard
    // focus.
    m_window->raise();
    m_window->activateWindow();
}

void WidgetWindowManager::destroy()
{
    if (!m_window)
        return;
    // Must be set before close(), which sends the Close event through eventFilter() before it
    // returns.
    m_destroying = true;
    m_window->close();
}

bool WidgetWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowActivate:
            emit focused();
            break;
        case QEvent::WindowDeactivate:
            emit blurred();
            break;
        case QEvent::Close:
            // Ignoring the event keeps the window open, and returning true stops the widget's own
            // closeEvent() from seeing it and accepting it after all.
            if (preventClose() && !m_destroying) {
                event->ignore();
                emit closeRequested();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace veskly
