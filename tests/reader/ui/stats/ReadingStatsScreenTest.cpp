/*
 * Drives the reading statistics page through its real storage: sessions in the shared database,
 * books in the shelf storage, the goal in the settings. A test writes its data first, then builds
 * a StatsHarness, whose page loads on its own time, waits for loaded() and reads widgets by object
 * name. The data outlives a harness, so init() empties the sessions and the goal before each test,
 * while the test that fills the shelf clears it itself. Clicks and keys go to the widgets, and
 * what they cause is mostly awaited, since settings and pages follow later.
 */
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "reader/support/ShellTestSupport.h"
#include "kit/ElidedLabel.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/VirtualRowList.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/features/stats/ReadingStatsTexts.h"
#include "reader/ui/library/BookNotebookScreen.h"
#include "reader/ui/parts/SettingsSelectBottomSheet.h"
#include "reader/ui/stats/ReadingStatsScreen.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Returns once the row is written, so a page built after it finds the session. The title is kept
// in the row itself, which is how a book that is not on the shelf can still be named.
void insertSession(const QString& id, const QString& bookId, const QString& title, const QDate& date, qint64 seconds)
{
    std::function<void(db::Connection&)> job = [=](db::Connection& c) {
        // A session starts at 08:00 local time and ends the given seconds later, in milliseconds:
        // 1500 seconds add 1,500,000, which makes 08:25. The date key comes from the same date as
        // the start.
        const qint64 start = QDateTime(date, QTime(8, 0)).toMSecsSinceEpoch();
        auto s = ReadingSessionsCompanion::insert(
            id, bookId, title, ReadingStatsRepository::_dateKey(date), start, start + seconds * 1000, seconds);
        c.upsert(s.toCompanion());
    };
    test::await(sharedDatabase().run<void>(std::move(job)));
}

// Puts the books on the shelf, replacing what was there.
void storeShelf(const QList<Book>& books)
{
    // The captures of a coroutine lambda live in the closure and not in the coroutine's frame. The
    // closure is a named local that lasts until the await below is done, so the list is still
    // there while the coroutine is suspended.
    std::function<QCoro::Task<>()> store = [books]() -> QCoro::Task<> {
        std::vector<Json> list;
        for (const Book& b : books)
            list.push_back(b.toJson());
        co_await BooksStorage::writeRaw(list);
    };
    test::await(BooksStorage::instance().run<void>(store));
}

// Empties the whole table, whichever test the rows came from.
void clearSessions()
{
    std::function<void(db::Connection&)> job
        = [](db::Connection& c) { c.execute(QStringLiteral("DELETE FROM reading_sessions")); };
    test::await(sharedDatabase().run<void>(std::move(job)));
}

// The page pushed over a root page in a window with the modal overlay, as the shelf pushes it.
struct StatsHarness {
    // Held by value and parent of the stack, so the stack is destroyed with the harness at the end
    // of a test.
    QWidget window;
    PageStack* stack;
    ReadingStatsScreen* screen;

    // The root page goes in before the statistics page, so the depth is 2 with the page on top and
    // 3 with a notebook over it; the tests count on these numbers. The modal host is installed
    // because the goal's sheet and dialog open on this window.
    StatsHarness()
    {
        window.resize(1000, 760);
        stack = new PageStack(&window);
        stack->resize(window.size());
        stack->setRootPage(new QWidget);
        ModalHost::install(&window);
        window.show();
        screen = new ReadingStatsScreen;
        stack->push(screen);
    }
    // Null while no sheet or dialog is open.
    ModalRoute* top() { return ModalHost::of(&window)->top(); }
    QString label(const char* name) const
    {
        auto* l = screen->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<none>");
    }
    // True for whatever state follows loading, so the tests still check which one it was.
    bool loaded() const { return screen->state() != ReadingStatsScreen::State::loading; }
};

} // namespace

// The statistics page over the program's own database and settings: its two views, the removed
// book's row, the metrics' way into the notebook, and setting the goal through the sheet and the
// custom dialog with real clicks and keys.
class ReadingStatsScreenTest : public QObject {
    Q_OBJECT

