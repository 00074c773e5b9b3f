/*
 * Checks what the reading trail banner shows and where its cards lead. One group of tests turns a
 * daily summary into the two text lines and the seven footprints; another turns stored activities
 * into cards with texts and an action that opens a book or its notebook. buildTrailCards is
 * checked for its choice between today's activities and today's sparks. The last test writes to a
 * temporary database first and reads the feed back. A fake clock and a fixed time zone are
 * installed for the whole run, and the clock is taken out again at the end.
 */
#include <QTest>

#include "reader/support/DataTestSupport.h"
#include "support/TestSupport.h"

#include "platform/Clock.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/library/ReadingTrail.h"

using namespace veskly;
using veskly::test::await;

namespace {

// Builds the summary for a week that ends on a fixed day. The earlier list holds the six days
// before it, oldest first, in seconds; it may be short or empty, because QList::value gives 0 for
// an index that is out of range.
DailyReadingSummary summary(bool any, qint64 today, int streak, QList<qint64> earlier = {})
{
    DailyReadingSummary s;
    s.hasAnyRecord = any;
    s.todaySeconds = today;
    s.streakDays = streak;
    // The weekday labels expected in footprints hang on this date, so changing it means changing
    // them too.
    const QDate last(2024, 4, 3); // a Wednesday
    // Oldest day first: i = 6 is 28 March with earlier[0], i = 1 is 2 April with earlier[5], and i
    // = 0 is 3 April with today's seconds.
    for (int i = 6; i >= 0; --i)
        s.footprints.append({ last.addDays(-i).startOfDay(), i == 0 ? today : earlier.value(6 - i) });
    return s;
}

// The ids b1 and hl-1 are the ones the activity payloads refer to. The highlight's position and
// percentage appear in no payload, so a card that shows them must have looked them up here.
Book bookWithHighlight()
{
    Book b;
    b.id = QStringLiteral("b1");
    b.title = QStringLiteral("菜根谭");
    Highlight h;
    h.id = QStringLiteral("hl-1");
    h.text = QStringLiteral("咬得菜根，百事可做");
    h.cfiRange = QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:9)");
    h.chapterTitle = QStringLiteral("前集");
    h.percentage = 0.1234;
    // On the same day as the now of cardsFallBackToTodaysSparks, so this highlight also counts as
    // a spark of today there.
    h.createdAt = QDateTime(QDate(2024, 4, 3), QTime(8, 0));
    b.highlights = { h };
    return b;
}

// An optional left empty stands for a field the stored record doesn't have. The summary has a
// recognisable default, so a card that falls back to it can be told apart.
UserActivity activity(UserActivityType type, std::optional<QString> bookId, std::optional<QString> title,
    std::optional<QString> payload, QString summary = QStringLiteral("摘要"))
{
    UserActivity a;
    a.id = QStringLiteral("act");
    // The record keeps the type as its key and not as the enum value.
    a.type = type.key();
    a.bookId = std::move(bookId);
    a.bookTitle = std::move(title);
    a.date = QStringLiteral("2024-04-03");
    // 09:05 local time on 3 April; fromActivity expects the card to give back the same moment, so
    // the zone must be set by then.
    a.timestampMs = QDateTime(QDate(2024, 4, 3), QTime(9, 5)).toMSecsSinceEpoch();
    a.summary = std::move(summary);
    a.payloadJson = std::move(payload);
    return a;
}

// What a card's action did.
struct Opened {
    QString what; // "book" or "notebook"
    QString bookId;
    // Empty when the book is opened without a particular place.
    std::optional<QString> position;
};

} // namespace

// The reading trail banner's texts and its cards, from plain values and from a real activity feed.
class ReadingTrailTest : public QObject {
    Q_OBJECT

    FakeClock m_clock { 0 };

private Q_SLOTS:
    void initTestCase()
    {
        // The zone comes first, since the dates in the tests below are local times.
        test::setTimeZone("Asia/Shanghai");
        // The clock is handed over by address and belongs to this object, so it has to be taken
        // out again before the object goes.
        Clock::setCurrent(&m_clock);
    }
    void cleanupTestCase() { Clock::setCurrent(nullptr); }

