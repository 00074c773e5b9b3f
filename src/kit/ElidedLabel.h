#pragma once

#include <QLabel>

namespace veskly {

// A label that cuts its text with an ellipsis instead of growing: on one line, or wrapped on at most
// a given number of lines. fullText() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    // Wraps the text on at most this many lines (1 unless changed).
    void setMaxLines(int lines);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    QString m_full;
    int m_maxLines = 1;
};

} // namespace veskly
