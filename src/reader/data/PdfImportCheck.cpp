/*
 * Checks a PDF from both sides of a process boundary. run() belongs to the calling program: it
 * starts the helper with the PDF's path and a cover path in a temporary folder, waits until the
 * helper ends or fails to start, and turns the outcome into cover bytes or an exception.
 * checkHere() does the reading and answers with a Verdict, whose values are the exit codes run()
 * switches on. The cover passes between the two as a file, so the temporary folder must live until
 * run() has read it.
 */
#include "PdfImportCheck.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <poppler/qt6/poppler-qt6.h>

#include <memory>

#include "BookRepository.h"
#include "PdfMetadataParser.h"
#include "account/log/UnifiedLog.h"
#include "platform/AsyncEvent.h"
#include "reader/core/pdf/PdfOutlineReader.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("PdfImportCheck");

// A PDF ends with "%%EOF" (readers allow some bytes after it); one cut short by a broken download
// does not.
bool endsLikePdf(const QString& path)
{
    // Searches the last 1024 bytes, so up to 1019 bytes may follow the marker. For a shorter file
    // the max keeps the seek at offset 0 instead of a negative one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (!file.seek(std::max<qint64>(0, size - 1024)))
        return false;
    return file.read(1024).contains("%%EOF");
}

} // namespace

int& PdfImportCheck::timeLimitMs()
{
    // Handed out by reference so a caller can assign to it; run() reads it when it starts its
    // timer.
    static int limit = 20000;
    return limit;
}

QString PdfImportCheck::helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/veskly-pdf-check");
}

QCoro::Task<QByteArray> PdfImportCheck::run(QString path, QPointer<ImportCancel> cancel)
{
    QTemporaryDir work;
    if (!work.isValid())
        throw InvalidBookFileError(unreadableText);
    const QString coverPath = work.filePath(QStringLiteral("cover.png"));
    auto process = std::make_unique<QProcess>();
    // Declared after the process and so destroyed before it, which removes the event's connections
    // before the process object goes.
    auto ended = std::make_unique<AsyncEvent>();
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    bool cancelled = false;
    QProcess* p = process.get();
    AsyncEvent* e = ended.get();
    QObject::connect(p, &QProcess::finished, e, [e] { e->set(); });
    // A helper that fails to start emits no finished signal, so without this the wait below would
    // not end. Other errors must not set the event here, as a crash is still followed by finished.
    QObject::connect(p, &QProcess::errorOccurred, e, [e](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            e->set();
    });
    // The kill makes the process finish, which sets the event; the flag keeps the reason for the
    // code after the wait.
    QObject::connect(&limit, &QTimer::timeout, p, [p, &timedOut] {
        timedOut = true;
        p->kill();
    });
    if (cancel) {
        QObject::connect(cancel.data(), &ImportCancel::cancelled, p, [p, &cancelled] {
            cancelled = true;
            p->kill();
        });
    }
    p->setProgram(helperPath());
    p->setArguments({ path, coverPath });
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    limit.start(timeLimitMs());
    p->start();
    co_await e->wait();
    limit.stop();
    // Tested first, because a cancel also kills the helper and would otherwise be reported as an
    // abnormal end. isCancelled() catches a cancel made before the signal was connected.
    if (cancelled || (cancel && cancel->isCancelled()))
        throw ImportCancelledError();
    if (timedOut) {
        UnifiedLog::warn(
            kTag, QStringLiteral("check ran past %1 ms: ").arg(timeLimitMs()) + QFileInfo(path).fileName());
        throw InvalidBookFileError(timeoutText);
    }
    if (p->error() == QProcess::FailedToStart) {
        UnifiedLog::error(kTag, QStringLiteral("helper did not start: ") + helperPath());
        throw InvalidBookFileError(unreadableText);
    }
    if (p->exitStatus() != QProcess::NormalExit) {
        UnifiedLog::warn(kTag, QStringLiteral("helper ended abnormally on ") + QFileInfo(path).fileName());
        throw InvalidBookFileError(unreadableText);
    }
    switch (p->exitCode()) {
    case fine:
        break;
    case encrypted:
        throw InvalidBookFileError(encryptedText);
    case truncated:
        throw InvalidBookFileError(truncatedText);
    // Takes in unreadable, usage and codes outside Verdict.
    default:
        throw InvalidBookFileError(unreadableText);
    }
    // A missing cover does not refuse the book: the verdict was fine, and the caller gets empty
    // bytes.
    QFile cover(coverPath);
    co_return cover.open(QIODevice::ReadOnly) ? cover.readAll() : QByteArray();
}

PdfImportCheck::Verdict PdfImportCheck::checkHere(const QString& path, const QString& coverPath)
{
    // The order picks the verdict: a file without a PDF header is unreadable whatever its end
    // looks like, and a cut-off one is named truncated before a parser can fail on it.
    if (!PdfMetadataParser::isValidPdfFile(path))
        return unreadable;
    if (!endsLikePdf(path))
        return truncated;

    // As the reader opens it: the document, every page's size, the first page drawn.
    QPdfDocument pdf;
    switch (pdf.load(path)) {
    case QPdfDocument::Error::None:
        break;
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return encrypted;
    default:
        return unreadable;
    }
    const int pages = pdf.pageCount();
    if (pages <= 0)
        return unreadable;
    const QSizeF first = pdf.pagePointSize(0);
    // The sizes are dropped; asking for them is the test, so that a page the library cannot cope
    // with shows itself in this process.
    for (int i = 1; i < pages; ++i)
        pdf.pagePointSize(i);
    const QSize coverSize = PdfMetadataParser::coverSize(first);
    if (coverSize.isEmpty())
        return unreadable;
    const QImage ink = pdf.render(0, coverSize);
    if (ink.isNull())
        return unreadable;
    // Painted over opaque white, so that parts the render leaves transparent come out white in the
    // PNG.
    QImage cover(coverSize, QImage::Format_RGB32);
    cover.fill(Qt::white);
    QPainter painter(&cover);
    painter.drawImage(QPoint(0, 0), ink);
    painter.end();
    cover.save(coverPath, "PNG");

    // The text layer and the outline, as the reader reads them.
    const std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(path);
    if (!poppler)
        return unreadable;
    if (poppler->isLocked())
        return encrypted;
    // Both libraries have to see the same number of pages, or the file is refused.
    if (poppler->numPages() != pages)
        return unreadable;
    const std::unique_ptr<Poppler::Page> page = poppler->page(0);
    if (!page)
        return unreadable;
    // A null rectangle asks for the whole page. Text and outline are dropped; reading them is the
    // test.
    page->text(QRectF());
    PdfOutlineReader::read(*poppler);
    return fine;
}

} // namespace veskly