    void upperRow_data()
    {
        // The goal is in minutes and 0 means none; the reading time is in seconds.
        QTest::addColumn<int>("goal");
        QTest::addColumn<bool>("any");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("streak");
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("streakLine");
        // With no record at all the first-day texts are used, not the ones for a day without
        // reading.
        QTest::newRow("first day") << 0 << false << qint64(0) << 0 << "开启Veskly第一天"
                                   << "挑一本好书，静心开卷";
        QTest::newRow("not yet opened today") << 0 << true << qint64(0) << 0 << "今日尚未开卷"
                                              << "静心阅读，随时重新开始";
        // Without a goal, minutes are rounded up: 59 s already count as 1.
        QTest::newRow("59 s round up") << 0 << true << qint64(59) << 1 << "今日已读 1 分钟"
                                       << "已连续阅读 1 天";
        QTest::newRow("3540 s") << 0 << true << qint64(3540) << 1 << "今日已读 59 分钟"
                                << "已连续阅读 1 天";
        // 3541 s round up to 60 minutes, and from there on the line changes to hours. One second
        // less gives 59 minutes. The second day of the streak also adds its extra words.
        QTest::newRow("3541 s is an hour") << 0 << true << qint64(3541) << 2 << "今日已读 1 小时"
                                           << "已连续阅读 2 天 · 渐入佳境";
        QTest::newRow("5400 s") << 0 << true << qint64(5400) << 2 << "今日已读 1.5 小时"
                                << "已连续阅读 2 天 · 渐入佳境";
        // 65 minutes are 1.083 hours, shown with one decimal as 1.1. A whole number of hours, as
        // in the next row, is shown without a decimal.
        QTest::newRow("65 minutes") << 0 << true << qint64(3900) << 2 << "今日已读 1.1 小时"
                                    << "已连续阅读 2 天 · 渐入佳境";
        QTest::newRow("7200 s") << 0 << true << qint64(7200) << 2 << "今日已读 2 小时"
                                << "已连续阅读 2 天 · 渐入佳境";
        // The streak survives a day on which nothing has been read yet, but the ending changes to
        // say that it is waiting.
        QTest::newRow("streak, nothing today") << 0 << true << qint64(0) << 3 << "今日尚未开卷"
                                               << "已连续阅读 3 天 · 待续";
        // With a goal, the progress takes the place of the sentence for an unopened day.
        QTest::newRow("goal, nothing read") << 30 << true << qint64(0) << 0 << "今日 0 / 30 分钟"
                                            << "静心阅读，随时重新开始";
        // The goal changes the upper line alone; the lower one still has the first-day text.
        QTest::newRow("goal, first day") << 30 << false << qint64(0) << 0 << "今日 0 / 30 分钟"
                                         << "挑一本好书，静心开卷";
        // With a goal, minutes are rounded down: 1799 s are 29.98 minutes and show as 29. Rounding
        // up would show 30 of 30 a second before the goal is met.
        QTest::newRow("goal, a second short") << 30 << true << qint64(1799) << 1 << "今日 29 / 30 分钟"
                                              << "已连续阅读 1 天";
        // 30 x 60 = 1800 s meets the goal exactly. The target is then dropped from the upper line,
        // and the lower one reports it as reached.
        QTest::newRow("goal met") << 30 << true << qint64(1800) << 1 << "今日 30 分钟"
                                  << "已连续阅读 1 天 · 今日已达成";
        QTest::newRow("goal, streak waiting") << 30 << true << qint64(0) << 4 << "今日 0 / 30 分钟"
                                              << "已连续阅读 4 天 · 待续";
    }
    void upperRow()
    {
        QFETCH(int, goal);
        QFETCH(bool, any);
        QFETCH(qint64, seconds);
        QFETCH(int, streak);
        QFETCH(QString, today);
        QFETCH(QString, streakLine);
        const DailyReadingSummary s = summary(any, seconds, streak);
        QCOMPARE(ReadingTrailTexts::_buildTodayLine(s, goal).whole(), today);
        QCOMPARE(ReadingTrailTexts::_streakLine(s, goal), streakLine);
    }

