#pragma once

#include <QTemporaryDir>

#include <ctime>
#include <memory>

#include "reader/core/AppDatabase.h"

namespace veskly::test {

// A database over a fresh "reader.sqlite" in its own temporary folder.
struct ScratchDatabase
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("reader.sqlite"));
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>([p = path] { return p; });

    AppDatabase &operator*() { return *db; }
};

inline void useTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

} // namespace veskly::test
