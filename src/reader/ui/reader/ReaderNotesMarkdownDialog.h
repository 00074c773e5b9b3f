#pragma once

#include <QFrame>
#include <QString>

#include <qcoro/qcorotask.h>
#include "reader/ui/parts/Routes.h"

class QPlainTextEdit;
class QPushButton;

namespace veskly {

// The dialog that shows notes as Markdown, with "关闭" and a copy button that puts the whole text on
// the clipboard. The reading page and the notebooks open it with their own title and copy label.
class ReaderNotesMarkdownDialog : public QFrame {
    Q_OBJECT
public:
    explicit ReaderNotesMarkdownDialog(const QString& markdown, QWidget* parent = nullptr,
        const QString& title = QStringLiteral("划线笔记导出 (Markdown)"),
        const QString& copyLabel = QStringLiteral("复制全部"));

    QPlainTextEdit* content() const { return m_content; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* copyButton() const { return m_copy; }

private:
    void copyAll();

    QString m_markdown;
    QPlainTextEdit* m_content = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_copy = nullptr;
};

// showReaderNotesMarkdownDialog and showMarkdownDialog, which show it, are among the routes.

} // namespace veskly
