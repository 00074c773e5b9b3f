#pragma once

#include <QList>
#include <QString>

#include "reader/data/Highlight.h"

namespace veskly {

// Orders two positions of one book as they come in reading: EPUB CFIs (of a range, its start) by
// their steps and character offset, PDF positions by page and then by where the first rectangle
// stands. Negative when a comes first, 0 when they cannot be told apart (or either is not a
// position of these forms).
int compareBookPositions(const QString& a, const QString& b);

// The highlights as a reader meets them: by position in the book, then by percentage, then the
// older first. Highlights whose position cannot be read come after the others, by percentage.
QList<Highlight> inReadingOrder(QList<Highlight> highlights);

} // namespace veskly
