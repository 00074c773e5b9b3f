#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace veskly {

// Line glyphs of the quote card page, on a 24-unit grid.
enum class QuoteGlyph { noteWithPen, arrowDown, more, article, openBook, portrait, check };
void paintQuoteGlyph(QPainter& painter, QuoteGlyph glyph, const QRectF& rect, const QColor& color);

// Three dots in three blues, the icon of "更换模板".
void paintTriColorDots(QPainter& painter, const QPointF& topLeft);

// One round action of the bar: a grey circle with its icon, the label under it.
class QuoteCircleAction : public QAbstractButton {
    Q_OBJECT
public:
    using PaintIcon = std::function<void(QPainter&, const QRectF& circle)>;
    QuoteCircleAction(const QString& label, PaintIcon icon, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintIcon m_icon;
};

// A choice of the template panel: a layout or font card, or a background circle. Checked marks it.
class QuoteChoice : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { layout, font, background };
    QuoteChoice(Kind kind, const QString& label, QWidget* parent = nullptr);
    void setGlyph(QuoteGlyph glyph) { m_glyph = glyph; }
    void setSwatch(const QColor& color, bool dark);
    Kind kind() const { return m_kind; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    QuoteGlyph m_glyph = QuoteGlyph::article;
    QColor m_swatch;
    bool m_dark = false;
};

// The pill "分享时带入想法" with its state "已带入" or "不展示".
class QuoteThoughtToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit QuoteThoughtToggle(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    QString stateText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = true;
};

// Covers the page while an image is being made: a dim layer that takes every click, and a box
// with a spinner and "正在生成图片…".
class QuoteBusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit QuoteBusyOverlay(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QVariantAnimation* m_spin;
    double m_angle = 0;
};

// A white surface with rounded corners (the action bar), or rounded top corners only (the
// template panel).
class QuoteSurface : public QWidget {
    Q_OBJECT
public:
    QuoteSurface(const QColor& color, double radius, bool topOnly, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_color;
    double m_radius;
    bool m_topOnly;
};

} // namespace veskly
