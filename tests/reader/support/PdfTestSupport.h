#pragma once

#include <QDir>
#include <QTemporaryDir>

#include "LibraryFixtures.h"
#include "reader/core/pdf/PdfPageRect.h"
#include "reader/data/Highlight.h"

namespace veskly::test {

// The PDFs the reader tests read, made once per test program in a temporary folder:
//  book.pdf        six Letter pages; "Page N quick brown fox" at a known place on each, a CJK line on
//                  page 2, an image and no text on page 4;
//  rotated90.pdf, rotated270.pdf  the same with every page turned by /Rotate;
//  secret.pdf      book.pdf behind a user password;
//  outline.pdf     eight pages with an outline (written by hand: the PDF writer has none).
class PdfBooks {
public:
    PdfBooks();
    bool isValid() const { return m_ok; }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Stores a highlight over one rectangle of a page, through the book store as the page does.
void storePdfHighlight(const QString& bookId, const QString& id, HighlightType type, HighlightColor color, int page,
    const PdfPageRect& rect);

// Stores a page's thought (its anchor with one note), through the book store as the page does.
void storePdfPageThought(const QString& bookId, const QString& id, int page, const QString& text);

} // namespace veskly::test
