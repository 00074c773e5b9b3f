/*
 * Builds the two notebook pages and hands them back as plain QWidget pointers; no parent is
 * passed, so the caller places them.
 */
#include "reader/ui/parts/Routes.h"

#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/library/NotebookScreen.h"

namespace veskly {

QWidget* buildNotebookScreen(int initialTab)
{
    auto* page = new NotebookScreen(initialTab, true);
    page->setProperty("initialTab", initialTab);
    return page;
}

QWidget* buildBookNotebookScreen(const Book& book)
{
    return new BookNotebookScreen(book);
}

} // namespace veskly
