#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QWidget>

#include "reader/data/Book.h"
#include "reader/features/library/ReadingSpark.h"
#include "reader/ui/library/NotebookCards.h"

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace veskly {

class BookCoverWidget;
class ClampedLabel;
class ElidedLabel;
class SourceLine;

// The rows of the notebook of all books. Each is bound to one row at a time and reused.

// One choice of the timeline's filter: a pill that fills in when selected.
class NotebookFilterPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit NotebookFilterPill(QWidget* parent = nullptr);
    void setSelected(bool selected, bool animated);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
    double m_t = 0;
    QVariantAnimation* m_animation;
};

// "全部 (n)" and "仅看想法 (n)".
class NotebookFilterRow : public QWidget {
    Q_OBJECT
public:
    explicit NotebookFilterRow(QWidget* parent = nullptr);
    void bind(int allCount, int thoughtCount, bool onlyThoughts);
    NotebookFilterPill* allPill() const { return m_all; }
    NotebookFilterPill* thoughtsPill() const { return m_thoughts; }

Q_SIGNALS:
    void filterPicked(bool onlyThoughts);

private:
    NotebookFilterPill* m_all;
    NotebookFilterPill* m_thoughts;
    bool m_bound = false;
};

// A day's header: its text, the number of sparks and a thin rule.
class NotebookDayHeaderRow : public QWidget {
    Q_OBJECT
public:
    explicit NotebookDayHeaderRow(QWidget* parent = nullptr);
    void bind(const QString& header, int count);
    QString headerText() const;
    QString countText() const;

private:
    QLabel* m_header;
    QLabel* m_count;
};

// A card of the timeline: a highlight without thoughts, or one thought with its passage.
class SparkCard : public NotebookCard {
    Q_OBJECT
public:
    // thought: the form of a thought spark.
    SparkCard(bool thought, QWidget* parent = nullptr);
    void bind(const ReadingSpark& spark);

    bool isThought() const { return m_thought; }
    QString clockText() const;
    QString noteText() const;
    QuoteBlock* quote() const { return m_quote; }
    SourceLine* sourceLine() const;
    QToolButton* writeButton() const { return m_write; }
    QToolButton* openButton() const { return m_open; }
    QToolButton* shareButton() const { return m_share; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void openRequested();
    void shareRequested();
    void writeRequested();
    void editRequested();
    void deleteRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_thought;
    SourceLine* m_source = nullptr; // highlight form
    QLabel* m_clock;
    ClampedLabel* m_note = nullptr; // thought form
    QuoteBlock* m_quote;
    QToolButton* m_write = nullptr;
    QToolButton* m_open;
    QToolButton* m_share;
    QToolButton* m_edit = nullptr;
    QToolButton* m_delete = nullptr;
};

// The by-book view's head: books, highlights and thoughts.
class NotebookSummaryRow : public QWidget {
    Q_OBJECT
public:
    explicit NotebookSummaryRow(QWidget* parent = nullptr);
    void bind(int books, int highlights, int notes);
    QStringList values() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QLabel*> m_values;
};

// One book with highlights: cover, title, counts and the newest passage.
class NotebookBookRow : public NotebookCard {
    Q_OBJECT
public:
    explicit NotebookBookRow(QWidget* parent = nullptr);
    void bind(const Book& book);
    QString titleText() const;
    QString metaText() const;
    QString latestText() const;

private:
    BookCoverWidget* m_cover;
    ElidedLabel* m_title;
    ElidedLabel* m_meta;
    ElidedLabel* m_latest;
};

} // namespace veskly
