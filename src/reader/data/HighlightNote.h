#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "RecordJson.h"

namespace veskly {

// One thought written on a highlight.
struct HighlightNote {
    // The longest thought the editor takes, in UTF-16 code units (as the counter counts).
    static constexpr int maxLength = 5000;

    QString id; // "note-" followed by milliseconds
    QString content;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    // New content and update time; id and creation time stay.
    HighlightNote copyWith(const QString& newContent, const std::optional<QDateTime>& newUpdatedAt) const;

    Json toJson() const;
    static HighlightNote fromJson(const Json& json);
};

} // namespace veskly
