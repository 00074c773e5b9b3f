/*
 * Builds the short Chinese lines that report cloud sync, from a live sync state or from one stored
 * JSON history entry. The status functions pick a sentence by phase and fill it through shared
 * helpers that tolerate an absent result, while the entry functions read JSON fields defensively,
 * so a field of the wrong type still yields text. Nothing is kept between calls. Preferences are
 * read in one place only, to find the latest sync time, which has the form the idle tile text
 * takes.
 */
#include "reader/features/agent/sync/SyncStatusTexts.h"

#include "platform/PreferenceStore.h"
#include "reader/core/LocalTime.h"

namespace veskly::synctext {

namespace {

// Host-name parts of the two providers whose entries get a short label.
const QString kQiniuHost = QStringLiteral("qiniucs.com");
const QString kJianguoHost = QStringLiteral("jianguoyun.com");

// A value that is not a number reads as 0, so a damaged history entry still gives a line.
qint64 intOf(const Json& entry, const char* key)
{
    const Json& value = jsonField(entry, key);
    return value.is_number() ? jsonInt(value) : 0;
}

// Pads with a leading zero to two digits: 5 becomes "05", 12 stays "12".
QString two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// An absent result counts as 0 up and 0 down.
QString counts(const std::optional<SyncResult>& result)
{
    const int pushed = result ? result->pushed : 0;
    const int pulled = result ? result->pulled : 0;
    return QStringLiteral("上传 %1 / 下载 %2").arg(pushed).arg(pulled);
}

// Empty when there is no result or the result carries no error; callers that need a visible reason
// must test for that.
QString errorOf(const std::optional<SyncResult>& result)
{
    return result && result->error ? *result->error : QString();
}

} // namespace

// The mark comes on top of the n characters, so a cut text is n + 1 long. Length is in UTF-16
// units, as QString counts.
QString cut(const QString& text, int n)
{
    return text.size() > n ? text.left(n) + QStringLiteral("…") : text;
}

QString tileStatus(const SyncUiState& state, const std::optional<QDateTime>& lastSync)
{
    switch (state.phase) {
    case SyncPhase::syncing:
        return QStringLiteral("正在同步…");
    case SyncPhase::ok:
        return QStringLiteral("已同步 · ") + counts(state.result) + QStringLiteral(" 条");
    case SyncPhase::failed:
        return QStringLiteral("同步失败：") + cut(errorOf(state.result), 42);
    case SyncPhase::idle:
        // Idle leaves the switch, because its text depends on lastSync and not on the run's
        // result.
        break;
    }
    if (!lastSync)
        return QStringLiteral("等待首次同步");
    const QDateTime& t = *lastSync;
    return QStringLiteral("上次同步：%1 月 %2 日 %3:%4")
        .arg(t.date().month())
        .arg(t.date().day())
        .arg(two(t.time().hour()), two(t.time().minute()));
}

QString stripStatus(const SyncUiState& state)
{
    switch (state.phase) {
    case SyncPhase::ok:
        return QStringLiteral("已同步 · ") + counts(state.result);
    case SyncPhase::failed:
        return QStringLiteral("同步失败：") + cut(errorOf(state.result), 30);
    // Idle has no line of its own here and shares the syncing text.
    default:
        return QStringLiteral("正在同步…");
    }
}

QString cardStatus(const SyncUiState& state, bool configured)
{
    switch (state.phase) {
    case SyncPhase::syncing:
        return QStringLiteral("正在同步…");
    case SyncPhase::ok:
        return QStringLiteral("上次同步成功 · ") + counts(state.result);
    case SyncPhase::failed: {
        const QString error = errorOf(state.result);
        // Unlike the tile and the strip, the card names an unknown cause when the error text is
        // empty.
        return QStringLiteral("上次同步失败：") + (error.isEmpty() ? QStringLiteral("未知原因") : cut(error, 40));
    }
    case SyncPhase::idle:
        break;
    }
    return configured ? QStringLiteral("云盘已连接，等待同步") : QStringLiteral("尚未配置云盘");
}

QString historyCaption(int records)
{
    if (records == 0)
        return QStringLiteral("还没有同步记录。配置好云盘后，每次同步的来龙去脉都会留在这里");
    return QStringLiteral("最近 %1 次 · 保留 30 天 · 只存本机，不上云").arg(records);
}

// Matches by substring, so the host may stand anywhere in the backend text. Other backends are
// shown unchanged.
QString backendLabel(const QString& backend)
{
    if (backend.contains(kQiniuHost))
        return QStringLiteral("s3·七牛");
    if (backend.contains(kJianguoHost))
        return QStringLiteral("webdav·坚果云");
    return backend;
}

bool entryOk(const Json& entry)
{
    const Json& ok = jsonField(entry, "ok");
    // Only a JSON true counts as success; a string "true" or a number 1 makes the entry read as
    // failed.
    return ok.is_boolean() && ok.get<bool>();
}

QString entryTitle(const Json& entry)
{
    return jsonString(jsonField(entry, "trigger")) + QStringLiteral(" · ")
        + backendLabel(jsonString(jsonField(entry, "backend")));
}

QString entryTime(const Json& entry)
{
    const QDateTime t = localTimeFromMs(intOf(entry, "ts"));
    return QStringLiteral("%1/%2 %3:%4")
        .arg(t.date().month())
        .arg(t.date().day())
        .arg(two(t.time().hour()), two(t.time().minute()));
}

QString entryDetail(const Json& entry)
{
    if (!entryOk(entry))
        return QStringLiteral("失败：") + cut(jsonString(jsonField(entry, "error")), 40);
    const qint64 ms = intOf(entry, "ms");
    QString seconds = QString::number(double(ms) / 1000.0, 'f', 3);
    // Trailing zeros go, but one decimal always stays: 1500 ms gives "1.500" and then "1.5", 2000
    // ms stops at "2.0".
    while (seconds.endsWith(QLatin1Char('0')) && !seconds.endsWith(QStringLiteral(".0")))
        seconds.chop(1);
    return QStringLiteral("↑%1 ↓%2 · 跳过 %3 · %4s")
        .arg(intOf(entry, "pushed"))
        .arg(intOf(entry, "pulled"))
        .arg(intOf(entry, "skipped"))
        .arg(seconds);
}

std::optional<QDateTime> lastSyncTime(const PreferenceStore& preferences)
{
    std::optional<QDateTime> latest;
    for (const QString& key : { QStringLiteral("books_last_sync_at"), QStringLiteral("highlights_last_sync_at") }) {
        const QString text = preferences.getString(key).value_or(QString());
        QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        // The format with milliseconds is tried first, then the plain ISO one. Text that fits
        // neither, including an empty or absent preference, is passed over.
        if (!t.isValid())
            t = QDateTime::fromString(text, Qt::ISODate);
        // Stays empty until one key yields a valid time, so a single engine's time is enough.
        if (t.isValid() && (!latest || t > *latest))
            latest = t;
    }
    return latest;
}

} // namespace veskly::synctext
