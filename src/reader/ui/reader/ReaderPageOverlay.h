#pragma once

#include <QDateTime>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace veskly {

// The quiet running title, page counter and clock over the page while the chrome is hidden.
class ReaderPageOverlay : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        bool visible = false;
        QString bookTitle;
        QString chapterTitle;
        int globalPage = 0;
        int globalCount = 0;
        double pagePadding = 24;
        double safeTop = 0;
        double safeBottom = 0;
        QColor foreground = Qt::black;
        // The PDF page sets its own: fainter meta text and a title that is stronger on a dark skin.
        double titleOpacity = 0.45;
        double metaOpacity = 0.45;
        int fontSize = 12;

        bool operator==(const Inputs&) const = default;
    };

    explicit ReaderPageOverlay(QWidget* parent);
    void setInputs(const Inputs& inputs);

    static QString titleText(const QString& bookTitle, const QString& chapterTitle);
    static QString counterText(int page, int count);
    static QString clockText(const QDateTime& now);
    // Where the running title's line ends, from the top of the page; the kernel keeps the text
    // below it.
    static double titleBottom(double safeTop);
    QString shownClock() const { return clockText(m_now); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs m_in;
    QDateTime m_now;
    QTimer m_timer;
    double m_opacity = 0;
    QVariantAnimation m_fade;
    // The first showing comes with the page itself, without a fade.
    bool m_shownOnce = false;
};

} // namespace veskly
