/*
 * Ties activity types to their stored keys and labels, and activity records to the columns of
 * their table. Two constant field lists, one for whole rows and one for companions, drive the
 * conversions, so the functions below only pass them on.
 */
#include "UserActivity.h"

#include "reader/core/EnumNames.h"
#include "reader/core/RowFields.h"

namespace veskly {

namespace {

// The key is what rows store, so changing one makes existing rows of that type read as
// sparkHighlight, the fallback given first. The label is separate and can change without touching
// stored data.
constexpr auto activityTypes = enumNames(UserActivityType::sparkHighlight,
    {
        { UserActivityType::bookAdded, u"book_added", u"收录新书" },
        { UserActivityType::sparkNote, u"spark_note", u"记录想法" },
        { UserActivityType::sparkHighlight, u"spark_highlight", u"划下金句" },
        { UserActivityType::bookCompleted, u"book_completed", u"读完好书" },
        { UserActivityType::quoteShared, u"quote_shared", u"分享书摘" },
    });

// One list serves both reading and writing, so the two cannot drift apart. A new member has to be
// added here and in the companion list below.
constexpr auto activityFields
    = db::fields(&UserActivity::id, &UserActivity::type, &UserActivity::bookId, &UserActivity::bookTitle,
        &UserActivity::date, &UserActivity::timestampMs, &UserActivity::summary, &UserActivity::payloadJson);

constexpr auto activityCompanionFields = db::fields(&UserActivitiesCompanion::id, &UserActivitiesCompanion::type,
    &UserActivitiesCompanion::bookId, &UserActivitiesCompanion::bookTitle, &UserActivitiesCompanion::date,
    &UserActivitiesCompanion::timestampMs, &UserActivitiesCompanion::summary, &UserActivitiesCompanion::payloadJson);

} // namespace

QString UserActivityType::key() const
{
    return activityTypes.nameOf(m_value);
}

QString UserActivityType::label() const
{
    return activityTypes.labelOf(m_value);
}

UserActivityType UserActivityType::fromKey(const QString& key)
{
    return activityTypes.valueOf(key);
}

UserActivity UserActivity::fromReader(const db::RowReader& r)
{
    return db::readRecord(r, activityFields);
}

std::vector<db::SqlValue> UserActivity::values() const
{
    return db::valuesOf(*this, activityFields);
}

// Takes the fields that every activity has. The book id, book title and payload stay unset until
// the caller assigns them, as recordActivity does.
UserActivitiesCompanion UserActivitiesCompanion::insert(
    const QString& id, const QString& type, const QString& date, qint64 timestampMs, const QString& summary)
{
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
    return db::companionOf(AppDatabase::userActivities(), *this, activityCompanionFields);
}

} // namespace veskly
