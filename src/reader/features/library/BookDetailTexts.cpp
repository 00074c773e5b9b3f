/*
 * Builds the Chinese texts of the book detail page from plain values: reading progress, durations,
 * sizes, dates, note counts and the state of the book's file. The functions keep no state, and the
 * larger texts are put together from the smaller ones. The two file texts read the same state and
 * test loading before anything else, because the other fields mean nothing until the check has
 * ended.
 */
#include "reader/features/library/BookDetailTexts.h"

#include <cmath>

#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/core/LocalTime.h"

namespace veskly {

namespace {

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// A file that is neither here nor in the cloud drive: saying "in the cloud" would promise a
// download that cannot happen.
const QString kFileMissing = QStringLiteral("文件缺失");

} // namespace

// The input is a fraction, and the rounded value picks the case: 0.996 becomes 100 and reads as
// finished, while 0.004 becomes 0 and reads as not yet opened.
QString BookDetailTexts::progressStatusText(double lastPercentage)
{
    const qint64 p = qint64(std::round(lastPercentage * 100));
    if (p >= 100)
        return QStringLiteral("已读完");
    if (p <= 0)
        return QStringLiteral("尚未翻开");
    return QStringLiteral("已读 %1%").arg(p);
}

// Left-over seconds are dropped, not rounded. 3725 seconds give h = 1 and m = 62 % 60 = 2, so "1
// 小时 2 分"; 7200 give m = 0 and the minutes are left out.
QString BookDetailTexts::formatDuration(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0 分钟");
    if (seconds < 60)
        return QStringLiteral("< 1 分钟");
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    if (h == 0)
        return QStringLiteral("%1 分钟").arg(m);
    if (m == 0)
        return QStringLiteral("%1 小时").arg(h);
    return QStringLiteral("%1 小时 %2 分").arg(h).arg(m);
}

QString BookDetailTexts::formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const double k = bytes / 1024.0;
    if (k < 1024)
        return QString::number(k, 'f', 1) + QStringLiteral(" KB");
    return QString::number(k / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

QString BookDetailTexts::formatDate(const QDateTime& time)
{
    // The conversion must come before taking the date, since the local day can differ from the day
    // in the time's own zone.
    const QDate d = localTimeOf(time).date();
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(twoDigits(d.month()), twoDigits(d.day()));
}

QString BookDetailTexts::formatDateTime(const QDateTime& time)
{
    const QTime t = localTimeOf(time).time();
    return formatDate(time) + QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute());
}

QString BookDetailTexts::formatShortDate(const QDateTime& time)
{
    const QDate d = localTimeOf(time).date();
    return twoDigits(d.month()) + QLatin1Char('/') + twoDigits(d.day());
}

BookDetailTexts::NoteCounts BookDetailTexts::noteCounts(const Book& book)
{
    NoteCounts counts;
    // The origin limits only the first count. A highlight that was not made by hand but carries
    // two notes adds 0 highlights and 2 thoughts.
    for (const Highlight& highlight : book.highlights) {
        if (highlight.origin == HighlightOrigin::manual)
            ++counts.highlights;
        counts.thoughts += int(highlight.notes.size());
    }
    return counts;
}

QString BookDetailTexts::notesCountText(const Book& book)
{
    // The names bind by position, so h and t depend on the order of the fields in NoteCounts.
    const auto [h, t] = noteCounts(book);
    if (h == 0 && t == 0)
        return QStringLiteral("暂无");
    return QStringLiteral("%1 划 · %2 想").arg(h).arg(t);
}

QString BookDetailTexts::formatAndSizeText(BookFormat format, const FileState& state)
{
    const QString name = format.name().toUpper();
    if (state.loading)
        return name;
    // A known size settles the text before availability is looked at; only without a size does the
    // page tell a cloud file from a missing one.
    if (state.size)
        return name + QStringLiteral(" · ") + formatFileSize(*state.size);
    if (state.availability == BookFileAvailability::cloudOnly)
        return name + QStringLiteral(" · 仅在云端");
    return name + QStringLiteral(" · ") + kFileMissing;
}

// An availability that is still unset after loading ends in the last case, the same as a file
// found nowhere.
QString BookDetailTexts::storageStatusText(const FileState& state)
{
    if (state.loading)
        return QStringLiteral("检查中…");
    if (state.availability == BookFileAvailability::localReady)
        return QStringLiteral("已存于本机");
    if (state.availability == BookFileAvailability::cloudOnly)
        return QStringLiteral("仅在云端（阅读时下载）");
    return kFileMissing + QStringLiteral("（本机与云端都没有）");
}

} // namespace veskly
