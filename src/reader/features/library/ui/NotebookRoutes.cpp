#include "NotebookRoutes.h"

#include "reader/features/library/ui/PendingPage.h"

namespace veskly {

// This build has no notebook pages yet; the paths that open them already lead somewhere.
QWidget* buildNotebookScreen(int initialTab)
{
    auto* page = new PendingPage(QStringLiteral("笔记"), QStringLiteral("这个页面还在制作中。"));
    page->setProperty("initialTab", initialTab);
    return page;
}

QWidget* buildBookNotebookScreen(const Book& book)
{
    auto* page = new PendingPage(
        QStringLiteral("《") + book.title + QStringLiteral("》笔记"), QStringLiteral("这个页面还在制作中。"));
    page->setProperty("bookId", book.id);
    return page;
}

} // namespace veskly
