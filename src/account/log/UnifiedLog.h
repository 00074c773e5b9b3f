#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace veskly {

// An error as the log records it: the name of its type and its text.
struct LogError {
    QString type;
    QString message;

    static LogError from(const std::exception& e);
    // The exception being handled right now (call from inside a catch block).
    static LogError fromCurrentException();
};

// The program's one local log: one JSON object per line in a file per local day under
// "<application support>/logs", plus one readable line on the console for every entry.
class UnifiedLog {
public:
    // Remembers each non-empty value, then runs the one-time set-up shared by every caller.
    // A failed set-up is rethrown and tried again by the next call.
    static QCoro::Task<> init(QString versionName = {}, QString appName = {});

    static void info(const QString& tag, const QString& message);
    static void warn(const QString& tag, const QString& message);
    static void debug(const QString& tag, const QString& message);
    static void error(const QString& tag, const QString& message, std::optional<LogError> error = std::nullopt,
        std::optional<QString> stack = std::nullopt);

    struct BehaviorArgs {
        std::optional<nlohmann::ordered_json> input;
        std::optional<nlohmann::ordered_json> output;
        std::optional<LogError> error;
        std::optional<QString> stack;
        std::optional<double> ms;
    };
    static void behavior(const QString& event, BehaviorArgs args = {});
    static void crash(const QString& message);

    // The newest entries (at most 200) across the newest files, oldest first, once every entry
    // logged before the call is on disk.
    static QCoro::Task<std::vector<nlohmann::ordered_json>> readRecent();
    static QCoro::Task<QString> recentReadable();
    // Writes the readable log with an environment header to "local-logs.txt" in the program's
    // temporary folder; none when there is nothing to export.
    static QCoro::Task<std::optional<QString>> exportFile(QList<QPair<QString, QString>> extra = {});
    static std::optional<QString> logDirPath();

    // Completes when every entry queued so far is on disk.
    static QCoro::Task<> flush();
    // Forgets the folder, the set-up, the version and the app name, so a test can start afresh.
    static void resetForTests();

    // An e-mail address as logs may carry it: first character, "***", then the part from the at sign.
    static QString maskEmail(const QString& email);
};

} // namespace veskly

using veskly::LogError;
using veskly::UnifiedLog;
