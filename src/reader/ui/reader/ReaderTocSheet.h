#pragma once

#include <QColor>
#include <QList>
#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <optional>

#include "reader/data/Bookmark.h"
#include "reader/data/Highlight.h"
#include "reader/features/reader/ReaderDesktopModel.h"

class QListView;
class QListWidget;
class QTabBar;
class QStackedWidget;
class QToolButton;

namespace veskly {

// The book's contents, bookmarks and highlights on three tabs, either embedded in a side panel or
// as a sheet that closes when an entry is chosen. It only shows what it is given.
class ReaderTocSheet : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<TocItem> contents;
        QList<Bookmark> bookmarks;
        QList<Highlight> highlights;
        std::optional<QString> currentChapter;
        bool embedded = false;
        std::optional<QColor> surfaceColor;
        std::optional<QColor> textColor;
    };
    struct Callbacks {
        std::function<void(const QString& href)> contentsChosen;
        std::function<void(const QString& cfi)> bookmarkChosen;
        std::function<void(const QString& id)> bookmarkRemoved;
        std::function<void(const QString& range)> highlightChosen;
        std::function<void(const QString& id)> highlightRemoved;
        std::function<void(const Highlight& highlight)> share;
        std::function<void()> exportNotes; // none hides the export button
    };

    ReaderTocSheet(Inputs inputs, Callbacks callbacks, QWidget* parent = nullptr);
    // New lists; the chosen tab stays.
    void setInputs(Inputs inputs);

    static int tocIndent(int depth) { return 20 + 16 * depth; }
    // What a contents row holds besides its label (Qt::DisplayRole).
    enum TocRole { depthRole = Qt::UserRole + 1, currentRole, hrefRole };
    static QString shortTime(const QDateTime& time);
    static QColor highlightColor(HighlightColor color);

    QTabBar* tabBar() const { return m_tabs; }
    // The contents: one model row per entry, drawn as they come into view, so a book of ten
    // thousand entries opens its panel as fast as one of ten.
    QListView* tocList() const { return m_toc; }
    QListWidget* bookmarkList() const { return m_lists[1]; }
    QListWidget* highlightList() const { return m_lists[2]; }
    QToolButton* exportButton() const { return m_export; }
    // Runs a row's tap as the list would.
    void chooseRow(int tab, int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void fill(int tab);
    void close();
    QColor bodyColor() const;
    QColor mutedColor() const;
    QColor dividerColor() const;
    void fillBookmarks();
    void fillHighlights();
    void showEmpty(QListWidget* list, const QString& text);

    int m_filledWidth[3] = { -1, -1, -1 }; // bookmarks and highlights
    Inputs m_in;
    Callbacks m_cb;
    QTabBar* m_tabs = nullptr;
    QToolButton* m_export = nullptr;
    QStackedWidget* m_pages = nullptr;
    QListView* m_toc = nullptr;
    QAbstractListModel* m_tocRows = nullptr;
    QListWidget* m_lists[3] = {}; // bookmarks and highlights; the contents are m_toc
    QList<std::function<void()>> m_taps[3];
};

// Shows the sheet form over the window of context.
void showReaderTocSheet(QWidget* context, ReaderTocSheet::Inputs inputs, ReaderTocSheet::Callbacks callbacks);

} // namespace veskly
