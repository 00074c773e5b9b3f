#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace veskly {

// Small pieces every page shares.

// Whether the widget is drawn on a dark theme.
bool isDarkTheme(const QWidget* widget);
// Pops the page from its nearest page stack.
void popPage(QWidget* page);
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

// The top bar of a page: a back arrow (unless it is the first page), the title, and views at the
// right end.
class PageBar : public QWidget {
    Q_OBJECT
public:
    PageBar(const QString& title, bool withBack, QWidget* parent = nullptr);

    QToolButton* backButton() const { return m_back; }
    QLabel* titleLabel() const { return m_title; }
    void addTrailing(QWidget* widget);

Q_SIGNALS:
    void backPressed();

private:
    QToolButton* m_back = nullptr;
    QLabel* m_title;
};

// The page's content column, centred and at most maxWidth wide, inside a vertical scroll view.
QWidget* centredColumnPage(QWidget* page, QWidget* content, int maxWidth, bool scrolls = true);

} // namespace veskly
