#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace veskly {

// The pieces the changelog and update sheets share: a fixed header, a list that scrolls inside the
// sheet when the window is too short, and a fixed footer.
class SheetListBody : public QWidget {
    Q_OBJECT
public:
    // Takes over the three widgets; the list sits 14 below the divider and 14 above the footer.
    SheetListBody(QWidget* header, QWidget* list, QWidget* footer, QColor dividerColor, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return m_scroll; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    QWidget* m_header;
    QWidget* m_list;
    QWidget* m_footer;
    QScrollArea* m_scroll;
};

// One bulleted line: a "•" in the colour at 35 %, 8 of space and the text (14 px), indented 15.
QWidget* bulletLine(const QString& text, const QColor& color, QWidget* parent);

// The sheet's round close button: 36 across, a close icon of 20 on a faint fill.
QToolButton* roundCloseButton(bool dark, const QColor& iconColor, QWidget* parent);

// The small caption over a sheet's version ("更新日志", "发现更新"): 11 px, wide letter spacing.
QLabel* sheetCaption(const QString& text, const QColor& color, QFont::Weight weight, QWidget* parent);

// The version heading: 27 px, extra bold.
QLabel* versionHeading(const QString& text, QWidget* parent);

// The head of the changelog and update sheets: the caption over the version heading with a view
// beside it (the date, a badge; may be none), and the round close button at the right when wanted.
struct SheetHeader {
    QWidget* widget;
    QLabel* caption;
    QLabel* version;
    QToolButton* close; // none when not wanted
};
SheetHeader sheetHeader(QLabel* caption, const QString& version, QWidget* beside, Qt::Alignment besideAlignment,
    bool withClose, bool dark, const QColor& iconColor);

} // namespace veskly
