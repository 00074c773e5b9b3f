/*
 * Declares the page that shows one book and starts the actions on it. It holds its own copy of the
 * book; the coroutines replace that copy, the summary or the file state, and render() then writes
 * them into the widgets.
 */
#pragma once

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/library/BookDetailTexts.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace veskly {

class BookCoverWidget;
class ClampedLabel;
class ElidedLabel;

// One book of the shelf in full: cover, progress, reading totals, notes, file facts and the
// actions on it. Pushed as a page; it pops with true after the book was deleted.
class BookDetailScreen : public QWidget {
    Q_OBJECT
public:
    explicit BookDetailScreen(Book book, QWidget* parent = nullptr);
    ~BookDetailScreen() override;

    const Book& book() const { return m_book; }
    // _loadExtras() clears the flag when it stores its results. Later reloads do not set it again,
    // so the page keeps the old facts on show until new ones arrive.
    bool loading() const { return m_file.loading; }
    // Empty before the first load is done, and also after a load in which the totals could not be
    // read.
    const std::optional<BookReadingSummary>& summary() const { return m_summary; }

    QCoro::Task<> _loadExtras();
    QCoro::Task<> _openReader();
    QCoro::Task<> _openNotebook();
    QCoro::Task<> _editMetadata();
    QCoro::Task<> _confirmDelete();
    QCoro::Task<> _export();
    void _copyPath();
    QCoro::Task<> _reloadBookAndExtras();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void applyTheme();
    void leave(std::optional<QVariant> result = std::nullopt);

    Book m_book;
    std::optional<BookReadingSummary> m_summary;
    BookDetailTexts::FileState m_file;

    // The widgets below belong to Qt's parent tree; these pointers do not own them.
    QScrollArea* m_scroll = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_edit = nullptr;
    BookCoverWidget* m_cover = nullptr;
    ClampedLabel* m_title = nullptr;
    ElidedLabel* m_author = nullptr;
    QLabel* m_formatChip = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_read = nullptr;
    QStackedWidget* m_reading = nullptr;
    QLabel* m_totalValue = nullptr;
    QLabel* m_countValue = nullptr;
    QLabel* m_firstValue = nullptr;
    QWidget* m_bookmarksRow = nullptr;
    QWidget* m_exportRow = nullptr;
    QWidget* m_exportDivider = nullptr;
    QWidget* m_bookmarksDivider = nullptr;
    QLabel* m_notesTrailing = nullptr;
    QLabel* m_bookmarksTrailing = nullptr;
    QLabel* m_formatValue = nullptr;
    QLabel* m_addedValue = nullptr;
    QLabel* m_lastReadValue = nullptr;
    QLabel* m_storageValue = nullptr;
    QLabel* m_pathValue = nullptr;
    QPushButton* m_delete = nullptr;
    // The cards that applyTheme() gives their outline and background.
    QList<QWidget*> m_cards;
};

} // namespace veskly
