#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

#include "reader/core/AppDatabase.h"
#include "reader/core/Sqlite.h"

namespace veskly::test {

// A database over a fresh "reader.sqlite" in its own temporary folder.
struct TempDatabase {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("reader.sqlite"));
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>([p = path] { return p; });

    AppDatabase& operator*() { return *db; }
};

// Switches the process's local time zone (calendar days, midnight and DST cases).
inline void setTimeZone(const char* tz)
{
    qputenv("TZ", tz);
    tzset();
}

// Rows of a statement on a separate plain connection, for looking at the file from outside.
inline std::vector<std::vector<sqlite::Value>> rawRows(const QString& path, const QString& sql)
{
    sqlite::Database db(path);
    sqlite::Statement st(db, sql);
    std::vector<std::vector<sqlite::Value>> rows;
    while (st.step()) {
        std::vector<sqlite::Value> row;
        for (int i = 0; i < st.columnCount(); ++i)
            row.push_back(st.column(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline qint64 rawInt(const QString& path, const QString& sql)
{
    const auto rows = rawRows(path, sql);
    return rows.empty() ? -1 : std::get<qint64>(rows.front().front());
}

inline QStringList rawTexts(const QString& path, const QString& sql)
{
    QStringList out;
    for (const auto& row : rawRows(path, sql))
        out << sqlite::toDisplayString(row.front());
    return out;
}

} // namespace veskly::test
