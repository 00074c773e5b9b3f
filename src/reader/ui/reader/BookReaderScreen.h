#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "reader/data/Book.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

// How the PDF reading page is made: PdfReaderScreen unless a test puts another in place (an empty
// factory puts PdfReaderScreen back).
using PdfReaderScreenFactory
    = std::function<QWidget*(const Book& book, std::optional<QString> initialCfi, QWidget* parent)>;
void setPdfReaderScreenFactory(PdfReaderScreenFactory factory);

// buildBookReaderScreen and prepareReaderAhead are among the routes.
void setReaderPreparedAhead(bool enabled);

} // namespace veskly
