/*
 * Declares the kinds of activity, the stored row and the companion used to write one. A row keeps
 * its type as text, and UserActivityType translates between that text and the enum.
 */
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "reader/core/AppDatabase.h"
#include "reader/core/RowReader.h"

namespace veskly {

// Wraps the enum to give it key() and label(). It converts implicitly in both directions, so it
// can be passed and compared like the plain enum.
class UserActivityType {
public:
    enum Value : quint8 { bookAdded, sparkNote, sparkHighlight, bookCompleted, quoteShared };
    constexpr UserActivityType(Value v = sparkHighlight)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    // The stored key, e.g. "book_added".
    QString key() const;
    QString label() const;
    // The value with that key; sparkHighlight for any other text.
    static UserActivityType fromKey(const QString& key);

private:
    Value m_value;
};

// One row of the activity feed (table user_activities).
struct UserActivity {
    QString id;
    // Kept as the stored key, not the enum, so a key unknown to UserActivityType is not lost when
    // the row is read.
    QString type;
    std::optional<QString> bookId;
    std::optional<QString> bookTitle;
    QString date;
    qint64 timestampMs = 0;
    QString summary;
    // JSON text whose keys depend on the type of activity.
    std::optional<QString> payloadJson;

    static const db::TableDef& table() { return AppDatabase::userActivities(); }
    static UserActivity fromReader(const db::RowReader& r);
    std::vector<db::SqlValue> values() const;
    QString toString() const { return db::rowText(table(), values()); }
    bool operator==(const UserActivity&) const = default;
};

// The nullable columns hold an optional inside the Value, so null can itself be the value given.
struct UserActivitiesCompanion {
    db::Value<QString> id;
    db::Value<QString> type;
    db::Value<std::optional<QString>> bookId;
    db::Value<std::optional<QString>> bookTitle;
    db::Value<QString> date;
    db::Value<qint64> timestampMs;
    db::Value<QString> summary;
    db::Value<std::optional<QString>> payloadJson;
    db::Value<qint64> rowid;

    static UserActivitiesCompanion insert(
        const QString& id, const QString& type, const QString& date, qint64 timestampMs, const QString& summary);
    db::Companion toCompanion() const;
    QString toString() const { return toCompanion().toString(); }
};

} // namespace veskly

template <> struct std::hash<veskly::UserActivity> {
    // Hashes the same eight fields that the defaulted equality compares, so equal rows get equal
    // hashes.
    size_t operator()(const veskly::UserActivity& r) const { return veskly::db::hashValues(r.values()); }
};
