/*
 * Runs the edits of one highlight through that highlight's own queue and carries the last stored
 * version from step to step. The map holds an entry while edits of its highlight are pending:
 * apply() creates it for the first edit, counts itself in, waits for its step, and drops the entry
 * when the count returns to zero.
 */
#include "HighlightEditChain.h"

#include "account/log/UnifiedLog.h"
#include "platform/SerialQueue.h"
#include "reader/data/BookRepository.h"

namespace veskly {

namespace {

QString keyOf(const QString& bookId, const QString& highlightId)
{
    // The separator keeps book "a" with highlight "bc" apart from book "ab" with highlight "c".
    return bookId + QChar(0x1f) + highlightId;
}

} // namespace

struct HighlightEditChain::Entry {
    SerialQueue queue;
    std::optional<Highlight> latest;
    int pending = 0;
};

HighlightEditChain& HighlightEditChain::instance()
{
    static HighlightEditChain chain;
    return chain;
}

bool HighlightEditChain::isBusy(const QString& bookId, const QString& highlightId) const
{
    return m_entries.contains(keyOf(bookId, highlightId));
}

QCoro::Task<HighlightEditChain::Outcome> HighlightEditChain::apply(QString bookId, Highlight base, Edit edit)
{
    const QString key = keyOf(bookId, base.id);
    std::shared_ptr<Entry>& slot = m_entries[key];
    if (!slot) {
        slot = std::make_shared<Entry>();
        slot->latest = base;
    }
    // This copy keeps the entry alive across the wait below; the slot reference points into the
    // map, which other calls may change meanwhile.
    const std::shared_ptr<Entry> entry = slot;
    ++entry->pending;

    std::function<QCoro::Task<Outcome>()> step = [entry, bookId, edit]() -> QCoro::Task<Outcome> {
        Outcome out;
        const HighlightChange change = edit(entry->latest);
        try {
            if (change.kind == HighlightChange::write) {
                co_await BookRepository().addHighlight(bookId, change.highlight);
                // Set after the write has returned, so a throw leaves the earlier version for the
                // next step.
                entry->latest = change.highlight;
            } else if (change.kind == HighlightChange::remove && entry->latest) {
                co_await BookRepository().removeHighlight(bookId, entry->latest->id);
                entry->latest.reset();
            }
            out.saved = true;
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
            UnifiedLog::warn(QStringLiteral("Notebook"), QStringLiteral("highlight write failed: ") + out.error);
        }
        out.stored = entry->latest;
        co_return out;
    };
    Outcome out = co_await entry->queue.run<Outcome>(step);
    if (--entry->pending == 0) {
        const auto it = m_entries.constFind(key);
        if (it != m_entries.constEnd() && it.value() == entry)
            m_entries.erase(it);
    }
    out.settled = entry->pending == 0;
    co_return out;
}

} // namespace veskly
