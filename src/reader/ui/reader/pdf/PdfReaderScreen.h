#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "PdfNoteControls.h"
#include "PdfPagedView.h"
#include "PdfScrollView.h"
#include "reader/data/Book.h"
#include "reader/features/reader/pdf/PdfReaderScreenState.h"
#include "reader/ui/reader/ReaderNotePanel.h"

class QLabel;
class QPushButton;

namespace veskly {

class ModalRoute;
class PdfReaderChrome;
class ReaderPageOverlay;

// The reading page of a PDF book: the paged or the continuous view over the skin's background,
// the quiet overlay, the error view, and the page's keys. Its state is PdfReaderScreenState.
class PdfReaderScreen : public QWidget, private PdfPageViews {
    Q_OBJECT
public:
    PdfReaderScreen(const Book& book, std::optional<QString> initialCfi = std::nullopt, QWidget* parent = nullptr);
    ~PdfReaderScreen() override;

    PdfReaderScreenState* state() const { return m_state.get(); }
    PdfPagedView* pagedView() const { return m_paged; }
    PdfScrollView* scrollView() const { return m_scroll; }
    ReaderPageOverlay* overlay() const { return m_overlay; }
    QWidget* errorView() const { return m_error; }
    PdfSelectionCapsule* selectionCapsule() const { return m_capsule; }
    ReaderNotePanel* notePanel() const { return m_notePanel; }
    PdfPageThoughtMarker* pageThoughtMarker() const { return m_marker; }
    PdfReaderChrome* chrome() const { return m_chrome; }

    // The contents with the bookmarks and highlights, and the full-text search, each in the
    // desktop modal frame over the window. The search panel opens only on a loaded document.
    void _openTocSheet();
    void _openSearchSheet();
    // The open one of the two, or none.
    ModalRoute* openModal() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    // PdfPageViews
    bool isPagedAttached() const override;
    void jumpPaged(int index) override;
    void animatePaged(int index) override;
    bool isScrollReady() const override;
    void scrollToPage(int page) override;

    void rebuild();
    void buildErrorView(const QString& message);
    void layoutChildren();
    void close();
    PdfReaderScreenHost makeHost();
    void rebuildNoteControls(bool pageShown);
    void buildChrome();

    std::unique_ptr<PdfReaderScreenState> m_state;
    QPointer<PdfPagedView> m_paged;
    QPointer<PdfScrollView> m_scroll;
    QPointer<QWidget> m_error;
    ReaderPageOverlay* m_overlay = nullptr;
    QPointer<PdfSelectionCapsule> m_capsule;
    QPointer<ReaderNotePanel> m_notePanel;
    QPointer<PdfPageThoughtMarker> m_marker;
    PdfReaderChrome* m_chrome = nullptr;
    QPointer<ModalRoute> m_modal;
    bool m_closing = false;
};

} // namespace veskly
