/*
 * Declares the WindowManager that works on a QWidget it is given and does not own. Calls go
 * straight to that widget, while eventFilter() brings its activation and close events back.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/WindowManager.h"

namespace veskly {

// The window manager over the program's top-level widget.
class WidgetWindowManager : public WindowManager {
    Q_OBJECT
public:
    explicit WidgetWindowManager(QWidget* window, QObject* parent = nullptr);

    QWidget* window() const { return m_window; }
    bool hasWindow() const override { return !m_window.isNull(); }

    bool isFullScreen() const override;
    void setFullScreen(bool on) override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    QSize size() const override;
    void setSize(const QSize& size) override;
    void setPosition(const QPoint& topLeft) override;
    void setMinimumSize(const QSize& size) override;
    void setBackgroundColor(const QColor& color) override;
    void setTitle(const QString& title) override;
    void show() override;
    void focus() override;
    void destroy() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Becomes null by itself when the widget is deleted, which is why the methods test it before
    // use.
    QPointer<QWidget> m_window;
    // Set by destroy() and not cleared again; from then on closes are no longer held back.
    bool m_destroying = false;
};

} // namespace veskly
