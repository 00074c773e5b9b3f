#pragma once

// The program's log as every test reads it: one JSON object per line of its local-<day>.jsonl
// files, oldest first, whether the program runs as a process of its own (RealProgram) or inside
// the test. Also the questions the tests ask of its entries.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "account/log/UnifiedLog.h"

namespace veskly::test {

using Json = nlohmann::ordered_json;

// The entries of the log files in the folder, oldest first; lines that are no JSON object are left out.
QList<Json> readLog(const QString& logsDir);
// Every file in the log folder, for a look at what must never be written to disk.
QStringList logFiles(const QString& logsDir);

// The log of the program running inside this test: its newest entries, oldest first.
inline QList<Json> recentLog()
{
    const std::vector<Json> entries = await(UnifiedLog::readRecent());
    return QList<Json>(entries.begin(), entries.end());
}
// The messages logged under the tag (and of the type, when given) among the newest entries, oldest first.
inline QStringList loggedMessages(const QString& tag, const QString& type = {})
{
    QStringList messages;
    for (const Json& entry : recentLog()) {
        if (entry.value("tag", std::string()) == tag.toStdString()
            && (type.isEmpty() || entry.value("type", std::string()) == type.toStdString()))
            messages.append(QString::fromStdString(entry.value("message", std::string())));
    }
    return messages;
}

// A text field of an entry (or of any JSON object); empty when missing or not text.
QString str(const Json& j, const char* key);
// A time stored in milliseconds, 0 when there is none.
qint64 ms(const Json& j, const char* key);

// A behaviour entry of this operation ("book_open", "app_start"…).
bool isBehavior(const Json& e, const char* op);
// The record a start leaves of a session that ended without closing.
bool isCrashRecord(const Json& e);
// The reader kernel's report of a book's first page.
bool isFirstPage(const Json& e);
// The shelf shown with this many books.
bool isShelfShowing(const Json& e, qsizetype books);
// A message of the reader kernel's page of this type ("location", "selection"…).
bool isMessage(const Json& e, const QString& type);
// The page's report of where it stands: after the first page and after every turn.
bool isLocation(const Json& e);
// The kernel's phases (ms by name) from its first-page entry.
QJsonObject firstPagePhases(const Json& e);

// The last entries, one line each, for a failure message.
QString lastLines(const QList<Json>& log, int count);

} // namespace veskly::test
