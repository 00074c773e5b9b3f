/*
 * Builds the log excerpt by reading the newest day files backwards, sorting the entries into
 * errors, warnings and others, and picking a limited number by priority. The picked entries are
 * masked, cut, put back into time order and written one per line below a device line, then dropped
 * from the oldest end until the text fits the byte budget. The steps depend on order: pick expects
 * each group with its newest entry last, and masking runs before cutting. A failure at any step
 * ends in an empty excerpt.
 */
#include "account/services/FeedbackLogCollector.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <deque>

#include "account/log/LogRedaction.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountPlatform.h"
#include "platform/Clock.h"

namespace veskly {

namespace {

using Json = nlohmann::ordered_json;

// An entry with its place in time order.
struct IndexedLog {
    // The index counts from the oldest entry read and settles the order of entries with equal
    // times.
    Json entry;
    int index = 0;

    // An entry without a numeric time counts as 0 and so sorts ahead of those with ordinary times;
    // a fractional time loses its fraction.
    qint64 ts() const
    {
        const auto it = entry.find("ts");
        if (it == entry.end() || !it->is_number())
            return 0;
        return it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>();
    }
};

// A type that is not text is returned as its JSON, so the number 5 gives "5" and the entry lands
// among the others.
QString typeOf(const Json& entry)
{
    const auto it = entry.find("type");
    if (it == entry.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// An indent of -1 keeps each entry on a single line, as the excerpt's format needs. Invalid UTF-8
// is replaced, since the default handler would throw and cost the whole excerpt.
std::string compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The newest dated files of the folder, newest first.
QStringList dayFiles(const QString& folder)
{
    static const QRegularExpression dated(QStringLiteral("local-\\d{8}\\.jsonl$"));
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        if (dated.match(path).hasMatch())
            paths << path;
    }
    // The eight digits have a fixed width, so within one folder descending text order is also
    // descending number order for names of this form.
    std::sort(paths.begin(), paths.end(), std::greater<QString>());
    return paths;
}

// Newest first, at most kEntriesRead.
std::deque<Json> readNewest(const QStringList& files)
{
    std::deque<Json> collected;
    for (int f = 0; f < files.size() && f < FeedbackLogCollector::kFiles; ++f) {
        if (int(collected.size()) >= FeedbackLogCollector::kEntriesRead)
            break;
        QFile file(files[f]);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("log file unreadable");
        // Lines are walked from the end because the newest entries stand last. A closing line end
        // leaves an empty last piece, which the blank test skips without counting it.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (int(collected.size()) >= FeedbackLogCollector::kEntriesRead)
                break;
            if (it->trimmed().isEmpty())
                continue;
            // A half-written last line, or a corrupt one, is passed over.
            Json value = Json::parse(it->cbegin(), it->cend(), nullptr, false);
            if (value.is_discarded() || !value.is_object() || value.empty())
                continue;
            collected.push_back(std::move(value));
        }
    }
    return collected;
}

// Up to kEntriesSent entries: errors and warnings first, up to their quotas, then the rest, then
// what is left of the warnings and errors; newest first within each.
std::vector<IndexedLog> pick(
    std::vector<IndexedLog> errors, std::vector<IndexedLog> warnings, std::vector<IndexedLog> others)
{
    std::vector<IndexedLog> picked;
    int errorsTaken = 0;
    int warningsTaken = 0;
    // Takes from the back, where the newest entry stands; the group must not be empty, which each
    // branch below checks first.
    const auto takeNewest = [&](std::vector<IndexedLog>& group) {
        picked.push_back(std::move(group.back()));
        group.pop_back();
    };
    // With 20 errors, 12 warnings and 30 others, the result is 15, 10 and 15, which makes 40. With
    // only 5 others, the quotas and the others give 30, then the 2 remaining warnings and 5
    // remaining errors follow, and the loop ends at 37 with all groups empty.
    while (int(picked.size()) < FeedbackLogCollector::kEntriesSent) {
        if (!errors.empty() && errorsTaken < FeedbackLogCollector::kErrorsFirst) {
            takeNewest(errors);
            ++errorsTaken;
        } else if (!warnings.empty() && warningsTaken < FeedbackLogCollector::kWarningsFirst) {
            takeNewest(warnings);
            ++warningsTaken;
        } else if (!others.empty()) {
            takeNewest(others);
        } else if (!warnings.empty()) {
            takeNewest(warnings);
        } else if (!errors.empty()) {
            takeNewest(errors);
        } else {
            break;
        }
    }
    return picked;
}

QString deviceLine(const QString& version)
{
    // Where Qt cannot name the product version, the kernel version stands in.
    QString system = QSysInfo::productVersion();
    if (system.isEmpty() || system == QLatin1String("unknown"))
        system = QSysInfo::kernelVersion();
    QString message = QStringLiteral("platform=") + accountPlatformName();
    if (!version.isEmpty())
        message += QStringLiteral(" app=") + version;
    message += QStringLiteral(" os=") + system;
    Json line = Json::object();
    line["ts"] = Clock::current().nowMs();
    line["type"] = "info";
    line["tag"] = "device";
    line["message"] = message.toStdString();
    return QString::fromStdString(compact(line));
}

QString excerpt(const QString& version)
{
    const std::optional<QString> folder = UnifiedLog::logDirPath();
    if (!folder || !QDir(*folder).exists())
        return {};
    const QStringList files = dayFiles(*folder);
    if (files.isEmpty())
        return {};
    std::deque<Json> newestFirst = readNewest(files);
    if (newestFirst.empty())
        return {};

    std::vector<IndexedLog> errors, warnings, others;
    int index = 0;
    // Walking the newest-first list backwards gives the oldest entry index 0 and leaves the newest
    // at the end of each group, as pick requires.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        IndexedLog log { std::move(*it), index++ };
        const QString type = typeOf(log.entry);
        if (type == QLatin1String("error") || type == QLatin1String("crash"))
            errors.push_back(std::move(log));
        else if (type == QLatin1String("warn"))
            warnings.push_back(std::move(log));
        else
            others.push_back(std::move(log));
    }

