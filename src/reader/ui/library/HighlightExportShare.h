#pragma once

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/ui/parts/Routes.h"

class QWidget;

namespace veskly {

// The export of one book's highlights, as exportHighlightsAndShare (among the routes) does for all.
QCoro::Task<> exportBookHighlightsAndShare(QWidget* context, Book book);

} // namespace veskly
