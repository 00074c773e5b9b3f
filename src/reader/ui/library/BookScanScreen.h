#pragma once

#include <QHash>
#include <QSet>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/features/library/BookScannerService.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace veskly {

class MethodResult;

// "扫描导入": the user picks a folder, sees the books in it and its subfolders with those already
// on the shelf marked, and imports a selection in one batch. Pushed as a page; after an import it
// closes itself and leaves its summary on the page beneath.
class BookScanScreen : public QWidget {
    Q_OBJECT
public:
    explicit BookScanScreen(BookScannerService scanner = BookScannerService(), QWidget* parent = nullptr);
    ~BookScanScreen() override;

    enum class View { importing, scanning, idle, results };
    View view() const;
    bool scanning() const { return m_scanning; }
    bool cancelling() const { return m_cancelling; }
    bool importing() const { return m_importing; }
    bool scanned() const { return m_scanned; }
    bool ready() const { return m_ready; }
    const std::optional<ScannedFolder>& lastFolder() const { return m_lastFolder; }
    const QList<ScannedEpub>& results() const { return m_results; }
    const QSet<QString>& selected() const { return m_selected; }
    const QSet<QString>& onShelf() const { return m_onShelf; }
    QString headerText() const;

    QCoro::Task<> _initState();
    QCoro::Task<> _pickFolderAndScan();
    QCoro::Task<> _rescanLastFolder();
    QCoro::Task<> _scan(ScannedFolder folder);
    void _applyScanResults(const QList<ScannedEpub>& results);
    void _onScanError(const QString& code, const QString& message);
    QCoro::Task<> _cancelScan();
    void _toggle(const QString& uri);
    QCoro::Task<> _importSelected();

Q_SIGNALS:
    // The shelf titles and the remembered folder are in (tests wait for it).
    void initialised();
    // A scan ended: with results, empty, cancelled or failed.
    void scanEnded();
    // A batch import ended without closing the page.
    void importFailed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void rebuildRows();
    void applyTheme();
    void leave();

    BookScannerService m_scanner;
    QSet<QString> m_shelfTitles;
    std::optional<ScannedFolder> m_lastFolder;
    bool m_ready = false;
    bool m_scanned = false;
    bool m_scanning = false;
    bool m_cancelling = false;
    bool m_importing = false;
    QString m_scopeLabel;
    QList<ScannedEpub> m_results;
    QSet<QString> m_selected;
    QSet<QString> m_onShelf;
    int m_done = 0;
    int m_total = 0;

    QToolButton* m_back = nullptr;
    QToolButton* m_rescan = nullptr;
    QToolButton* m_pick = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_importingView = nullptr;
    QProgressBar* m_importProgress = nullptr;
    QLabel* m_importText = nullptr;
    QWidget* m_scanningView = nullptr;
    QLabel* m_scanningText = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_idleView = nullptr;
    QLabel* m_idleIcon = nullptr;
    QLabel* m_idleTitle = nullptr;
    QLabel* m_idleText = nullptr;
    QPushButton* m_idleRescan = nullptr;
    QPushButton* m_idlePick = nullptr;
    QWidget* m_resultsView = nullptr;
    QLabel* m_header = nullptr;
    QScrollArea* m_list = nullptr;
    QWidget* m_bottomBar = nullptr;
    QPushButton* m_importButton = nullptr;
    QHash<QString, QCheckBox*> m_checks; // the boxes of the rows shown, by uri
};

} // namespace veskly
