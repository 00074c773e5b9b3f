#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QVariant>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "kit/Icons.h"

class QLabel;
class QScrollArea;
class QToolButton;

namespace veskly {

class ModalRoute;
class BoomSheet;

// How freely the user may close a sheet apart from its own actions.
//   dismissible: a click outside, Esc and the close button close it;
//   prompted:    Esc and the close button close it, a click outside does not;
//   gated:       only the close button closes it (Esc is refused);
//   forced:      nothing but the sheet's own actions closes it, and there is no close button.
enum class BoomClosable { dismissible, prompted, gated, forced };

// The role of an action, which decides where and how its button sits in the action bar.
enum class BoomActionStyle { primary, secondary, outline, dangerFilled, dangerOutline };

// One button of the action bar. Pressing it only runs the callback; a callback that ends the prompt
// closes the sheet itself (sheet.close(value)).
struct BoomAction {
    QString label;
    std::function<void(BoomSheet& sheet)> callback;
    BoomActionStyle style = BoomActionStyle::primary;
    std::optional<IconName> icon; // drawn on the filled styles only

    // An action that closes the sheet with the given value.
    static BoomAction closing(QString label, BoomActionStyle style, std::optional<QVariant> value,
        std::optional<IconName> icon = std::nullopt);
};

// Which actions get a button and where, by index into the action list.
struct BoomActionsArrangement {
    std::optional<int> dangerOutline;
    QList<int> outlines;
    std::optional<int> primary;
    std::optional<int> dangerFilled;
    QList<int> secondaries;

    bool hasMainRow() const { return dangerOutline || primary || !outlines.isEmpty(); }
};
// The first primary, danger-outline and danger-filled actions and every outline and secondary one;
// later actions of the first three styles are left out.
BoomActionsArrangement arrangeBoomActions(const QList<BoomAction>& actions);

struct BoomSheetOptions {
    QList<BoomAction> actions;
    BoomClosable closable = BoomClosable::dismissible;
    // The content sits in a vertical scroll view; false: it manages its own height.
    bool contentScrolls = true;
    // Bottom-sheet form only (never used on the desktop).
    bool floating = false;
    // Views at the right end of the title bar; the sheet takes them over.
    QList<QWidget*> headerActions;
    double maxHeightRatio = 0.86;
    bool showClose = true;
    std::optional<QString> subtitle;
    std::optional<QString> title;
    std::optional<IconName> titleIcon;
    // Bottom-sheet form only.
    std::optional<int> transitionDurationMs;
};

// Builds the sheet's content; the sheet is given so the content can close it with a value.
using BoomContentBuilder = std::function<QWidget*(BoomSheet& sheet)>;

// The height a widget wants at the given width: its height-for-width, else its size hint's.
int naturalHeight(const QWidget* widget, int width);

// The platforms the frame knows; the desktop ones always get the centred dialog.
enum class BoomPlatform { linux_, macOS, windows, android, fuchsia, iOS };
// True when the frame is a centred dialog: always on the desktop, on a phone or tablet when the
// window's shorter side is at least 600.
bool boomUseCenteredDialogFor(BoomPlatform platform, QSizeF windowSize);
bool boomUseCenteredDialog(QWidget* context);

// The shared frame of every prompt, confirmation and small form: title bar, content, action bar.
class BoomSheet : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 520;

    // Closes the sheet with the value (or nothing).
    void close(std::optional<QVariant> value = std::nullopt);
    // The sheet that holds the widget, or nullptr.
    static BoomSheet* of(const QWidget* widget);

    QWidget* content() const { return m_content; }
    bool hasTitleBar() const { return m_titleBar != nullptr; }
    QToolButton* closeButton() const { return m_closeButton; }
    QWidget* actionsBar() const { return m_actionsBar; }
    BoomClosable closable() const { return m_closable; }
    ModalRoute* route() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend QCoro::Task<std::optional<QVariant>> showBoomSheet(QWidget*, BoomContentBuilder, BoomSheetOptions);
    BoomSheet(BoomContentBuilder builder, BoomSheetOptions options);
    QWidget* buildTitleBar(const BoomSheetOptions& options, bool wantClose);
    QWidget* buildActionsBar(const QList<BoomAction>& actions);

    BoomClosable m_closable;
    bool m_contentScrolls;
    QList<BoomAction> m_actions;
    QWidget* m_titleBar = nullptr;
    QToolButton* m_closeButton = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_contentBox = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_actionsBar = nullptr;
    int m_contentTop = 16;
    int m_contentBottom = 20;
};

// Shows the frame over context's window; completes with the value the sheet was closed with, or
// nothing when it was closed by a click outside, Esc or the close button.
QCoro::Task<std::optional<QVariant>> showBoomSheet(
    QWidget* context, BoomContentBuilder builder, BoomSheetOptions options = {});

// The same, with the value read as T (nothing when the sheet gave none or a value of another kind).
template <typename T>
QCoro::Task<std::optional<T>> showBoomSheetOf(
    QWidget* context, BoomContentBuilder builder, BoomSheetOptions options = {})
{
    const std::optional<QVariant> value = co_await showBoomSheet(context, std::move(builder), std::move(options));
    if (!value || !value->canConvert<T>())
        co_return std::nullopt;
    co_return value->value<T>();
}

// A menu line for lists inside a sheet: a 22-pixel icon, a title, an optional one-line subtitle and
// an optional trailing view; the danger flag draws icon and title in the error colour.
class BoomMenuRow : public QFrame {
    Q_OBJECT
public:
    BoomMenuRow(IconName icon, const QString& title, const QString& subtitle = {}, bool danger = false,
        QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // Draws the icon alone in this colour.
    void setIconColor(QColor color);

Q_SIGNALS:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    IconName m_icon;
    QString m_title;
    bool m_danger;
    QColor m_iconColor;
    bool m_hover = false;
    QLabel* m_iconLabel;
    QLabel* m_titleLabel;
    QLabel* m_subtitleLabel = nullptr;
};

} // namespace veskly
