#pragma once

#include <QString>

#include <optional>

namespace veskly {

// An update time ("2025-03-01T08:15:30.123Z", any number of fraction digits, "Z" or an offset) as
// microseconds since the epoch; none for the empty text or a text that is no such time.
std::optional<qint64> syncTimeMicros(const QString& text);
// The UTC text of a time in microseconds since the epoch, as update times are written:
// "2025-03-01T08:15:30.123Z", with three more digits when the microsecond part is not zero.
QString syncTimeText(qint64 micros);
// The empty text, or a time syncTimeMicros reads.
bool isUsableSyncTime(const QString& text);

// Orders two versions of a record by update time (as times; no time is before any time), then by
// revision. Negative when a is older, 0 when they are the same version, positive when a is newer.
int compareSyncVersions(const QString& aUpdatedAt, qint64 aRevision, const QString& bUpdatedAt, qint64 bRevision);

// Two entity tags name the same content (weak comparison: a "W/" prefix makes no difference).
bool sameEntityTag(const std::optional<QString>& a, const std::optional<QString>& b);

// A record id that may name a file in the data folder and on the drive: 1 to 128 letters, digits,
// "-", "_" and ".", not starting with ".".
bool isValidRecordId(const QString& id);

} // namespace veskly
