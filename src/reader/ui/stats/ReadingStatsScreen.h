#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/features/stats/ReadingStatsSnapshot.h"

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace veskly {

class ProgressRing;
class VirtualRowList;

// The custom daily goal dialog: a whole number of minutes from 1 to 1440, or nothing when it is
// cancelled or dismissed.
QCoro::Task<std::optional<int>> showCustomGoalDialog(QWidget* context, int initialMinutes);

// "阅读印记": all-time totals, the daily goal, the half-year heatmap, the last seven days against the
// seven before, and reading time per book, read once from the database when the page is made.
// Only the goal card follows later changes (of the settings). The page is one virtual list: the
// cards above, a row per book (only those near the viewport exist), the footer.
class ReadingStatsScreen : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, empty, content };

    explicit ReadingStatsScreen(QWidget* parent = nullptr);
    ~ReadingStatsScreen() override;

    State state() const { return m_state; }
    const std::optional<ReadingStatsSnapshot>& snapshot() const { return m_snapshot; }
    // The goal-hit count of the current goal, once its query has answered.
    std::optional<int> hitDays() const { return m_hitDays; }

    // Where the metrics and the book rows lead; by default the notebook pages are pushed on the
    // page's navigator.
    std::function<void(int initialTab)> openNotebook;
    std::function<void(const Book& book)> openBookNotebook;

    QCoro::Task<> _showGoalSheet();

Q_SIGNALS:
    void loaded();
    void hitDaysAnswered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _load();
    void _hitDays(int goal);
    void showContent();
    void refreshGoalCard();
    void pushPage(QWidget* page);
    void openBook(const QString& bookId);
    QWidget* buildHead();
    QWidget* buildTotalsCard();
    QWidget* buildGoalCard();
    QWidget* buildHeatCard();
    QWidget* buildWeekLine();
    QWidget* buildFooter();
    int currentGoal() const;

    class Rows;
    friend class Rows;

    State m_state = State::loading;
    std::optional<ReadingStatsSnapshot> m_snapshot;
    // The last goal-hit query: the goal it was made for (-1: none) and its answer once there.
    int m_queryGoal = -1;
    quint64 m_queryGeneration = 0;
    std::optional<int> m_hitDays;

    QToolButton* m_back = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_empty = nullptr;
    VirtualRowList* m_list = nullptr;
    std::unique_ptr<Rows> m_rows;
    QWidget* m_head = nullptr;
    QLabel* m_goalLine = nullptr;
    QLabel* m_goalValue = nullptr;
};

} // namespace veskly
