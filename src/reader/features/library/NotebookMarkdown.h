#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "reader/data/Book.h"

namespace veskly::notebook {

// The notes of every book that has highlights, in the given order, as one Markdown text.
QString allBooksMarkdown(const QList<Book>& books, const QDateTime& exportTime);
// The notes of one book, all its highlights, as one Markdown text.
QString bookMarkdown(const Book& book, const QDateTime& exportTime);

} // namespace veskly::notebook
