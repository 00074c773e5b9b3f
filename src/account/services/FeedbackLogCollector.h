#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace veskly {

// The log excerpt a problem report carries: a short, prioritised choice of the newest entries of the
// program's log (errors first, then warnings, then the rest), each value cut to a readable length,
// every secret masked, under a fixed byte budget, after a line that names the device.
class FeedbackLogCollector {
public:
    static constexpr int kFiles = 2;
    static constexpr int kEntriesRead = 160;
    static constexpr int kEntriesSent = 40;
    static constexpr int kErrorsFirst = 15;
    static constexpr int kWarningsFirst = 10;
    static constexpr int kValueChars = 300;
    static constexpr int kBudgetBytes = 32768;

    // The excerpt, one JSON object per line ending in "\n"; empty when there is nothing to send.
    // Reads what is on disk now, without waiting for entries still on their way. Never fails.
    static QString collect(const QString& version);

    // Top-level texts longer than kValueChars keep their first kValueChars characters and "…".
    static nlohmann::ordered_json trimLine(const nlohmann::ordered_json& entry);
    // The UTF-8 size of the lines with one line end each.
    static qint64 totalBytes(const QStringList& lines);
};

} // namespace veskly
