#pragma once

#include <QWidget>

#include "reader/features/library/Book.h"

namespace veskly {

// The notebook pages that the statistics page and the reading trail open, built for pushing on a
// navigator. initialTab: 0 the timeline, 1 by book.
QWidget* buildNotebookScreen(int initialTab);
QWidget* buildBookNotebookScreen(const Book& book);

} // namespace veskly
