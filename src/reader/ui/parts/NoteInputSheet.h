#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace veskly {

// The thought editor: the passage it belongs to, one text field and "完成". The only place where a
// thought is written or edited, by both readers and the notebooks.
class NoteInputSheetContent : public QFrame {
    Q_OBJECT
public:
    // foreground: the text colour F the whole dialog is drawn in.
    NoteInputSheetContent(
        QString quote, QString initialText, QColor background, QColor foreground, QWidget* parent = nullptr);

    QPlainTextEdit* field() const { return m_field; }
    QPushButton* doneButton() const { return m_done; }
    QLabel* counter() const { return m_counter; }
    QLabel* quoteLabel() const { return m_quote; }
    // Only a quote longer than two lines gets it.
    QToolButton* quoteToggle() const { return m_toggle; }
    bool quoteExpanded() const { return m_expanded; }
    bool quoteOverflows() const { return m_overflows; }

Q_SIGNALS:
    void done(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged();
    void layoutQuote();
    void setExpanded(bool expanded);

    QString m_quoteText;
    QColor m_foreground;
    QLabel* m_quote;
    QWidget* m_quoteRow;
    QToolButton* m_toggle;
    QPlainTextEdit* m_field;
    QLabel* m_counter;
    QPushButton* m_done;
    bool m_expanded = false;
    bool m_overflows = false;
};

// Shows the dialog centred over context's window (at most 520 wide, 24 from the edges); a click
// outside or Esc closes it. Returns the text exactly as typed (never blank) on "完成" or Ctrl+Enter,
// or nothing when it was closed any other way. Text typed and left that way is kept as a draft: the
// dialog for the same passage and thought opens with it again. backgroundColor defaults to the
// theme's surface colour and foregroundColor to its muted text colour.
QCoro::Task<std::optional<QString>> showNoteInputSheet(QWidget* context, QString quote,
    std::optional<QColor> backgroundColor = std::nullopt, std::optional<QColor> foregroundColor = std::nullopt,
    QString initialText = QString());

} // namespace veskly
