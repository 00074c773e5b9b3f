/*
 * Declares the companion sheet and its follow-up bar. The sheet owns the session that holds the
 * conversation, while the bar keeps just the two flags it is given and reports the typed text
 * through a signal, so it needs no knowledge of the session. The static show() would hide the
 * inherited one, hence the using-declaration.
 */
#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "reader/features/ai/ReaderQuerySession.h"
#include "reader/features/reader/ReaderSkin.h"

// Declared outside the namespace because these are Qt's global classes; inside veskly they would
// name new types.
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace veskly {

// The follow-up field and its send button.
class ReaderFollowUpInputBar : public QFrame
{
    Q_OBJECT
public:
    ReaderFollowUpInputBar(QColor text, QColor hint, QColor fill, QColor border, QWidget *parent = nullptr);
    void setState(bool canSend, bool isBusy);
    QPlainTextEdit *field() const { return m_field; }
    QToolButton *sendButton() const { return m_send; }

Q_SIGNALS:
    void send(const QString &text);
    void focused();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Hides the QWidget::update() overloads, so a repaint requested through this type must name
    // QWidget explicitly.
    void update();
    QPlainTextEdit *m_field;
    QToolButton *m_send;
    bool m_canSend = false;
    bool m_busy = false;
};

// The AI companion over the reading page: the passage, the streamed answers, follow-ups.
class ReaderQuerySheet : public QFrame
{
    Q_OBJECT
public:
    ReaderQuerySheet(ReaderQueryInputs inputs, std::function<void(const QString &)> onSearch, ReaderSkin skin,
                     SettingsController &settings, QWidget *parent = nullptr);
    ~ReaderQuerySheet() override;
    using QFrame::show;

    // Shows the companion over context's window; completes when it closes.
    static QCoro::Task<> show(QWidget *context, ReaderQueryInputs inputs,
                              std::function<void(const QString &)> onSearch, ReaderSkin skin);

    // The reference is valid no longer than the sheet, which owns the session.
    ReaderQuerySession &session() { return *m_session; }
    ReaderFollowUpInputBar *inputBar() const { return m_bar; }
    QWidget *conversation() const { return m_list; }

private:
    void rebuild();
    QWidget *buildNoKeyGuide();
    QWidget *buildLine(int index);
    // A member coroutine keeps just the this pointer across a suspension, so the sheet must still
    // exist when it resumes.
    QCoro::Task<> openSettingsAndRetry();
    QCoro::Task<> showModePicker();
    void scrollToBottom(bool force);
    void copySingleContent(const QString &text);

    std::unique_ptr<ReaderQuerySession> m_session;
    std::function<void(const QString &)> m_onSearch;
    ReaderSkin m_skin;
    // Held by reference: the controller must outlive the sheet.
    SettingsController &m_settings;
    QPushButton *m_modeChip;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QWidget *m_noKey = nullptr;
    ReaderFollowUpInputBar *m_bar;
};

} // namespace veskly
