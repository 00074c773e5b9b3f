#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/data/Highlight.h"

namespace veskly {

// What an edit makes of a highlight: leave it, write this version, or remove it.
struct HighlightChange {
    enum Kind { keep, write, remove };
    Kind kind = keep;
    Highlight highlight; // with write

    static HighlightChange kept() { return {}; }
    static HighlightChange written(Highlight h) { return { write, std::move(h) }; }
    static HighlightChange removed() { return { remove, {} }; }
};

// The notebooks' writes of one highlight, one after another. Each edit is worked out on the
// version the previous edit of that highlight left behind (the caller's version only when none is
// waiting), so a thought deleted while another is still being added keeps the added one, and a
// failed write leaves the version before it for the edits after it.
class HighlightEditChain {
public:
    // current: the highlight as stored, or none when an earlier edit removed it.
    using Edit = std::function<HighlightChange(const std::optional<Highlight>& current)>;

    struct Outcome {
        bool saved = false; // the change (or nothing to change) was stored
        QString error;
        // The highlight as stored after this edit; after a failure as it was before it.
        std::optional<Highlight> stored;
        // No later edit of this highlight is waiting or running.
        bool settled = true;
    };

    static HighlightEditChain& instance();

    QCoro::Task<Outcome> apply(QString bookId, Highlight base, Edit edit);
    bool isBusy(const QString& bookId, const QString& highlightId) const;

private:
    struct Entry;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace veskly
