#pragma once

#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "platform/StyleColor.h"
#include "reader/features/reader/ReaderPageTypes.h"
#include "reader/features/reader/SelectionBubbleGeometry.h"

namespace veskly {

class HighlightStyleStrip;

struct ReaderSelectionBubbleCallbacks {
    // closeMenu: the bubble goes away after ("划线"); false keeps it open in style mode.
    std::function<void(HighlightType type, HighlightColor color, bool closeMenu)> onApplyHighlight;
    std::function<void()> onOpenNotes;
    std::function<void()> onDelete;
    std::function<void()> onWriteNote;
    std::function<void()> onShareQuote;
    std::function<void()> onCopy;
    std::function<void()> onQuery;
    std::function<void()> onDismiss;
    // which: "start" or "end".
    std::function<void(const QString& which)> onHandleDragStart;
    // The handle's anchor in window coordinates.
    std::function<void(QPointF point)> onHandleDragUpdate;
    std::function<void(QPointF point)> onHandleDragEnd;
    std::function<void()> onHandleDragCancel;
};

// The selection layer over the reading area: it takes every click (a click beside the bubble
// dismisses the selection), shows the two drag handles of a fresh selection, and the floating menu
// above or below the passage; in style mode the menu carries the highlight style strip.
class ReaderSelectionBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb menuColor = 0xFA2C2C2C;
    static constexpr QRgb handleColor = kAccentRgb;
    static constexpr int menuHeight = 50;
    static constexpr int stripBarHeight = 44;

    ReaderSelectionBubble(SelectionData data, double topInset, double bottomInset,
        ReaderSelectionBubbleCallbacks callbacks, QWidget* parent = nullptr);

    // A new data for the same passage in the same mode keeps the type and colour chosen here.
    void setData(const SelectionData& data);
    void setInsets(double topInset, double bottomInset);
    const SelectionData& data() const { return m_data; }

    HighlightType selectedType() const { return m_type; }
    HighlightColor selectedColor() const { return m_color; }
    SelectionMenuMode mode() const { return m_mode; }
    bool isDragging() const { return m_dragging; }

    // What the menu shows, left to right, and where, in this widget's coordinates.
    QStringList actionLabels() const;
    QRect actionRect(int index) const;
    QWidget* menu() const;
    QWidget* startHandle() const;
    QWidget* endHandle() const;
    HighlightStyleStrip* styleStrip() const { return m_strip; }
    SelectionBubblePlacement placement() const;
    // Drops a drag in progress (the layer is going away).
    void cancelDrag();

    // The first action's label in style mode for that many thoughts.
    static QString notesLabel(qsizetype count);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class SelectionHandleWidget;
    friend class SelectionMenuWidget;
    void relayout();
    void runAction(int index);
    void onTapHighlightAction();
    void selectType(HighlightType type);
    void selectColor(HighlightColor color);
    void selectStyle(HighlightType type, HighlightColor color);
    void dragStarted(bool isStart, QPointF grab);
    void dragMoved(bool isStart, QPointF windowPos);
    void dragEnded(bool isStart, QPointF windowPos);

    SelectionData m_data;
    double m_topInset;
    double m_bottomInset;
    ReaderSelectionBubbleCallbacks m_callbacks;

    bool m_dragging = false;
    QPointF m_grab;
    HighlightType m_type;
    HighlightColor m_color;
    SelectionMenuMode m_mode;
    bool m_pressedOutside = false;

    QWidget* m_column = nullptr;
    QWidget* m_menu = nullptr;
    QWidget* m_stripBar = nullptr;
    HighlightStyleStrip* m_strip = nullptr;
    QWidget* m_start = nullptr;
    QWidget* m_end = nullptr;
};

} // namespace veskly
