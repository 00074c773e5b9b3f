#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace veskly {

// The dark capsule near the bottom of the page while text is selected: "复制", "划线", "写想法",
// "书摘" and a close button that drops the selection.
class PdfSelectionCapsule : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> copy;
        std::function<void()> highlight;
        std::function<void()> writeNote;
        std::function<void()> shareQuote;
        std::function<void()> close;
    };
    static constexpr int capsuleHeight = 64;

    PdfSelectionCapsule(bool darkSkin, Actions actions, QWidget* parent = nullptr);
    // Where it stands on a page area of that size with the bottom inset.
    static QRect placement(QSize area, double bottomInset);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_dark;
};

// The mark of a page with thoughts: a small pill at the page's top right with the number of
// thoughts; a click opens them.
class PdfPageThoughtMarker : public QWidget {
    Q_OBJECT
public:
    PdfPageThoughtMarker(QColor foreground, std::function<void()> onTap, QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return m_count; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QColor m_foreground;
    std::function<void()> m_onTap;
    int m_count = 0;
};

} // namespace veskly
