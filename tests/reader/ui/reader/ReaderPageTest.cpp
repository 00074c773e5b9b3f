/*
 * Drives a real ReaderScreen over generated EPUB books, through mouse clicks and scripts run in
 * its web view, and checks what reaches the screen's state, the kernel and the repositories. A
 * test imports a book, opens a page on it and waits until a chapter is laid out before acting,
 * because loading, page turns, drawing and saving finish later in the event loop. Time comes from
 * a fake clock installed for each test, so delays and durations are moved by hand. Several tests
 * destroy the screen and open the stored book again to show that the result came from storage.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "support/EpubBuilder.h"
#include "reader/support/KernelPageSupport.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingSessionTracker.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/ui/ai/ReaderQuerySheet.h"
#include "reader/ui/reader/ReaderChrome.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/ui/reader/ReaderSelectionBubble.h"
#include "reader/web/WebViewReaderBridge.h"
#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::builtAssets;
using veskly::test::evaluate;
using veskly::test::shoot;
using veskly::test::waitUntil;

namespace {

// Loads the whole book list anew on each call, so a poll sees what has been written since the last
// one. An unknown id gives nullopt, while the tests dereference the result directly and so rely on
// the book having been imported.
std::optional<Book> storedBook(const QString& id)
{
    for (const Book& b : await(BookRepository().loadBooks()))
        if (b.id == id)
            return b;
    return std::nullopt;
}

// A click on the page's web view, in its own coordinates.
void clickPage(ReaderScreen* screen, QPointF ratio)
{
    QWidget* view = screen->state()->bridge()->view();
    // QWebEngineView hands input to an inner widget that is its focus proxy; events sent to the
    // view itself would not reach the page. The view stands in when there is no proxy.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    const QPoint p(int(view->width() * ratio.x()), int(view->height() * ratio.y()));
    QTest::mousePress(target, Qt::LeftButton, {}, p);
    // Runs the event loop between press and release, so that the web process can take the press
    // first.
    QTest::qWait(40);
    QTest::mouseRelease(target, Qt::LeftButton, {}, p);
}

// Selects the first characters of the first paragraph of the chapter on screen, as a drag would.
void selectInKernel(ReaderScreen* screen, int paragraph, int length)
{
    // The paragraph index counts from zero in the first iframe. The paragraph must begin with a
    // text node of at least `length` characters, or setEnd throws and nothing is selected. The
    // state learns of the selection later, so callers wait on s->selection().
    evaluate(screen,
        QStringLiteral("(function () {"
                       "  const f = document.querySelector('iframe');"
                       "  const d = f.contentDocument;"
                       "  const p = d.querySelectorAll('p')[%1];"
                       "  const r = d.createRange();"
                       "  r.setStart(p.firstChild, 0); r.setEnd(p.firstChild, %2);"
                       "  const s = d.getSelection(); s.removeAllRanges(); s.addRange(r);"
                       "  return true; })()")
            .arg(paragraph)
            .arg(length));
}

// The ids of the highlights the kernel has drawn in its chapter frames.
QStringList drawnHighlights(ReaderScreen* screen)
{
    // Ids are not made unique: a highlight drawn as several elements would be listed several
    // times, so callers ask only whether an id is contained.
    return evaluate(screen,
        QStringLiteral("Array.from(document.querySelectorAll('iframe')).flatMap(f =>"
                       "  Array.from(f.contentDocument.querySelectorAll('[data-vk-id]'))"
                       "    .map(e => e.getAttribute('data-vk-id')))"))
        .toStringList();
}

// Clicks the child widget under the middle of the action, with the point mapped into that child's
// coordinates. The bubble must already be on screen, since neither it nor childAt's result is
// checked for null. In the menu of a fresh selection, index 1 is "划线" and index 3 is "查询".
void tapBubbleAction(ReaderScreen* screen, int index)
{
    ReaderSelectionBubble* bubble = screen->selectionBubble();
    const QRect r = bubble->actionRect(index);
    QWidget* target = bubble->childAt(r.center());
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(bubble, r.center()));
}

} // namespace

// The tests share one temporary folder and the application's storage, so each one imports a book
// under its own title and looks up results by that book's id.
class ReaderPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    // Clock::setCurrent is given only the raw pointer, so this object has to live as long as it is
    // the current clock.
    std::unique_ptr<FakeClock> m_clock;

    // Writes an EPUB with chapters titled 第1章, 第2章 and so on, then imports it. The title is also
    // the file name, so using a title twice would overwrite the earlier source file.
    Book importBook(const QString& title, int chapters, int paragraphs)
    {
        QStringList titles;
        for (int i = 1; i <= chapters; ++i)
            titles << QStringLiteral("第%1章").arg(i);
        const QString path = m_files.filePath(title + QStringLiteral(".epub"));
        test::writeFile(path, test::makeEpub(title, titles, paragraphs));
        return await(BookRepository().importBook(path));
    }

    std::unique_ptr<ReaderScreen> openPage(const Book& book, QSize size = QSize(900, 700))
    {
        auto screen = std::make_unique<ReaderScreen>(book);
        screen->resize(size);
        screen->show();
        ReaderScreenState* s = screen->state();
        // Ready means either an error, or loading over with a chapter title and a page number
        // above zero. The wait's result is not checked: after 30 seconds the screen is returned as
        // it is, and the caller's own checks have to notice.
        waitUntil(
            [&] { return s->errorText() || (!s->isLoading() && s->chapterTitle() && s->chapterPage() > 0); }, 30000);
        return screen;
    }

private slots:
    void initTestCase()
    {
        // QSKIP in initTestCase skips the whole class, so a build without the web assets does not
        // count as a failure.
        if (!QFileInfo::exists(builtAssets() + QStringLiteral("/reader/index.html")))
            QSKIP("the reader kernel's assets are not built");
        AppPaths::setAssetsDirOverride(builtAssets());
    }

    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        Clock::setCurrent(m_clock.get());
    }

    // Clears the global pointer before the next init() replaces m_clock, which destroys the clock
    // it pointed to.
    void cleanup() { Clock::setCurrent(nullptr); }

    // Follows one reading session from the first page to reopening. The taps go through pages 1,
    // 2, 3, 2, 3, and the position on the last one is then expected in the book's row, in the
    // session's row and on the reopened page.
    void opensTurnsByTapSavesAndComesBackToTheSamePage()
    {
        const Book book = importBook(QStringLiteral("页面测试"), 3, 40);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY2(!s->errorText(), qPrintable(s->errorText().value_or(QString())));
        QCOMPARE(*s->chapterTitle(), QStringLiteral("第1章"));
        QCOMPARE(s->chapterPage(), 1);
        QVERIFY(s->toc().size() == 3);

        // The right side of the page turns forward, the left side back.
        for (int expected : { 2, 3 }) {
            clickPage(screen.get(), { 0.9, 0.5 });
            QVERIFY2(waitUntil([&] { return s->chapterPage() == expected; }, 10000),
                qPrintable(QString::number(s->chapterPage())));
        }
        clickPage(screen.get(), { 0.1, 0.5 });
        QVERIFY(waitUntil([&] { return s->chapterPage() == 2; }, 10000));
        clickPage(screen.get(), { 0.9, 0.5 });
        QVERIFY(waitUntil([&] { return s->chapterPage() == 3; }, 10000));
        // Read only after page 3 has been reported, as the later storage checks compare against
        // exactly this position.
        const QString cfi = *s->positionCfi();

        // Saved one second after the last report.
        QVERIFY(storedBook(book.id)->lastCfi != std::optional<QString>(cfi));
        // The position was not stored while the fake clock stood still; this second makes the
        // delayed save due. The write itself still needs the event loop, hence the wait.
        m_clock->advance(1000);
        QVERIFY(waitUntil([&] { return storedBook(book.id)->lastCfi == std::optional<QString>(cfi); }));

        // The kernel's caches come back to the data folder.
        QVERIFY(waitUntil([&] { return QFileInfo::exists(ReaderFolder::pageTableCacheFile(book.id)); }, 20000));
        QVERIFY(waitUntil([&] { return QFileInfo::exists(ReaderFolder::locationsCacheFile(book.id)); }, 20000));

        // Taken now because the tracker is reached through the screen, which is destroyed two
        // lines below.
        const QString rowId = *s->tracker()->rowId();
        m_clock->advance(5000);
        screen.reset();
        std::optional<ReadingSession> row;
        QVERIFY(waitUntil([&] {
            // The row may not be written yet when the screen is gone, so the list is loaded again
            // on each poll until the id turns up.
            for (const ReadingSession& r : await(ReadingStatsRepository(sharedDatabase()).allSessions()))
                if (r.id == rowId)
                    row = r;
            return row.has_value();
        }));
        QCOMPARE(row->bookId, book.id);
        // The clock moved by 1000 ms for the save and 5000 ms before closing, which makes 6
        // seconds however long the test really ran.
        QCOMPARE(row->durationSeconds, qint64(6));
        // Four taps were made, to pages 2, 3, 2 and 3, which sets the lower bound.
        QVERIFY(row->pagesTurned >= 4); // every position report after the first counts; the kernel may re-report
        QCOMPARE(row->endCfi, std::optional<QString>(cfi));

        // Coming back opens the same page of the same chapter.
        auto again = openPage(*storedBook(book.id));
        // This screen was given the row read back from storage, since the `book` returned by the
        // import predates the saved position.
        QVERIFY(!again->state()->errorText());
        QCOMPARE(*again->state()->chapterTitle(), QStringLiteral("第1章"));
        QCOMPARE(again->state()->chapterPage(), 3);
    }

    void optionChangesReachTheKernelAndKeepTheChapter()
    {
        const Book book = importBook(QStringLiteral("排版测试"), 2, 40);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY(!s->errorText());
        clickPage(screen.get(), { 0.9, 0.5 });
        QVERIFY(waitUntil([&] { return s->chapterPage() == 2; }, 10000));
        // The part of a CFI before "!" names the chapter's place in the spine:
        // "epubcfi(/6/4!/4/2)" gives "epubcfi(/6/4". Only this part is compared later, because a
        // larger font may move the page number.
        const QString spineBefore = s->positionCfi()->section(QLatin1Char('!'), 0, 0);

        const ReaderOptions day
            = s->options().copyWith({ .skin = ReaderSkin::byId(QStringLiteral("day")), .fontSize = 24.0 });
        await(s->_applyOptions(day), 15000);
        // Asks the kernel itself for its options, so the test covers the way through the bridge
        // and not just the state on the C++ side.
        QCOMPARE(evaluate(screen.get(), QStringLiteral("VK.state.options.background")).toString(),
            QStringLiteral("#FFFFFF"));
        QCOMPARE(evaluate(screen.get(), QStringLiteral("VK.state.options.fontSize")).toInt(), 24);
        // A new font size lays the chapter out again, so the position is read only after the
        // kernel has come to rest.
        QVERIFY(veskly::test::kernelSettled(s));
        QCOMPARE(s->positionCfi()->section(QLatin1Char('!'), 0, 0), spineBefore);
        QCOMPARE(PreferenceStore::instance().getString(ReaderOptions::skinKey),
            std::optional<QString>(QStringLiteral("day")));
    }

    void onlyTheKernelPageCanPost()
    {
        const Book book = importBook(QStringLiteral("通道测试"), 1, 5);
        auto screen = openPage(book);
        auto* bridge = dynamic_cast<WebViewReaderBridge*>(screen->state()->bridge());
        QVERIFY(bridge);
        const QUrl kernelUrl = bridge->page()->url();

        // The main frame never leaves the kernel page.
        const QUrl away(QStringLiteral("file:///etc/hostname"));
        // The trailing 1 gives the script a plain value to return after the assignment.
        evaluate(screen.get(), QStringLiteral("location.href = '%1'; 1").arg(away.toString()));
        auto* page = qobject_cast<ReaderKernelPage*>(bridge->page());
        QVERIFY(page);
        QVERIFY(waitUntil([&] { return page->refusedNavigations().contains(away); }, 5000));
        QCOMPARE(bridge->page()->url(), kernelUrl);

        // A page that is not the kernel's is not heard.
        QWebEnginePage other(bridge->page()->profile());
        // `other` shares the profile but has loaded nothing, so its address differs from
        // kernelUrl. The message below is well-formed JSON, which leaves the page's address as the
        // reason for turning it down.
        ReaderChannelObject object(&other, kernelUrl);
        QSignalSpy heard(&object, &ReaderChannelObject::messageReceived);
        object.postMessage(QStringLiteral("{\"type\":\"location\",\"cfi\":\"epubcfi(/6/99)\",\"percentage\":1}"));
        QCOMPARE(heard.size(), 0);
        QCOMPARE(object.rejectedCount(), 1);
        // The count belongs to each channel object, so the screen's own channel is still at zero.
        QCOMPARE(bridge->channelObject()->rejectedCount(), 0);
    }

    void aMissingFileShowsTheErrorWithAWayBack()
    {
        Book book = importBook(QStringLiteral("丢失的书"), 1, 3);
        // The file goes after the import, so the book's row still exists and only opening it
        // fails.
        QFile::remove(book.filePath);
        auto screen = openPage(book);
        QVERIFY(waitUntil([&] { return screen->errorView()->isVisible(); }));
        QVERIFY(!screen->loadingView()->isVisible());
        auto* text = screen->errorView()->findChild<QLabel*>(QStringLiteral("readerErrorText"));
        QCOMPARE(text->text(), QStringLiteral("书籍文件不存在"));
        QSignalSpy back(screen.get(), &ReaderScreen::backRequested);
        auto* button = screen->errorView()->findChild<QPushButton*>(QStringLiteral("readerErrorBack"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(back.size(), 1);
    }

    void aHighlightAndAKeptConversationComeBackWithTheBook()
    {
        const Book book = importBook(QStringLiteral("划线测试"), 2, 20);
        QString highlightId;
        {
            // The inner block destroys the screen at its end, so what the second half finds cannot
            // come from this screen's state.
            auto screen = openPage(book);
            ReaderScreenState* s = screen->state();
            QVERIFY(!s->errorText());
            selectInKernel(screen.get(), 0, 6);
            QVERIFY(waitUntil([&] { return s->selection().has_value() && screen->selectionBubble(); }, 10000));
            QCOMPARE(s->selection()->text.size(), 6);
            shoot(screen.get(), QStringLiteral("page-selection"));
            tapBubbleAction(screen.get(), 1); // "划线"
            QVERIFY(waitUntil([&] { return !s->highlights().isEmpty(); }));
            highlightId = s->highlights().first().id;
            QVERIFY(!s->selection());
            QVERIFY(waitUntil([&] { return drawnHighlights(screen.get()).contains(highlightId); }, 10000));
            // The highlight is checked in three places, each with its own wait: the state's list,
            // the kernel's drawing and the repository.
            QVERIFY(waitUntil([&] { return !await(HighlightRepository::instance().loadByBook(book.id)).isEmpty(); }));
            // A click on it shows the style bubble.
            s->_handleHighlightClicked(nlohmann::ordered_json { { "id", highlightId.toStdString() } });
            QVERIFY(screen->selectionBubble());
            shoot(screen.get(), QStringLiteral("page-highlight-style"));
            s->_dismissSelection();

            // "查询" on another passage opens the companion; what it saves is kept on a new highlight.
            m_clock->advance(1000);
            selectInKernel(screen.get(), 1, 5);
            // Waiting for exactly 5 characters tells this selection from the earlier one of 6.
            QVERIFY(waitUntil([&] { return s->selection() && s->selection()->text.size() == 5; }, 10000));
            tapBubbleAction(screen.get(), 3);
            ReaderQuerySheet* sheet = nullptr;
            QVERIFY(waitUntil([&] { return (sheet = screen->window()->findChild<ReaderQuerySheet*>()) != nullptr; }));
            AiThread thread;
            thread.id = QStringLiteral("ait-1700000000000");
            thread.createdAt = m_clock->now();
            thread.messages << AiMessage { AiRole::assistant, QStringLiteral("此句出自首章。"), m_clock->now(),
                QStringLiteral("explain") };
            // Hands over a thread built above through the sheet's own persist callback, so no AI
            // service is asked. Once it completes there are two highlights: the one marked before
            // and the one made to hold the conversation.
            await(sheet->session().inputs().onPersistThread(thread));
            QCOMPARE(s->highlights().size(), 2);
        }

        // Closed and opened again: both come back from storage and are drawn again.
        auto again = openPage(*storedBook(book.id));
        ReaderScreenState* s = again->state();
        QCOMPARE(s->highlights().size(), 2);
        std::optional<Highlight> query;
        for (const Highlight& h : s->highlights())
            if (h.origin == HighlightOrigin::query)
                query = h;
        QVERIFY(query);
        QCOMPARE(query->aiThreads.size(), 1);
        QCOMPARE(query->aiThreads.first().messages.first().content, QStringLiteral("此句出自首章。"));
        QVERIFY2(waitUntil(
                     [&] {
                         // Drawing follows loading, so the frames are queried again on each poll
                         // until both ids are there.
                         const QStringList drawn = drawnHighlights(again.get());
                         return drawn.contains(highlightId) && drawn.contains(query->id);
                     },
                     10000),
            qPrintable(drawnHighlights(again.get()).join(u',')));
    }

    // "划线" and the page closed at once, before the highlight has reached storage: the highlight
    // and the day's record of it are kept, and nothing of the closed page is touched meanwhile.
    void aHighlightMarkedAsThePageClosesIsKept()
    {
        const Book book = importBook(QStringLiteral("合书之际"), 1, 20);
        {
            auto screen = openPage(book);
            ReaderScreenState* s = screen->state();
            QVERIFY(!s->errorText());
            selectInKernel(screen.get(), 1, 5);
            QVERIFY(waitUntil([&] { return s->selection().has_value() && screen->selectionBubble(); }, 10000));
            tapBubbleAction(screen.get(), 1); // "划线"
            // Compared without a wait: the highlight is in the list as soon as the tap returns,
            // and the block then ends with no event loop run in between, which puts the closing
            // ahead of the write.
            QCOMPARE(s->highlights().size(), 1);
        }
        QVERIFY(waitUntil([&] { return await(HighlightRepository::instance().loadByBook(book.id)).size() == 1; }));
        // The activity record is a separate write from the highlight, so it gets a wait of its
        // own.
        QVERIFY(waitUntil([&] {
            const QList<UserActivity> all = await(UserActivityRepository().getAllActivities());
            return std::any_of(all.begin(), all.end(), [&](const UserActivity& a) {
                return a.bookId == book.id && a.type == UserActivityType(UserActivityType::sparkHighlight).key();
            });
        }));
    }

#ifdef VESKLY_SCREENSHOT_TOOL
    // Pictures of the page with the chrome open, for a look by eye (the reader_page_screenshots tool).
    void screenshots_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<int>("panel");
        QTest::newRow("day-typography") << "day" << int(ReaderBottomPanelMode::typography);
        QTest::newRow("night-background") << "night" << int(ReaderBottomPanelMode::background);
        QTest::newRow("rice-plain") << "rice" << int(ReaderBottomPanelMode::none);
    }
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
        QFETCH(QString, skin);
        QFETCH(int, panel);
        // Saved before the page opens, so that the screen starts with this skin.
        await(ReaderOptions().copyWith({ .skin = ReaderSkin::byId(skin) }).saveToPrefs());
        const Book book = importBook(QStringLiteral("菜根谭·") + skin, 2, 30);
        auto screen = openPage(book, QSize(1100, 780));
        QVERIFY(!screen->state()->errorText());
        screen->state()->toggleControls();
        if (panel != int(ReaderBottomPanelMode::none))
            screen->state()->toggleBottomPanel(ReaderBottomPanelMode(panel));
        QTest::qWait(1200);
        QDir().mkpath(dir);
        // Takes the pixels from the display, web content included, so the window has to be showing
        // there.
        const QPixmap shot = screen->screen()->grabWindow(screen->winId());
        QVERIFY(shot.save(dir + QStringLiteral("/reader-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()))));
    }
#endif
};

#ifdef VESKLY_SCREENSHOT_TOOL
// Built as the screenshot tool, the class gets a main that is given the name of the picture slot;
// otherwise QTEST_MAIN runs the test slots. The .moc include below is needed because the Q_OBJECT
// class is declared in a .cpp file.
VESKLY_SCREENSHOT_MAIN(ReaderPageTest, QStringLiteral("screenshots"))
#else
QTEST_MAIN(ReaderPageTest)
#endif
#include "ReaderPageTest.moc"
