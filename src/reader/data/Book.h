#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "Bookmark.h"
#include "Highlight.h"
#include "LibraryEnums.h"
#include "RecordJson.h"

namespace veskly {

// One book of the library, stored as JSON in the books preference.
struct Book {
    QString id;
    QString title;
    QString author;
    QString filePath;
    QDateTime addedAt;
    BookFormat format = BookFormat::epub;
    std::optional<QString> coverPath;
    std::optional<QString> lastCfi;
    double lastPercentage = 0;
    std::optional<QDateTime> lastReadAt;
    QList<Bookmark> bookmarks; // newest first
    QList<Highlight> highlights;
    // Not stored: whether the book's file and its cover picture were on this machine when the
    // repository loaded the record. The shelf draws a missing file and a lost cover from these.
    bool fileOnDisk = true;
    bool coverOnDisk = true;

    // An argument left unset keeps the old value; id, filePath, addedAt and format never change.
    struct Changes {
        std::optional<QString> title;
        std::optional<QString> author;
        std::optional<QString> coverPath;
        std::optional<QString> lastCfi;
        std::optional<double> lastPercentage;
        std::optional<QDateTime> lastReadAt;
        std::optional<QList<Bookmark>> bookmarks;
        std::optional<QList<Highlight>> highlights;
    };
    Book copyWith(const Changes& changes) const;

    Json toJson() const;
    // Throws RecordReadError for a missing required key or a value of the wrong kind.
    static Book fromJson(const Json& json);
};

} // namespace veskly
