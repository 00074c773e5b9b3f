/*
 * Turns table definitions, partial records and filters into SQLite statements and runs them on one
 * connection. SQL text and bound values are built side by side, so the order of the question marks
 * in the text must match the order of the values. Inserts, upserts and updates validate the record
 * first, then gather its present cells and hand text and values to execute; reads go through query
 * or forEach. These all get their statement from prepare, which may return a cached one shared by
 * later calls with the same text, so each run resets it when it ends.
 */
#include "SqlTable.h"

#include <sqlite3.h>

namespace veskly::db {

namespace {

QString typeName(SqlType t)
{
    // Text leaves the switch for the final return, so every path yields a type name, even for a
    // value outside the enum.
    switch (t) {
    case SqlType::integer:
        return QStringLiteral("INTEGER");
    case SqlType::real:
        return QStringLiteral("REAL");
    case SqlType::text:
        break;
    }
    return QStringLiteral("TEXT");
}

QString slotText(const std::optional<SqlValue>& slot)
{
    // An absent slot prints as "absent" while a stored NULL prints as "null", so an error message
    // tells the two apart.
    if (!slot)
        return QStringLiteral("absent");
    return sqlite::toDisplayString(*slot);
}

QString placeholders(size_t n)
{
    // Three values give "?, ?, ?". Zero gives an empty string, which isIn turns into "IN ()";
    // SQLite accepts that and it matches no row.
    QString s;
    s.reserve(int(n * 2));
    for (size_t i = 0; i < n; ++i)
        s += i ? QStringLiteral(", ?") : QStringLiteral("?");
    return s;
}

} // namespace

QString ColumnDef::definition() const
{
    QString d
        = name + QLatin1Char(' ') + typeName(type) + (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    // The default and the constraint go in as raw SQL, so a text default must already carry its
    // own quotes.
    if (!defaultSql.isEmpty())
        d += QStringLiteral(" DEFAULT ") + defaultSql;
    if (!constraint.isEmpty())
        d += QLatin1Char(' ') + constraint;
    return d;
}

int TableDef::indexOf(const QString& column) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == column)
            return int(i);
    return -1;
}

const ColumnDef& TableDef::column(const QString& n) const
{
    const int i = indexOf(n);
    // Turns the -1 of indexOf into an exception, so callers can use the reference unchecked. It
    // points into columns and holds only while that vector is left unchanged.
    if (i < 0)
        throw std::logic_error("unknown column " + n.toStdString() + " of " + name.toStdString());
    return columns[size_t(i)];
}

QString TableDef::createSql() const
{
    QStringList defs;
    for (const ColumnDef& c : columns)
        defs << c.definition();
    // Every table needs a column named id for this clause, and upsert relies on the key for its
    // conflict target. An existing table is left as it is, so a changed definition does not reach
    // it through this statement.
    defs << QStringLiteral("PRIMARY KEY (id)");
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + name + QStringLiteral(" (") + defs.join(QStringLiteral(", "))
        + QLatin1Char(')');
}

QString TableDef::columnList() const
{
    QStringList names;
    for (const ColumnDef& c : columns)
        names << c.name;
    return names.join(QStringLiteral(", "));
}

