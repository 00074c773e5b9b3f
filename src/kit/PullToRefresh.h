#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QAbstractScrollArea;
class QVariantAnimation;
class QWheelEvent;

namespace veskly {

// Pull to refresh on a desktop: scrolling up past the top of a scroll area with the wheel or the
// touchpad pulls a round indicator down from its top edge. Let go past the mark and the refresh
// runs while the indicator spins; short of it, the indicator slides back. Only a scroll gesture
// that begins at the top pulls, so scrolling up to the top in one go never starts a refresh.
class PullToRefresh : public QWidget {
    Q_OBJECT
public:
    // Pixels of pull that arm the refresh; a wheel notch past the top pulls kWheelNotchPull.
    static constexpr double kTriggerDistance = 72;
    static constexpr double kWheelNotchPull = 30;
    // A wheel gesture ends after a pause this long (the wheel reports no end of its own).
    static constexpr int kGestureEndMs = 220;
    static constexpr int kIndicatorSize = 40;

    using Refresh = std::function<QCoro::Task<>()>;

    // Watches the area's wheel events; the indicator is a child of the area, over its viewport.
    PullToRefresh(QAbstractScrollArea* area, Refresh refresh);

    void setColors(const QColor& background, const QColor& accent);
    double pull() const { return m_pull; }
    bool isRefreshing() const { return m_refreshing; }

Q_SIGNALS:
    void refreshStarted();
    void refreshFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool onWheel(QWheelEvent* event);
    void release();
    void setPull(double pull);
    void animatePullTo(double target);
    void place();
    QCoro::Task<> runRefresh();

    QPointer<QAbstractScrollArea> m_area;
    Refresh m_refresh;
    QColor m_background = Qt::white;
    QColor m_accent = QColor(0xBC, 0x51, 0x3B);
    double m_pull = 0;
    bool m_refreshing = false;
    bool m_gestureFromTop = false;
    QElapsedTimer m_sinceLastWheel;
    QTimer m_gestureEnd;
    QVariantAnimation* m_settle = nullptr;
    QVariantAnimation* m_spin = nullptr;
    double m_spinAngle = 0;
};

} // namespace veskly
