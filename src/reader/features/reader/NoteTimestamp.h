#pragma once

#include <QDateTime>
#include <QString>

namespace veskly {

// The short time label shown beside thoughts and AI conversations: "刚刚", minutes ago, today's
// time, a date of this year with its time, or a date of another year. A time in the future
// counts as "刚刚".
QString formatNoteTimestamp(const QDateTime& time, const QDateTime& now);
// The same against the current clock.
QString formatNoteTimestamp(const QDateTime& time);

} // namespace veskly