    std::vector<IndexedLog> picked = pick(std::move(errors), std::move(warnings), std::move(others));
    // Masking must see whole values: a cut made first could leave part of a secret in a shape the
    // masking does not recognise.
    for (IndexedLog& log : picked)
        log.entry = FeedbackLogCollector::trimLine(LogRedaction::value(log.entry));
    // pick returns entries by priority, so time order has to be restored here; the removal below
    // relies on it to find the oldest at position 1.
    std::stable_sort(picked.begin(), picked.end(), [](const IndexedLog& a, const IndexedLog& b) {
        const qint64 ta = a.ts();
        const qint64 tb = b.ts();
        return ta != tb ? ta < tb : a.index < b.index;
    });

    // The device line sits at position 0, which the removal never touches. Priority no longer
    // counts at that stage, so an old error can be dropped before a newer plain entry.
    QStringList lines { deviceLine(version) };
    for (const IndexedLog& log : picked)
        lines << QString::fromStdString(compact(log.entry));
    // The oldest picked entries go first; the device line always stays.
    while (lines.size() > 1 && FeedbackLogCollector::totalBytes(lines) > FeedbackLogCollector::kBudgetBytes)
        lines.removeAt(1);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

QString FeedbackLogCollector::collect(const QString& version)
{
    try {
        return excerpt(version);
    } catch (...) {
        // Covers an unreadable log file as well, so a report can go out without logs.
        return {};
    }
}

nlohmann::ordered_json FeedbackLogCollector::trimLine(const nlohmann::ordered_json& entry)
{
    Json out = Json::object();
    for (const auto& [key, value] : entry.items()) {
        // Only texts directly in the entry are cut; nested objects and arrays pass through whole,
        // and the byte budget is what limits them.
        if (value.is_string()) {
            const QString text = QString::fromStdString(value.get<std::string>());
            // Length is counted in UTF-16 units: 300 stay as they are, 301 become the first 300
            // plus the ellipsis.
            out[key] = text.size() > kValueChars ? (text.left(kValueChars) + QStringLiteral("…")).toStdString()
                                                 : value.get<std::string>();
        } else {
            out[key] = value;
        }
    }
    return out;
}

qint64 FeedbackLogCollector::totalBytes(const QStringList& lines)
{
    // The added byte matches the line end that excerpt puts after each line, the last included:
    // three lines of 10 bytes count as 33.
    qint64 total = 0;
    for (const QString& line : lines)
        total += line.toUtf8().size() + 1;
    return total;
}

} // namespace veskly
