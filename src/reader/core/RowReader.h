/*
 * Turns SQL result rows into typed values and records, and gives lists of values a text form and a
 * hash. A reader is built once per result, matching the table's columns to result positions by
 * name, and is then pointed at one row after another. Its getters take the column number of the
 * table definition, so the order of columns in the query doesn't matter.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

#include "SqlTable.h"

namespace veskly::db {

// Reads the columns of a result by their SQL names into typed values. A NOT NULL column that
// comes back NULL fails the read.
class RowReader {
public:
    RowReader(const sqlite::Result& result, const TableDef& table)
        : m_table(table)
    {
        m_index.reserve(table.columns.size());
        for (const ColumnDef& c : table.columns)
            m_index.push_back(result.indexOf(c.name));
    }

    // Keeps only a pointer: the row must stay alive while it is read, and this must be called
    // before any getter.
    void setRow(const std::vector<SqlValue>& row) { m_row = &row; }

    QString text(int column) const { return required(column, optText(column)); }
    qint64 integer(int column) const { return required(column, optInteger(column)); }
    double real(int column) const { return required(column, optReal(column)); }

    std::optional<QString> optText(int column) const
    {
        const SqlValue* v = at(column);
        if (!v || sqlite::isNull(*v))
            return std::nullopt;
        if (auto s = std::get_if<QString>(v))
            return *s;
        // Numbers and other values that aren't text are given in their display form instead of
        // failing.
        return sqlite::toDisplayString(*v);
    }
    std::optional<qint64> optInteger(int column) const
    {
        const SqlValue* v = at(column);
        if (!v || sqlite::isNull(*v))
            return std::nullopt;
        if (auto i = std::get_if<qint64>(v))
            return *i;
        // The fraction is cut off, not rounded: 2.9 gives 2 and -2.9 gives -2.
        if (auto d = std::get_if<double>(v))
            return qint64(*d);
        // Text is parsed as a whole number, so "12" gives 12, while text that isn't a number gives
        // 0 rather than an error.
        return std::get<QString>(*v).toLongLong();
    }
    std::optional<double> optReal(int column) const
    {
        const SqlValue* v = at(column);
        if (!v || sqlite::isNull(*v))
            return std::nullopt;
        if (auto d = std::get_if<double>(v))
            return *d;
        if (auto i = std::get_if<qint64>(v))
            return double(*i);
        return std::get<QString>(*v).toDouble();
    }

private:
    const SqlValue* at(int column) const
    {
        const int i = m_index[size_t(column)];
        // A column the result doesn't contain has a negative index and reads like NULL: the
        // optional getters return nothing and the required ones throw.
        return i < 0 ? nullptr : &(*m_row)[size_t(i)];
    }
    template <typename T> T required(int column, const std::optional<T>& v) const
    {
        if (!v)
            throw std::runtime_error(
                ("Null value in the NOT NULL column " + m_table.name + "." + m_table.columns[size_t(column)].name)
                    .toStdString());
        return *v;
    }

    // A reference, so the table definition must outlive the reader.
    const TableDef& m_table;
    std::vector<int> m_index;
    const std::vector<SqlValue>* m_row = nullptr;
};

// Reads every row of a result into records of type Row (each offers fromReader).
template <typename Row> std::vector<Row> readRows(const sqlite::Result& result)
{
    // The name lookup happens once here, not for each row.
    RowReader reader(result, Row::table());
    std::vector<Row> out;
    out.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        reader.setRow(row);
        out.push_back(Row::fromReader(reader));
    }
    return out;
}

// "RowName(field: value, ...)" for a row record's values in column order.
inline QString rowText(const TableDef& table, const std::vector<SqlValue>& values)
{
    QStringList parts;
    // Names are taken by position, so there must not be more values than table columns.
    for (size_t i = 0; i < values.size(); ++i)
        parts << table.columns[i].field + QStringLiteral(": ") + sqlite::toDisplayString(values[i]);
    return table.rowName + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

inline size_t hashValues(const std::vector<SqlValue>& values)
{
    size_t h = 0;
    for (const SqlValue& v : values) {
        // Starting from the variant's index mixes the value's type into the hash; a NULL adds
        // nothing beyond that index.
        size_t e = v.index();
        if (auto i = std::get_if<qint64>(&v))
            e ^= std::hash<qint64> {}(*i);
        else if (auto d = std::get_if<double>(&v))
            e ^= std::hash<double> {}(*d);
        else if (auto s = std::get_if<QString>(&v))
            e ^= qHash(*s);
        // Multiplying before adding makes the order count: element hashes 2 and 3 give 2 * 31 + 3
        // = 65, while 3 and 2 give 95. An empty list hashes to 0.
        h = h * 31 + e;
    }
    return h;
}

} // namespace veskly::db
