/*
 * Checks the activity log kept by UserActivityRepository: the sentence shown for an event, the
 * JSON payload beside it, the id, and the local day it belongs to. Tests await one record call per
 * event and read the rows back, newest first. The fake clock supplies both the timestamp and part
 * of the id, so a test that checks order moves it between calls. schedulePush is shared by all
 * repositories, so cleanup clears it after each test.
 */
#include <QTest>

#include "reader/support/DataTestSupport.h"
#include "support/TestSupport.h"

#include "platform/Clock.h"
#include "reader/data/Book.h"
#include "reader/data/UserActivityRepository.h"

using namespace veskly;
using veskly::test::await;

namespace {

// coverPath is left unset, which is what the null in the payload test relies on.
Book sampleBook()
{
    Book b;
    b.id = QStringLiteral("b1");
    b.title = QStringLiteral("长安的荔枝");
    b.author = QStringLiteral("马伯庸");
    b.filePath = QStringLiteral("/data/books/b1.epub");
    b.addedAt = QDateTime::fromMSecsSinceEpoch(1);
    return b;
}

Json payloadOf(const UserActivity& a)
{
    return Json::parse(a.payloadJson.value_or(QString()).toStdString());
}

// Keeps the order of the members as stored, so the comparisons check the written order as well as
// the names.
QStringList keysOf(const Json& j)
{
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// Local noon of a day in the current time zone.
qint64 localMs(int y, int m, int d, int h = 12, int min = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms)).toMSecsSinceEpoch();
}

} // namespace

class UserActivityRepositoryTest : public QObject {
    Q_OBJECT

    FakeClock m_clock { 0 };

private Q_SLOTS:
    void initTestCase()
    {
        test::setTimeZone("Asia/Shanghai");
        Clock::setCurrent(&m_clock);
    }
    void cleanupTestCase() { Clock::setCurrent(nullptr); }
    // Runs after a failed test too. The hook set in summariesAndPayloads captures a local variable
    // by reference and would dangle in the next test.
    void cleanup() { UserActivityRepository::schedulePush = nullptr; }

    void summariesAndPayloads()
    {
        test::TempDatabase t;
        UserActivityRepository repo(*t);
        int pushes = 0;
        UserActivityRepository::schedulePush = [&] { ++pushes; };
        m_clock.setNowMs(localMs(2024, 3, 1));
        Book book = sampleBook();
        await(repo.recordBookAdded(book));
        // One millisecond apart, the events have a definite order: the share, made last, comes
        // back as all[0] and the added book as all[3].
        m_clock.advance(1);
        await(repo.recordNote(book, "第一章", "hl-1", "  好想法  ", "  原文  "));
        m_clock.advance(1);
        await(repo.recordHighlight(book, "第一章", "hl-2", "  金句  ", 0.5));
        m_clock.advance(1);
        await(repo.recordQuoteShared("作者", "书", "wechat", std::nullopt, " 一句话 "));

        const auto all = await(repo.getAllActivities());
        QCOMPARE(all.size(), 4);
        QCOMPARE(pushes, 4);
        const UserActivity& share = all[0];
        const UserActivity& highlight = all[1];
        const UserActivity& note = all[2];
        const UserActivity& added = all[3];

        QCOMPARE(added.id, QStringLiteral("act_%1_book_added").arg(localMs(2024, 3, 1)));
        QCOMPARE(added.date, QStringLiteral("2024-03-01"));
        QCOMPARE(added.summary, QStringLiteral("把《长安的荔枝》收录到了书架"));
        QCOMPARE(keysOf(payloadOf(added)), QStringList({ "author", "filePath", "coverPath" }));
        QVERIFY(payloadOf(added)["coverPath"].is_null());

        QCOMPARE(note.summary, QStringLiteral("在《长安的荔枝》留下想法：“好想法”"));
        QCOMPARE(keysOf(payloadOf(note)), QStringList({ "highlightId", "quoteText", "noteContent", "chapterTitle" }));
        // The quote goes into a note's payload with its spaces, while the note's own text is
        // trimmed there and in the summary.
        QCOMPARE(payloadOf(note)["quoteText"].get<std::string>(), std::string("  原文  "));
        QCOMPARE(payloadOf(note)["noteContent"].get<std::string>(), std::string("好想法"));

        QCOMPARE(highlight.summary, QStringLiteral("在《长安的荔枝》划下金句：“金句”"));
        QCOMPARE(
            keysOf(payloadOf(highlight)), QStringList({ "highlightId", "quoteText", "chapterTitle", "percentage" }));
        QVERIFY(payloadOf(highlight)["percentage"].is_number_float());

        QCOMPARE(share.summary, QStringLiteral("分享了《书》的书摘：“一句话”"));
        QCOMPARE(share.bookId, std::nullopt);
        QCOMPARE(share.bookTitle, std::optional<QString>("书"));
        // A share without a chapter stores an empty string, not null, unlike the missing cover
        // above.
        QCOMPARE(payloadOf(share)["chapterTitle"].get<std::string>(), std::string());
        QCOMPARE(keysOf(payloadOf(share)), QStringList({ "author", "quoteText", "chapterTitle", "channel" }));
    }

