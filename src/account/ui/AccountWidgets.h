#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountTheme.h"
#include "platform/BackgroundWork.h"
#include "platform/widgets/Icons.h"

class QLineEdit;
class QVBoxLayout;
class QToolButton;
class QVariantAnimation;

namespace veskly {

class AccountContainer;
class AccountPageBar;
class AccountTextField;

// Small pieces the account screens share.

// The launched account layer's state container; throws StateError before the launch.
AccountContainer& accountContainer();
// The theme of the launched configuration (the defaults before the launch).
OrvellAccountTheme accountTheme();
// Whether the widget is drawn on a dark theme.
bool isDarkTheme(const QWidget* widget);
// Runs a task nobody awaits; a failure that escapes it is logged under the account layer's tag.
inline void runUnawaited(QCoro::Task<> task)
{
    runUnawaited(std::move(task), QStringLiteral("OrvellAccount"));
}
// Pops the page from its nearest page stack.
void popPage(QWidget* page);
// A plain-text label that wraps, in the given pixel size and weight.
QLabel* accountText(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent);
// Sets the label's text colour.
void setTextColor(QWidget* label, const QColor& color);

// A small spinning arc, for buttons and pages that wait.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter, QColor color = {}, QWidget* parent = nullptr);
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    QVariantAnimation* m_spin;
};

// The full-width filled button of a form: 50 high, the brand colour, a white progress ring instead of
// its label while busy. Disabled while busy or when told to; then drawn at reduced opacity.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString& label, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Opacity of the disabled button (0.4 unless changed).
    void setDisabledOpacity(double opacity);
    void setColor(QColor color);
    void setRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateState();
    bool m_busy = false;
    double m_disabledOpacity = 0.4;
    double m_radius = 14;
    QColor m_color;
    ProgressRing* m_ring;
};

// A labelled text input with a leading icon and its error text under it. A password field hides its
// text and shows an eye button that reveals it.
class AccountTextField : public QWidget {
    Q_OBJECT
public:
    AccountTextField(const QString& label, IconName icon, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QString text() const;
    void setText(const QString& text);
    // Shown under the input; empty hides it.
    void setError(const QString& error);
    QString error() const;
    // Shown but not editable.
    void setEditable(bool editable);
    void makePassword();
    bool isTextHidden() const;
    QToolButton* eyeButton() const { return m_eye; }
    // A view at the end of the input (a countdown, a text button).
    void setTrailing(QWidget* trailing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeTrailing();
    void restyle();
    IconName m_icon;
    QLabel* m_caption;
    QLineEdit* m_edit;
    QLabel* m_error;
    QToolButton* m_eye = nullptr;
    QWidget* m_trailing = nullptr;
};

// The top bar of an account page: a back arrow (unless it is the first page), the title, and views at
// the right end.
class AccountPageBar : public QWidget {
    Q_OBJECT
public:
    AccountPageBar(const QString& title, bool withBack, QWidget* parent = nullptr);

    QToolButton* backButton() const { return m_back; }
    QLabel* titleLabel() const { return m_title; }
    void addTrailing(QWidget* widget);

Q_SIGNALS:
    void backPressed();

private:
    QToolButton* m_back = nullptr;
    QLabel* m_title;
};

// A text that opens a link when clicked, drawn in a given colour.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, QColor color, int pixelSize, QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A card with rounded corners, filled and bordered as given.
class RoundedCard : public QFrame {
    Q_OBJECT
public:
    explicit RoundedCard(QWidget* parent = nullptr);
    void setColors(QColor fill, QColor border, double radius);
    void setGradient(QColor from, QColor to);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor m_fill;
    QColor m_border;
    QColor m_gradientTo;
    bool m_gradient = false;
    double m_radius = 16;
};

// The page's content column, centred and at most maxWidth wide, inside a vertical scroll view.
QWidget* centredColumnPage(QWidget* page, QWidget* content, int maxWidth, bool scrolls = true);

// The frame of an account page: the top bar with its back arrow (Esc presses it too) over a
// scrolling column at most maxWidth wide, which the page fills.
struct AccountPageFrame {
    AccountPageBar* bar;
    QVBoxLayout* column;
};
AccountPageFrame buildAccountPage(QWidget* page, const QString& title, int maxWidth, QMargins margins);

// The big title and grey subtitle at the head of a form.
struct FormHeading {
    QLabel* title;
    QLabel* subtitle;
};
FormHeading addFormHeading(QVBoxLayout* column, QWidget* parent);

// The frame of the login and reset forms: the page frame with the form's heading at its top.
struct FormPageFrame {
    AccountPageBar* bar;
    QVBoxLayout* column;
    QWidget* form;
    QLabel* title;
    QLabel* subtitle;
};
FormPageFrame buildFormPage(QWidget* page);

// The e-mail input of the account forms.
AccountTextField* makeEmailField(QWidget* parent);
// The address typed into it, trimmed, when it looks like one (it holds an "@"); otherwise the input
// shows "请输入有效邮箱" and there is none. A good address clears the input's error.
std::optional<QString> takeEmail(AccountTextField* field);

} // namespace veskly
