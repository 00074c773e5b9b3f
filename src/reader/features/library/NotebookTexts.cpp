/*
 * Turns times, fractions and highlight fields into the short strings the notebooks show and
 * export. It keeps no state and reads no clock: where a text depends on the current day or year,
 * the caller passes now. The time formatters convert to local time before they take a date or hour
 * apart, and share the small helpers at the top for padding and for the month and day.
 */
#include "NotebookTexts.h"
#include "reader/core/LocalTime.h"

namespace veskly::notebook {

namespace {

// Pads to a width of two in base 10: 5 gives "05", 12 stays "12".
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString monthDay(const QDate& date)
{
    return QString::number(date.month()) + QStringLiteral("月") + QString::number(date.day()) + QStringLiteral("日");
}

QString hourMinute(const QTime& time)
{
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute());
}

} // namespace

QString dayHeader(const QDateTime& time, const QDateTime& now)
{
    const QDate date = localTimeOf(time).date();
    const QDate today = localTimeOf(now).date();
    // Counted on the calendar: midnight to midnight is 23 or 25 hours across a clock change.
    const qint64 days = date.daysTo(today);
    // These tests come before the year is looked at, so 31 December seen on 1 January is still
    // yesterday and shows no year. A later date gives a negative count and passes them all.
    if (days == 0)
        return QStringLiteral("今天 · ") + monthDay(date);
    if (days == 1)
        return QStringLiteral("昨天 · ") + monthDay(date);
    if (days == 2)
        return QStringLiteral("前天 · ") + monthDay(date);
    if (date.year() == today.year())
        return monthDay(date);
    return QString::number(date.year()) + QStringLiteral("年") + monthDay(date);
}

QString clock(const QDateTime& time)
{
    return hourMinute(localTimeOf(time).time());
}

QString cardDate(const QDateTime& time, const QDateTime& now)
{
    const QDateTime local = localTimeOf(time);
    const QString monthDayTime = twoDigits(local.date().month()) + QLatin1Char('-') + twoDigits(local.date().day())
        + QLatin1Char(' ') + hourMinute(local.time());
    // Both years are taken in local time; near New Year the UTC year can differ from the one the
    // reader sees.
    if (local.date().year() == localTimeOf(now).date().year())
        return monthDayTime;
    return QString::number(local.date().year()) + QLatin1Char('-') + monthDayTime;
}

QString dateTime(const QDateTime& time)
{
    const QDateTime local = localTimeOf(time);
    return QString::number(local.date().year()) + QLatin1Char('-') + twoDigits(local.date().month()) + QLatin1Char('-')
        + twoDigits(local.date().day()) + QLatin1Char(' ') + hourMinute(local.time());
}

// Expects a fraction, not a percentage, and doesn't clamp it: 0.5 gives "50.0" and 1.2 would give
// "120.0".
QString percent(double fraction)
{
    return QString::number(fraction * 100, 'f', 1);
}

QString chapterOf(const Highlight& highlight)
{
    return highlight.chapterTitle.isEmpty() ? QStringLiteral("正文") : highlight.chapterTitle;
}

QString quoteOf(const Highlight& highlight)
{
    return highlight.origin == HighlightOrigin::chapter ? QStringLiteral("本章想法") : highlight.text;
}

QString noteDialogQuote(const Highlight& highlight)
{
    if (highlight.origin == HighlightOrigin::chapter)
        return QStringLiteral("本章想法 · ") + chapterOf(highlight);
    return highlight.text;
}

QString locationLabel(const Highlight& highlight)
{
    const QString share = percent(highlight.percentage) + QLatin1Char('%');
    if (highlight.chapterTitle.isEmpty())
        return share;
    return highlight.chapterTitle + QStringLiteral(" · ") + share;
}

QString timeLabel(const Highlight& highlight, const QDateTime& now)
{
    // The presence of an update time alone decides; it isn't compared with the creation time.
    if (highlight.updatedAt)
        return cardDate(*highlight.updatedAt, now) + QStringLiteral(" (已编辑)");
    return cardDate(highlight.createdAt, now);
}

// Counts stored thoughts, blank ones included.
int countNotes(const Book& book)
{
    int n = 0;
    for (const Highlight& h : book.highlights)
        n += int(h.notes.size());
    return n;
}

// The result points into the list passed in, so that list must stay alive and unchanged while the
// pointers are used.
QList<const Book*> booksWithHighlights(const QList<Book>& books)
{
    QList<const Book*> out;
    for (const Book& book : books)
        if (!book.highlights.isEmpty())
            out.append(&book);
    return out;
}

QString bookEntryMeta(const Book& book)
{
    QString line = (book.author.isEmpty() ? QStringLiteral("佚名") : book.author) + QStringLiteral(" · ")
        + QString::number(book.highlights.size()) + QStringLiteral(" 处划线");
    const int notes = countNotes(book);
    if (notes > 0)
        line += QStringLiteral(" · ") + QString::number(notes) + QStringLiteral(" 条想法");
    return line;
}

QString bookEntryLatest(const Book& book)
{
    if (book.highlights.isEmpty())
        return {};
    // Takes the first entry as the newest without comparing times, so it relies on the order of
    // the stored list.
    return QStringLiteral("最新：“") + book.highlights.first().text + QStringLiteral("”");
}

} // namespace veskly::notebook
