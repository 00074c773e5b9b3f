#pragma once

// The program's log as every test reads it: one JSON object per line of its local-<day>.jsonl
// files, oldest first, whether the program runs as a process of its own (RealProgram) or inside
// the test. Also the questions the tests ask of its entries.
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace veskly::test {

using Json = nlohmann::ordered_json;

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

} // namespace veskly::test
