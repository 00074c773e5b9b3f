#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMargins>

#include <memory>
#include <vector>

namespace veskly {

// A scrolled column of rows of different heights, for lists of tens of thousands of rows: only the
// rows in and near the viewport exist as widgets, taken from a pool and bound to their row. Rows
// not built yet count with an estimated height until they are measured, and the first visible row
// stays in place while rows above it are measured.
class VirtualRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    // What the list shows. Rows of one kind share their widgets.
    class Source {
    public:
        virtual ~Source() = default;
        virtual int rowCount() const = 0;
        virtual int rowKind(int row) const = 0;
        // A fresh widget of the kind; the list owns it from then on.
        virtual QWidget* createRow(int kind) = 0;
        virtual void bindRow(QWidget* widget, int row) = 0;
        // A cheap guess for a row not measured yet, at the given width.
        virtual int estimateHeight(int row, int width) const = 0;
    };

    explicit VirtualRowList(QWidget* parent = nullptr);
    ~VirtualRowList() override;

    // Not owned; set before the list is shown.
    void setSource(Source* source);
    void setRowSpacing(int spacing);
    void setContentMargins(const QMargins& margins);
    // Rows are at most this wide, centred in the viewport.
    void setMaxContentWidth(int width);

    // The rows changed. keepPlace keeps the first visible row (by its number) where it was,
    // otherwise the list starts at the top.
    void reset(bool keepPlace = false);
    // One row's content changed: it is bound again and measured anew.
    void rowChanged(int row);
    // Drops every row widget (after a theme change, say); rows are built anew.
    void discardWidgets();
    void scrollToRow(int row);

    // The row at a height of the content, or -1.
    int rowAt(int contentY) const;
    int rowTop(int row) const;
    QWidget* widgetForRow(int row) const;
    // The rows built now, in order.
    QList<int> builtRows() const;
    // Rows whose widgets intersect the viewport, in order.
    QList<int> visibleRows() const;
    int contentHeight() const;
    int widgetsCreated() const { return m_created; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Heights;
    int rowWidth() const;
    int rowLeft() const;
    void reestimate();
    void relayout();
    int measure(int row, QWidget* widget);
    QWidget* takeWidget(int row);
    void release(int row);
    void updateScrollBar();

    Source* m_source = nullptr;
    std::unique_ptr<Heights> m_heights;
    QMargins m_margins;
    int m_spacing = 0;
    int m_maxWidth = 0;
    int m_offset = 0;
    int m_measuredWidth = -1;
    int m_created = 0;
    bool m_laying = false;
    QHash<int, QWidget*> m_live; // row → widget
    QHash<int, QList<QWidget*>> m_pool; // kind → free widgets
    QHash<QWidget*, int> m_kindOf;
};

} // namespace veskly
