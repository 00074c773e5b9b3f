#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "reader/data/Highlight.h"

namespace veskly {

// The open book's notes as one Markdown text, highlights in reading order. Empty without
// highlights.
QString buildReaderNotesMarkdown(
    const QString& bookTitle, const QString& author, const QList<Highlight>& highlights, const QDateTime& now);

// "yyyy-MM-dd HH:mm" in local time.
QString readerNotesStamp(const QDateTime& time);

} // namespace veskly
