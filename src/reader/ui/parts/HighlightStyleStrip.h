#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

#include "reader/data/LibraryEnums.h"

namespace veskly {

// The row of highlight types and colours: three type buttons (marker, straight, wavy), a thin
// divider and the five colour dots. It keeps no choice of its own: a tap calls onType or onColor
// and the owner passes the new selection back with setSelected(). Shared by the selection bubble
// and the thoughts panels of both readers.
class HighlightStyleStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 34;
    static constexpr int typeButtonWidth = 38;
    static constexpr int colorDotWidth = 32;

    HighlightStyleStrip(HighlightType selectedType, HighlightColor selectedColor, QColor foreground,
        std::function<void(HighlightType)> onType, std::function<void(HighlightColor)> onColor,
        QWidget* parent = nullptr);

    void setSelected(HighlightType type, HighlightColor color);
    void setForeground(const QColor& foreground);
    void setCallbacks(std::function<void(HighlightType)> onType, std::function<void(HighlightColor)> onColor);

    HighlightType selectedType() const { return m_type; }
    HighlightColor selectedColor() const { return m_color; }
    QColor foreground() const { return m_foreground; }

    // Where each tap target sits in the strip at its current width.
    QRectF typeButtonRect(HighlightType type) const;
    QRectF colorDotRect(HighlightColor color) const;

    // The colour a highlight colour is shown in.
    static QColor swatch(HighlightColor color);
    // The wavy mark under the type button's letter: quadratic waves of 3.2 from the left middle,
    // control points 1.4 above and below the middle in turn, the first above.
    static QPainterPath wavyLinePath(const QSizeF& size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class Hit { none, type, color };
    struct Target {
        Hit hit = Hit::none;
        int index = -1;
        bool operator==(const Target&) const = default;
    };
    Target targetAt(const QPointF& pos) const;
    void paintTypeButton(QPainter& p, HighlightType type) const;
    void paintColorDot(QPainter& p, HighlightColor color) const;

    HighlightType m_type;
    HighlightColor m_color;
    QColor m_foreground;
    std::function<void(HighlightType)> m_onType;
    std::function<void(HighlightColor)> m_onColor;
    Target m_pressed;
    Target m_hover;
};

} // namespace veskly
