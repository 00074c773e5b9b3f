#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "reader/data/Book.h"

namespace veskly {

// The texts the two notebooks show and export, apart from their screens.
namespace notebook {

// "今天 · 3月5日", "昨天 · …", "前天 · …", then "3月2日" this year, "2023年3月2日" before it.
// Days are calendar days of the local zone, so a short or long day at a clock change does not
// shift them. A date after today gets the plain date.
QString dayHeader(const QDateTime& time, const QDateTime& now);
// "09:05".
QString clock(const QDateTime& time);
// "03-05 09:05" this year, "2023-03-05 09:05" in another.
QString cardDate(const QDateTime& time, const QDateTime& now);
// "2024-03-05 09:05", for the exports.
QString dateTime(const QDateTime& time);
// The percentage × 100 with exactly one decimal: 0.125 gives "12.5".
QString percent(double fraction);

// The chapter title, or "正文" when it is empty.
QString chapterOf(const Highlight& highlight);
// The passage a card quotes: the text, or "本章想法" for a thought on a whole chapter.
QString quoteOf(const Highlight& highlight);
// The passage the thought dialog shows: the text, or "本章想法 · " and the chapter.
QString noteDialogQuote(const Highlight& highlight);
// "第三章 · 12.5%", or only the percentage without a chapter title.
QString locationLabel(const Highlight& highlight);
// The update time and " (已编辑)", or the creation time.
QString timeLabel(const Highlight& highlight, const QDateTime& now);

int countNotes(const Book& book);
// The loaded books that have highlights, in their order.
QList<const Book*> booksWithHighlights(const QList<Book>& books);

// The line under a book's title in the by-book list: author (or "佚名"), highlights and
// thoughts.
QString bookEntryMeta(const Book& book);
// "最新：“…”" with the newest highlight's text.
QString bookEntryLatest(const Book& book);

} // namespace notebook

} // namespace veskly
