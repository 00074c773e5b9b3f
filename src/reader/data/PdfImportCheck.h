#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// Lets whoever started an import stop it while it runs.
class ImportCancel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

// The import was cancelled; nothing was added.
class ImportCancelledError : public std::runtime_error {
public:
    ImportCancelledError()
        : std::runtime_error("import cancelled")
    {
    }
};

// A PDF is read, before it is taken in, by a helper process of its own ("veskly-pdf-check" beside
// the program) exactly as the reader will read it: every page's size, the first page drawn (the
// cover), the text layer and the outline. A file that loops, nests without end or needs a password
// would otherwise hold the program's one PDF worker for good, or take the program down; in a
// process of its own it is ended after the time limit, on cancel, or when it crashes, and the file
// is refused with a clear text. Each check has its own process, so one bad file never holds back
// the next.
class PdfImportCheck {
public:
    // The helper's answers (its exit codes).
    enum Verdict { fine = 0, unreadable = 10, encrypted = 11, truncated = 12, usage = 64 };

    static inline const QString unreadableText = QStringLiteral("PDF 文件已损坏或无法读取，无法导入");
    static inline const QString encryptedText = QStringLiteral("此 PDF 已加密，阅读器无法输入密码，无法导入");
    static inline const QString truncatedText = QStringLiteral("PDF 文件不完整（可能未下载完），无法导入");
    static inline const QString timeoutText = QStringLiteral("此 PDF 的结构无法在限定时间内读取，无法导入");

    // How long a check may take (tests shorten it).
    static int& timeLimitMs();
    static QString helperPath();

    // Checks the file in the helper; gives the cover (PNG of the first page, empty when it could
    // not be drawn). Throws InvalidBookFileError with one of the texts above, or
    // ImportCancelledError.
    static QCoro::Task<QByteArray> run(QString path, QPointer<ImportCancel> cancel = {});

    // The helper's work, in the helper process: the verdict, and the cover written to coverPath.
    static Verdict checkHere(const QString& path, const QString& coverPath);
};

} // namespace veskly
