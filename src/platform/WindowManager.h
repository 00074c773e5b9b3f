#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace veskly {

// The desktop window manager service: size, minimum size, position, background, title, state,
// focus and close for the program's main window, and its focus, blur and close events.
class WindowManager : public QObject
{
    Q_OBJECT
public:
    explicit WindowManager(QWidget *window, QObject *parent = nullptr);

    QWidget *window() const { return m_window; }
    bool hasWindow() const { return !m_window.isNull(); }

    bool isFullScreen() const;
    void setFullScreen(bool on);
    bool isMaximized() const;
    void unmaximize();
    bool isMinimized() const;
    void restore();
    QSize size() const;
    void setSize(const QSize &size);
    void setPosition(const QPoint &topLeft);
    void setMinimumSize(const QSize &size);
    void setBackgroundColor(const QColor &color);
    void setTitle(const QString &title);
    void show();
    void focus();

    // While on, a close request is turned into closeRequested() and the window stays; destroy()
    // then closes it for real.
    void setPreventClose(bool prevent) { m_preventClose = prevent; }
    bool preventClose() const { return m_preventClose; }
    void destroy();

Q_SIGNALS:
    void focused();
    void blurred();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    bool m_preventClose = false;
    bool m_destroying = false;
};

} // namespace veskly
