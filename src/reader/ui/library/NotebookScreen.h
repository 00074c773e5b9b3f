#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/widgets/WidgetProbe.h"
#include "reader/features/library/NotebookState.h"

class QLabel;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace veskly {

class NotebookEmptyState;
class NotebookTabBar;
class VirtualRowList;

// "我的笔记与划线": every highlight and thought of every book, as a timeline of reading sparks
// grouped by day, or by book. Embedded by the desktop workspace (and the tab shell), which call
// refresh() whenever the user comes to it; also pushed as a page of its own (withBack).
class NotebookScreen : public QWidget {
    Q_OBJECT
public:
    explicit NotebookScreen(int initialTab = 0, bool withBack = false, QWidget* parent = nullptr);
    ~NotebookScreen() override;

    // Reloads the books; the page shows the load itself.
    void refresh();

    NotebookState& state() { return *m_state; }
    QToolButton* exportButton() const { return m_export; }
    NotebookTabBar* tabBar() const { return m_tabs; }
    VirtualRowList* timelineList() const { return m_timeline; }
    VirtualRowList* booksList() const { return m_booksList; }
    // The page shown in the body: "loading", "failed", "empty" or "content".
    QString bodyState() const;
    QString failureText() const;
    NotebookEmptyState* emptyState() const { return m_empty; }
    NotebookEmptyState* timelineEmptyState() const { return m_timelineEmpty; }

    // The actions of the cards, by spark or book row.
    QCoro::Task<> _openReaderAtSpark(int sparkIndex);
    QCoro::Task<> _shareSpark(int sparkIndex);
    QCoro::Task<> _addNoteToSpark(int sparkIndex);
    QCoro::Task<> _editSparkNote(int sparkIndex);
    QCoro::Task<> _deleteSparkNote(int sparkIndex);
    QCoro::Task<> _openBookNotebook(int bookIndex);
    QCoro::Task<> _exportAllHighlights();

Q_SIGNALS:
    // A reload asked for by the page itself has finished (tests wait for it).
    void reloaded();

private:
    class TimelineSource;
    class BooksSource;

    QCoro::Task<> _loadData(bool keepPlace = false);
    void onStateChanged();
    void onTabChanged();
    void onFilterChanged();
    void showTimelineOrEmpty();
    void applyTheme();
    void reportFailure();

    std::unique_ptr<NotebookState> m_state;
    std::unique_ptr<TimelineSource> m_timelineSource;
    std::unique_ptr<BooksSource> m_booksSource;
    QLabel* m_title = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_export = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_failure = nullptr;
    NotebookEmptyState* m_empty = nullptr;
    QWidget* m_content = nullptr;
    NotebookTabBar* m_tabs = nullptr;
    QStackedWidget* m_views = nullptr;
    QStackedWidget* m_timelinePages = nullptr;
    VirtualRowList* m_timeline = nullptr;
    NotebookEmptyState* m_timelineEmpty = nullptr;
    VirtualRowList* m_booksList = nullptr;
    bool m_keepPlace = false;
};

// The two tabs "动态流" and "按书籍": equal pills on a rounded track; the selected one is raised.
class NotebookTabBar : public QWidget, public ProbedItems {
    Q_OBJECT
public:
    static const QStringList& labels();

    explicit NotebookTabBar(QWidget* parent = nullptr);
    void setSelected(int index, bool animated);
    int selected() const { return m_selected; }
    QRect tabRect(int index) const;
    // A tab by its label.
    std::optional<QRect> probedItemRect(const QString& name) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void tabPicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_selected = 0;
    double m_position = 0; // 0 at the first tab, 1 at the second
    QVariantAnimation* m_animation;
};

} // namespace veskly
