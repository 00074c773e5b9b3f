#include <QFileInfo>
#include <QTest>

#include "reader/support/ShellTestSupport.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/reader/ReaderScreenState.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "support/TestSupport.h"

using namespace veskly;

// Reading from the shelf as a reader does it: a starter book opens in the reading page, pages turn
// by keys, a restyle keeps the place, leaving brings the shelf back with the book's progress and
// today's reading time, and opening the book again lands where the reader left.
class ShelfReadingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> m_clock;

    static ReaderScreen* openReader(QWidget& window) { return window.findChild<ReaderScreen*>(); }

    static bool loaded(ReaderScreen* screen)
    {
        ReaderScreenState* s = screen ? screen->state() : nullptr;
        return s && !s->isLoading() && s->chapterTitle() && s->chapterPage() > 0;
    }

private slots:
    void initTestCase()
    {
        test::prepareShellTest();
        if (!QFileInfo::exists(AppPaths::assetsDir() + QStringLiteral("/reader/index.html")))
            QSKIP("the reader kernel's assets are not built");
        m_clock = std::make_unique<FakeClock>(QDateTime::currentMSecsSinceEpoch());
        Clock::setCurrent(m_clock.get());
    }

    void cleanupTestCase() { Clock::setCurrent(nullptr); }

    void readLeaveAndComeBack()
    {
        QWidget window;
        window.resize(1100, 760);
        auto* stack = new PageStack(&window);
        stack->resize(window.size());
        auto* library = new LibraryScreen();
        stack->setRootPage(library);
        ModalHost::install(&window);
        SnackBarHost::install(&window);
        window.show();

        // First start: the two starter books.
        QVERIFY(test::waitUntil([&] { return library->booksLoaded() && library->books().size() == 2; }, 20000));
        const auto found = std::find_if(library->books().begin(), library->books().end(),
            [](const Book& b) { return b.title == QStringLiteral("菜根谭"); });
        QVERIFY(found != library->books().end());
        const Book book = *found;
        QCOMPARE(book.lastPercentage, 0.0);

        // Open it from the shelf.
        emit library->shelfView()->bookActivated(book);
        QVERIFY(test::waitUntil([&] { return stack->depth() == 2 && loaded(openReader(window)); }, 60000));
        ReaderScreen* screen = openReader(window);
        ReaderScreenState* s = screen->state();
        QVERIFY2(!s->errorText(), qPrintable(s->errorText().value_or(QString())));
        screen->setFocus();

        // Read a few pages from the keyboard.
        for (int i = 0; i < 4; ++i) {
            const QString before = s->positionCfi().value_or(QString());
            m_clock->advance(20000);
            QTest::keyClick(screen, Qt::Key_Right);
            QVERIFY(test::waitUntil([&] { return s->positionCfi().value_or(QString()) != before; }, 15000));
        }
        QVERIFY(s->percentage() > 0);

        // A larger font keeps the reader in the same chapter.
        const QString chapter = *s->chapterTitle();
        ReaderOptions options = s->options();
        options.fontSize += 4;
        test::await(s->_applyOptions(options));
        QVERIFY(test::waitUntil([&] { return loaded(screen) && s->chapterTitle() == chapter; }, 15000));
        QCOMPARE(s->options().fontSize, options.fontSize);
        const QString cfi = *s->positionCfi();
        const double percentage = s->percentage();
        const int page = s->chapterPage();

        // Leave with Esc; the shelf shows the book's progress and today's reading time.
        m_clock->advance(10000);
        QVERIFY(test::waitUntil(
            [&] {
                if (stack->depth() == 1)
                    return true;
                if (ReaderScreen* open = openReader(window))
                    QTest::keyClick(open, Qt::Key_Escape);
                return false;
            },
            15000));
        QVERIFY(test::waitUntil(
            [&] {
                for (const Book& b : library->books())
                    if (b.id == book.id)
                        return b.lastCfi == std::optional<QString>(cfi) && b.lastPercentage > 0;
                return false;
            },
            15000));
        ReadingStatsRepository stats(sharedDatabase());
        const DailyReadingSummary today = test::await(stats.dailySummary());
        QVERIFY2(today.todaySeconds >= 80, qPrintable(QString::number(today.todaySeconds)));

        // Back in: the same place.
        const Book stored = *std::find_if(
            library->books().begin(), library->books().end(), [&](const Book& b) { return b.id == book.id; });
        emit library->shelfView()->bookActivated(stored);
        QVERIFY(test::waitUntil([&] { return stack->depth() == 2 && loaded(openReader(window)); }, 60000));
        ReaderScreenState* again = openReader(window)->state();
        QCOMPARE(again->chapterTitle(), std::optional<QString>(chapter));
        // The restyled page keeps the old first word, which may now sit inside the page; a fresh
        // open reports the page's own start. Either way it is the same page.
        QVERIFY2(test::waitUntil([&] { return again->chapterPage() == page; }, 15000),
            qPrintable(QStringLiteral("page %1, expected %2").arg(again->chapterPage()).arg(page)));
        QVERIFY2(qAbs(again->percentage() - percentage) < 0.05,
            qPrintable(QStringLiteral("%1 vs %2").arg(again->percentage()).arg(percentage)));
        QCOMPARE(again->options().fontSize, options.fontSize);
        stack->pop();
        QVERIFY(test::waitUntil([&] { return stack->depth() == 1; }, 15000));
    }
};

QTEST_MAIN(ShelfReadingTest)
#include "ShelfReadingTest.moc"
