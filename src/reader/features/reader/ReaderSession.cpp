/*
 * Both coroutines take their arguments by value, so the page that starts them can be destroyed
 * while they still run.
 */
#include "ReaderSession.h"

#include "account/log/UnifiedLog.h"
#include "reader/data/BookRepository.h"
#include "reader/data/ReadingSessionTracker.h"

namespace veskly {

QCoro::Task<> setActiveReadingBookDetached(std::optional<QString> bookId)
{
    try {
        BookRepository repository;
        co_await repository.setActiveReadingBookId(bookId);
    } catch (const std::exception& e) {
        // A failed store ends in this warning; the std::exception does not reach the caller.
        UnifiedLog::warn(
            QStringLiteral("Reader"), QStringLiteral("set active reading book failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> closeTrackerDetached(std::unique_ptr<ReadingSessionTracker> tracker)
{
    if (tracker)
        co_await tracker->close();
}

} // namespace veskly
