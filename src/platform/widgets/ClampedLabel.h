#pragma once

#include <QLabel>

#include <functional>

namespace veskly {

// A word-wrapped label that shows at most maxLines lines, cutting the last with an ellipsis. The
// shown text stays selectable; text() is the cut text, fullText() the whole one.
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(QString text, int maxLines, QWidget* parent = nullptr);

    QString fullText() const { return m_full; }
    void setFullText(const QString& text);

    // How many lines the whole text needs at the width.
    int lineCountAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Told the number of lines the whole text needs whenever the label is fitted to its width.
    std::function<void(int lines)> onMeasured;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    QString m_full;
    int m_maxLines;
    mutable int m_countedWidth = -1;
    mutable int m_countedLines = 0;
};

} // namespace veskly