    void footprints_data()
    {
        using M = ReadingTrailTexts::FootprintMark;
        QTest::addColumn<int>("goal");
        QTest::addColumn<qint64>("today");
        QTest::addColumn<int>("todayMark");
        // Today with nothing read gets a mark of its own, not the faint dot that an earlier empty
        // day gets.
        QTest::newRow("nothing read") << 30 << qint64(0) << int(M::emptyRing);
        QTest::newRow("read, goal not met") << 30 << qint64(1799) << int(M::todayDot);
        // Without a goal there is nothing to meet, so even 5000 s don't earn the seal.
        QTest::newRow("read, no goal") << 0 << qint64(5000) << int(M::todayDot);
        QTest::newRow("goal met") << 30 << qint64(1800) << int(M::seal);
    }
    void footprints()
    {
        using M = ReadingTrailTexts::FootprintMark;
        QFETCH(int, goal);
        QFETCH(qint64, today);
        QFETCH(int, todayMark);
        // Of the six earlier days just the second, 29 March, has reading: 60 s. The mark of today
        // is the one that varies from row to row.
        const auto dots
            = ReadingTrailTexts::_buildFootprintMatrix(summary(true, today, 1, { 0, 60, 0, 0, 0, 0 }), goal);
        QCOMPARE(dots.size(), 7);
        QStringList labels;
        for (const auto& d : dots)
            labels << d.label;
        // The week runs from Thursday to Wednesday, because it ends on today and doesn't start on
        // a fixed weekday.
        QCOMPARE(labels, (QStringList { "四", "五", "六", "日", "一", "二", "三" }));
        QCOMPARE(int(dots.last().mark), todayMark);
        QVERIFY(dots.last().isToday);
        // 60 s are far below the 30 minutes some rows ask for, and still give a read dot: an
        // earlier day needs reading, not a met goal, to get it.
        QCOMPARE(dots[1].mark, M::readDot);
        QCOMPARE(dots[0].mark, M::faintDot);
        QVERIFY(!dots[0].isToday);
    }

