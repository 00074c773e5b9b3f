/*
 * Table tests for the pure text functions that turn a sync state or a history entry into Chinese
 * lines. One group feeds the same state to the tile, strip and card texts, whose wording and
 * length limits differ; the other parses history entries from JSON and checks their title and
 * detail. The rows concentrate on limits and on missing fields, and nothing here touches a network
 * or a store.
 */
#include <QtTest>

#include "reader/features/agent/sync/SyncStatusTexts.h"

using namespace veskly;

// Needed for SyncUiState to be used as a data column and read back with QFETCH.
Q_DECLARE_METATYPE(SyncUiState)

namespace {

// A result is attached only to ok and failed. For idle and syncing the counts and the error are
// dropped, so those states carry the phase alone.
SyncUiState state(SyncPhase phase, int pushed = 0, int pulled = 0, std::optional<QString> error = std::nullopt)
{
    SyncResult result;
    result.pushed = pushed;
    result.pulled = pulled;
    result.error = std::move(error);
    return SyncUiState { phase,
        phase == SyncPhase::ok || phase == SyncPhase::failed ? std::optional(result) : std::nullopt };
}

} // namespace

class SyncStatusTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusLines_data();
    void statusLines();
    void historyEntries_data();
    void historyEntries();
};

void SyncStatusTextsTest::statusLines_data()
{
    QTest::addColumn<SyncUiState>("state");
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("card");
    // Two errors on either side of the tile's limit. The tile shows 42 characters whole and cuts
    // 43 to 42 plus an ellipsis; the strip cuts after 30 and the card after 40, so both shorten
    // even the first one.
    const QString e42(42, QChar(u'错'));
    const QString e43 = e42 + QLatin1Char('x');
    QTest::newRow("idle") << state(SyncPhase::idle) << QStringLiteral("上次同步：3 月 7 日 09:05")
                          << QStringLiteral("正在同步…") << QStringLiteral("云盘已连接，等待同步");
    QTest::newRow("syncing") << state(SyncPhase::syncing) << QStringLiteral("正在同步…") << QStringLiteral("正在同步…")
                             << QStringLiteral("正在同步…");
    QTest::newRow("ok") << state(SyncPhase::ok, 3, 12) << QStringLiteral("已同步 · 上传 3 / 下载 12 条")
                        << QStringLiteral("已同步 · 上传 3 / 下载 12")
                        << QStringLiteral("上次同步成功 · 上传 3 / 下载 12");
    QTest::newRow("failed, 42 characters") << state(SyncPhase::failed, 1, 2, e42) << QStringLiteral("同步失败：") + e42
                                           << QStringLiteral("同步失败：") + e42.left(30) + QStringLiteral("…")
                                           << QStringLiteral("上次同步失败：") + e42.left(40) + QStringLiteral("…");
    QTest::newRow("failed, 43 characters")
        << state(SyncPhase::failed, 0, 0, e43) << QStringLiteral("同步失败：") + e42 + QStringLiteral("…")
        << QStringLiteral("同步失败：") + e42.left(30) + QStringLiteral("…")
        << QStringLiteral("上次同步失败：") + e42.left(40) + QStringLiteral("…");
    // With no message, the tile and strip end after the colon, while the card names an unknown
    // reason.
    QTest::newRow("failed without a message")
        << state(SyncPhase::failed) << QStringLiteral("同步失败：") << QStringLiteral("同步失败：")
        << QStringLiteral("上次同步失败：未知原因");
}

void SyncStatusTextsTest::statusLines()
{
    QFETCH(SyncUiState, state);
    QFETCH(QString, tile);
    QFETCH(QString, strip);
    QFETCH(QString, card);
    // A one-digit month, day, hour and minute in one value: the date must stay unpadded and the
    // time padded, as in "3 月 7 日 09:05".
    const QDateTime last(QDate(2026, 3, 7), QTime(9, 5));
    QCOMPARE(synctext::tileStatus(state, last), tile);
    // The strip isn't checked for idle, so that row's strip value is only a filler for the column.
    if (state.phase != SyncPhase::idle)
        QCOMPARE(synctext::stripStatus(state), strip);
    QCOMPARE(synctext::cardStatus(state, true), card);
    // Idle has two more variants: no earlier sync for the tile, and no configured drive for the
    // card, which the false argument stands for.
    if (state.phase == SyncPhase::idle) {
        QCOMPARE(synctext::tileStatus(state, std::nullopt), QStringLiteral("等待首次同步"));
        QCOMPARE(synctext::cardStatus(state, false), QStringLiteral("尚未配置云盘"));
    }
}

void SyncStatusTextsTest::historyEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    // Sent items come first with the up arrow, received ones second. 1234 ms keeps all its
    // decimals as 1.234s.
    QTest::newRow("ok")
        << R"({"ts":1,"trigger":"手动","backend":"webdav · dav.example.com","ok":true,"pulled":2,"pushed":5,"skipped":7,"ms":1234})"
        << QStringLiteral("手动 · webdav · dav.example.com") << QStringLiteral("↑5 ↓2 · 跳过 7 · 1.234s");
    // Missing counts read as 0, and a whole number of seconds still shows one decimal: 2000 ms is
    // 2.0s.
    QTest::newRow("whole seconds") << R"({"trigger":"自动","backend":"webdav","ok":true,"ms":2000})"
                                   << QStringLiteral("自动 · webdav") << QStringLiteral("↑0 ↓0 · 跳过 0 · 2.0s");
    // Known hosts are replaced by a provider name, joined without blanks around the dot. When both
    // hosts occur, the first provider's name is the one shown.
    QTest::newRow("half seconds, both providers")
        << R"({"trigger":"自动","backend":"s3 · x.qiniucs.com dav.jianguoyun.com","ok":true,"ms":1500})"
        << QStringLiteral("自动 · s3·七牛") << QStringLiteral("↑0 ↓0 · 跳过 0 · 1.5s");
    // A missing duration counts as 0 and shows as 0.0s.
    QTest::newRow("no ms") << R"({"trigger":"凭据生效","backend":"webdav · dav.jianguoyun.com","ok":true})"
                           << QStringLiteral("凭据生效 · webdav·坚果云") << QStringLiteral("↑0 ↓0 · 跳过 0 · 0.0s");
    // The error has 42 characters, so it is cut to 40 and gets an ellipsis: the last two, "合。",
    // are lost.
    QTest::newRow("failed")
        << R"({"trigger":"手动","backend":"webdav","ok":false,"error":"HTTP 500 服务器内部错误，请稍后再试一次吧，或者检查一下服务地址，谢谢配合。"})"
        << QStringLiteral("手动 · webdav")
        << QStringLiteral("失败：HTTP 500 服务器内部错误，请稍后再试一次吧，或者检查一下服务地址，谢谢配…");
    // An entry without ok must not pass for a success. The empty backend leaves the separator at
    // the end of the title, and the missing error leaves nothing after the colon.
    QTest::newRow("no ok counts as failed")
        << R"({"trigger":"手动","backend":""})" << QStringLiteral("手动 · ") << QStringLiteral("失败：");
}

void SyncStatusTextsTest::historyEntries()
{
    QFETCH(QString, entry);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    const Json json = Json::parse(entry.toStdString());
    QCOMPARE(synctext::entryTitle(json), title);
    QCOMPARE(synctext::entryDetail(json), detail);
}

QTEST_GUILESS_MAIN(SyncStatusTextsTest)
#include "SyncStatusTextsTest.moc"
