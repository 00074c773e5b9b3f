#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

namespace veskly {

// The desktop window manager service: size, minimum size, position, background, title, state,
// focus and close for the program's main window, and its focus, blur and close events.
// Logic talks to this interface; WidgetWindowManager (platform/widgets) drives the real window.
class WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool hasWindow() const = 0;

    virtual bool isFullScreen() const = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    virtual QSize size() const = 0;
    virtual void setSize(const QSize& size) = 0;
    virtual void setPosition(const QPoint& topLeft) = 0;
    virtual void setMinimumSize(const QSize& size) = 0;
    virtual void setBackgroundColor(const QColor& color) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;

    // While on, a close request is turned into closeRequested() and the window stays; destroy()
    // then closes it for real.
    void setPreventClose(bool prevent) { m_preventClose = prevent; }
    bool preventClose() const { return m_preventClose; }
    virtual void destroy() = 0;

Q_SIGNALS:
    void focused();
    void blurred();
    void closeRequested();

private:
    bool m_preventClose = false;
};

} // namespace veskly
