#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "RowReader.h"
#include "SqlTable.h"

namespace veskly::db {

// The fields of a record in table column order, as member pointers. One list serves reading a
// row, listing its values and filling its insert-and-update record, so no column number is
// written by hand.
template <typename Record, typename... Types> struct Fields {
    std::tuple<Types Record::*...> members;
};

template <typename Record, typename... Types> constexpr Fields<Record, Types...> fields(Types Record::*... members)
{
    return { { members... } };
}

// A column read as the type of the field it goes to.
template <typename T> T readColumn(const RowReader& r, int column)
{
    if constexpr (std::is_same_v<T, QString>)
        return r.text(column);
    else if constexpr (std::is_same_v<T, qint64>)
        return r.integer(column);
    else if constexpr (std::is_same_v<T, double>)
        return r.real(column);
    else if constexpr (std::is_same_v<T, std::optional<QString>>)
        return r.optText(column);
    else if constexpr (std::is_same_v<T, std::optional<qint64>>)
        return r.optInteger(column);
    else if constexpr (std::is_same_v<T, std::optional<double>>)
        return r.optReal(column);
    else
        static_assert(sizeof(T) == 0, "no column type for this field type");
}

// The reader's current row as a record. Columns are read in order, so the first NULL in a
// NOT NULL column is the one reported.
template <typename Record, typename... Types> Record readRecord(const RowReader& r, const Fields<Record, Types...>& f)
{
    Record out;
    int column = 0;
    std::apply(
        [&](auto... member) {
            ((out.*member = readColumn<std::remove_cvref_t<decltype(out.*member)>>(r, column++)), ...);
        },
        f.members);
    return out;
}

// A record's values in column order.
template <typename Record, typename... Types>
std::vector<SqlValue> valuesOf(const Record& record, const Fields<Record, Types...>& f)
{
    return std::apply([&](auto... member) { return std::vector<SqlValue> { toSql(record.*member)... }; }, f.members);
}

// The generic form of an insert-and-update record whose fields are given (all but rowid).
template <typename Record, typename... Types>
Companion companionOf(const TableDef& table, const Record& record, const Fields<Record, Types...>& f)
{
    Q_ASSERT(sizeof...(Types) == table.columns.size());
    Companion c(table);
    int column = 0;
    std::apply([&](auto... member) { (c.put(column++, record.*member), ...); }, f.members);
    if (record.rowid.present())
        c.rowid = record.rowid.get();
    return c;
}

} // namespace veskly::db
