#pragma once

#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "HighlightCanvas.h"
#include "reader/data/Book.h"
#include "reader/data/Highlight.h"

namespace veskly {

// What highlight editing asks of its reading page besides the drawing: the snack bars and the
// thought input.
struct HighlightEditorHost {
    std::function<void(const QString& text, int ms)> showSnackBar;
    std::function<void(const QString& text, int ms, const QString& actionLabel, std::function<void()> action)>
        showSnackBarWithAction;
    std::function<void()> hideSnackBar;
    // The thought input over the page; the text as typed, or nothing.
    std::function<QCoro::Task<std::optional<QString>>(QString quote, QString initialText)> askNote;
    // Each user action on a highlight (the reading-time tracker counts them).
    std::function<void()> noteActivity;
    // After storage refused a change and the list was put back: the page restores its own view.
    std::function<void(const Highlight& after, const std::optional<Highlight>& before)> rolledBack;
    // The passage the thought input quotes for a highlight; the default names a chapter thought.
    std::function<QString(const Highlight&)> noteQuote;
    // New highlights and thoughts go to the activity list.
    bool recordsActivity = true;
};

// The highlights of one open book and their editing, shared by the EPUB and the PDF page: every
// change goes to the list first, then to the canvas, then to storage; a write that storage refuses
// puts the list and the canvas back as they were and tells the reader. Deletions offer an undo.
class HighlightEditor : public QObject {
    Q_OBJECT
public:
    static inline const QString saveFailedText = QStringLiteral("保存失败，请稍后重试");
    static inline const QString deleteFailedText = QStringLiteral("删除失败，请稍后重试");
    static constexpr int undoMs = 5000;

    // The id of a record made at `now`: the prefix and the time in milliseconds.
    static QString idAt(const QString& prefix, const QDateTime& now);
    // Hands every stored change on to the reading snapshot.
    static void schedulePush();

    HighlightEditor(Book book, HighlightCanvas& canvas, HighlightEditorHost host, QObject* parent = nullptr);

    // Nothing reaches the page after this; pending writes still finish in storage.
    void dispose() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }
    const Book& book() const { return m_book; }

    const QList<Highlight>& highlights() const { return m_highlights; }
    void setHighlights(QList<Highlight> highlights);
    qsizetype indexOf(const QString& id) const;
    std::optional<Highlight> find(const QString& id) const;

    HighlightType lastType() const { return m_lastType; }
    HighlightColor lastColor() const { return m_lastColor; }
    void setLastStyle(HighlightType type, HighlightColor color) { m_lastType = type, m_lastColor = color; }
    // Remembered for the next selection, also in storage.
    void rememberStyle(HighlightType type, HighlightColor color);

    // A new or restyled highlight in place of `existing` (the one under the same passage, if any).
    // True once stored; a new one is recorded in the activity list.
    QCoro::Task<bool> save(Highlight highlight, std::optional<Highlight> existing);
    // A new anchor (a page or chapter thought's, or a conversation's); its id, or none when not stored.
    QCoro::Task<std::optional<QString>> insertAnchor(Highlight highlight);

    // The transform gives nothing to leave the highlight as it is. True once the change is stored.
    using Transform = std::function<std::optional<Highlight>(const Highlight&)>;
    QCoro::Task<bool> mutate(QString highlightId, Transform transform);

    QCoro::Task<bool> addNote(QString highlightId, QString text);
    // The thought input for a new thought / an edit of one, with the highlight's passage as quote.
    QCoro::Task<> writeNote(QString highlightId);
    QCoro::Task<> editNote(QString highlightId, HighlightNote note);
    QCoro::Task<> editNoteIn(QString highlightId, HighlightNote note, QString text);
    // An anchor's last thought takes the anchor with it.
    QCoro::Task<> deleteNote(QString highlightId, HighlightNote note);
    QCoro::Task<> updateStyle(QString highlightId, HighlightType type, HighlightColor color);
    // Blank edits of a page or chapter thought delete it (else they leave it as it is).
    void setBlankEditDeletesAnchorThought(bool on) { m_blankEditDeletesAnchorThought = on; }

    QCoro::Task<> deleteWithUndo(Highlight highlight);
    // True once storage has dropped it.
    QCoro::Task<bool> remove(Highlight highlight);

    // The passage as the thought input and the thoughts panel quote it.
    QString noteQuote(const Highlight& highlight) const;
    void showError(const QString& text);

Q_SIGNALS:
    void changed();

private:
    // True once storage holds it; a refusal is logged.
    QCoro::Task<bool> write(Highlight highlight);
    QCoro::Task<bool> store(Highlight after, std::optional<Highlight> before);
    void rollBack(const Highlight& after, const std::optional<Highlight>& before);
    QCoro::Task<> restoreRemoved(Highlight highlight);
    void noteActivity();

    Book m_book;
    HighlightCanvas& m_canvas;
    HighlightEditorHost m_host;
    QList<Highlight> m_highlights;
    HighlightType m_lastType = HighlightType::straight;
    HighlightColor m_lastColor = HighlightColor::red;
    bool m_blankEditDeletesAnchorThought = false;
    bool m_disposed = false;
};

} // namespace veskly