    void excerptsAreCutInUtf16Units_data()
    {
        QTest::addColumn<int>("kind"); // 0 thought (30), 1 quote (25)
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("excerpt");
        const QString thirty = QString(30, QLatin1Char('a'));
        // The limit itself is not cut: 30 units of a thought stay whole, while a 31st brings in
        // the dots, which come on top of the 30.
        QTest::newRow("thought of 30 stays") << 0 << thirty << thirty;
        QTest::newRow("thought of 31 is cut") << 0 << thirty + "b" << thirty + "...";
        QTest::newRow("quote of 25 stays") << 1 << QString(25, 'q') << QString(25, 'q');
        QTest::newRow("quote of 26 is cut") << 1 << QString(26, 'q') << QString(25, 'q') + "...";
        // An emoji is two UTF-16 units; cutting between them would leave half a character.
        const QString emoji = QString::fromUtf8("😀");
        // 29 + 2 + 1 units: a cut at 30 would fall inside the emoji, so the excerpt ends at 29.
        QTest::newRow("pair across the cut") << 0 << QString(29, 'a') + emoji + "z" << QString(29, 'a') + "...";
        // 28 + 2 units fill the limit exactly, so the emoji stays.
        QTest::newRow("pair before the cut")
            << 0 << QString(28, 'a') + emoji + "zz" << QString(28, 'a') + emoji + "...";
    }
    void excerptsAreCutInUtf16Units()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, excerpt);
        test::TempDatabase t;
        UserActivityRepository repo(*t);
        if (kind == 0)
            await(repo.recordNote(sampleBook(), "c", "hl", text, "q"));
        else
            await(repo.recordQuoteShared("a", "书", "moments", QStringLiteral("c"), text));
        const QString summary = await(repo.getAllActivities()).first().summary;
        // Takes what stands between the quotation marks: everything after the opening one, less
        // the closing one that ends the summary. None of the test texts holds such a mark of its
        // own.
        const QString shown = summary.mid(summary.indexOf(QStringLiteral("“")) + 1).chopped(1);
        QCOMPARE(shown, excerpt);
        QVERIFY(QStringView(shown).toUtf8() == shown.toUtf8()); // well-formed text
    }

    // An id is built from the millisecond and the type, so the two highlights would collide. One
    // has the plain id and the other must get a different one, yet both keep the true timestamp.
    // The note already differs by its type.
    void sameTypeInOneMillisecondKeepsBoth()
    {
        test::TempDatabase t;
        UserActivityRepository repo(*t);
        m_clock.setNowMs(localMs(2024, 3, 2));
        await(repo.recordHighlight(sampleBook(), "c", "hl-1", "one", 0.1));
        await(repo.recordHighlight(sampleBook(), "c", "hl-2", "two", 0.2));
        await(repo.recordNote(sampleBook(), "c", "hl-2", "note", "two"));
        const auto all = await(repo.getAllActivities());
        QCOMPARE(all.size(), 3);
        QSet<QString> ids;
        for (const auto& a : all) {
            ids.insert(a.id);
            QCOMPARE(a.timestampMs, localMs(2024, 3, 2));
        }
        QCOMPARE(ids.size(), 3);
        QVERIFY(ids.contains(QStringLiteral("act_%1_spark_highlight").arg(localMs(2024, 3, 2))));
    }

    void aBookIsFinishedOnce()
    {
        test::TempDatabase t;
        UserActivityRepository repo(*t);
        Book book = sampleBook();
        book.highlights = { Highlight {}, Highlight {} };
        m_clock.setNowMs(localMs(2024, 3, 3));
        // Two overlapping calls, as two quick progress saves would make them.
        auto first = repo.recordBookCompleted(book);
        auto second = repo.recordBookCompleted(book);
        await(std::move(first));
        await(std::move(second));
        m_clock.setNowMs(localMs(2024, 3, 4));
        // A call on the next day adds nothing either: a book is finished once, not once per day.
        await(repo.recordBookCompleted(book));
        const auto all = await(repo.getAllActivities());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].summary, QStringLiteral("读完了《长安的荔枝》· 达成通读里程碑"));
        QCOMPARE(payloadOf(all[0])["totalHighlights"].get<int>(), 2);
        QVERIFY(await(repo.hasCompletedBook("b1")));
        QVERIFY(!await(repo.hasCompletedBook("b2")));
    }

    void daysFollowLocalMidnight()
    {
        test::TempDatabase t;
        UserActivityRepository repo(*t);
        // The two events are 1 ms apart but on different local days. In UTC both fall on 5 March,
        // at 15:59:59.999 and 16:00, so a day taken from UTC would put them together.
        m_clock.setNowMs(localMs(2024, 3, 5, 23, 59, 59, 999));
        await(repo.recordHighlight(sampleBook(), "c", "hl-late", "late", 0.1));
        m_clock.setNowMs(localMs(2024, 3, 6, 0, 0, 0, 0));
        await(repo.recordHighlight(sampleBook(), "c", "hl-early", "early", 0.1));

        const auto fifth = await(repo.getActivitiesByDate("2024-03-05"));
        QCOMPARE(fifth.size(), 1);
        QVERIFY(fifth[0].summary.contains(QLatin1String("late")));
        const auto today = await(repo.getTodayActivities());
        QCOMPARE(today.size(), 1);
        QVERIFY(today[0].summary.contains(QLatin1String("early")));
    }

    void unknownTypeKeyReadsAsHighlight()
    {
        // A key that matches no type gives a usable type instead of an error.
        QCOMPARE(UserActivityType::fromKey("something_else"), UserActivityType::sparkHighlight);
        QCOMPARE(UserActivityType::fromKey("quote_shared"), UserActivityType::quoteShared);
        QCOMPARE(UserActivityType(UserActivityType::bookCompleted).label(), QStringLiteral("读完好书"));
    }
};

QTEST_GUILESS_MAIN(UserActivityRepositoryTest)
#include "UserActivityRepositoryTest.moc"
