/*
 * Holds one stored row of reading time and the companion form in which it is written. A row comes
 * in through fromReader() and goes out through toCompanion(), while values() feeds both its text
 * and its hash.
 */
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "reader/core/AppDatabase.h"
#include "reader/core/RowReader.h"

namespace veskly {

// One row of reading time (table reading_sessions).
struct ReadingSession {
    QString id;
    QString bookId;
    QString bookTitle;
    // Key of the local day on which the row began, as the tracker fills it.
    QString date;
    // Milliseconds since the epoch, as is endMs.
    qint64 startMs = 0;
    qint64 endMs = 0;
    // The counted seconds, which can be less than endMs minus startMs because idle time and pauses
    // are left out.
    qint64 durationSeconds = 0;
    std::optional<QString> startCfi;
    std::optional<QString> endCfi;
    std::optional<double> startPercentage;
    std::optional<double> endPercentage;
    qint64 pagesTurned = 0;

    // Positions count from 0 in member order, so inserting a column shifts those after it.
    enum Column {
        cId,
        cBookId,
        cBookTitle,
        cDate,
        cStartMs,
        cEndMs,
        cDurationSeconds,
        cStartCfi,
        cEndCfi,
        cStartPercentage,
        cEndPercentage,
        cPagesTurned
    };

    static const db::TableDef& table() { return AppDatabase::readingSessions(); }
    static ReadingSession fromReader(const db::RowReader& r);
    std::vector<db::SqlValue> values() const;
    // Every column, for an insert or an upsert.
    db::Companion toCompanion() const;
    QString toString() const { return db::rowText(table(), values()); }
    bool operator==(const ReadingSession&) const = default;
};

struct ReadingSessionsCompanion {
    db::Value<QString> id;
    db::Value<QString> bookId;
    db::Value<QString> bookTitle;
    db::Value<QString> date;
    db::Value<qint64> startMs;
    db::Value<qint64> endMs;
    db::Value<qint64> durationSeconds;
    // Two levels: the outer db::Value tells whether the column is given, the inner optional
    // whether it is null.
    db::Value<std::optional<QString>> startCfi;
    db::Value<std::optional<QString>> endCfi;
    db::Value<std::optional<double>> startPercentage;
    db::Value<std::optional<double>> endPercentage;
    db::Value<qint64> pagesTurned;
    db::Value<qint64> rowid;

    static ReadingSessionsCompanion insert(const QString& id, const QString& bookId, const QString& bookTitle,
        const QString& date, qint64 startMs, qint64 endMs, qint64 durationSeconds);
    db::Companion toCompanion() const;
    QString toString() const { return toCompanion().toString(); }
};

} // namespace veskly

template <> struct std::hash<veskly::ReadingSession> {
    // Hashes the fields that == compares, so equal rows hash alike; that holds as long as
    // sessionFields names no field that == ignores.
    size_t operator()(const veskly::ReadingSession& r) const { return veskly::db::hashValues(r.values()); }
};
