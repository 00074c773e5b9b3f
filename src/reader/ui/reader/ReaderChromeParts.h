#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QToolButton>

#include <functional>

#include "reader/features/reader/ReaderSkin.h"

class QGraphicsOpacityEffect;
class QPainter;
class QVBoxLayout;

namespace veskly::chrome {

// The pieces both readers' bars are made of: glyphs, round icon buttons, the bottom bar's items,
// the bar surface and the way a bar comes and goes.

// The EPUB chrome's selection colour: a set bookmark, the selected action, segment and skin.
inline const QColor selectionColor = QColor(0xFF42B883);
// A bar's surface: the skin's background; on a dark skin lifted by white at 8 %.
QColor surfaceOf(const ReaderSkin& skin);
QFont sized(const QWidget* w, double px, QFont::Weight weight = QFont::Normal);

enum class Glyph { back, bookmark, bookmarkFilled, search, contents, sun, typography, check, note, readerMode };

void paintGlyph(QPainter& p, Glyph glyph, const QRectF& r, const QColor& color);

// A round 40 × 40 icon button of a bar, drawn in the colour it is given, with a soft disc under
// the pointer.
class GlyphButton : public QToolButton {
public:
    GlyphButton(Glyph glyph, QWidget* parent);
    void setGlyph(Glyph glyph, const QColor& color);
    Glyph glyph() const { return m_glyph; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Glyph m_glyph;
    QColor m_color = Qt::black;
};

// One item of a bottom bar: the icon above its label. Selected, both take the selection colour,
// the label turns semi-bold and the item sits on a rounded tint of that colour.
class BarActionItem : public QAbstractButton {
public:
    BarActionItem(Glyph glyph, const QString& label, QWidget* parent);
    void setLook(const QColor& color, bool selected, const QColor& selection = selectionColor, double tint = 0.12);
    bool isSelectedItem() const { return m_selected; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph m_glyph;
    QColor m_color = Qt::black;
    QColor m_selection = selectionColor;
    double m_tint = 0.12;
    bool m_selected = false;
};

struct BarAction {
    Glyph glyph;
    QString label;
    QString name;
    std::function<void()> action;
};

// The bottom bar's row of items, spread evenly and centred, at most maxWidth wide, added to the
// bar's column; the items in the order given.
QList<BarActionItem*> addActionRow(QVBoxLayout* bar, QWidget* parent, const QList<BarAction>& actions, int maxWidth);

// The bar's surface with a hairline on the side that faces the page.
void paintBarBackground(QWidget* w, const QColor& surface, const QColor& text, bool borderAtBottom);

// The bar's fade, installed on it; the bar starts hidden.
QGraphicsOpacityEffect* prepareBar(QWidget* bar);

// Shows or hides a bar: it fades (180 ms, ease-out) and slides (220 ms, ease-out cubic) between
// its two places. A hidden bar takes no input, so taps reach the page below.
void animateBar(QWidget* bar, QGraphicsOpacityEffect* effect, bool visible, const QPoint& shown, const QPoint& hidden,
    bool animate);

// A bar whose content changed height grows or shrinks from its bottom edge (220 ms).
void animateBarHeight(QWidget* bar, const QRect& from, const QRect& to);

} // namespace veskly::chrome
