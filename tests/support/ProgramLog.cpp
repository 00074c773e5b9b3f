/*
 * Turns the log files into a list of JSON objects and answers questions about single entries by
 * comparing their tag, type and message text. Most predicates read through str(), which gives an
 * empty string for a missing or wrongly typed field, so an unrelated entry simply does not match.
 */
#include "ProgramLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace veskly::test {

QList<Json> readLog(const QString& logsDir)
{
    QList<Json> entries;
    const QDir dir(logsDir);
    // Name order puts the files in sequence, and the lines keep their order within a file; callers
    // rely on this when they use list positions as marks.
    for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            // With exceptions off, a line that does not parse, such as one half written, gives a
            // discarded value, which is no object.
            auto entry = Json::parse(line.toStdString(), nullptr, false);
            if (entry.is_object())
                entries << entry;
        }
    }
    return entries;
}

QStringList logFiles(const QString& logsDir)
{
    QStringList files;
    const QDir dir(logsDir);
    for (const QString& name : dir.entryList(QDir::Files))
        files << dir.filePath(name);
    return files;
}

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
    // The comma ends the type, so "location" does not match a longer type that begins the same
    // way.
    return str(e, "tag") == QLatin1String("ReaderMsg")
        && str(e, "message").startsWith(QStringLiteral("Raw web message: type=%1,").arg(type));
}

bool isLocation(const Json& e)
{
    return isMessage(e, QStringLiteral("location"));
}

QJsonObject firstPagePhases(const Json& e)
{
    const QString message = str(e, "message");
    // The phases are the JSON text from the first brace on; text that does not parse gives an
    // empty object.
    return QJsonDocument::fromJson(message.mid(message.indexOf(QLatin1Char('{'))).toUtf8()).object();
}

QString lastLines(const QList<Json>& log, int count)
{
    QStringList out;
    // With 3 entries and a count of 10 the start would be -7, hence the floor at 0.
    for (qsizetype i = std::max<qsizetype>(0, log.size() - count); i < log.size(); ++i)
        out << QString::fromStdString(log[i].dump());
    return out.join(QLatin1Char('\n'));
}

} // namespace veskly::test
