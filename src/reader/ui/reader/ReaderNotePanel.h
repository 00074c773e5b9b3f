#pragma once

#include <QColor>
#include <QHash>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "reader/data/Highlight.h"
#include "reader/features/reader/HighlightEditor.h"
#include "reader/features/reader/ReaderOptions.h"

class QFrame;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace veskly {
class HighlightStyleStrip;
}

namespace veskly {

// What the thoughts panel hands out. The panel itself never changes the highlight: every action
// goes to its owner, which passes the changed highlight back through setHighlight().
struct ReaderNotePanelCallbacks {
    std::function<QCoro::Task<>(const QString& highlightId)> onWriteNote;
    std::function<QCoro::Task<>(const QString& highlightId, const HighlightNote& note)> onEditNote;
    std::function<void(const QString& highlightId, const HighlightNote& note)> onDeleteNote;
    std::function<void(const QString& highlightId, HighlightType type, HighlightColor color)> onStyleChanged;
    std::function<void()> onCopy;
    std::function<void()> onShareQuote;
    std::function<QCoro::Task<>(const QString& highlightId)> onDeleteHighlight;
    // Optional: without it the panel offers no "查询" and no "继续追问" (the PDF reader).
    std::function<void()> onQuery;
    // Optional: without it the conversation cards offer no "删除" (the PDF reader).
    std::function<QCoro::Task<>(const QString& highlightId, const AiThread& thread)> onDeleteAiThread;
    std::function<void()> onClose;
};

// The panel's thought and style actions handed to a page's highlight editor (none once the page
// has gone); the owner adds the rest.
ReaderNotePanelCallbacks noteEditingCallbacks(std::function<HighlightEditor*()> editor);

// One highlight with its thoughts and kept AI conversations, laid over the whole reading area:
// a fading backdrop and a sheet that slides up from the bottom. The owner sets its geometry (the
// reading area). Shared by both readers.
class ReaderNotePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int slideMs = 260;

    ReaderNotePanel(Highlight highlight, ReaderOptions options, double bottomInset, ReaderNotePanelCallbacks callbacks,
        QWidget* parent = nullptr);
    ~ReaderNotePanel() override;

    // New inputs from the owner. Same id: style and thought count are taken over (a new thought
    // scrolls the list to its end). Another id: the panel starts over for that highlight.
    void setHighlight(const Highlight& highlight);
    void setOptions(const ReaderOptions& options);
    void setBottomInset(double bottomInset);
    // true starts the closing slide; the owner removes the panel after slideMs.
    void setClosing(bool closing);

    const Highlight& highlight() const { return m_highlight; }
    bool closing() const { return m_closing; }

    // View state, for the owner's tests and for screenshots.
    HighlightType selectedType() const { return m_selectedType; }
    HighlightColor selectedColor() const { return m_selectedColor; }
    bool styleStripOpen() const { return m_styleStripOpen; }
    bool passageExpanded() const { return m_passageExpanded; }
    bool isThreadExpanded(const QString& threadId) const { return m_expandedThreads.value(threadId, false); }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* sheet() const { return m_sheet; }

Q_SIGNALS:
    // The closing slide has finished.
    void closeAnimationFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool isChapter() const;
    QColor foreground(double opacity = 1.0) const;
    QColor background() const;

    void styleList();
    void rebuild();
    void relayout();
    void scrollToBottom();
    QCoro::Task<> confirmDeleteHighlight();
    QCoro::Task<> confirmDeleteAiThread(AiThread thread);
    void copyThread(const AiThread& thread);
    void toggleStyleStrip();
    void setType(HighlightType type);
    void setColor(HighlightColor color);

    QWidget* buildPanelHeader();
    QWidget* buildQuote();
    QWidget* buildChapterHeadline();
    QWidget* buildToolbar();
    QWidget* buildStyleStrip();
    QWidget* buildExplanationHeader();
    QWidget* buildExplanationSection();
    QWidget* buildExplanationCard(const AiThread& thread);
    QWidget* buildNotesHeader(const QList<HighlightNote>& notes);
    QWidget* buildEmptyState();
    QWidget* buildNoteCard(const HighlightNote& note);

    Highlight m_highlight;
    ReaderOptions m_options;
    double m_bottomInset = 0;
    bool m_closing = false;
    ReaderNotePanelCallbacks m_callbacks;

    HighlightType m_selectedType;
    HighlightColor m_selectedColor;
    bool m_styleStripOpen = false;
    bool m_passageExpanded = false;
    qsizetype m_knownNoteCount = 0;
    QHash<QString, bool> m_expandedThreads;
    QHash<QString, bool> m_expandedNotes;

    double m_t = 0; // 0 hidden .. 1 fully open
    QVariantAnimation m_slide;
    QVariantAnimation m_scrollAnimation;

    QWidget* m_sheet = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_closeButton = nullptr;
    QFrame* m_passageBar = nullptr;
    HighlightStyleStrip* m_styleStrip = nullptr;
    QToolButton* m_styleButton = nullptr;
};

} // namespace veskly
