#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace veskly {

class OneShotTimer;

struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

// A short message at the bottom of the window, with an optional action. Only the latest one is
// shown: a new message replaces the current one at once. Durations run on the current Clock, so
// tests move a FakeClock instead of waiting.
class SnackBarHost : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;

    // Creates the bar as an overlay child of root (or gives the one already there).
    static SnackBarHost* install(QWidget* root);
    // The bar of the nearest ancestor that has one; installs one on the window when none exists.
    static SnackBarHost* of(QWidget* widget);

    // A background colour, when given, replaces the inverse surface for this message (with white text).
    void showMessage(const QString& text, int durationMs = kDefaultDurationMs,
        std::optional<SnackBarAction> action = std::nullopt, std::optional<QColor> background = std::nullopt);
    void hideCurrent();

    bool isShowing() const { return m_showing; }
    QString currentText() const;
    int currentDurationMs() const { return m_durationMs; }
    QPushButton* actionButton() const { return m_action; }

Q_SIGNALS:
    void shown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit SnackBarHost(QWidget* root);
    ~SnackBarHost() override;
    void place();

    QLabel* m_text;
    QPushButton* m_action;
    std::function<void()> m_onAction;
    std::unique_ptr<OneShotTimer> m_timer;
    bool m_showing = false;
    int m_durationMs = 0;
    std::optional<QColor> m_background;
};

// Shorthand: the message in the bar of context's window.
void showSnackBar(QWidget* context, const QString& text, int durationMs = SnackBarHost::kDefaultDurationMs,
    std::optional<SnackBarAction> action = std::nullopt, std::optional<QColor> background = std::nullopt);

} // namespace veskly
