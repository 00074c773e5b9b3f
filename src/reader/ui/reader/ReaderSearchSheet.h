#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

#include "reader/features/reader/ReaderDesktopModel.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace veskly {

// Full-text search of a book: the query field, the searching state, the hits and the hand-over of
// a tapped hit. The reader runs the search and feeds every answer to receiveResults().
class ReaderSearchSheet : public QWidget {
    Q_OBJECT
public:
    ReaderSearchSheet(std::function<void(const QString& query)> onSearch,
        std::function<void(const QString& cfi)> onResultTap, std::optional<QString> initialQuery = std::nullopt,
        bool embedded = true, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QListWidget* resultList() const { return m_list; }
    QLabel* statusLabel() const { return m_status; }
    const SearchQueryState& queryState() const { return m_query; }

    // The line under the field about what a tapped hit does (the EPUB page's way back by default).
    void setJumpHint(const QString& text);
    // Shown under the hits when the search stopped at its limit.
    QLabel* moreHitsLabel() const { return m_more; }

    void triggerSearch();
    void clearQuery();
    void tapResult(int row);

public Q_SLOTS:
    // capped: the search stopped at its limit, and the sheet says that more hits exist.
    void receiveResults(const QList<veskly::SearchMatchResult>& hits, bool capped = false);

private:
    void refresh();
    void applyTheme();

    std::function<void(const QString&)> m_onSearch;
    std::function<void(const QString&)> m_onResultTap;
    bool m_embedded;
    SearchQueryState m_query;
    QLineEdit* m_field = nullptr;
    QAction* m_searchIcon = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLabel* m_hintIcon = nullptr;
    QLabel* m_hint = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_status = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_more = nullptr;
    QObject* m_hitDelegate = nullptr;
    bool m_capped = false;
};

} // namespace veskly
