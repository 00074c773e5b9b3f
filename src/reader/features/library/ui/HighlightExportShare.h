#pragma once

#include <qcoro/qcorotask.h>

#include "reader/features/library/Book.h"

class QWidget;

namespace veskly {

// The highlight export as the screens offer it: writes the Markdown file, offers it through the
// share panel over the context's window, and shows what went wrong (or that there was nothing to
// export) in the context's snack bar. Completes after the share panel closes or after the snack bar.
QCoro::Task<> exportHighlightsAndShare(QWidget* context);
QCoro::Task<> exportBookHighlightsAndShare(QWidget* context, Book book);

} // namespace veskly
