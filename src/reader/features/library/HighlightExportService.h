#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "Book.h"
#include "Highlight.h"

class QWidget;

namespace veskly {

// One book of an export with the highlights that go into it, in the book's order.
struct HighlightExportEntry {
    Book book;
    QList<Highlight> highlights;
};

// Writes highlights with their thoughts and AI conversations to one Markdown file in the private
// temporary folder and hands the file to the share layer. Holds no state.
class HighlightExportService {
public:
    static HighlightExportService& instance();

    // The whole library. Completes after the share panel closes or after the snack bar.
    QCoro::Task<> exportAndShare(QWidget* context) const;
    // One book.
    QCoro::Task<> exportBookAndShare(QWidget* context, Book book) const;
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
