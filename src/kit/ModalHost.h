#pragma once

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace veskly {

class AsyncEvent;

// One modal shown by a ModalHost: a dimming barrier over the whole host and a panel centred on it.
// It owns the panel. Closing it (once) deletes the layer and completes result() with the value
// given to close(), or nothing.
class ModalRoute : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QColor barrierColor = QColor(0, 0, 0, 87);
        // A click on the barrier closes the route without a result.
        bool barrierDismissible = true;
        // Esc closes the route without a result; otherwise Esc is swallowed.
        bool escCloses = true;
        // The panel's width: maxWidth, or less when the host is narrower (keeping edgeMargin free).
        int maxWidth = 520;
        bool fillWidth = true; // false: the panel's own size hint, bounded by maxWidth
        int edgeMargin = 24;
        // The panel's greatest height for a host of the given size; the panel's height-for-width
        // (or size hint) decides below that.
        std::function<int(QSize)> maxHeight = [](QSize host) { return int(host.height() * 0.86); };
        bool fillHeight = false; // true: the panel takes maxHeight whatever its own size hint
        bool alignBottom = false; // true: the panel rests on the host's bottom edge (a bottom sheet)
    };

    ModalRoute(QWidget* host, QWidget* panel, Options options);
    ~ModalRoute() override;

    QWidget* panel() const { return m_panel; }
    const Options& options() const { return m_options; }
    bool isClosed() const;

    void close(std::optional<QVariant> result = std::nullopt);
    // Completes when the route closes; safe to await after the route has been deleted.
    QCoro::Task<std::optional<QVariant>> result();

    // The route that contains the widget, or nullptr.
    static ModalRoute* of(const QWidget* widget);

    // Lays the panel out again (after its content changed size).
    void relayout();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct State;
    QPointer<QWidget> m_panel;
    Options m_options;
    std::shared_ptr<State> m_state;
    QPointer<QWidget> m_previousFocus;
};

// The overlay that shows modal routes above a root widget, newest on top. The root of the program
// installs one; ModalHost::of() finds it from any widget inside.
class ModalHost : public QWidget {
    Q_OBJECT
public:
    // Creates the host as a child overlay of root (or gives the one already there).
    static ModalHost* install(QWidget* root);
    // The host of the nearest ancestor that has one; installs one on the window when none exists.
    static ModalHost* of(QWidget* widget);

    ModalRoute* push(QWidget* panel, ModalRoute::Options options = {});
    QList<ModalRoute*> routes() const;
    ModalRoute* top() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ModalHost(QWidget* root);
    void syncVisibility();
};

// Shows the panel in the host of context's window and waits until it closes.
QCoro::Task<std::optional<QVariant>> showModal(QWidget* context, QWidget* panel, ModalRoute::Options options = {});

} // namespace veskly
