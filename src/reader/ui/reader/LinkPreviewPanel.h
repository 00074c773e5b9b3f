#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "reader/features/reader/ReaderDesktopModel.h"

class QLabel;
class QPushButton;
class QTextBrowser;
class QToolButton;

namespace veskly {

// A footnote or cross-reference over the page: its title and its small HTML drawn as styled text
// (never as a web page), with "阅读此处" to go there.
class LinkPreviewPanel : public QWidget {
    Q_OBJECT
public:
    LinkPreviewPanel(LinkPreviewData data, QColor background, QColor text, bool dark, std::function<void()> onClose,
        std::function<void()> onJump, QWidget* parent);

    // The blocks as rich text for the text view; every span's text is escaped.
    static QString blocksToRichText(const QList<PreviewBlock>& blocks, const QColor& text);

    QTextBrowser* body() const { return m_body; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* emptyLabel() const { return m_empty; }
    QPushButton* jumpButton() const { return m_jump; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    LinkPreviewData m_data;
    QColor m_background;
    QColor m_text;
    bool m_dark;
    std::function<void()> m_onClose;
    std::function<void()> m_onJump;
    QWidget* m_sheet = nullptr;
    QLabel* m_title = nullptr;
    QTextBrowser* m_body = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_jump = nullptr;
    int m_bodyWidth = -1;
    int m_bodyHeight = 0;
    double m_t = 0;
    QVariantAnimation m_animation;
};

} // namespace veskly
