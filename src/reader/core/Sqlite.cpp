/*
 * Wraps the SQLite C API in owning objects that report failures as exceptions. A Database opens
 * the file and keeps prepared statements by their SQL text; a Statement binds values, steps
 * through rows and reads columns of the current row. Failures after opening go through
 * throwLastError, which takes the message from the connection, so no other call may run on it in
 * between. The connection is opened without SQLite's own mutex, so only one thread at a time may
 * use it and its statements.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace veskly::sqlite {

QString toDisplayString(const Value& v)
{
    if (auto i = std::get_if<qint64>(&v))
        return QString::number(*i);
    // Keeps six significant digits, so 1234567.0 shows as "1.23457e+06"; meant for messages, not
    // for storing.
    if (auto d = std::get_if<double>(&v))
        return QString::number(*d);
    if (auto s = std::get_if<QString>(&v))
        return *s;
    return QStringLiteral("null");
}

Error::Error(int code, int extendedCode, const std::string& message)
    : std::runtime_error(message)
    , m_code(code)
    , m_extendedCode(extendedCode)
{
}

Statement::Statement(Database& db, const QString& sql, bool persistent)
    : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    // Compiles only the first statement of the text, since no tail pointer is passed. On failure
    // SQLite leaves m_stmt null, so throwing from the constructor leaks nothing.
    const int rc = sqlite3_prepare_v3(
        db.handle(), utf8.constData(), int(utf8.size()), persistent ? SQLITE_PREPARE_PERSISTENT : 0, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        db.throwLastError(rc);
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::bind(int index, const Value& value)
{
    int rc = SQLITE_OK;
    if (auto i = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else if (auto d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_stmt, index, *d);
    } else if (auto s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone at
        // the end of this block.
        rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
        rc = sqlite3_bind_null(m_stmt, index);
    }
    if (rc != SQLITE_OK)
        m_db.throwLastError(rc);
}

void Statement::bindAll(const std::vector<Value>& values)
{
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1. Parameters beyond the
    // list stay NULL after a reset.
    for (size_t i = 0; i < values.size(); ++i)
        bind(int(i + 1), values[i]);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db.throwLastError(rc);
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // A reset alone keeps the old bindings; clearing them stops a later, shorter value list from
    // running with leftovers.
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int index) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, index));
}

Value Statement::column(int index) const
{
    // The stored type is asked before any read, because a converting read makes the reported type
    // undefined. A blob takes the default branch and is read as text.
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(m_stmt, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, index);
    case SQLITE_NULL:
        return std::monostate {};
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
    }
    }
}

bool Statement::isNull(int index) const
{
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

qint64 Statement::int64(int index) const
{
    return sqlite3_column_int64(m_stmt, index);
}

double Statement::real(int index) const
{
    return sqlite3_column_double(m_stmt, index);
}

QString Statement::text(int index) const
{
    // Text is fetched before its byte count, since the fetch may convert the value and change its
    // length. NULL comes back as an empty string; isNull tells them apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
}

std::string_view Statement::utf8(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(m_stmt, index))) : std::string_view();
}

Database::Database(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    const int rc = sqlite3_open_v2(
        utf8.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here, as the destructor does not run when a constructor throws. The message is copied
        // before the close frees it.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close(m_db);
        m_db = nullptr;
        throw Error(rc, extended, message + " (" + utf8.toStdString() + ")");
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Another reader of the file (a backup, a second tool) holds its lock only briefly: wait for
    // it instead of failing a write, which would lose a highlight or a reading session.
    sqlite3_busy_timeout(m_db, 5000);
}

Database::~Database()
{
    // Statements must be finalised first: sqlite3_close refuses to close a connection that still
    // has some, and members would be destroyed only after this body.
    m_cache.clear();
    sqlite3_close(m_db);
}

void Database::exec(const QString& sql)
{
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwLastError(rc);
}

Statement& Database::cached(const QString& sql)
{
    // Entries stay until the Database is destroyed, so returned references remain valid. Two users
    // of the same text share one statement, and the second fetch resets the first's run.
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<Statement>(*this, sql, true)).first;
    else
        it->second->reset();
    return *it->second;
}

qint64 Database::changes() const
{
    return sqlite3_changes64(m_db);
}

void Database::throwLastError(int code) const
{
    // Extended codes are switched on, so the basic code is taken from the low byte: 2067, a unique
    // constraint failure, becomes 19, a constraint failure.
    throw Error(code & 0xff, sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db));
}

int Result::indexOf(const QString& name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return int(i);
    return -1;
}

} // namespace veskly::sqlite
