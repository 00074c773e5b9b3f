#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/ShareRequest.h"
#include "reader/data/Book.h"
#include "reader/data/Highlight.h"

namespace veskly {

// One book of an export with the highlights that go into it, in the book's order.
struct HighlightExportEntry {
    Book book;
    QList<Highlight> highlights;
};

// Writes highlights with their thoughts and AI conversations to one Markdown file in the private
// temporary folder and hands the file to the share callback. Holds no state.
class HighlightExportService {
public:
    static HighlightExportService& instance();

    // Offers the written file; throws (e.g. ShareError) when the chosen action fails.
    using ShareFile = std::function<QCoro::Task<>(ShareFileRequest request)>;

    // The whole library. Completes once the file is shared, with nothing; or with the message for
    // the user when there is nothing to export or the export failed.
    QCoro::Task<std::optional<QString>> exportLibrary(ShareFile share) const;
    // One book.
    QCoro::Task<std::optional<QString>> exportBook(Book book, ShareFile share) const;
    bool hasExportableContent(const Book& book) const;

    // A non-blank passage, or at least one thought or AI thread.
    static bool _hasContent(const Highlight& highlight);
    static QString _buildMarkdown(const QList<HighlightExportEntry>& entries, const QDateTime& exportTime);
    // "20240307 08:05" in local time.
    static QString _formatDateTime(const QDateTime& time);
    // "20240307-0805" in local time.
    static QString _stamp(const QDateTime& time);
    static QString _libraryFileName(const QDateTime& time);
    static QString _bookFileName(const QString& title, const QDateTime& time);
    // Writes the text as UTF-8 to the file name in the private temporary folder, replacing any
    // file of that name; returns the path. Throws std::runtime_error on failure.
    static QString _writeFile(const QString& fileName, const QString& markdown);
};

} // namespace veskly
