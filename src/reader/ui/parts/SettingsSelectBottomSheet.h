#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/widgets/WidgetProbe.h"

namespace veskly {

// One choice of a single-choice sheet.
struct SettingsSelectItem {
    QVariant value;
    QString label;
    std::optional<QString> subtitle;
};

// The body of the single-choice sheet: one row per item, the current one in the accent colour with
// a check mark. A click on a row calls onSelected with its value.
class SettingsSelectBottomSheet : public QWidget, public ProbedItems {
    Q_OBJECT
public:
    SettingsSelectBottomSheet(QList<SettingsSelectItem> items, QVariant current,
        std::function<void(const QVariant&)> onSelected, QWidget* parent = nullptr);

    // Opens the sheet frame titled `title` (no close button, closed by a click outside) and completes
    // with the value of the row clicked, or nothing when the sheet was dismissed.
    static QCoro::Task<std::optional<QVariant>> show(
        QWidget* context, QString title, QList<SettingsSelectItem> items, QVariant current);

    const QList<SettingsSelectItem>& items() const { return m_items; }
    // The index of the row marked current, or -1.
    int currentIndex() const;
    QRect rowRect(int index) const;
    void choose(int index);
    // A row by its label.
    std::optional<QRect> probedItemRect(const QString& name) const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int rowHeight(int index) const;
    int indexAt(const QPoint& pos) const;

    QList<SettingsSelectItem> m_items;
    QVariant m_current;
    std::function<void(const QVariant&)> m_onSelected;
    int m_hover = -1;
};

} // namespace veskly
