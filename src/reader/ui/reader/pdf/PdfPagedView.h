#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <array>

namespace veskly {

class PdfReaderScreenState;
class ZoomablePdfPage;

// The paged display: one page per screen, turned horizontally. It keeps the shown page and its two
// neighbours as page views, so a turn finds the next page rendered already; swipes follow the
// pointer, turns slide over 220 ms, and the wheel turns pages. Swiping is off while the page is
// zoomed or a selection is active.
class PdfPagedView : public QWidget {
    Q_OBJECT
public:
    static constexpr int turnMs = 220;

    PdfPagedView(PdfReaderScreenState& state, QWidget* parent = nullptr);

    int currentIndex() const { return m_index; }
    void jumpTo(int index);
    void animateTo(int index);
    bool isAnimating() const { return m_slide.state() == QAbstractAnimation::Running; }
    // The shown page view.
    ZoomablePdfPage* currentPage() const { return m_pages[1]; }
    // The state's highlights, selection and crop to the page views.
    void refresh();

protected:
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void layoutPages();
    void settle(int index);
    void slideTo(double targetOffset);
    bool swipeAllowed() const;

    PdfReaderScreenState& m_state;
    std::array<ZoomablePdfPage*, 3> m_pages {}; // previous, shown, next
    int m_index = 0;
    double m_offset = 0;
    double m_wheel = 0;
    QVariantAnimation m_slide;
};

} // namespace veskly