QString Companion::toString() const
{
    QStringList parts;
    // Cells and columns are parallel lists: the cell at index i belongs to the column at index i.
    for (size_t i = 0; i < cells.size(); ++i)
        parts << table->columns[i].field + QStringLiteral(": ") + slotText(cells[i]);
    parts << QStringLiteral("rowid: ") + slotText(rowid);
    return table->companionName + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void validate(const Companion& record, bool isInsert)
{
    // Failures are gathered over the whole record, so one exception reports them all.
    QString failures;
    for (size_t i = 0; i < record.cells.size(); ++i) {
        const ColumnDef& c = record.table->columns[i];
        const auto& slot = record.cells[i];
        // A default does not rescue a present NULL: SQLite applies it only when the column is left
        // out of the insert. An absent cell matters for inserts alone, since an update keeps the
        // stored value of a column it does not name.
        if (slot && sqlite::isNull(*slot) && !c.nullable)
            failures += QStringLiteral("• ") + c.field
                + QStringLiteral(": This column is not nullable and doesn't have a default value. "
                                 "Null fields thus can't be inserted.\n");
        else if (!slot && isInsert && c.required())
            failures
                += QStringLiteral("• ") + c.field + QStringLiteral(": This value was required, but isn't present\n");
    }
    if (!failures.isEmpty())
        throw DataError((QStringLiteral("Sorry, ") + record.toString()
            + QStringLiteral(" cannot be used for that because: \n") + failures)
                            .toStdString());
}

Filter Filter::equals(const QString& column, SqlValue value)
{
    return { column + QStringLiteral(" = ?"), { std::move(value) } };
}

Filter Filter::isIn(const QString& column, const std::vector<SqlValue>& values)
{
    // Adds one placeholder per value and does not split the list; keeping it within maxInListSize
    // is up to the caller.
    return { column + QStringLiteral(" IN (") + placeholders(values.size()) + QLatin1Char(')'), values };
}

Filter Filter::greaterThan(const QString& column, SqlValue value)
{
    return { column + QStringLiteral(" > ?"), { std::move(value) } };
}

Filter Filter::between(const QString& column, SqlValue low, SqlValue high)
{
    // Both ends are included, and a low above high matches nothing.
    return { column + QStringLiteral(" BETWEEN ? AND ?"), { std::move(low), std::move(high) } };
}

Filter Filter::operator&&(const Filter& other) const
{
    // The parentheses keep each side whole: "a = ? OR b = ?" joined with "c = ?" would otherwise
    // bind as a OR (b AND c). The other side's values are appended last because its text comes
    // last.
    Filter f { QLatin1Char('(') + sql + QStringLiteral(") AND (") + other.sql + QLatin1Char(')'), args };
    f.args.insert(f.args.end(), other.args.begin(), other.args.end());
    return f;
}

Filter Filter::operator||(const Filter& other) const
{
    Filter f { QLatin1Char('(') + sql + QStringLiteral(") OR (") + other.sql + QLatin1Char(')'), args };
    f.args.insert(f.args.end(), other.args.begin(), other.args.end());
    return f;
}

std::pair<QString, std::vector<SqlValue>> Query::toSql() const
{
    QString sql = distinct ? QStringLiteral("SELECT DISTINCT ") : QStringLiteral("SELECT ");
    // Naming the columns instead of using a star keeps result positions equal to the positions in
    // the table definition.
    sql += columns.isEmpty() ? table->columnList() : columns.join(QStringLiteral(", "));
    sql += QStringLiteral(" FROM ") + table->name;
    if (notIndexed)
        sql += QStringLiteral(" NOT INDEXED");
    std::vector<SqlValue> args;
    if (where) {
        sql += QStringLiteral(" WHERE ") + where->sql;
        // Only the WHERE clause carries bound values, so its list is the list for the whole query.
        args = where->args;
    }
    if (!groupBy.isEmpty())
        sql += QStringLiteral(" GROUP BY ") + groupBy.join(QStringLiteral(", "));
    if (!orderBy.empty()) {
        QStringList terms;
        for (const auto& [col, o] : orderBy)
            terms << col + (o == Order::desc ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        sql += QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
    }
    // The limit is part of the text, not a bound value, so each different limit is a separate
    // cache entry. SQLite reads a negative limit as no limit.
    if (limit)
        sql += QStringLiteral(" LIMIT ") + QString::number(*limit);
    return { sql, args };
}

sqlite::Statement& Connection::prepare(const QString& sql, size_t argCount, std::unique_ptr<sqlite::Statement>& oneOff)
{
    // Long IN lists make one-off texts; caching them would only grow the cache.
    if (argCount > 64) {
        // The caller's pointer owns this statement, so the returned reference is good only while
        // that pointer lives. A text with 64 values still goes to the cache, one with 65 comes
        // here.
        oneOff = std::make_unique<sqlite::Statement>(m_db, sql);
        return *oneOff;
    }
    return m_db.cached(sql);
}

sqlite::Result Connection::query(const QString& sql, const std::vector<SqlValue>& args)
{
    // Must be declared before the reset guard: locals are destroyed in reverse order, so the
    // statement is reset before a one-off is freed.
    std::unique_ptr<sqlite::Statement> oneOff;
    sqlite::Statement& st = prepare(sql, args.size(), oneOff);
    // Resets on every way out, including an exception from bind or step. A cached statement left
    // in mid-run would keep its read transaction open.
    struct Reset {
        sqlite::Statement& s;
        ~Reset() { s.reset(); }
    } reset { st };
    st.bindAll(args);
    sqlite::Result result;
    const int n = st.columnCount();
    result.columns.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        result.columns.push_back(st.columnName(i));
    while (st.step()) {
        std::vector<SqlValue> row;
        row.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            row.push_back(st.column(i));
        result.rows.push_back(std::move(row));
    }
    return result;
}

void Connection::execute(const QString& sql, const std::vector<SqlValue>& args)
{
    std::unique_ptr<sqlite::Statement> oneOff;
    sqlite::Statement& st = prepare(sql, args.size(), oneOff);
    struct Reset {
        sqlite::Statement& s;
        ~Reset() { s.reset(); }
    } reset { st };
    st.bindAll(args);
    // Steps to the end so the statement completes; rows it may return are dropped.
    while (st.step()) { }
}

void Connection::forEach(const Query& q, const std::function<void(const sqlite::Statement&)>& row)
{
    const auto [sql, args] = q.toSql();
    std::unique_ptr<sqlite::Statement> oneOff;
    sqlite::Statement& st = prepare(sql, args.size(), oneOff);
    struct Reset {
        sqlite::Statement& s;
        ~Reset() { s.reset(); }
    } reset { st };
    st.bindAll(args);
    // The callback sees the live statement, so views into a row end with the next step. It must
    // not run the same SQL text on this connection: a cached statement would be the very one being
    // stepped here, and fetching it resets it.
    while (st.step())
        row(st);
}

sqlite::Result Connection::select(const Query& q)
{
    const auto [sql, args] = q.toSql();
    return query(sql, args);
}

qint64 Connection::count(const TableDef& table, const std::optional<Filter>& where)
{
    QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + table.name;
    std::vector<SqlValue> args;
    if (where) {
        sql += QStringLiteral(" WHERE ") + where->sql;
        args = where->args;
    }
    const auto r = query(sql, args);
    if (r.rows.empty())
        return 0;
    if (auto n = std::get_if<qint64>(&r.rows.front().front()))
        return *n;
    return 0;
}

void Connection::insert(const Companion& record, InsertMode mode)
{
    validate(record, true);
    QStringList cols;
    std::vector<SqlValue> args;
    for (size_t i = 0; i < record.cells.size(); ++i) {
        // An absent cell is left out of the column list, so SQLite fills in the column's default
        // or NULL.
        if (!record.cells[i])
            continue;
        cols << record.table->columns[i].name;
        args.push_back(*record.cells[i]);
    }
    QString verb;
    // On a key conflict both replace modes delete the old row and insert a new one, so absent
    // columns fall back to their defaults. Use upsert to keep them.
    switch (mode) {
    case InsertMode::insert:
        verb = QStringLiteral("INSERT INTO ");
        break;
    case InsertMode::insertOrReplace:
        verb = QStringLiteral("INSERT OR REPLACE INTO ");
        break;
    case InsertMode::replace:
        verb = QStringLiteral("REPLACE INTO ");
        break;
    case InsertMode::insertOrIgnore:
        verb = QStringLiteral("INSERT OR IGNORE INTO ");
        break;
    }
    const QString sql = verb + record.table->name + QStringLiteral(" (") + cols.join(QStringLiteral(", "))
        + QStringLiteral(") VALUES (") + placeholders(args.size()) + QLatin1Char(')');
    execute(sql, args);
}

void Connection::upsert(const Companion& record)
{
    validate(record, true);
    QStringList cols;
    QStringList sets;
    std::vector<SqlValue> args;
    for (size_t i = 0; i < record.cells.size(); ++i) {
        if (!record.cells[i])
            continue;
        const QString& name = record.table->columns[i].name;
        cols << name;
        // The id is the conflict key and equal on both sides, so it is not set again. "excluded"
        // names the row that failed to insert, which lets each value be bound just once.
        if (name != QLatin1String("id"))
            sets << name + QStringLiteral(" = excluded.") + name;
        args.push_back(*record.cells[i]);
    }
    QString sql = QStringLiteral("INSERT INTO ") + record.table->name + QStringLiteral(" (")
        + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + placeholders(args.size())
        + QStringLiteral(") ON CONFLICT(id) DO ");
    // A record with only an id leaves nothing to set, and an empty SET list would be a syntax
    // error.
    sql += sets.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + sets.join(QStringLiteral(", "));
    execute(sql, args);
}

qint64 Connection::update(const Companion& record, const Filter& where)
{
    validate(record, false);
    QStringList sets;
    std::vector<SqlValue> args;
    for (size_t i = 0; i < record.cells.size(); ++i) {
        if (!record.cells[i])
            continue;
        sets << record.table->columns[i].name + QStringLiteral(" = ?");
        args.push_back(*record.cells[i]);
    }
    // With no present cell the statement would be invalid, so no SQL runs and no row counts as
    // changed.
    if (sets.isEmpty())
        return 0;
    // Filter values follow the SET values because WHERE follows SET: two set columns and one
    // filter value bind as 1, 2 and 3.
    args.insert(args.end(), where.args.begin(), where.args.end());
    execute(QStringLiteral("UPDATE ") + record.table->name + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
            + QStringLiteral(" WHERE ") + where.sql,
        args);
    // Must be read before another write on the connection replaces the count. Rows that matched
    // count even if their values stayed the same.
    return m_db.changes();
}

qint64 Connection::remove(const TableDef& table, const Filter& where)
{
    execute(QStringLiteral("DELETE FROM ") + table.name + QStringLiteral(" WHERE ") + where.sql, where.args);
    return m_db.changes();
}

} // namespace veskly::db
