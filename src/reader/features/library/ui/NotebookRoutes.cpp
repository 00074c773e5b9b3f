/*
 * Creates the notebook pages behind plain QWidget pointers, so callers need no concrete screen
 * type; no parent is passed to either.
 */
#include "NotebookRoutes.h"

#include "reader/features/library/ui/BookNotebookScreen.h"
#include "reader/features/library/ui/NotebookScreen.h"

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
