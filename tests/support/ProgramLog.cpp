#include "ProgramLog.h"

namespace veskly::test {

QString str(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

qint64 ms(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<qint64>() : 0;
}

bool isBehavior(const Json& e, const char* op)
{
    return e.value("op", "") == op;
}

bool isCrashRecord(const Json& e)
{
    return str(e, "type") == QLatin1String("crash")
        && str(e, "message").startsWith(QStringLiteral("上次会话疑似异常退出"));
}

bool isFirstPage(const Json& e)
{
    return str(e, "tag") == QLatin1String("ReaderKernel") && str(e, "message").startsWith(QLatin1String("first page:"));
}

bool isShelfShowing(const Json& e, qsizetype books)
{
    return str(e, "tag") == QLatin1String("Library")
        && str(e, "message") == QStringLiteral("shelf shows %1 books").arg(books);
}

bool isMessage(const Json& e, const QString& type)
{
    return str(e, "tag") == QLatin1String("ReaderMsg")
        && str(e, "message").startsWith(QStringLiteral("Raw web message: type=%1,").arg(type));
}

} // namespace veskly::test
