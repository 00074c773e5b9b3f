/*
 * Drains the queue of handed files batch by batch. Each path is imported on its own and a failure
 * is logged and shown, so one bad file does not stop the files after it. The books that succeeded
 * go to the screen as one list, and the next batch is asked for once that callback has completed.
 * The loop ends when no paths come back or the screen is gone.
 */
#include "HandedBookImport.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "BookScannerService.h"
#include "account/log/UnifiedLog.h"
#include "reader/data/BookRepository.h"

namespace veskly {

namespace {

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A handed file that is no book: it is named, as one the program does not take.
void logRefused(const QString& base)
{
    UnifiedLog::behavior(QStringLiteral("book_import"),
        { .input = nlohmann::ordered_json { { "file", base.toStdString() }, { "source", "shared" } },
            .error = LogError { QStringLiteral("InvalidFile"), QStringLiteral("not a valid epub/pdf file") } });
}

} // namespace

QCoro::Task<bool> HandedBookImport::run(Callbacks callbacks)
{
    // A caller that sets no alive callback counts as alive throughout.
    const auto alive = [&callbacks] { return !callbacks.alive || callbacks.alive(); };
    const auto showError = [&callbacks, &alive](const QString& message) {
        if (callbacks.showError && alive())
            callbacks.showError(message);
    };
    bool answer = false;
    IncomingFileService incoming;
    while (alive()) {
        const QStringList paths = co_await incoming.takePendingFiles();
        if (!alive() || paths.isEmpty())
            break;
        QList<Book> imported;
        for (const QString& path : paths) {
            if (!alive())
                co_return answer;
            const QString base = QFileInfo(path).fileName();
            try {
                // The import checks the file on its own thread; a file that is no book is refused there.
                const BookRepository repository;
                QCoro::Task<Book> importing = repository.importBook(path);
                const Book book = co_await std::move(importing);
                UnifiedLog::behavior(QStringLiteral("book_import"),
                    { .input
                        = nlohmann::ordered_json { { "title", book.title.toStdString() }, { "source", "shared" } } });
                imported.append(book);
            } catch (const InvalidBookFileError&) {
                logRefused(base);
                showError(QStringLiteral("仅支持 EPUB / PDF 文件：") + base);
            } catch (const std::exception& e) {
                UnifiedLog::behavior(QStringLiteral("book_import"),
                    { .input = nlohmann::ordered_json { { "file", base.toStdString() }, { "source", "shared" } },
                        .error = LogError::from(e) });
                showError(errorText(e));
            }
            // Both handlers fall through to here; a co_return in one of them would leave the
            // handed copy behind.
            QFile::remove(path);
        }
        if (imported.isEmpty() || !alive())
            continue;
        if (callbacks.imported) {
            QCoro::Task<> shown = callbacks.imported(imported);
            co_await std::move(shown);
        }
        // Set after the screen's callback has completed, and never reset: a batch with one book
        // followed by a batch of refused files still gives true.
        answer = true;
    }
    co_return answer;
}

} // namespace veskly
