#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Sqlite.h"

namespace veskly::db {

using SqlValue = sqlite::Value;

enum class SqlType { text, integer, real };

// One column of a table definition, in table order.
struct ColumnDef {
    QString name; // SQL name
    QString field; // record field name
    SqlType type;
    bool nullable = false;
    QString defaultSql; // DEFAULT clause value, empty for none
    QString constraint; // column constraint, e.g. a reference

    bool required() const { return !nullable && defaultSql.isEmpty(); }
    QString definition() const;
};

// A table: its SQL name, the names of its row and insert-and-update records, and its columns.
// The primary key is always the text column "id".
struct TableDef {
    QString name;
    QString rowName;
    QString companionName;
    std::vector<ColumnDef> columns;

    int indexOf(const QString& column) const;
    const ColumnDef& column(const QString& name) const;
    QString createSql() const; // CREATE TABLE IF NOT EXISTS ...
    QString columnList() const;
};

// A slot of an insert-and-update record: absent, or present with a value. For a nullable column
// the value type is std::optional, and a present std::nullopt stores NULL.
template <typename T> class Value {
public:
    Value() = default;
    template <typename U>
    requires std::constructible_from<T, U> Value(U&& value)
        : m_value(T(std::forward<U>(value)))
    {
    }
    static Value absent() { return {}; }

    bool present() const { return m_value.has_value(); }
    const T& get() const { return *m_value; }

private:
    std::optional<T> m_value;
};

inline SqlValue toSql(const QString& v)
{
    return v;
}
inline SqlValue toSql(qint64 v)
{
    return v;
}
inline SqlValue toSql(double v)
{
    return v;
}
template <typename T> SqlValue toSql(const std::optional<T>& v)
{
    return v ? toSql(*v) : SqlValue {};
}

// The generic form of an insert-and-update record: one optional slot per column (absent when
// unset) plus the rowid slot, which the program never sets.
struct Companion {
    const TableDef* table = nullptr;
    std::vector<std::optional<SqlValue>> cells;
    std::optional<SqlValue> rowid;

    explicit Companion(const TableDef& t)
        : table(&t)
        , cells(t.columns.size())
    {
    }
    template <typename T> void put(int column, const Value<T>& value)
    {
        if (value.present())
            cells[size_t(column)] = toSql(value.get());
    }
    // "XCompanion(field: value, ..., rowid: absent)"
    QString toString() const;
};

// A record that failed validation; no SQL ran.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class InsertMode { insert, insertOrReplace, replace, insertOrIgnore };

// Before every insert (isInsert) and update: a present null in a NOT NULL column fails, and an
// insert lacking a required column fails. Throws DataError naming every failed field.
void validate(const Companion& record, bool isInsert);

// A WHERE clause with its bound values, built only from column names of the table definitions.
struct Filter {
    QString sql;
    std::vector<SqlValue> args;

    static Filter equals(const QString& column, SqlValue value);
    static Filter isIn(const QString& column, const std::vector<SqlValue>& values);
    static Filter greaterThan(const QString& column, SqlValue value);
    static Filter between(const QString& column, SqlValue low, SqlValue high);
    Filter operator&&(const Filter& other) const;
    Filter operator||(const Filter& other) const;
};

enum class Order { asc, desc };

// A select on one table.
struct Query {
    const TableDef* table = nullptr;
    QStringList columns; // empty: every column of the table, in table order
    bool distinct = false;
    // Scan the table instead of an index: for queries that read most rows, an index only adds a
    // random row lookup per entry.
    bool notIndexed = false;
    std::optional<Filter> where;
    QStringList groupBy;
    std::vector<std::pair<QString, Order>> orderBy;
    std::optional<int> limit;

    explicit Query(const TableDef& t)
        : table(&t)
    {
    }
    Query& select(QStringList cols)
    {
        columns = std::move(cols);
        return *this;
    }
    Query& distinctRows()
    {
        distinct = true;
        return *this;
    }
    Query& scanTable()
    {
        notIndexed = true;
        return *this;
    }
    Query& group(QStringList columns)
    {
        groupBy = std::move(columns);
        return *this;
    }
    Query& filter(Filter f)
    {
        where = std::move(f);
        return *this;
    }
    Query& order(const QString& column, Order o = Order::asc)
    {
        orderBy.emplace_back(column, o);
        return *this;
    }
    Query& take(int n)
    {
        limit = n;
        return *this;
    }
    std::pair<QString, std::vector<SqlValue>> toSql() const;
};

// What the worker thread offers a job: statements on the one connection. Only the worker calls
// these, inside AppDatabase::run or AppDatabase::transaction.
class Connection {
public:
    explicit Connection(sqlite::Database& db)
        : m_db(db)
    {
    }

    sqlite::Result select(const Query& query);
    // Calls row for every result row, reading straight from the statement (no copies in between).
    void forEach(const Query& query, const std::function<void(const sqlite::Statement&)>& row);
    qint64 count(const TableDef& table, const std::optional<Filter>& where = std::nullopt);
    void insert(const Companion& record, InsertMode mode = InsertMode::insert);
    // Insert; when a row with the same id exists, set every present column instead.
    void upsert(const Companion& record);
    // Sets the present columns of the rows matching where. Returns the number of changed rows.
    qint64 update(const Companion& record, const Filter& where);
    qint64 remove(const TableDef& table, const Filter& where);
    void execute(const QString& sql, const std::vector<SqlValue>& args = {});
    sqlite::Result query(const QString& sql, const std::vector<SqlValue>& args = {});

    sqlite::Database& raw() { return m_db; }

private:
    sqlite::Statement& prepare(const QString& sql, size_t argCount, std::unique_ptr<sqlite::Statement>& oneOff);
    sqlite::Database& m_db;
};

// The number of values one IN list may hold; longer lists are split into several statements.
constexpr size_t maxInListSize = 30000;

} // namespace veskly::db
