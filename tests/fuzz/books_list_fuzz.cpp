// The lean read of the books list cuts the highlight lists out before parsing and decodes them per
// book later; whatever the stored text, it must give the books and highlights the whole read gives.
#include "FuzzSupport.h"

#include "support/WholeReads.h"

using namespace veskly;

namespace {

void compare(const QString& text)
{
    const BooksStorage::LeanBooks lean = BooksStorage::leanBooksOf(text);
    fuzz::check(qsizetype(lean.highlightSpans.size()) == lean.books.size(), "a book without its highlight span");
    const QStringList leanBooks = test::booksByLeanRead(text);
    const QStringList wholeBooks = test::booksByWholeRead(text);
    if (leanBooks != wholeBooks) {
        fuzz::fail("the lean read and the whole read give different books:\nlean:  "
            + leanBooks.join(u'\n').toStdString() + "\nwhole: " + wholeBooks.join(u'\n').toStdString());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setUp();
    fuzz::once([] { compare(QString::fromStdString("[{\"highlights\":" + fuzz::deepNesting() + "}]")); });
    compare(fuzz::text(data, size));
    fuzz::settle();
    return 0;
}
