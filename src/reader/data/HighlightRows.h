/*
 * Carries highlights, their notes and their AI threads to and from the database layer, with a row
 * type and a companion type per table. The row types hold a complete record in plain members; the
 * companion types wrap each column in db::Value, so a write can name just some of them. Rows are
 * compared member by member, while values() feeds both toString() and the std::hash
 * specializations at the end. Notes and threads point to their highlight through highlightId.
 */
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "reader/core/AppDatabase.h"
#include "reader/core/RowReader.h"

namespace veskly {

// Row and insert-and-update records of the three highlight tables, fields in column order.

struct HighlightRow {
    QString chapterTitle;
    double percentage = 0;
    // Held as text, like color, anchorStatus and origin, so a row can carry a word that the enums
    // don't know.
    QString type;
    QString color;
    qint64 createdAtMs = 0;
    // Empty when no update time is recorded; HighlightRepository::loadChangeTimes then goes by the
    // creation time.
    std::optional<qint64> updatedAtMs;
    QString anchorStatus;
    qint64 errorCount = 0;
    // The optional keeps a missing prefix apart from an empty one: nullopt and an empty string
    // compare unequal, whereas a plain QString treats null and empty as equal.
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    QString textPayload;
    // HighlightRepository::upsert replaces any other highlight of the same book over the same
    // range, even though its id differs.
    QString cfiRange;
    QString bookId;
    QString id;
    QString origin;

    static const db::TableDef& table() { return AppDatabase::highlights(); }
    static HighlightRow fromReader(const db::RowReader& r);
    std::vector<db::SqlValue> values() const;
    QString toString() const { return db::rowText(table(), values()); }
    // percentage is compared exactly as a double, so rows that differ only by rounding are
    // unequal, and a NaN there makes a row unequal even to itself.
    bool operator==(const HighlightRow&) const = default;
};

struct HighlightNoteRow {
    QString content;
    qint64 createdAtMs = 0;
    std::optional<qint64> updatedAtMs;
    QString highlightId;
    QString id;

    static const db::TableDef& table() { return AppDatabase::highlightNotes(); }
    static HighlightNoteRow fromReader(const db::RowReader& r);
    std::vector<db::SqlValue> values() const;
    QString toString() const { return db::rowText(table(), values()); }
    bool operator==(const HighlightNoteRow&) const = default;
};

struct HighlightAiThreadRow {
    QString id;
    QString highlightId;
    qint64 createdAtMs = 0;
    std::optional<qint64> updatedAtMs;
    std::optional<QString> model;
    QString status;
    QString messagesJson;

    static const db::TableDef& table() { return AppDatabase::highlightAiThreads(); }
    static HighlightAiThreadRow fromReader(const db::RowReader& r);
    std::vector<db::SqlValue> values() const;
    QString toString() const { return db::rowText(table(), values()); }
    bool operator==(const HighlightAiThreadRow&) const = default;
};

struct HighlightsCompanion {
    db::Value<QString> chapterTitle;
    db::Value<double> percentage;
    db::Value<QString> type;
    db::Value<QString> color;
    db::Value<qint64> createdAtMs;
    // Two layers with separate meanings: an absent slot says nothing about the column, while a
    // slot holding nullopt stands for a null value.
    db::Value<std::optional<qint64>> updatedAtMs;
    db::Value<QString> anchorStatus;
    db::Value<qint64> errorCount;
    db::Value<std::optional<QString>> prefix;
    db::Value<std::optional<QString>> suffix;
    db::Value<QString> textPayload;
    db::Value<QString> cfiRange;
    db::Value<QString> bookId;
    db::Value<QString> id;
    db::Value<QString> origin;
    db::Value<qint64> rowid;

    // The insert form: the required columns; every other slot absent until set.
    static HighlightsCompanion insert(const QString& chapterTitle, double percentage, qint64 createdAtMs,
        const QString& textPayload, const QString& cfiRange, const QString& bookId, const QString& id);
    db::Companion toCompanion() const;
    QString toString() const { return toCompanion().toString(); }
};

struct HighlightNotesCompanion {
    db::Value<QString> content;
    db::Value<qint64> createdAtMs;
    db::Value<std::optional<qint64>> updatedAtMs;
    db::Value<QString> highlightId;
    db::Value<QString> id;
    db::Value<qint64> rowid;

    static HighlightNotesCompanion insert(
        const QString& content, qint64 createdAtMs, const QString& highlightId, const QString& id);
    db::Companion toCompanion() const;
    QString toString() const { return toCompanion().toString(); }
};

struct HighlightAiThreadsCompanion {
    db::Value<QString> id;
    db::Value<QString> highlightId;
    db::Value<qint64> createdAtMs;
    db::Value<std::optional<qint64>> updatedAtMs;
    db::Value<std::optional<QString>> model;
    db::Value<QString> status;
    db::Value<QString> messagesJson;
    db::Value<qint64> rowid;

    static HighlightAiThreadsCompanion insert(
        const QString& id, const QString& highlightId, qint64 createdAtMs, const QString& messagesJson);
    db::Companion toCompanion() const;
    QString toString() const { return toCompanion().toString(); }
};

} // namespace veskly

// Lets rows serve as keys in std::unordered_map and similar containers. Equal rows must hash
// alike, so values() may not include anything that operator== ignores.
template <> struct std::hash<veskly::HighlightRow> {
    size_t operator()(const veskly::HighlightRow& r) const { return veskly::db::hashValues(r.values()); }
};
template <> struct std::hash<veskly::HighlightNoteRow> {
    size_t operator()(const veskly::HighlightNoteRow& r) const { return veskly::db::hashValues(r.values()); }
};
template <> struct std::hash<veskly::HighlightAiThreadRow> {
    size_t operator()(const veskly::HighlightAiThreadRow& r) const { return veskly::db::hashValues(r.values()); }
};
