#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "reader/features/library/Book.h"

namespace veskly {

// How the PDF reading page is made: PdfReaderScreen unless a test puts another in place (an empty
// factory puts PdfReaderScreen back).
using PdfReaderScreenFactory
    = std::function<QWidget*(const Book& book, std::optional<QString> initialCfi, QWidget* parent)>;
void setPdfReaderScreenFactory(PdfReaderScreenFactory factory);

// The one way a screen opens a book: the PDF page for a pdf book, the EPUB ReaderScreen for any
// other. initialCfi (a highlight's position range, say) opens there instead of the saved position.
// It only builds the page; the caller pushes it (PageStack::push). Both pages pop themselves when
// the user goes back.
QWidget* buildBookReaderScreen(
    const Book& book, std::optional<QString> initialCfi = std::nullopt, QWidget* parent = nullptr);

// Readies the EPUB reading page's web engine and kernel page a moment from now, so that the first
// book opened pays for the book only. Does nothing unless the program turned it on (tests that
// show a shelf do not start a web engine for it).
void prepareReaderAhead();
void setReaderPreparedAhead(bool enabled);

} // namespace veskly
