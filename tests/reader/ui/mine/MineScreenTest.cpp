/*
 * Checks the mine page in a narrow window, from the text of its figures to its entries and the way
 * into the settings and back. The page loads asynchronously, so the tests wait for loading to end
 * before they read it. Its figures are a snapshot: stored changes show only after a refresh, which
 * returning from the settings also sets off. The tests share one prepared storage, so the one that
 * imports a book deletes it again.
 */
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "account/ui/AccountUiSupport.h"
#include "reader/support/LibraryFixtures.h"
#include "reader/support/ShellTestSupport.h"
#include "account/ui/AccountScreen.h"
#include "reader/data/BookRepository.h"
#include "reader/features/mine/MineStatsSnapshot.h"
#include "reader/ui/mine/AccountHeaderCard.h"
#include "reader/ui/mine/MineScreen.h"
#include "reader/ui/parts/SettingsGroup.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/parts/SyncStatusViews.h"
#include "reader/ui/settings/SettingsScreen.h"
#include "support/EpubBuilder.h"

using namespace veskly;

// The mine page of the narrow layout: the account card, the reading figures and the entries.
class MineScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(); }

    // The format is chosen from the value before rounding. 9.96 is below ten and keeps its
    // decimal, which rounds to "10.0", while exactly 10 is written without one.
    void hoursKeepOneDecimalBelowTen_data()
    {
        QTest::addColumn<double>("hours");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0.0 << "0.0";
        QTest::newRow("nine and a half") << 9.5 << "9.5";
        QTest::newRow("rounds up to ten, still below it") << 9.96 << "10.0";
        QTest::newRow("ten") << 10.0 << "10";
        QTest::newRow("twelve and a bit") << 12.4 << "12";
    }
    void hoursKeepOneDecimalBelowTen()
    {
        QFETCH(double, hours);
        QFETCH(QString, text);
        QCOMPARE(MineStatsSnapshot::hoursText(hours), text);
    }

    // The last figure adds highlights and thoughts together: two highlights with 2 and 1 thoughts
    // make 2 + 3 = 5.
    void figuresCountHighlightsAndThoughtsAndFollowRefresh()
    {
        test::TestWindow window(nullptr, QSize(420, 820));
        auto* mine = new MineScreen;
        window.pages->push(mine);
        QVERIFY(test::waitUntil([&] { return !mine->isLoading(); }));
        // Nothing read, nothing marked.
        QCOMPARE(mine->readingCard()->figures(), (QStringList { "0", "0.0", "0" }));

        const QString file = QDir::temp().filePath(QStringLiteral("mine-book.epub"));
        QVERIFY(test::writeEpub(file, QStringLiteral("山居"), QStringLiteral("某人")));
        BookRepository books;
        const Book book = test::await(books.importBook(file));
        // Stores one highlight with the given number of thoughts. The number also sets the
        // position, /4/4 for two thoughts and /4/2 for one, so the two calls below mark different
        // places. Thought ids add the index to the highlight's id, as in "hl-10" and "hl-11".
        const auto mark = [&](const QString& id, int thoughts) {
            Highlight h;
            h.id = id;
            h.bookId = book.id;
            h.text = QStringLiteral("一句");
            h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/%1,/1:0,/1:4)").arg(thoughts * 2);
            h.createdAt = QDateTime::currentDateTime();
            for (int i = 0; i < thoughts; ++i)
                h.notes << HighlightNote { id + QString::number(i), QStringLiteral("想"), QDateTime::currentDateTime(),
                    std::nullopt };
            test::await(books.addHighlight(book.id, h));
        };
        mark(QStringLiteral("hl-1"), 2);
        mark(QStringLiteral("hl-2"), 1);
        // Shown numbers change only with a refresh.
        QCOMPARE(mine->readingCard()->figures().last(), QStringLiteral("0"));
        // The refresh finishes later, so the new figure is waited for and not read at once.
        mine->refresh();
        // The result is kept so that a failure can print all the figures as they stand after the
        // wait.
        const bool counted
            = test::waitUntil([&] { return mine->readingCard()->figures().last() == QStringLiteral("5"); });
        QVERIFY2(counted, qPrintable(mine->readingCard()->figures().join(QLatin1Char(' '))));
        // Takes the book and its marks out of the shared library again, so they don't count in a
        // later test.
        test::await(books.deleteBook(book));
    }

    void entriesWithoutSyncAndAccount()
    {
        test::TestWindow window(nullptr, QSize(420, 820));
        auto* mine = new MineScreen;
        window.pages->push(mine);
        QVERIFY(test::waitUntil([&] { return !mine->isLoading(); }));
        // No drive: "立即同步" takes no space, three rows of the entry group show.
        QVERIFY(!mine->syncTile()->isVisible());
        // The title check below confirms that the first group found is the one with the entries.
        // Rows are counted by visibility because a hidden row stays in the group's list.
        const auto groups = mine->findChildren<SettingsGroup*>();
        QCOMPARE(groups.size(), 2);
        int shownRows = 0;
        for (QWidget* row : groups.first()->rows())
            shownRows += row->isVisible();
        QCOMPARE(groups.first()->title(), QStringLiteral("功能入口"));
        QCOMPARE(shownRows, 3);
        QVERIFY(mine->versionText().startsWith(QLatin1Char('v')));
        QCOMPARE(mine->tile(QStringLiteral("关于Veskly"))->valueText(), mine->versionText());
        // Nobody signed in.
        QCOMPARE(mine->accountCard()->titleText(), QStringLiteral("登录 / 注册"));

        // The gear opens the settings page over the mine page; closing it reloads the figures.
        auto* gear = mine->findChild<QToolButton*>(QStringLiteral("MineSettingsButton"));
        test::click(gear);
        // The cast gives null until the settings page is on top, so this waits for the page to
        // open and checks its type at once.
        QVERIFY(test::waitUntil([&] { return qobject_cast<SettingsScreen*>(window.pages->topPage()); }));
        auto* settings = qobject_cast<SettingsScreen*>(window.pages->topPage());
        QVERIFY(settings->pageBar()->backButton()->isVisible());
        // The spy is set up before the way back is clicked, so a quick reload can't be missed.
        QSignalSpy reloaded(mine, &MineScreen::loaded);
        test::click(settings->pageBar()->backButton());
        QVERIFY(test::waitUntil([&] { return window.pages->topPage() == mine; }));
        // wait() only notices a signal that comes after it starts. The count covers a reload that
        // was already over while the page change was being waited for.
        QVERIFY(reloaded.wait(5000) || reloaded.count() > 0);
    }
};

QTEST_MAIN(MineScreenTest)
#include "MineScreenTest.moc"
