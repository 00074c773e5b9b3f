#pragma once

#include <QDateTime>
#include <QString>

#include "RecordJson.h"

namespace veskly {

// A bookmark kept in its book's record. The id is opaque: the EPUB reader uses the creation time
// in milliseconds, the PDF reader "bm-" followed by the milliseconds.
struct Bookmark {
    QString id;
    QString cfi;
    QString chapterTitle;
    double percentage = 0;
    QDateTime createdAt;

    Json toJson() const;
    static Bookmark fromJson(const Json& json);
};

} // namespace veskly
