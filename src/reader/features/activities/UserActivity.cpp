/*
 * Converts reading activities between database rows, update companions and memory, and maps each
 * activity type to its stored key and its Chinese label. fromReader, values and toCompanion keep
 * one column order, 0 (id) to 7 (payloadJson), so a column that moves has to move in all of them.
 */
#include "UserActivity.h"

namespace veskly {

using db::toSql;

// sparkHighlight leaves the switch and shares the final return, so a value outside the enum still
// yields a key. fromKey compares against these strings, so changing one makes rows stored with the
// old key read as sparkHighlight.
QString UserActivityType::key() const
{
    switch (m_value) {
    case bookAdded:
        return QStringLiteral("book_added");
    case sparkNote:
        return QStringLiteral("spark_note");
    case bookCompleted:
        return QStringLiteral("book_completed");
    case quoteShared:
        return QStringLiteral("quote_shared");
    case sparkHighlight:
        break;
    }
    return QStringLiteral("spark_highlight");
}

QString UserActivityType::label() const
{
    switch (m_value) {
    case bookAdded:
        return QStringLiteral("收录新书");
    case sparkNote:
        return QStringLiteral("记录想法");
    case bookCompleted:
        return QStringLiteral("读完好书");
    case quoteShared:
        return QStringLiteral("分享书摘");
    case sparkHighlight:
        break;
    }
    return QStringLiteral("划下金句");
}

UserActivityType UserActivityType::fromKey(const QString& key)
{
    // A type missing from this list never matches, even if key() knows it. An unknown key such as
    // "abc" falls through to sparkHighlight.
    for (Value v : { bookAdded, sparkNote, sparkHighlight, bookCompleted, quoteShared })
        if (UserActivityType(v).key() == key)
            return v;
    return sparkHighlight;
}

UserActivity UserActivity::fromReader(const db::RowReader& r)
{
    return UserActivity { r.text(0), r.text(1), r.optText(2), r.optText(3), r.text(4), r.integer(5), r.text(6),
        r.optText(7) };
}

std::vector<db::SqlValue> UserActivity::values() const
{
    return { toSql(id), toSql(type), toSql(bookId), toSql(bookTitle), toSql(date), toSql(timestampMs), toSql(summary),
        toSql(payloadJson) };
}

UserActivitiesCompanion UserActivitiesCompanion::insert(
    const QString& id, const QString& type, const QString& date, qint64 timestampMs, const QString& summary)
{
    // The fields without a parameter here (bookId, bookTitle, payloadJson, rowid) stay as
    // default-constructed; the caller sets them afterwards.
    UserActivitiesCompanion c;
    c.id = id;
    c.type = type;
    c.date = date;
    c.timestampMs = timestampMs;
    c.summary = summary;
    return c;
}

db::Companion UserActivitiesCompanion::toCompanion() const
{
    db::Companion c(AppDatabase::userActivities());
    c.put(0, id);
    c.put(1, type);
    c.put(2, bookId);
    c.put(3, bookTitle);
    c.put(4, date);
    c.put(5, timestampMs);
    c.put(6, summary);
    c.put(7, payloadJson);
    // The rowid has no column index of its own, so it is carried over separately and only when
    // set.
    if (rowid.present())
        c.rowid = rowid.get();
    return c;
}

} // namespace veskly
