#pragma once

#include <QString>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace veskly::sqlite {

// A value as SQLite stores it: NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, qint64, double, QString>;

inline bool isNull(const Value& v)
{
    return std::holds_alternative<std::monostate>(v);
}
QString toDisplayString(const Value& v);

// An error reported by SQLite, with its (extended) result code.
class Error : public std::runtime_error {
public:
    Error(int code, int extendedCode, const std::string& message);
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

class Database;

// One prepared statement. Bind, step, read; reset before reuse.
class Statement {
public:
    Statement(Database& db, const QString& sql, bool persistent = false);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const Value& value); // 1-based
    void bindAll(const std::vector<Value>& values);
    // True while a row is available.
    bool step();
    void reset();

    int columnCount() const;
    QString columnName(int index) const;
    Value column(int index) const;
    // Typed reads straight from the current row, without a Value in between.
    bool isNull(int index) const;
    qint64 int64(int index) const;
    double real(int index) const;
    QString text(int index) const;
    // The column's UTF-8 bytes, valid until the next step or reset.
    std::string_view utf8(int index) const;

private:
    Database& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// One open connection. Closing happens on destruction.
class Database {
public:
    explicit Database(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return m_db; }
    // Runs SQL without results (may hold several statements).
    void exec(const QString& sql);
    // A cached prepared statement for sql, reset and unbound.
    Statement& cached(const QString& sql);
    qint64 changes() const;
    [[noreturn]] void throwLastError(int code) const;

private:
    sqlite3* m_db = nullptr;
    std::map<QString, std::unique_ptr<Statement>> m_cache;
};

// Rows of one result: the column names and the values, row by row.
struct Result {
    std::vector<QString> columns;
    std::vector<std::vector<Value>> rows;

    // Index of a column by its SQL name, or -1.
    int indexOf(const QString& name) const;
};

} // namespace veskly::sqlite
