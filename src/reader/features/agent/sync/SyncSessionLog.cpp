/*
 * Keeps finished sync runs as one JSON list in the preferences, newest first. append puts a record
 * in front and limits the list by count, while recent filters by age when reading and writes
 * nothing back.
 */
#include "reader/features/agent/sync/SyncSessionLog.h"

#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

namespace veskly {

SyncSessionLog& SyncSessionLog::instance()
{
    static SyncSessionLog log;
    return log;
}

PreferenceStore& SyncSessionLog::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

Json SyncSessionLog::entryOf(const SyncSessionRecord& record)
{
    Json entry = Json::object();
    entry["ts"] = record.at.toMSecsSinceEpoch();
    entry["trigger"] = toStd(record.trigger);
    entry["backend"] = toStd(record.backend);
    // Derived from the error, not from the record's own ok field.
    entry["ok"] = !record.error.has_value();
    entry["pulled"] = record.pulled;
    entry["pushed"] = record.pushed;
    entry["skipped"] = record.skipped;
    entry["ms"] = record.ms;
    if (record.error)
        entry["error"] = toStd(*record.error);
    return entry;
}

QCoro::Task<> SyncSessionLog::append(SyncSessionRecord record)
{
    // Read, change and the start of the write happen in one turn: no other append interleaves.
    const QString text = preferences().getString(prefsKey).value_or(QString());
    Json list = Json::array();
    if (!text.isEmpty()) {
        list = Json::parse(text.toStdString(), nullptr, false);
        // A value that cannot be read as a list is left untouched, and the new record is dropped.
        if (list.is_discarded() || !list.is_array())
            co_return;
    }
    Json next = Json::array();
    next.push_back(entryOf(record));
    // The new entry is already in, so a full list of 50 keeps its 49 newest and loses the oldest.
    for (Json& old : list) {
        if (int(next.size()) >= maxEntries)
            break;
        next.push_back(std::move(old));
    }
    co_await preferences().setString(prefsKey, QString::fromStdString(next.dump()));
}

std::vector<Json> SyncSessionLog::recent() const
{
    const QString text = preferences().getString(prefsKey).value_or(QString());
    if (text.isEmpty())
        return {};
    const Json list = Json::parse(text.toStdString(), nullptr, false);
    if (list.is_discarded() || !list.is_array())
        return {};
    const qint64 cutoff = Clock::current().nowMs() - keepSeconds * 1000;
    std::vector<Json> out;
    for (const Json& entry : list) {
        // One malformed entry empties the whole result, not just its own place.
        if (!entry.is_object())
            return {};
        const auto ts = entry.find("ts");
        // A missing or null time counts as 0, which falls before the cutoff on a normal clock.
        qint64 at = 0;
        if (ts != entry.end() && !ts->is_null()) {
            if (!ts->is_number_integer())
                return {};
            at = ts->get<qint64>();
        }
        if (at >= cutoff)
            out.push_back(entry);
    }
    return out;
}

} // namespace veskly
