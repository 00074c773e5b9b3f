#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include "kit/Icons.h"
#include "reader/data/LibraryEnums.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace veskly {

class ClampedLabel;

// The pieces both notebooks build their cards from.

// The accent colour of a highlight's colour.
QColor notebookAccent(HighlightColor color);
// Quotes are set in a serif face.
QFont notebookQuoteFont(int pixelSize);

// A rounded card. A click anywhere outside its own controls reports tapped().
class NotebookCard : public QWidget {
    Q_OBJECT
public:
    explicit NotebookCard(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QVBoxLayout* m_column;
    bool m_pressed = false;
};

// "《book》 · chapter" on one line: the chapter gives way first, then the title, each cut with an
// ellipsis; without a chapter only the title.
class SourceLine : public QWidget {
    Q_OBJECT
public:
    explicit SourceLine(const QFont& font, QWidget* parent = nullptr);
    void setSource(const QString& bookTitle, const QString& chapter);
    void setColor(const QColor& color);
    QString bookText() const { return m_book; }
    QString chapterText() const { return m_chapter; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_book;
    QString m_chapter;
    QColor m_color;
};

// A quoted passage with a bar in the highlight's accent colour on its left. The tinted forms sit
// on a light wash of the accent; one carries the book and chapter above the passage.
class QuoteBlock : public QWidget {
    Q_OBJECT
public:
    enum Form { plain, tinted, tintedWithSource };
    QuoteBlock(int maxLines, Form form, QWidget* parent = nullptr);

    void setQuote(const QString& text, HighlightColor color);
    // Only shown by the tinted form; an empty title hides the line.
    void setSource(const QString& bookTitle, const QString& chapter);
    ClampedLabel* quoteLabel() const { return m_quote; }
    SourceLine* sourceLine() const { return m_source; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_tinted;
    QColor m_accent;
    SourceLine* m_source = nullptr;
    ClampedLabel* m_quote;
};

// A flat action with an icon before its label ("写想法", "回到书中", "书摘").
QToolButton* notebookAction(IconName icon, const QString& label, const QColor& color, QWidget* parent);
// A small icon-only button with a tooltip.
QToolButton* notebookIconButton(IconName icon, const QString& toolTip, const QColor& color, QWidget* parent);
// A label in the given colour, without a style sheet.
void setLabelColor(QWidget* label, const QColor& color);

// The centred state of an empty list: a large icon over one or two lines.
class NotebookEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit NotebookEmptyState(QWidget* parent = nullptr);
    void setContent(IconName icon, const QString& text, const QString& detail = {});
    QString text() const;

private:
    QLabel* m_icon;
    QLabel* m_text;
    QLabel* m_detail;
};

} // namespace veskly