    void cardTimes_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("text");
        // A negative difference, as after a change of the clock, is treated as just now.
        QTest::newRow("30 s in the future") << -30 << "刚刚";
        QTest::newRow("59 s") << 59 << "刚刚";
        QTest::newRow("60 s") << 60 << "1分钟前";
        // Minutes are rounded down here, so one second short of an hour still reads as 59.
        QTest::newRow("59 min 59 s") << 3599 << "59分钟前";
        // From a full hour on, the label is the card's own clock time and not a number of hours.
        QTest::newRow("an hour") << 3600 << "09:05";
    }
    void cardTimes()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, text);
        const QDateTime time(QDate(2024, 4, 3), QTime(9, 5));
        // The row's seconds are added to the card's time to get now; a negative value puts now
        // before the card.
        QCOMPARE(ReadingTrailTexts::_formatSparkTime(time, time.addSecs(secondsAgo)), text);
    }

    void footers_data()
    {
        QTest::addColumn<int>("kind");
        // The table has to tell a missing chapter from an empty one, so "-" marks the missing one.
        QTest::addColumn<QString>("chapter"); // "-": none
        QTest::addColumn<double>("percentage"); // < 0: none
        QTest::addColumn<QString>("text");
        QTest::newRow("chapter and percentage")
            << int(UserActivityType::sparkHighlight) << "前集" << 0.1234 << "前集 · 12.3%";
        // An empty chapter is treated like a missing one, and the percentage then gets words of
        // its own in front.
        QTest::newRow("empty chapter") << int(UserActivityType::sparkHighlight) << "" << 0.1234 << "全书进度 12.3%";
        QTest::newRow("chapter only") << int(UserActivityType::sparkNote) << "前集" << -1.0 << "前集";
        // With neither chapter nor percentage, the kind of activity supplies a fixed text.
        QTest::newRow("book added") << int(UserActivityType::bookAdded) << "-" << -1.0 << "今日新入库";
        QTest::newRow("book completed") << int(UserActivityType::bookCompleted) << "-" << -1.0 << "通读里程碑";
        QTest::newRow("quote shared") << int(UserActivityType::quoteShared) << "-" << -1.0 << "书摘出岫";
        // A thought has no such fixed text, so its footer stays empty.
        QTest::newRow("a thought without either") << int(UserActivityType::sparkNote) << "-" << -1.0 << "";
    }
    void footers()
    {
        QFETCH(int, kind);
        QFETCH(QString, chapter);
        QFETCH(double, percentage);
        QFETCH(QString, text);
        ReadingTrailActivityItem item;
        item.kind = UserActivityType::Value(kind);
        // The fields are optional and set just when the row has a value, so that a missing one
        // really is unset and not an empty string or a negative number.
        if (chapter != QLatin1String("-"))
            item.chapterTitle = chapter;
        if (percentage >= 0)
            item.percentage = percentage;
        QCOMPARE(ReadingTrailTexts::_resolveFooterInfo(item), text);
    }

    void pagerTexts()
    {
        // A single card needs no position mark, so the result is empty, and the link has another
        // word than it has for several cards.
        QCOMPARE(ReadingTrailTexts::pillText(0, 1), std::optional<QString>());
        QCOMPARE(ReadingTrailTexts::linkText(1), QStringLiteral("动态"));
        QStringList pills;
        // The index counts from 0 and the text from 1. The result is dereferenced unchecked, so
        // with several cards there must be a text for each index.
        for (int i = 0; i < 3; ++i)
            pills << *ReadingTrailTexts::pillText(i, 3);
        QCOMPARE(pills, (QStringList { "1/3", "2/3", "3/3" }));
        QCOMPARE(ReadingTrailTexts::linkText(3), QStringLiteral("全部"));
    }

    void fromActivity_data()
    {
        QTest::addColumn<int>("kind");
        // Two ways of marking an absent value are used below: "" for the book id, and "-" for the
        // payload and the quote. A negative percentage means none.
        QTest::addColumn<QString>("bookId"); // "": none
        QTest::addColumn<QString>("payload"); // "-": none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("quote"); // "-": none
        QTest::addColumn<double>("percentage"); // < 0: none
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("opens"); // "": no action
        // Payload of a thought on hl-1, a highlight that bookWithHighlight does contain.
        const QString hl = QStringLiteral(
            R"({"highlightId":"hl-1","quoteText":"咬得菜根","chapterTitle":"前集","noteContent":"想法"})");
        QTest::newRow("book added with author") << int(UserActivityType::bookAdded) << "b1"
                                                << R"({"author":"洪应明"})"
                                                << "菜根谭"
                                                << "把《菜根谭》收录到了书架"
                                                << "作者：洪应明 · 静候开卷" << -1.0 << "开始阅读"
                                                << "book:";
        // An empty author must not leave a bare label for the author, so the text is the one used
        // when no author is known.
        QTest::newRow("book added, empty author") << int(UserActivityType::bookAdded) << "b1"
                                                  << R"({"author":""})"
                                                  << "菜根谭"
                                                  << "把《菜根谭》收录到了书架"
                                                  << "静候开卷，开启一段新探索" << -1.0 << "开始阅读"
                                                  << "book:";
        // The payload has neither position nor percentage. Both come from the highlight found on
        // the shelf by its id, so the action opens the book at the passage.
        QTest::newRow("thought on a highlight that exists")
            << int(UserActivityType::sparkNote) << "b1" << hl << "菜根谭"
            << "想法"
            << "咬得菜根" << 0.1234 << "回到书中"
            << "book:epubcfi(/6/4!/4/2,/1:0,/1:9)";
        // The shelf has no hl-9. The quoted text still comes from the payload, but there is no
        // percentage, and the book opens without a position.
        QTest::newRow("highlight that is gone") << int(UserActivityType::sparkHighlight) << "b1"
                                                << R"({"highlightId":"hl-9","quoteText":"句子"})"
                                                << "菜根谭"
                                                << "句子"
                                                << "-" << -1.0 << "回到书中"
                                                << "book:";
        // A payload that can't be parsed must not cost the card: the summary becomes the main
        // text, and the book can still be opened.
        QTest::newRow("broken payload falls back to the summary") << int(UserActivityType::sparkHighlight) << "b1"
                                                                  << "{not json"
                                                                  << "菜根谭"
                                                                  << "摘要"
                                                                  << "-" << -1.0 << "回到书中"
                                                                  << "book:";
        // This is valid JSON but an array, which has to end up on the same path as a broken
        // payload.
        QTest::newRow("payload that is no object") << int(UserActivityType::sparkNote) << "b1"
                                                   << "[1,2]"
                                                   << "菜根谭"
                                                   << "摘要"
                                                   << "-" << -1.0 << "回到书中"
                                                   << "book:";
        // The one kind in this table whose action leads to the notebook and not into the book.
        QTest::newRow("book completed") << int(UserActivityType::bookCompleted) << "b1"
                                        << "-"
                                        << "菜根谭"
                                        << "读完了《菜根谭》· 达成通读里程碑"
                                        << "时光不负，静心致远" << -1.0 << "回顾笔记"
                                        << "notebook";
        QTest::newRow("quote shared") << int(UserActivityType::quoteShared) << "b1"
                                      << R"({"quoteText":"静坐"})"
                                      << "菜根谭"
                                      << "分享了《菜根谭》的书摘"
                                      << "静坐" << -1.0 << "回到书中"
                                      << "book:";
        // The title comes from the record, since the shelf no longer has the book. The label
        // stays, but there is nothing to open, so the action is unset.
        QTest::newRow("book no longer on the shelf") << int(UserActivityType::bookAdded) << "gone"
                                                     << "-"
                                                     << "菜根谭"
                                                     << "把《菜根谭》收录到了书架"
                                                     << "静候开卷，开启一段新探索" << -1.0 << "开始阅读"
                                                     << "";
        // Without a book id there is no way back, and without a payload the summary serves as the
        // quote.
        QTest::newRow("quote shared before shares kept their book") << int(UserActivityType::quoteShared) << ""
                                                                    << "-"
                                                                    << "菜根谭"
                                                                    << "分享了《菜根谭》的书摘"
                                                                    << "摘要" << -1.0 << "回到书中"
                                                                    << "";
    }
    void fromActivity()
    {
        QFETCH(int, kind);
        QFETCH(QString, bookId);
        QFETCH(QString, payload);
        QFETCH(QString, title);
        QFETCH(QString, main);
        QFETCH(QString, quote);
        QFETCH(double, percentage);
        QFETCH(QString, label);
        QFETCH(QString, opens);
        std::optional<Opened> opened;
        // The shelf passed in is a temporary that is gone when the action runs further down, so
        // the action can't lean on it.
        const ReadingTrailActivityItem item = ReadingTrailActivityItem::fromActivity(
            activity(UserActivityType::Value(kind), bookId.isEmpty() ? std::nullopt : std::optional<QString>(bookId),
                QStringLiteral("菜根谭"),
                payload == QLatin1String("-") ? std::nullopt : std::optional<QString>(payload)),
            { bookWithHighlight() },
            [&](const Book& b, std::optional<QString> at) {
                opened = Opened { "book", b.id, at };
            },
            [&](const Book& b) {
                opened = Opened { "notebook", b.id, {} };
            });
        QCOMPARE(item.bookTitle, title);
        QCOMPARE(item.mainText, main);
        QCOMPARE(item.quote.value_or(QStringLiteral("-")), quote);
        QCOMPARE(item.percentage.value_or(-1.0), percentage);
        QCOMPARE(item.actionLabel, label);
        QCOMPARE(item.time, QDateTime(QDate(2024, 4, 3), QTime(9, 5)));
        // An unset action is the sign that a card leads nowhere; calling it would throw, so those
        // rows end here.
        QCOMPARE(bool(item.action), !opens.isEmpty());
        if (!item.action)
            return;
        item.action();
        // The callback must have run within the call, as nothing is awaited here.
        QVERIFY(opened);
        QCOMPARE(opened->bookId, QStringLiteral("b1"));
        // Puts kind and position into one string to match the column. A missing position and an
        // empty one both read "book:".
        const QString got = opened->what == QLatin1String("book")
            ? QStringLiteral("book:") + opened->position.value_or(QString())
            : opened->what;
        QCOMPARE(got, opens);
    }

    void titleFallbacks()
    {
        const auto noop = [](const Book&, std::optional<QString>) {};
        const auto noopNotebook = [](const Book&) {};
        // The record has an id but no title, so the title is looked up on the shelf.
        const auto fromShelf = ReadingTrailActivityItem::fromActivity(
            activity(UserActivityType::bookAdded, QStringLiteral("b1"), std::nullopt, std::nullopt),
            { bookWithHighlight() }, noop, noopNotebook);
        QCOMPARE(fromShelf.bookTitle, QStringLiteral("菜根谭"));
        // With neither title nor id a placeholder is used, and it has to reach the sentence in the
        // main text as well.
        const auto unknown = ReadingTrailActivityItem::fromActivity(
            activity(UserActivityType::bookAdded, std::nullopt, std::nullopt, std::nullopt), {}, noop, noopNotebook);
        QCOMPARE(unknown.bookTitle, QStringLiteral("未知书籍"));
        QCOMPARE(unknown.mainText, QStringLiteral("把《未知书籍》收录到了书架"));
    }

    // Today's sparks stand in only when no activity of today gives a card, and their actions keep
    // working after the book list they came from is gone.
    void cardsFallBackToTodaysSparks()
    {
        const QDateTime now(QDate(2024, 4, 3), QTime(20, 0));
        // Kept on the heap so that the list can be destroyed while the cards made from it live on.
        auto books = std::make_unique<QList<Book>>();
        // Ends up with three highlights: hl-1 of 08:00, hl-y of the evening before and hl-m of
        // midnight with two thoughts. They share text and position, so they differ by id and time.
        Book b = bookWithHighlight();
        Highlight yesterday = b.highlights.first();
        yesterday.id = QStringLiteral("hl-y");
        yesterday.createdAt = QDateTime(QDate(2024, 4, 2), QTime(23, 59));
        Highlight midnight = b.highlights.first();
        midnight.id = QStringLiteral("hl-m");
        midnight.createdAt = QDateTime(QDate(2024, 4, 3), QTime(0, 0));
        // The first thought is blank and dates from today's first minute; the second was written
        // on 20 March and edited today, so it is the edit that makes it a spark of today.
        midnight.notes = { HighlightNote { QStringLiteral("n1"), QStringLiteral("  "), midnight.createdAt, {} },
            HighlightNote { QStringLiteral("n2"), QStringLiteral("心得"), QDateTime(QDate(2024, 3, 20), QTime(8, 0)),
                QDateTime(QDate(2024, 4, 3), QTime(10, 0)) } };
        b.highlights.append(yesterday);
        b.highlights.append(midnight);
        books->append(b);

        std::optional<QString> openedAt;
        // The position is the same for the three highlights, so the id is added to show which one
        // was opened.
        const auto onSpark
            = [&](const ReadingSpark& s) { openedAt = s.highlight->cfiRange + QLatin1Char('#') + s.highlight->id; };
        const auto noop = [](const Book&, std::optional<QString>) {};
        const auto noopNotebook = [](const Book&) {};

        QList<ReadingTrailActivityItem> cards = buildTrailCards({}, *books, now, noop, noopNotebook, onSpark);
        QStringList kinds;
        for (const auto& c : cards)
            kinds << UserActivityType(c.kind).key() + QLatin1Char(':') + c.mainText;
        // Newest first: the thought edited today (written weeks ago), the highlight of 08:00, and
        // the blank thought of 00:00 as a highlight card; yesterday's 23:59 is left out.
        QCOMPARE(kinds,
            (QStringList { UserActivityType(UserActivityType::sparkNote).key() + ":心得",
                UserActivityType(UserActivityType::sparkHighlight).key() + ":咬得菜根，百事可做",
                UserActivityType(UserActivityType::sparkHighlight).key() + ":咬得菜根，百事可做" }));
        // The card of a thought quotes the passage it was written on.
        QCOMPARE(cards[0].quote.value_or(QString()), QStringLiteral("咬得菜根，百事可做"));
        books.reset();
        // The last card is the blank thought of midnight, so its action has to lead to hl-m.
        cards.last().action();
        QCOMPARE(openedAt.value_or(QString()), QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:9)#hl-m"));

        // The highlight of 08:00 on this shelf would give a spark of today, yet just one card
        // comes back: sparks are not mixed in once the feed has a card.
        const QList<ReadingTrailActivityItem> fromFeed = buildTrailCards(
            { activity(UserActivityType::bookAdded, QStringLiteral("b1"), QStringLiteral("菜根谭"), std::nullopt) },
            { bookWithHighlight() }, now, noop, noopNotebook, onSpark);
        QCOMPARE(fromFeed.size(), 1);
        QCOMPARE(fromFeed.first().kind, UserActivityType(UserActivityType::bookAdded));
    }

    // A shared quote keeps its book, so its card leads back into it; rows written before that
    // still read, without a way back.
    void sharedQuoteLeadsBackToItsBook()
    {
        // Sets the time for the first record; the step of one second below gives the two shares
        // different times, so that newest first is a definite order.
        m_clock.setNowMs(QDateTime(QDate(2024, 4, 3), QTime(9, 0)).toMSecsSinceEpoch());
        // Declared before the repository that uses it, so it is destroyed after it.
        test::TempDatabase t;
        UserActivityRepository repository(*t);
        // The last argument is the book id. The second call leaves it out, which gives a row like
        // those without a book. Each write is awaited before the clock moves on.
        await(repository.recordQuoteShared(QStringLiteral("洪应明"), QStringLiteral("菜根谭"), QStringLiteral("image"),
            QStringLiteral("前集"), QStringLiteral("咬得菜根"), QStringLiteral("b1")));
        m_clock.setNowMs(m_clock.nowMs() + 1000);
        await(repository.recordQuoteShared(QStringLiteral("洪应明"), QStringLiteral("菜根谭"), QStringLiteral("image"),
            QStringLiteral("前集"), QStringLiteral("静坐")));
        const QList<UserActivity> today = await(repository.getTodayActivities());
        QCOMPARE(today.size(), 2);
        std::optional<QString> opened;
        QList<ReadingTrailActivityItem> cards;
        for (const UserActivity& a : today)
            cards.append(ReadingTrailActivityItem::fromActivity(
                a, { bookWithHighlight() }, [&](const Book& b, std::optional<QString>) { opened = b.id; },
                [](const Book&) {}));
        // Newest first: the share without its book, then the one with it.
        QCOMPARE(cards[0].quote.value_or(QString()), QStringLiteral("静坐"));
        // The book is on the shelf and the record has its title, but without an id no link is made
        // from the title.
        QVERIFY(!cards[0].action);
        QCOMPARE(cards[1].quote.value_or(QString()), QStringLiteral("咬得菜根"));
        QCOMPARE(cards[1].mainText, QStringLiteral("分享了《菜根谭》的书摘"));
        QVERIFY(cards[1].action);
        // Running the action proves that the id came back from the database and was matched with
        // the shelf.
        cards[1].action();
        QCOMPARE(opened.value_or(QString()), QStringLiteral("b1"));
    }
};

QTEST_GUILESS_MAIN(ReadingTrailTest)
#include "ReadingTrailTest.moc"
