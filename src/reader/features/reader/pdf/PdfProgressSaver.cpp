/*
 * Writes the reading position after a quiet spell, at once, or during quit. schedule() starts the
 * timer, flushNow() asks the position callback where the reader is and passes that to save(),
 * which needs no saver object, and flushBeforeQuit() drives flushNow() by hand until it ends or
 * time runs out.
 */
#include "PdfProgressSaver.h"

#include "account/log/UnifiedLog.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <memory>

#include <algorithm>

namespace veskly {

PdfProgressSaver::PdfProgressSaver(QString bookId, std::function<Position()> position, QObject* parent)
    : QObject(parent)
    , m_bookId(std::move(bookId))
    , m_position(std::move(position))
    , m_timer(this)
{
}

double PdfProgressSaver::percentage(int page, int pageCount)
{
    if (pageCount < 1)
        return 0;
    // Page 3 of 12 gives 0.25; a page past the end gives 1.
    return std::clamp(double(page) / double(pageCount), 0.0, 1.0);
}

void PdfProgressSaver::schedule()
{
    // No page is captured here: the position is asked for when the timer fires, so the latest one
    // is saved.
    m_timer.start(saveDelayMs, [this] { flushNow(); });
}

QCoro::Task<> PdfProgressSaver::flushNow()
{
    // A save made directly takes the place of the pending one, which would only write again.
    m_timer.stop();
    const Position at = m_position();
    if (at.pageCount <= 0)
        co_return;
    // The saver may be destroyed while the write is awaited, so the count is touched only if it
    // still exists.
    QPointer<PdfProgressSaver> self(this);
    co_await save(m_bookId, at.page, at.pageCount);
    if (self)
        ++m_saves;
}

QCoro::Task<> PdfProgressSaver::save(QString bookId, int page, int pageCount)
{
    if (pageCount <= 0)
        co_return;
    const QString locator = PdfLocator::encodePage(page);
    const double fraction = percentage(page, pageCount);
    BookRepository repository;
    co_await repository.updateBookProgress(bookId, locator, fraction);
}

void PdfProgressSaver::flushBeforeQuit()
{
    // Shared ownership, because after a timeout the coroutine may still be suspended and hold the
    // flag when this function has returned.
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing: a coroutine keeps its parameters in its own frame, whereas
    // captures belong to the lambda object.
    auto run = [](QPointer<PdfProgressSaver> saver, std::shared_ptr<bool> finished) -> QCoro::Task<> {
        try {
            if (saver)
                co_await saver->flushNow();
        } catch (const std::exception& e) {
            // A failed save goes on to set the flag too, so the wait below ends without using up
            // the limit.
            UnifiedLog::warn(QStringLiteral("PdfReader"),
                QStringLiteral("save progress on quit failed: ") + QString::fromUtf8(e.what()));
        }
        *finished = true;
    };
    run(QPointer<PdfProgressSaver>(this), done);
    // The event loop has returned already: a nested QEventLoop would return at once, so the pending
    // work (the books queue, the preference write) is turned by hand.
    const QDeadlineTimer deadline(quitFlushLimitMs);
    while (!*done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    if (!*done)
        UnifiedLog::warn(QStringLiteral("PdfReader"), QStringLiteral("save progress on quit did not finish in time"));
}

} // namespace veskly
