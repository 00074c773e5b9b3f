#pragma once

#include <QLabel>

#include <functional>

namespace veskly {

// A word-wrapped label that shows at most maxLines lines, cutting the last with an ellipsis. The
// shown text stays selectable; text() is the cut text, fullText() the whole one. Only the start of
// a very long text (what maxLines lines can hold) is ever laid out, so a text of megabytes costs
// no more than one of a page.
class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(QString text, int maxLines, QWidget* parent = nullptr);

    QString fullText() const { return m_full; }
    void setFullText(const QString& text);
    int maxLines() const { return m_maxLines; }
    void setMaxLines(int maxLines);

    // How many lines the text needs at the width; a text longer than what is laid out counts as
    // one line more than maxLines.
    int lineCountAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Told lineCountAt(width()) whenever the label is fitted to its width.
    std::function<void(int lines)> onMeasured;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    // The start of the text that is laid out.
    QString measured() const;
    bool isCutShort() const;

    QString m_full;
    int m_maxLines;
    mutable int m_countedWidth = -1;
    mutable int m_countedLines = 0;
};

} // namespace veskly
