#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

#include "platform/widgets/WidgetProbe.h"
#include "reader/features/library/ReadingTrail.h"

class QVariantAnimation;

namespace veskly {

// The compact card at the top of the bookshelf: today's reading against the goal, the streak, the
// last seven days as footprint dots with a seal on today's once the goal is met, and below, when
// there are any, today's activity cards in a horizontal pager. It loads and stores nothing; the
// shelf hands it new values on every reload. Until the first values arrive it keeps the upper row's
// height, so their arrival does not move what lies below.
class ReadingTrailBanner : public QWidget, public ProbedItems {
    Q_OBJECT
public:
    static constexpr int kUpperRowHeight = 86;
    static constexpr int kPagerHeight = 132;
    static constexpr int kSealMs = 200;
    // The card's height: the upper row, and the pager when there are activity cards.
    static constexpr int heightFor(bool withActivity)
    {
        return 8 + kUpperRowHeight + (withActivity ? 1 + kPagerHeight : 0) + 14;
    }

    explicit ReadingTrailBanner(QWidget* parent = nullptr);

    void setValues(DailyReadingSummary summary, QList<ReadingTrailActivityItem> items, int goalMinutes);
    bool hasValues() const { return m_hasValues; }

    std::function<void()> onTap; // the upper row
    std::function<void()> onLink; // "动态" / "全部" of any card

    const QList<ReadingTrailActivityItem>& items() const { return m_items; }
    int currentPage() const { return m_page; }
    void setPage(int page, bool animated = true);
    QString todayLineText() const;
    // The seal's animation value, 0..1 (1 at rest), and whether it runs now.
    double sealValue() const { return m_seal; }
    bool sealRunning() const;

    // Where things are, in the banner's coordinates.
    QRectF cardRect() const;
    QRectF upperRowRect() const;
    QRectF pagerRect() const;
    QRectF linkRect() const; // of the card shown
    std::optional<QRectF> chipRect() const; // of the card shown, when it has an action
    // "upperRow", "link" and "chip" (of the card shown) by those names.
    std::optional<QRect> probedItemRect(const QString& name) const override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int heightForValues() const;
    void paintUpperRow(QPainter& p);
    void paintFootprints(QPainter& p, const QRectF& area);
    void paintCard(QPainter& p, const QRectF& area, int index);
    void paintBody(QPainter& p, const QRectF& area, const ReadingTrailActivityItem& item);
    QRectF cardArea(int index) const; // a card's rectangle at the current pager offset
    QRectF linkRectIn(const QRectF& area) const;
    std::optional<QRectF> chipRectIn(const QRectF& area, const ReadingTrailActivityItem& item) const;

    DailyReadingSummary m_summary;
    QList<ReadingTrailActivityItem> m_items;
    int m_goal = 0;
    bool m_hasValues = false;
    bool m_lastAchieved = false;

    int m_page = 0;
    double m_offset = 0; // the pager's scroll position in pages
    QVariantAnimation* m_pageAnimation = nullptr;
    double m_seal = 1;
    QVariantAnimation* m_sealAnimation = nullptr;

    std::optional<QPointF> m_pressAt;
    double m_pressOffset = 0;
    bool m_dragging = false;
    QPointF m_hover { -1, -1 };
};

} // namespace veskly
