#pragma once

#include <QString>

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace veskly {

// The top of a page pushed over the shelf: a back button and the title, with room on the right for
// the page's own buttons. The page gets a column without margins, the bar in it first.
struct PageTitleBar {
    QVBoxLayout* column = nullptr;
    QWidget* bar = nullptr;
    QHBoxLayout* row = nullptr;
    QToolButton* back = nullptr;

    static PageTitleBar build(QWidget* page, const QString& title, const char* backName);
    // A square icon button for the bar's right side.
    QToolButton* addButton(const QString& toolTip, const char* name, int iconSize = 22) const;
};

// A column of at most maxWidth, centred in holder (which gets a layout of its own for it).
QWidget* centredColumn(QWidget* holder, int maxWidth);

} // namespace veskly
