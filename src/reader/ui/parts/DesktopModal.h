#pragma once

#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QToolButton;

namespace veskly {

class PageStack;
class ModalRoute;

// The frame's size for a request on a window of the given size: never below 360 × 360, never above
// 980 × 860, and otherwise 24 free on each side and at most 88 % of the window height.
QSize desktopModalSize(QSize window, double requestedWidth, double requestedHeight);

// The centred panel of showDesktopModal: a title bar with a close button above its own page stack,
// whose first page is the content. Esc goes back inside the stack first, then closes.
class DesktopModalFrame : public QWidget {
    Q_OBJECT
public:
    DesktopModalFrame(QWidget* child, const QString& title, double width, double height, std::function<void()> onClose,
        QWidget* parent = nullptr);

    PageStack* navigator() const { return m_navigator; }
    QLabel* titleLabel() const { return m_title; }
    QToolButton* closeButton() const { return m_close; }
    QSize requestedSize() const;
    // A question about leaving typed text is up, or its answer has not been acted on yet.
    bool isAsking() const { return m_asking; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyTheme();
    // Esc and the close button: back one page in the deepest stack that can go back, else close;
    // a page with typed text goes only when the user agrees.
    QCoro::Task<> leaveOnePage();
    QCoro::Task<> closeAsked();
    // The visible page stack inside the frame, nested deepest, that can go back; none at the root.
    PageStack* innermostBackStack() const;

    double m_width;
    double m_height;
    std::function<void()> m_onClose;
    PageStack* m_navigator = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_titleBar = nullptr;
    bool m_asking = false;
};

// Opens the frame in the modal host of context's window, without waiting. The route deletes the
// frame when it closes.
ModalRoute* openDesktopModal(QWidget* context, QWidget* child, const QString& title, double width, double height);

// Opens the frame and completes with the value the modal was closed with (normally none).
QCoro::Task<std::optional<QVariant>> showDesktopModal(
    QWidget* context, QWidget* child, QString title, double width, double height);

} // namespace veskly
