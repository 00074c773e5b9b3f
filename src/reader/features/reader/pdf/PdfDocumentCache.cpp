/*
 * Shares open PDF documents between callers that use the same key. The map holds weak pointers, so
 * it never keeps a document open itself. The first caller for a key opens the file while later
 * ones wait on its event, then take the document or get the same error.
 */
#include "PdfDocumentCache.h"

#include "platform/AsyncEvent.h"

namespace veskly {

struct PdfDocumentCache::Entry {
    std::weak_ptr<PdfDocument> document;
    // Set while the file opens; later callers wait on it.
    std::shared_ptr<AsyncEvent> opening;
    std::exception_ptr openError;
};

PdfDocumentCache& PdfDocumentCache::instance()
{
    // Never deleted, so no destructor runs at program exit.
    static PdfDocumentCache* cache = new PdfDocumentCache;
    return *cache;
}

QCoro::Task<std::shared_ptr<PdfDocument>> PdfDocumentCache::open(PdfDocumentRef ref, int firstPage)
{
    const QString key = ref.cacheKey();
    // A new key yields a null pointer here; it is filled before the coroutine can suspend, since
    // openCount() and the clean-up below dereference every entry.
    std::shared_ptr<Entry> entry = m_entries[key];
    if (!entry) {
        entry = std::make_shared<Entry>();
        m_entries[key] = entry;
    }
    if (std::shared_ptr<PdfDocument> held = entry->document.lock())
        co_return held;
    if (entry->opening) {
        // Own copy of the event, because the opener resets the entry's pointer before it signals.
        const std::shared_ptr<AsyncEvent> opening = entry->opening;
        co_await opening->wait();
        if (std::shared_ptr<PdfDocument> held = entry->document.lock())
            co_return held;
        if (entry->openError)
            std::rethrow_exception(entry->openError);
    }
    // Also reached after a wait, when the document was opened but already dropped again; the file
    // is then opened anew.
    entry->opening = std::make_shared<AsyncEvent>();
    entry->openError = nullptr;
    const std::shared_ptr<AsyncEvent> opening = entry->opening;
    std::shared_ptr<PdfDocument> document;
    try {
        document = co_await PdfDocument::open(ref.path, {}, firstPage);
    } catch (...) {
        entry->openError = std::current_exception();
    }
    // The result is stored before the event is set, so that woken waiters find it. The local
    // pointer keeps the document alive until this call returns.
    entry->document = document;
    entry->opening.reset();
    opening->set();
    // Forget entries that hold nothing, so the map does not grow with every book opened.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Entries still opening stay for their waiters. The entry just handled stays too, even
        // after a failure, until a later opening clears it.
        const Entry& e = *it->second;
        if (!e.opening && e.document.expired() && it->second != entry)
            it = m_entries.erase(it);
        else
            ++it;
    }
    if (!document)
        std::rethrow_exception(entry->openError);
    co_return document;
}

int PdfDocumentCache::openCount() const
{
    int count = 0;
    for (const auto& [key, entry] : m_entries)
        count += entry->document.expired() ? 0 : 1;
    return count;
}

} // namespace veskly
