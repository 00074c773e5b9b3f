#pragma once

#include <QFrame>
#include <QString>

#include <qcoro/qcorotask.h>

class QPlainTextEdit;
class QPushButton;

namespace veskly {

// The dialog that shows the open book's notes as Markdown, with "复制全部".
class ReaderNotesMarkdownDialog : public QFrame
{
    Q_OBJECT
public:
    explicit ReaderNotesMarkdownDialog(const QString &markdown, QWidget *parent = nullptr);

    QPlainTextEdit *content() const { return m_content; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *copyButton() const { return m_copy; }

private:
    void copyAll();

    QString m_markdown;
    QPlainTextEdit *m_content = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_copy = nullptr;
};

// Shows the dialog over context's window; completes when it closes.
QCoro::Task<> showReaderNotesMarkdownDialog(QWidget *context, const QString &markdown);

} // namespace veskly
