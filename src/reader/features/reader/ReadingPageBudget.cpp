/*
 * Limits the time to a book's first page and repeatedly checks memory, reporting the first limit
 * passed. After start(), firstPageShown() ends only the time limit; the memory watch runs until
 * stop() or a report.
 */
#include "ReadingPageBudget.h"

namespace veskly {

ReadingPageBudget::Limits& ReadingPageBudget::limits()
{
    static Limits current;
    return current;
}

ReadingPageBudget::ReadingPageBudget(
    std::function<qint64()> memory, std::function<void(const QString&)> exceeded, QObject* parent)
    : QObject(parent)
    , m_limits(limits())
    , m_memory(std::move(memory))
    , m_exceeded(std::move(exceeded))
{
    m_firstPage.setSingleShot(true);
    connect(&m_firstPage, &QTimer::timeout, this, [this] { exceed(timeText); });
    connect(&m_watch, &QTimer::timeout, this, &ReadingPageBudget::check);
}

void ReadingPageBudget::start()
{
    m_firstPage.start(m_limits.firstPageMs);
    m_watch.start(m_limits.checkEveryMs);
}

void ReadingPageBudget::firstPageShown()
{
    m_firstPage.stop();
}

void ReadingPageBudget::stop()
{
    m_firstPage.stop();
    m_watch.stop();
}

void ReadingPageBudget::check()
{
    if (m_memory && m_memory() > m_limits.memoryBytes)
        exceed(memoryText);
}

void ReadingPageBudget::exceed(const QString& text)
{
    // The watch timer doubles as the running flag, so nothing is reported before start() or after
    // stop().
    if (!m_watch.isActive())
        return;
    // Stopping before the callback keeps one start() to one report.
    stop();
    if (m_exceeded)
        m_exceeded(text);
}

} // namespace veskly
