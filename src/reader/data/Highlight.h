#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "AiThread.h"
#include "HighlightNote.h"
#include "LibraryEnums.h"
#include "RecordJson.h"

namespace veskly {

// A marked passage of a book with its thoughts and AI conversations.
struct Highlight {
    QString id; // "hl-" followed by the creation time in milliseconds
    QString bookId;
    QString cfiRange;
    QString text;
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    QString chapterTitle;
    double percentage = 0;
    HighlightType type = HighlightType::marker;
    HighlightColor color = HighlightColor::yellow;
    QList<HighlightNote> notes;
    HighlightOrigin origin = HighlightOrigin::manual;
    QList<AiThread> aiThreads;
    QString anchorStatus = QStringLiteral("ok"); // "ok", "suspect" or "broken"
    int errorCount = 0;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    // An argument left unset keeps the old value.
    struct Changes {
        std::optional<HighlightType> type;
        std::optional<HighlightColor> color;
        std::optional<QList<HighlightNote>> notes;
        std::optional<HighlightOrigin> origin;
        std::optional<QList<AiThread>> aiThreads;
        std::optional<QDateTime> updatedAt;
    };
    Highlight copyWith(const Changes& changes) const;

    // The content of the last thought.
    std::optional<QString> note() const;
    bool hasNote() const;
    QStringList noteContents() const;
    bool hasExplanation() const { return !aiThreads.isEmpty(); }
    std::optional<AiThread> latestThread() const;
    bool needsAnchorRepair() const { return anchorStatus != QLatin1String("ok"); }
    HighlightStyle style() const { return HighlightStyle::of(type, color); }
    // Whether the reader changed the highlight after making it. Its update time also moves when a
    // thought is written or an AI answer arrives; those alone are no edit of the highlight.
    bool wasEdited() const;

    Json toJson() const;
    // Also reads the legacy forms: a single "style" key and a single "note" text.
    static Highlight fromJson(const Json& json);
};

} // namespace veskly
