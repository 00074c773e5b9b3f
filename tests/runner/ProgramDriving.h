#pragma once

// What the real program's log says it shows, and where its books are: shared by the end-to-end
// tests and the screenshot tool.
#include <QString>

#include <optional>

#include "support/RealProgram.h"

namespace veskly::test {

using Json = RealProgram::Json;

inline const QString kCaigentan = QStringLiteral("菜根谭");

inline QString str(const Json& j, const char* key)
{
    return RealProgram::text(j, key);
}

// A time stored in milliseconds, 0 when there is none.
inline qint64 ms(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<qint64>() : 0;
}

// A book's cell on the shelf, by its title.
inline RealProgram::Target shelfBook(const QString& title)
{
    return { QStringLiteral("BookshelfView"), {}, title };
}

inline bool isCrashRecord(const Json& e)
{
    return str(e, "type") == QLatin1String("crash")
        && str(e, "message").startsWith(QStringLiteral("上次会话疑似异常退出"));
}

inline bool isFirstPage(const Json& e)
{
    return str(e, "tag") == QLatin1String("ReaderKernel") && str(e, "message").startsWith(QLatin1String("first page:"));
}

inline bool isShelfShowing(const Json& e, qsizetype books)
{
    return str(e, "tag") == QLatin1String("Library")
        && str(e, "message") == QStringLiteral("shelf shows %1 books").arg(books);
}

inline bool isMessage(const Json& e, const QString& type)
{
    return str(e, "tag") == QLatin1String("ReaderMsg")
        && str(e, "message").startsWith(QStringLiteral("Raw web message: type=%1,").arg(type));
}

} // namespace veskly::test