    QDate m_today;

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        m_today = Clock::current().now().date();
    }

    // Qt Test runs this before each test function. A goal of 0 minutes means that none is set.
    void init()
    {
        clearSessions();
        test::await(settingsControllerProvider().setDailyGoalMinutes(0));
    }

    void noRowsShowTheEmptyView()
    {
        StatsHarness h;
        // The page is still loading when the constructor returns; its state says nothing before
        // this wait is over.
        QVERIFY(test::waitUntil([&] { return h.loaded(); }));
        QCOMPARE(h.screen->state(), ReadingStatsScreen::State::empty);
        QVERIFY(h.screen->findChild<QWidget*>(QStringLiteral("ReadingStatsEmpty"))->isVisible());
    }

    // A single row of 0 seconds is a page of its own: totals of 0, and no longest day.
    void aZeroRowShowsThePage()
    {
        // No book with the id "gone" is ever put on the shelf, so the session belongs to a removed
        // book.
        insertSession(QStringLiteral("z"), QStringLiteral("gone"), QStringLiteral("旧书"), m_today, 0);
        StatsHarness h;
        QVERIFY(test::waitUntil([&] { return h.loaded(); }));
        QCOMPARE(h.screen->state(), ReadingStatsScreen::State::content);
        // Number and unit are two labels, joined here for one comparison.
        QCOMPARE(h.label("StatsTotalValue") + h.label("StatsTotalUnit"), QStringLiteral("0分钟"));
        QCOMPARE(h.label("MetricStreakValue"), QStringLiteral("0"));
        // The label is not created at all when there is no longest day, so its absence is checked
        // and not an empty text.
        QVERIFY(!h.screen->findChild<QLabel*>(QStringLiteral("StatsLongestDay")));
        QCOMPARE(h.label("StatsGoalValue"), QStringLiteral("未设置"));
    }

    // Two sessions of one book: 5400 seconds eight days ago and 1500 today. The older day is the
    // longest, at 1.5 hours; together they make 6900 seconds, 1.92 hours, shown as 1.9. The detail
    // line counts both and gives the day of the later one.
    void removedBookAndMetrics()
    {
        insertSession(
            QStringLiteral("a"), QStringLiteral("gone"), QStringLiteral("已删的书"), m_today.addDays(-8), 5400);
        insertSession(QStringLiteral("b"), QStringLiteral("gone"), QStringLiteral("已删的书"), m_today, 1500);
        StatsHarness h;
        QVERIFY(test::waitUntil([&] { return h.loaded(); }));
        QCOMPARE(h.screen->state(), ReadingStatsScreen::State::content);
        QCOMPARE(h.label("StatsLongestDay"), QStringLiteral("最长一日 1.5 小时"));
        QCOMPARE(h.label("StatsBookDetail"), QStringLiteral("2 次 · 今天"));
        QCOMPARE(h.label("StatsBookTime"), QStringLiteral("1.9 小时"));
        QVERIFY(h.screen->findChild<QWidget*>(QStringLiteral("DeletedCover")));
        QCOMPARE(h.label("StatsBookRemoved"), QStringLiteral("已移除"));
        QVERIFY(!h.screen->findChild<QWidget*>(QStringLiteral("StatsBookChevron")));
        // The removed book's row leads nowhere; "想法" opens the notebook on its by-book tab.
        test::clickWidget(h.screen->findChild<QWidget*>(QStringLiteral("StatsBookRow")));
        // Still the root page and the statistics page: the click has pushed nothing.
        QCOMPARE(h.stack->depth(), 2);
        test::clickWidget(h.screen->findChild<QWidget*>(QStringLiteral("MetricThoughts")));
        QVERIFY(test::waitUntil([&] { return h.stack->depth() == 3; }));
        QCOMPARE(h.stack->topPage()->property("initialTab").toInt(), 1);
        // The streak cannot be tapped.
        h.stack->pop();
        test::clickWidget(h.screen->findChild<QWidget*>(QStringLiteral("MetricStreak")));
        QCOMPARE(h.stack->depth(), 2);
    }

    // A long history is a list whose rows exist only near the viewport: rows taken for other books
    // as it scrolls show those books, removed or not, and a shelf book's row opens its notebook
    // with its highlights.
    void manyBooksAreRowsOfAList()
    {
        constexpr int books = 300;
        QList<Book> shelf;
        for (int i = 0; i < books; ++i) {
            // Ids run on from one base, so the id of book i can be worked out again later: book
            // 298 has 1700000000298.
            const QString id = QString::number(1700000000000LL + i);
            const QString title = QStringLiteral("第 %1 本").arg(i);
            // Book i has read for 1000 - i minutes, so the rows keep this order; every third one
            // is no longer on the shelf.
            insertSession(QStringLiteral("r%1").arg(i), id, title, m_today.addDays(-(i % 20)), (1000 - i) * 60);
            // The session is already written at this point, so books 2, 5, 8 and so on up to 299
            // have reading time but no place on the shelf.
            if (i % 3 == 2)
                continue;
            Book b;
            b.id = id;
            b.title = title;
            b.filePath = QStringLiteral("/nonexistent/%1.epub").arg(id);
            shelf.append(b);
        }
        storeShelf(shelf);
        // One highlight with one note, stored under the shelf book nearest the end, so that the
        // notebook opened from a far row has something of its own to show.
        Highlight h;
        h.id = QStringLiteral("hl-last");
        h.text = QStringLiteral("最后一本的划线");
        h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:6)");
        h.createdAt = QDateTime::currentDateTime();
        h.notes.append(
            HighlightNote { QStringLiteral("n1"), QStringLiteral("想法"), QDateTime::currentDateTime(), {} });
        // The very last book, 299, leaves a remainder of 2 when divided by 3 and is off the shelf;
        // 298 leaves 1 and is on it.
        const QString lastShelfId = QString::number(1700000000000LL + books - 2); // 298: on the shelf
        test::await(HighlightRepository::instance().upsertSilent(lastShelfId, h));

        StatsHarness h2;
        QVERIFY(test::waitUntil([&] { return h2.loaded(); }));
        auto* list = h2.screen->findChild<VirtualRowList*>(QStringLiteral("ReadingStatsList"));
        QVERIFY(list);
        // The cards, the title and a handful of books; not three hundred rows.
        QVERIFY(list->builtRows().size() < 30);

        // Two rows come before the books, so book 0 is row 2 and book 299 is row 301. The result
        // is null for a row that is not built.
        const auto rowOf = [&](int book) { return list->widgetForRow(2 + book); };
        // What a book's row shows: first-place dot, title, time, "已移除" or the chevron.
        const auto shows = [&](int book) {
            QWidget* row = rowOf(book);
            if (!row || !row->isVisible())
                return QStringLiteral("<not built>");
            QStringList parts;
            // The dot is present in each book row and merely hidden past the first place, so its
            // visibility is asked for. The removed mark and the chevron are judged by whether they
            // exist, which also catches one left behind in a reused row.
            if (row->findChild<QWidget*>(QStringLiteral("StatsBookFirstDot"))->isVisibleTo(row))
                parts << QStringLiteral("•");
            parts << row->findChild<ElidedLabel*>(QStringLiteral("StatsBookTitle"))->fullText()
                  << row->findChild<QLabel*>(QStringLiteral("StatsBookTime"))->text();
            if (auto* removed = row->findChild<QLabel*>(QStringLiteral("StatsBookRemoved")))
                parts << removed->text();
            if (row->findChild<QWidget*>(QStringLiteral("StatsBookChevron")))
                parts << QStringLiteral(">");
            return parts.join(QLatin1Char('|'));
        };
        // Book 0 gives dot, title, time and chevron; book 2 gives title, time and "已移除". The time
        // comes from the page's own formatter, so this checks that the row has the right duration
        // and not how it is worded.
        const auto expected = [](int book) {
            QStringList parts;
            if (book == 0)
                parts << QStringLiteral("•");
            parts << QStringLiteral("第 %1 本").arg(book) << _formatDuration(qint64(1000 - book) * 60)
                  << (book % 3 == 2 ? QStringLiteral("已移除") : QStringLiteral(">"));
            return parts.join(QLatin1Char('|'));
        };
        // Returns an empty string when all is well and otherwise what is wrong, so QCOMPARE
        // against an empty string prints the faulty row. QCOMPARE itself cannot stand in here: on
        // failure it returns without a value, and this lambda returns a string.
        const auto checkBuiltRows = [&] {
            int checked = 0;
            for (const int row : list->builtRows()) {
                // The rows before the books and those after them, from 302 on, are not book rows.
                if (row < 2 || row >= 2 + books)
                    continue;
                if (shows(row - 2) != expected(row - 2))
                    return QStringLiteral("row %1 shows %2").arg(row - 2).arg(shows(row - 2));
                ++checked;
            }
            // At least six book rows must have been compared, otherwise an empty list would pass.
            return checked > 5 ? QString() : QStringLiteral("only %1 rows").arg(checked);
        };
        QCOMPARE(checkBuiltRows(), QString());

        // To the end and back: every row shown is its own book's, with widgets taken from other rows.
        list->scrollToRow(2 + books - 1);
        // Scrolling builds the rows later, so the target row is awaited before the built ones are
        // compared.
        QVERIFY(test::waitUntil([&] { return rowOf(books - 1) && rowOf(books - 1)->isVisible(); }));
        QCOMPARE(checkBuiltRows(), QString());
        QVERIFY(h2.screen->findChild<QLabel*>(QStringLiteral("StatsFooter"))->isVisible());
        list->scrollToRow(2);
        QVERIFY(test::waitUntil([&] { return rowOf(0) && rowOf(0)->isVisible(); }));
        QCOMPARE(checkBuiltRows(), QString());
        // Counts the widgets made over the whole way down and back. Fewer than 100 for 300 books
        // is only possible if rows are reused.
        QVERIFY(list->widgetsCreated() < books / 3);
        list->scrollToRow(2 + books - 1);
        QVERIFY(test::waitUntil([&] { return rowOf(books - 2) && rowOf(books - 2)->isVisible(); }));

        // The row of book 298 opens its notebook with its highlight and thought.
        test::clickWidget(rowOf(books - 2)->findChild<QWidget*>(QStringLiteral("StatsBookRow")));
        QVERIFY(test::waitUntil([&] { return h2.stack->depth() == 3; }));
        // The depth shows only that some page was pushed; the cast makes sure it is the notebook.
        auto* notebook = qobject_cast<BookNotebookScreen*>(h2.stack->topPage());
        QVERIFY(notebook);
        QCOMPARE(notebook->currentBook().id, lastShelfId);
        QCOMPARE(notebook->currentBook().highlights.size(), 1);
        QCOMPARE(notebook->currentBook().highlights.first().notes.size(), 1);
        h2.stack->pop();

        // init() clears neither the shelf nor the highlights, so both are emptied here for the
        // tests that follow.
        storeShelf({});
        test::await(HighlightRepository::instance().removeSilent(lastShelfId, h.id));
    }

    void settingTheGoal()
    {
        // 1500 seconds are 25 minutes today, chosen to lie between the two goals set below: 5
        // short of 30, and past 20.
        insertSession(QStringLiteral("t"), QStringLiteral("gone"), QStringLiteral("书"), m_today, 1500);
        StatsHarness h;
        QVERIFY(test::waitUntil([&] { return h.loaded(); }));
        QCOMPARE(h.label("StatsGoalLine"), QStringLiteral("达成当天，印记条会为你盖一枚小红印"));

        // Clicks the goal card and waits for the sheet; the condition stores the pointer as it
        // finds it. On a timeout the result is null, so callers verify it before use.
        const auto openSheet = [&]() -> SettingsSelectBottomSheet* {
            test::clickWidget(h.screen->findChild<QWidget*>(QStringLiteral("StatsGoalCard")));
            SettingsSelectBottomSheet* sheet = nullptr;
            test::waitUntil([&] { return h.top() && (sheet = h.top()->findChild<SettingsSelectBottomSheet*>()); });
            return sheet;
        };
        // Finds the row by its label and clicks the middle of that row's rectangle within the
        // sheet. A label that is not there leads to no click, and the wait that follows the call
        // then fails.
        const auto pick = [&](SettingsSelectBottomSheet* sheet, const QString& label) {
            for (int i = 0; i < sheet->items().size(); ++i)
                if (sheet->items()[i].label == label)
                    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, sheet->rowRect(i).center());
        };

        // A preset.
        SettingsSelectBottomSheet* sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->currentIndex(), 5); // "不设目标"
        pick(sheet, QStringLiteral("30 分钟"));
        QVERIFY(test::waitUntil([&] { return settingsControllerProvider().value().dailyGoalMinutes == 30; }));
        // The page follows the setting with a delay, so its label is awaited too. With 25 of 30
        // minutes read, no day has reached the goal.
        QVERIFY(
            test::waitUntil([&] { return h.label("StatsGoalValue") == QStringLiteral("30 分钟 · 近半年达成 0 天"); }));
        QCOMPARE(h.label("StatsGoalLine"), QStringLiteral("今日还差 5 分钟达标"));

        // A custom value: refused out of range, taken with Enter within it.
        sheet = openSheet();
        QVERIFY(sheet);
        pick(sheet, QStringLiteral("自定义…"));
        QLineEdit* input = nullptr;
        QVERIFY(test::waitUntil(
            [&] { return h.top() && (input = h.top()->findChild<QLineEdit*>(QStringLiteral("CustomGoalInput"))); }));
        // The field starts out with the goal in force.
        QCOMPARE(input->text(), QStringLiteral("30"));
        // 0 and 1441 lie just outside the range of 1 to 1440, the minutes of a day. For the empty
        // text keyClicks types nothing, so Enter meets the field as Backspace left it.
        for (const char* bad : { "0", "1441", "" }) {
            input->setFocus();
            input->selectAll();
            QTest::keyClick(input, Qt::Key_Backspace);
            QTest::keyClicks(input, QString::fromLatin1(bad));
            QTest::keyClick(input, Qt::Key_Return);
            // The dialog must still be open after a refusal: the error is looked up in it, and the
            // next round types into the same field.
            auto* error = h.top()->findChild<QLabel*>(QStringLiteral("CustomGoalError"));
            QVERIFY(error && error->isVisible());
            QCOMPARE(error->text(), QStringLiteral("请输入 1–1440 的整数"));
        }
        // No clearing is needed, since the last refused value was the empty one: the field now
        // holds exactly 20.
        QTest::keyClicks(input, QStringLiteral("20"));
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(test::waitUntil([&] { return settingsControllerProvider().value().dailyGoalMinutes == 20; }));
        // The goal applies to days already read: today's 25 minutes reach 20 at once, which gives
        // one day.
        QVERIFY(
            test::waitUntil([&] { return h.label("StatsGoalValue") == QStringLiteral("20 分钟 · 近半年达成 1 天"); }));
        QCOMPARE(h.label("StatsGoalLine"), QStringLiteral("今日已达成"));

        // The custom goal is named in the sheet and marks no row; "不设目标" clears it.
        sheet = openSheet();
        QVERIFY(sheet);
        // Item 4 is the custom row. As 20 is none of the presets, no row is current and the index
        // is -1.
        QCOMPARE(sheet->items()[4].subtitle.value_or(QString()), QStringLiteral("当前 20 分钟"));
        QCOMPARE(sheet->currentIndex(), -1);
        pick(sheet, QStringLiteral("不设目标"));
        QVERIFY(test::waitUntil([&] { return settingsControllerProvider().value().dailyGoalMinutes == 0; }));
        QVERIFY(test::waitUntil([&] { return h.label("StatsGoalValue") == QStringLiteral("未设置"); }));

        // Dismissing the sheet changes nothing.
        sheet = openSheet();
        QVERIFY(sheet);
        // Escape goes to the sheet itself; the goal is compared only once the sheet is gone, when
        // a late change would have had time to show.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(test::waitUntil([&] { return !h.top(); }));
        QCOMPARE(settingsControllerProvider().value().dailyGoalMinutes, 0);
    }
};

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(ReadingStatsScreenTest)
#include "ReadingStatsScreenTest.moc"
