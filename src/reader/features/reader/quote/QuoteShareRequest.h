#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace veskly {

// A passage as the quote card page is opened with it, fixed for the page's life.
struct QuoteShareRequest {
    QString text;
    // As stored: the card cleans it for display; the share text and the activity record keep it.
    QString bookTitle;
    QString author; // may be empty
    std::optional<QString> chapterTitle; // may be empty or absent
    // The time printed on the card: the highlight's last change, or now for a bare selection.
    QDateTime time;
    QStringList thoughts; // in their order
};

} // namespace veskly
