/*
 * Runs ReaderScreen in a real window with a recording bridge in place of a web view, and checks
 * how it answers keys, clicks and kernel messages. open() writes a small EPUB, builds the screen
 * and plays the page-finished report itself; after that send() and locate() put kernel messages in
 * as JSON, and sent() takes out the scripts the screen ran and empties the record. Around each
 * test init() installs a fake clock and clears the preferences, and cleanup() drops the window
 * before the clock. Some tests need no screen and check single widgets or static text functions.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTextBrowser>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "support/EpubBuilder.h"
#include "reader/support/StandInKernel.h"
#include "kit/ModalHost.h"
#include "kit/SnackBar.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/ui/reader/ReaderNotesMarkdownDialog.h"
#include <QPlainTextEdit>
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/parts/DesktopReaderChrome.h"
#include "reader/ui/reader/LinkPreviewPanel.h"
#include "reader/ui/reader/ReaderNotePanel.h"
#include "reader/ui/reader/ReaderPageOverlay.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderSelectionBubble.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "reader/ui/reader/quote/QuoteCardView.h"
#include "reader/ui/reader/quote/QuoteScreen.h"
#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;
using Json = nlohmann::ordered_json;
using Step = ReaderScreenState::EscapeStep;

// The helpers above the slots share the members: factory() fills m_callbacks, the bridge it makes
// writes to m_calls, and m_window holds the screen of the running test.
class ReaderDesktopPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_assets;
    QTemporaryDir m_files;
    // Time for the timed closing of the thoughts panel; tests move it on by hand with advance().
    std::unique_ptr<FakeClock> m_clock;
    // Scripts in the order they were sent. The recording bridge holds a pointer to this list, so
    // the list has to outlive the screen.
    QStringList m_calls;
    // The screen's own callbacks, kept so that open() can report what a real web view would.
    ReaderWebViewBridge::Callbacks m_callbacks;
    // Parent of the screen under test, so resetting it destroys the screen as well.
    std::unique_ptr<QWidget> m_window;

    ReaderBridgeFactory factory()
    {
        // The coroutine finishes without waiting for anything, so the bridge is there as soon as
        // the screen's start gets to it.
        return [this](ReaderWebViewBridge::Callbacks callbacks,
                   QString) -> QCoro::Task<std::unique_ptr<ReaderWebViewBridge>> {
            m_callbacks = callbacks;
            auto bridge = std::make_unique<test::RecordingBridge>();
            // Set before the bridge is handed over, while its concrete type is still known; the
            // caller sees it just as a ReaderWebViewBridge.
            bridge->calls = &m_calls;
            co_return std::unique_ptr<ReaderWebViewBridge>(std::move(bridge));
        };
    }

    // The page in a window, opened and started against the recording bridge.
    ReaderScreen* open(QList<Highlight> highlights = {})
    {
        Book book;
        book.id = QStringLiteral("1700000000000");
        // The file goes to the path the repository derives from id and format, and it has to exist
        // before the screen is built, since the screen starts opening it.
        const QString path = BookRepository::bookFilePath(book.id, BookFormat::epub);
        test::writeFile(path, test::makeEpub(QStringLiteral("山居"), { QStringLiteral("一") }, 3));
        book.title = QStringLiteral("山居");
        book.filePath = path;
        book.highlights = highlights;
        m_window = std::make_unique<QWidget>();
        m_window->resize(1400, 900);
        auto* screen = new ReaderScreen(book, std::nullopt, m_window.get(), factory());
        screen->setGeometry(m_window->rect());
        m_window->show();
        // A widget gets the keyboard focus only in the active window; without this the focus
        // checks below could not succeed.
        QApplication::setActiveWindow(m_window.get());
        ReaderScreenState* state = screen->state();
        // Waits for an error as well as for a bridge, so a failed opening ends the wait too; the
        // page-finished report is then left out, as there is no bridge to report for.
        waitUntil([&] { return state->bridge() != nullptr || state->errorText(); });
        if (state->bridge()) {
            // The recording bridge loads no page, so nothing else would make this report and the
            // screen would go on loading.
            m_callbacks.pageFinished(state->bridge());
            waitUntil([&] { return !state->isLoading(); });
        }
        screen->setFocus();
        // Drops the scripts of the start, so the first sent() of a test holds just what the test
        // itself caused.
        m_calls.clear();
        return screen;
    }

    // Passes the message as JSON text straight to the state's handler, without going through the
    // bridge. Tests look at the result right after the call.
    void send(ReaderScreen* screen, const Json& message)
    {
        screen->state()->_onWebMessage(QString::fromStdString(message.dump()));
    }

    // Reports a reading position as the kernel does. The global page fields and the chapter title
    // are left out altogether when not given, which is how a test plays a position whose page
    // number is not known yet; the total is fixed at 200.
    void locate(ReaderScreen* screen, const QString& cfi, double percentage, int globalPage = 0,
        std::optional<QString> chapter = std::nullopt)
    {
        Json m { { "type", "location" }, { "cfi", cfi.toStdString() }, { "percentage", percentage },
            { "currentPage", 1 } };
        if (globalPage > 0) {
            m["globalPage"] = globalPage;
            m["globalTotal"] = 200;
        }
        if (chapter)
            m["chapterTitle"] = chapter->toStdString();
        send(screen, m);
    }

    // Runs pending events first, so scripts still waiting in the event loop are counted, then
    // returns the record and empties it. Some tests call it just to throw away what came before
    // the step they check.
    QStringList sent()
    {
        QCoreApplication::processEvents();
        QStringList out = m_calls;
        m_calls.clear();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { test::useStandInReaderAssets(m_assets.path()); }

    // Runs before each test and each data row. Clearing the preferences keeps what one run stored
    // from changing the next.
    void init()
    {
        m_calls.clear();
        m_clock = std::make_unique<FakeClock>();
        Clock::setCurrent(m_clock.get());
        QVERIFY(await(PreferenceStore::instance().clear()));
    }

    void cleanup()
    {
        // The screen goes first, while the clock it was built under is still current. The pointer
        // is then taken back, so that nothing refers to the old clock when init() replaces it.
        m_window.reset();
        Clock::setCurrent(nullptr);
    }

    void pageKeysTurnPages_data()
    {
        // Keys and modifiers travel as int and are cast back for keyClick(). An empty call stands
        // for "no script at all".
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("call");
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << QStringLiteral("window.prevPage();");
        QTest::newRow("page up") << int(Qt::Key_PageUp) << 0 << QStringLiteral("window.prevPage();");
        QTest::newRow("shift space") << int(Qt::Key_Space) << int(Qt::ShiftModifier)
                                     << QStringLiteral("window.prevPage();");
        QTest::newRow("right") << int(Qt::Key_Right) << 0 << QStringLiteral("window.nextPage();");
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << QStringLiteral("window.nextPage();");
        QTest::newRow("space") << int(Qt::Key_Space) << 0 << QStringLiteral("window.nextPage();");
        QTest::newRow("ctrl+right is no page key") << int(Qt::Key_Right) << int(Qt::ControlModifier) << QString();
        QTest::newRow("alt+space is no page key") << int(Qt::Key_Space) << int(Qt::AltModifier) << QString();
    }
    void pageKeysTurnPages()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, call);
        ReaderScreen* screen = open();
        QTest::keyClick(screen, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Compares the whole record, so a key that turned two pages would fail as well.
        QCOMPARE(sent(), call.isEmpty() ? QStringList() : QStringList { call });
    }

    void keysWhileATextFieldHasFocus()
    {
        ReaderScreen* screen = open();
        // The field is a child of the screen. Qt passes a key event that a widget ignores on to
        // its parent, so this is the place where a key could leak through to the page.
        auto* field = new QLineEdit(screen);
        field->show();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Right);
        QTest::keyClick(field, Qt::Key_F);
        QTest::keyClick(field, Qt::Key_Space);
        // Right and Space turned no page; the next line does the same for F, which switches focus
        // mode when the page has the focus.
        QVERIFY(sent().isEmpty());
        QVERIFY(!screen->state()->panels().focusMode());
        // The Ctrl shortcuts and Esc still work.
        QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(screen->state()->panels().contentsPanelOpen());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!screen->state()->panels().contentsPanelOpen());
    }

    void focusModeAndPanelShortcuts()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        QTest::keyClick(screen, Qt::Key_2, Qt::ControlModifier);
        QVERIFY(s->panels().notesPanelOpen());
        QTest::keyClick(screen, Qt::Key_F);
        QVERIFY(s->panels().focusMode());
        // Entering focus mode closes the notes panel that was open, and does not just cover it.
        QVERIFY(!s->panels().notesPanelOpen());
        QVERIFY(screen->topBar()->isHidden());
        // Ctrl+1 leaves focus mode and opens the contents in one step.
        QTest::keyClick(screen, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(!s->panels().focusMode());
        QVERIFY(s->panels().contentsPanelOpen());
        QVERIFY(screen->contentsPanel() && screen->contentsPanel()->isVisible());
        QCOMPARE(screen->contentsPanel()->width(), 284);
        // The page area has to start to the right of the 284 wide panel, so that the two do not
        // overlap; it may take a turn of the event loop to get there.
        QTRY_VERIFY(screen->pageArea().left() >= 284);
    }

    void selectionLayerAndThoughtsPanelFollowThePage()
    {
        Highlight h;
        h.id = QStringLiteral("hl-1690000000000");
        h.bookId = QStringLiteral("1700000000000");
        h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:4)");
        h.text = QStringLiteral("山居秋暝");
        // The thought matters: the test relies on a click on a highlight that has one opening the
        // thoughts panel.
        HighlightNote n;
        n.id = QStringLiteral("note-1");
        n.content = QStringLiteral("空山新雨后");
        h.notes << n;
        ReaderScreen* screen = open({ h });
        ReaderScreenState* s = screen->state();

        // A selection lays the bubble over the text column, and "复制" takes it away.
        send(screen,
            Json { { "type", "selection" }, { "text", "天气晚来秋" }, { "cfiRange", "epubcfi(/6/2!/4/4,/1:0,/1:5)" },
                { "rect", { { "left", 100 }, { "top", 300 }, { "width", 200 }, { "height", 26 } } } });
        ReaderSelectionBubble* bubble = screen->selectionBubble();
        QVERIFY(bubble && bubble->isVisible());
        // The bubble covers the text column, 760 of the window's 1400, and not just the selected
        // words.
        QCOMPARE(bubble->width(), 760);
        QVERIFY(bubble->geometry().top() >= 44);
        // The size the state works with has to be the bubble's own, or positions measured in one
        // would not fit the other.
        QCOMPARE(s->readingAreaSize(), QSizeF(bubble->size()));
        const QRect copy = bubble->actionRect(0);
        // The click goes to the child that really lies at that point, with the point mapped into
        // the child's coordinates, so a widget covering the action would make the test fail.
        QWidget* target = bubble->childAt(copy.center());
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(bubble, copy.center()));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("天气晚来秋"));
        QVERIFY(!s->selection());
        // Asked from the screen again, as the old pointer must not be used once the bubble has
        // been taken away.
        QVERIFY(!screen->selectionBubble());

        // A click on a highlight with a thought opens its panel; Esc closes it after its slide.
        send(screen,
            Json { { "type", "highlightClicked" }, { "id", h.id.toStdString() },
                { "cfiRange", h.cfiRange.toStdString() } });
        QVERIFY(screen->notePanel());
        QCOMPARE(screen->notePanel()->highlight().id, h.id);
        QTest::keyClick(screen, Qt::Key_Escape);
        // Esc just starts the closing: the panel stays, marked as closing, until the clock has
        // moved on. Without advance() the wait below would run out.
        QVERIFY(screen->notePanel()->closing());
        m_clock->advance(260);
        QTRY_VERIFY(!screen->notePanel());

        // A panel whose highlight leaves the list goes away by itself.
        s->openNotePanel(h.id);
        QVERIFY(screen->notePanel());
        // The widget has to be gone when the removal is done, while the state's id may be cleared
        // a little later, hence the waiting check for the second.
        await(s->editor().remove(h));
        QVERIFY(!screen->notePanel());
        QTRY_VERIFY(!s->panels().notePanelHighlightId());
    }

    void handleDragsReachTheKernelInTheColumnsCoordinates()
    {
        ReaderScreen* screen = open();
        send(screen,
            Json { { "type", "selection" }, { "text", "天气晚来秋" }, { "cfiRange", "epubcfi(/6/2!/4/4,/1:0,/1:5)" },
                { "rect", { { "left", 100 }, { "top", 300 }, { "width", 200 }, { "height", 26 } } },
                { "startPoint", { { "x", 100 }, { "y", 326 }, { "lineHeight", 26 } } } });
        // Throws away anything the selection message itself caused, so the later comparison holds
        // the drag alone.
        sent();
        QWidget* handle = screen->selectionBubble()->startHandle();
        // The box is centred on the start point and ends at its y: 81 + 38 / 2 = 100 and 278 + 48
        // = 326. The selection's lineHeight of 26 is part of the same message.
        QCOMPARE(handle->geometry(), QRect(81, 278, 38, 48));
        // Grabbed off the anchor, at y 40 of 48. The reports still give the anchor's y of 326, so
        // the drag counts the distance moved and not the place of the pointer.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(19, 40));
        QTest::mouseMove(handle, QPoint(29, 40));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(29, 40));
        // The anchor is the bottom centre of the handle's box, moved 10 to the right.
        QCOMPARE(sent(),
            QStringList({ QStringLiteral("window.startHandleDrag(\"start\");"),
                QStringLiteral("window.updateHandleDrag(110.0, 326.0);"),
                QStringLiteral("window.endHandleDrag(110.0, 326.0);") }));
    }

    void escapeClosesOneThingAtATime()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        bool left = false;
        // Going back is the last thing Esc may do; the flag shows that none of the earlier steps
        // caused it.
        connect(screen, &ReaderScreen::backRequested, this, [&] { left = true; });
        send(screen,
            Json { { "type", "linkPreview" }, { "target", "n1.xhtml#fn1" }, { "title", "注" },
                { "html", "<p>注文</p>" } });
        // The book has no highlight with this id. The state keeps the id all the same, and that is
        // enough for the panel to count as a step of its own.
        s->openNotePanel(QStringLiteral("hl-1"));
        s->toggleControls();
        s->toggleBottomPanel(ReaderBottomPanelMode::typography);
        s->panels().toggleContentsPanel();
        QVERIFY(s->linkPreview() && s->controlsVisible());

        // Everything is open at once, so the returned steps show the order: the link preview, then
        // the thoughts panel, then the bars.
        QCOMPARE(s->handleDesktopEscape(), Step::linkPreview);
        QCOMPARE(s->handleDesktopEscape(), Step::notePanel);
        // A second close while the thoughts panel is closing is no step of its own.
        QVERIFY(s->panels().notePanelClosing());
        QCOMPARE(s->handleDesktopEscape(), Step::chrome);
        // Hiding the bars leaves the chosen bottom panel as it was, so bottomPanel() alone does
        // not tell whether a panel is showing.
        QCOMPARE(s->bottomPanel(), ReaderBottomPanelMode::typography);
        s->panels().toggleFocusMode();
        QCOMPARE(s->handleDesktopEscape(), Step::focusMode);
        s->panels().toggleContentsPanel();
        s->panels().toggleNotesPanel();
        // One step closes both side panels together.
        QCOMPARE(s->handleDesktopEscape(), Step::sidePanels);
        QVERIFY(!s->panels().contentsPanelOpen() && !s->panels().notesPanelOpen());
        QVERIFY(!left);
        // The thoughts panel has been closing since the second step, and its id goes away only
        // when the clock has moved past the slide. With that gone nothing is left to close, and
        // the next Esc asks to go back.
        m_clock->advance(260);
        QTRY_VERIFY(!s->panels().notePanelHighlightId());
        QTest::keyClick(screen, Qt::Key_Escape);
        QTRY_VERIFY(left);
    }

    // The top bar's Aa button opens the typography panel and a second press puts it away; Esc
    // puts it away at the first press, also while a control inside the panel has the focus.
    void typographyPanelTogglesAndLeavesOnOneEscape()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        auto* button = screen->topBar()->findChild<QAbstractButton*>(QStringLiteral("typography"));
        QVERIFY(button);
        // Both conditions are needed: the panel mode keeps its value while the bars are hidden.
        const auto panelShown
            = [&] { return s->controlsVisible() && s->bottomPanel() == ReaderBottomPanelMode::typography; };
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(panelShown());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!panelShown());

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(panelShown());
        // The key goes where a real keyboard would send it: to the focused widget if that is in
        // this window, or else to the screen.
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused && focused->window() == screen->window() ? focused : screen, Qt::Key_Escape);
        QVERIFY(!s->controlsVisible());
    }

    // Esc with a sheet open over the page (the AI companion, search) closes that sheet and leaves
    // the page as it was, whether the sheet has the focus or the page behind it kept it; no other
    // key reaches the page meanwhile.
    void escapeWithASheetOverThePageClosesTheSheet_data()
    {
        // The same Esc is tried from both sides, as it takes a different way to the modal
        // depending on which widget gets the key first.
        QTest::addColumn<bool>("focusOnPage");
        QTest::newRow("focus in the sheet") << false;
        QTest::newRow("focus left on the page") << true;
    }

    void escapeWithASheetOverThePageClosesTheSheet()
    {
        QFETCH(bool, focusOnPage);
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        bool left = false;
        connect(screen, &ReaderScreen::backRequested, this, [&] { left = true; });
        // An open panel on the page serves as the witness: had Esc reached the page too, this
        // panel would be closed.
        s->panels().toggleContentsPanel();
        auto* panel = new QWidget;
        auto* field = new QLineEdit(panel);
        // A closed route may be deleted at any turn of the event loop, so it is held in a QPointer
        // and the check below takes either "gone" or "closed".
        QPointer<ModalRoute> route = ModalHost::of(screen)->push(panel, {});
        QTRY_VERIFY(field->hasFocus());
        QWidget* target = field;
        // The focus is taken back to the page behind the sheet. The Right key then shows that the
        // page ignores its own keys meanwhile, before Esc is tried.
        if (focusOnPage) {
            screen->setFocus();
            QTRY_VERIFY(screen->hasFocus());
            target = screen;
            QTest::keyClick(target, Qt::Key_Right);
            QVERIFY(sent().isEmpty());
        }
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(!route || route->isClosed());
        QVERIFY(s->panels().contentsPanelOpen());
        QVERIFY(!left);
    }

    // A long quote on the highlights tab fills the panel's width (two lines, cut only there), also
    // when the tab was not showing while the panel was built.
    void contentsPanelQuotesUseTheFullWidth()
    {
        Highlight h;
        h.id = QStringLiteral("hl-1690000000000");
        h.bookId = QStringLiteral("1700000000000");
        h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:4)");
        // Long enough to need cutting. The first twelve characters differ from the rest, so the
        // label can be found by its beginning even after its end has been cut off.
        h.text = QString(12, QChar(0x5C71)) + QString(60, QChar(0x6C34));
        h.createdAt = QDateTime::fromMSecsSinceEpoch(1690000000000);
        ReaderScreen* screen = open({ h });
        screen->state()->panels().toggleContentsPanel();
        ReaderTocSheet* panel = screen->contentsPanel();
        QVERIFY(panel);
        // The highlights tab is third and is not the one showing when the panel is built, which is
        // the case this test is about.
        QTest::mouseClick(panel->tabBar(), Qt::LeftButton, {}, panel->tabBar()->tabRect(2).center());
        QListWidget* list = panel->highlightList();
        QTRY_VERIFY(list->isVisible());
        // Looks the label up anew on each call, so no pointer is held across a rebuild of the
        // rows.
        const auto quote = [&]() -> QLabel* {
            for (QLabel* l : list->findChildren<QLabel*>())
                if (l->text().startsWith(QString(12, QChar(0x5C71))))
                    return l;
            return nullptr;
        };
        QTRY_VERIFY(quote());
        // The quote's text column: the panel's list less the row's bar, margins and buttons.
        const int column = list->viewport()->width() - 110;
        // The label's text is the cut one, and its width has to come within four average
        // characters of two full lines. With a column of 300 and an average of 15 that means more
        // than 600 - 60 = 540. It waits, because the cut can be made again once the list has its
        // final width.
        QTRY_VERIFY2(quote()->fontMetrics().horizontalAdvance(quote()->text())
                > column * 2 - 4 * quote()->fontMetrics().averageCharWidth(),
            qPrintable(quote()->text()));
    }

    void jumpAnchorIsSetReplacedAndExpires()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        // A jump can leave an anchor only when the page knows where it is, so a position is
        // reported first.
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.345, 12);
        s->jumpToLocationWithAnchor(QStringLiteral("epubcfi(/6/2!/4/2)"));
        QVERIFY(!s->jumpAnchor()); // the current position: no way back needed
        QCOMPARE(sent(), QStringList { QStringLiteral("window.goToLocation(\"epubcfi(/6/2!/4/2)\");") });

        // The anchor takes the last reported position, page 12 at 0.345, and the pill's text is
        // made from these two.
        s->jumpToLocationWithAnchor(QStringLiteral("ch3.xhtml"));
        QVERIFY(s->jumpAnchor());
        QCOMPARE(s->jumpAnchor()->page, 12);
        QVERIFY(screen->jumpAnchorPill()->isVisible());
        QCOMPARE(
            screen->jumpAnchorPill()->findChild<QPushButton*>()->text(), QStringLiteral("返回原处 (第 12 页 · 34%)"));

        // The report of the jump itself counts; the third report drops the anchor.
        locate(screen, QStringLiteral("epubcfi(/6/8!/4/2)"), 0.5);
        // A second jump replaces the anchor by the newest position. That report carried no global
        // page, so the new anchor's page is 0.
        s->jumpToLocationWithAnchor(QStringLiteral("ch5.xhtml"));
        QCOMPARE(s->jumpAnchor()->position, QStringLiteral("epubcfi(/6/8!/4/2)"));
        QCOMPARE(s->jumpAnchor()->page, 0);
        locate(screen, QStringLiteral("epubcfi(/6/12!/4/2)"), 0.6);
        locate(screen, QStringLiteral("epubcfi(/6/12!/4/4)"), 0.61);
        QVERIFY(s->jumpAnchor());
        // The count starts again with the new anchor: the report at 0.5 belonged to the old one,
        // those at 0.6 and 0.61 leave the new one standing, and this is its third.
        locate(screen, QStringLiteral("epubcfi(/6/12!/4/6)"), 0.62);
        QVERIFY(!s->jumpAnchor());
        QVERIFY(screen->jumpAnchorPill()->isHidden());
    }

    void returningToTheAnchorLeavesNoNewAnchor()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.1);
        // Sets the anchor the pill will use; its own script is thrown away on the next line.
        s->jumpToLocationWithAnchor(QStringLiteral("ch3.xhtml"));
        sent();
        screen->jumpAnchorPill()->findChild<QPushButton*>()->click();
        // The way back also takes the search hit's mark off.
        QCOMPARE(sent(),
            (QStringList { QStringLiteral("window.clearSearchHit();"),
                QStringLiteral("window.goToLocation(\"epubcfi(/6/2!/4/2)\");") }));
        // The way back is itself a jump to another place, but it leaves no anchor, or the pill
        // would stay and send the reader to and fro.
        QVERIFY(!s->jumpAnchor());
    }

    void bookmarkAtTheCurrentPosition()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        QTest::keyClick(screen, Qt::Key_D, Qt::ControlModifier); // no position yet: nothing
        QVERIFY(s->bookmarks().isEmpty());
        // Reported without a chapter title, which is why the bookmark falls back to "当前页".
        locate(screen, QStringLiteral("epubcfi(/6/4!/4/2)"), 0.25);
        QTest::keyClick(screen, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(s->bookmarks().size(), 1);
        QCOMPARE(s->bookmarks()[0].chapterTitle, QStringLiteral("当前页"));
        QVERIFY(s->isBookmarked());
        QVERIFY(screen->topBar()->button(QStringLiteral("bookmark")));
        // The same key at the same position takes the bookmark away again.
        QTest::keyClick(screen, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(s->bookmarks().isEmpty());
    }

    void contentsPanelJumpsWithAWayBack()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        // The contents arrive as a tree of two chapters, one with a subsection. The panel lists
        // them flat, so the tab counts 3 and c2.xhtml is row 2.
        send(screen,
            Json::parse(
                "{\"type\":\"toc\",\"toc\":[{\"href\":\"c1.xhtml\",\"label\":\"第一章\",\"subitems\":"
                "[{\"href\":\"c1.xhtml#s\",\"label\":\"小节\"}]},{\"href\":\"c2.xhtml\",\"label\":\"第二章\"}]}"));
        // The reported title is longer than the label "第一章", yet that row has to be marked as the
        // current one, so equal text is not required.
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.1, 0, QStringLiteral("第一章 开篇"));
        s->panels().toggleContentsPanel();
        ReaderTocSheet* panel = screen->contentsPanel();
        QVERIFY(panel);
        QCOMPARE(panel->tabBar()->tabText(0), QStringLiteral("目录 (3)"));
        const QAbstractItemModel* rows = panel->tocList()->model();
        QCOMPARE(rows->rowCount(), 3);
        QVERIFY(rows->index(0, 0).data(ReaderTocSheet::currentRole).toBool());
        QVERIFY(!rows->index(2, 0).data(ReaderTocSheet::currentRole).toBool());
        sent();
        // The third flat row of the first tab, that is, the second chapter.
        panel->chooseRow(0, 2);
        QCOMPARE(sent(), QStringList { QStringLiteral("window.goToLocation(\"c2.xhtml\");") });
        // There is a way back because a position had been reported before the jump.
        QVERIFY(s->jumpAnchor());
        // Embedded: choosing keeps the panel open.
        QVERIFY(s->panels().contentsPanelOpen());
    }

    // The highlights tab of the contents panel: a quote card, removal with undo, and the open
    // book's notes as Markdown.
    void contentsPanelHighlightsQuoteRemoveAndExport()
    {
        Highlight h;
        h.id = QStringLiteral("hl-1690000000000");
        h.bookId = QStringLiteral("1700000000000");
        h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:4)");
        h.text = QStringLiteral("山居秋暝");
        h.chapterTitle = QStringLiteral("一");
        h.createdAt = QDateTime::fromMSecsSinceEpoch(1690000000000);
        ReaderScreen* screen = open({ h });
        ReaderScreenState* s = screen->state();
        SnackBarHost* snack = SnackBarHost::of(screen);
        s->panels().toggleContentsPanel();
        ReaderTocSheet* panel = screen->contentsPanel();
        QVERIFY(panel);
        // Finds a row's button by its tooltip, anew each time, since the rows can be made again
        // when the highlights change.
        auto button = [&](const QString& tip) -> QToolButton* {
            for (QToolButton* b : panel->highlightList()->findChildren<QToolButton*>())
                if (b->toolTip() == tip)
                    return b;
            return nullptr;
        };

        // The quote card page opens over the reading page with the highlight's passage.
        QVERIFY(button(QStringLiteral("生成分享卡片")));
        button(QStringLiteral("生成分享卡片"))->click();
        ModalHost* host = ModalHost::of(screen);
        // The card page opens on the modal host, so it is the route on top that shows whether it
        // is there and, further down, whether it has gone.
        QTRY_VERIFY(host->top() && qobject_cast<QuoteScreen*>(host->top()->panel()));
        auto* quote = qobject_cast<QuoteScreen*>(host->top()->panel());
        QCOMPARE(quote->state().input().text, h.text);
        QCOMPARE(quote->state().input().chapterTitle, QStringLiteral("一"));
        QCOMPARE(quote->state().input().time, h.createdAt);
        // The passage is checked on the drawn card as well as in the state, so text lost between
        // the two would be noticed.
        QCOMPARE(quote->cardView()->card()->textsOf(QStringLiteral("body")), QStringList { h.text });
        quote->requestBack();
        QTRY_VERIFY(!host->top());

        // Export: the dialog holds this book's notes.
        QVERIFY(panel->exportButton()->isVisibleTo(panel));
        // The export works on the open book alone, so the dialog's heading names it and counts its
        // one highlight.
        panel->exportButton()->click();
        QTRY_VERIFY(host->top() && qobject_cast<ReaderNotesMarkdownDialog*>(host->top()->panel()));
        auto* dialog = qobject_cast<ReaderNotesMarkdownDialog*>(host->top()->panel());
        QVERIFY(dialog->content()->toPlainText().startsWith(QStringLiteral("# 《山居》读书笔记\n划线条数：1 条")));
        QVERIFY(dialog->content()->toPlainText().contains(QStringLiteral("## 一\n\n> 山居秋暝\n\n")));
        dialog->closeButton()->click();
        QTRY_VERIFY(!host->top());

        // Removal: gone from the page and the kernel, back with "撤销".
        sent();
        QVERIFY(button(QStringLiteral("删除划线")));
        button(QStringLiteral("删除划线"))->click();
        QTRY_VERIFY(s->highlights().isEmpty());
        QTRY_COMPARE(snack->currentText(), QStringLiteral("已删除划线"));
        QCOMPARE(snack->currentDurationMs(), 5000);
        // The scripts are joined and searched, so the removal may send others beside this one.
        const QString calls = sent().join(QLatin1Char('\n'));
        QVERIFY2(calls.contains(
                     QStringLiteral("window.removeHighlight(\"epubcfi(/6/2!/4/2,/1:0,/1:4)\", \"hl-1690000000000\");")),
            qPrintable(calls));
        // Undo brings back the highlight with its old id, not a new one made from the same text.
        snack->actionButton()->click();
        QTRY_COMPARE(s->highlights().size(), 1);
        QCOMPARE(s->highlights().first().id, h.id);
    }

    void searchInTheModalJumpsAndCloses()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.1);
        QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
        ModalRoute* route = ModalHost::of(screen)->top();
        QVERIFY(route);
        // The sheet sits in a modal frame, which carries the title and the fixed size; the sheet
        // itself is searched for inside it.
        auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());
        QCOMPARE(frame->titleLabel()->text(), QStringLiteral("全文搜索"));
        QCOMPARE(frame->size(), QSize(560, 600));
        auto* sheet = frame->findChild<ReaderSearchSheet*>();
        QVERIFY(sheet);
        sheet->field()->setText(QStringLiteral("山"));
        sheet->triggerSearch();
        // A second trigger for a query that is still being searched sends nothing: the record
        // holds one script, not two.
        sheet->triggerSearch();
        QCOMPARE(sent(), QStringList { QStringLiteral("window.searchBook(\"山\");") });
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("正在遍历全书检索中..."));
        send(screen,
            Json::parse("{\"type\":\"searchResults\",\"results\":[{\"cfi\":\"epubcfi(/6/8!/4/2,/1:0,/1:1)\","
                        "\"excerpt\":\"山中何所有\"}]}"));
        QCOMPARE(sheet->resultList()->count(), 1);
        // Set before the tap, because closing the modal may delete the route and leave the plain
        // pointer dangling.
        QPointer<ModalRoute> guard(route);
        sheet->tapResult(0);
        QVERIFY(!guard || guard->isClosed());
        // The hit's page, with the hit marked on it.
        QCOMPARE(sent(), QStringList { QStringLiteral("window.showSearchHit(\"epubcfi(/6/8!/4/2,/1:0,/1:1)\");") });
        // A position was known before the search, so choosing a hit leaves a way back as a jump
        // from the contents does.
        QVERIFY(s->jumpAnchor());
    }

    void emptyResultsShowTheQuery()
    {
        // The sheet stands alone here, with callbacks that do nothing; the test plays the kernel
        // by calling receiveResults() itself.
        ReaderSearchSheet sheet([](const QString&) {}, [](const QString&) {});
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("输入关键词搜索全书内容"));
        sheet.field()->setText(QStringLiteral("  云  "));
        sheet.triggerSearch();
        sheet.receiveResults({});
        // The message quotes the query trimmed: "  云  " is shown as "云".
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("未找到包含 \"云\" 的内容"));
        sheet.field()->clear();
        // Emptying the field brings back the first prompt at once, without a new search.
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("输入关键词搜索全书内容"));
    }

    // A search the kernel stopped at its limit says that more hits exist; the next full answer,
    // or a capped one without hits, does not.
    void aSearchStoppedAtItsLimitSaysSo()
    {
        ReaderScreen* screen = open();
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.1);
        QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
        auto* sheet = ModalHost::of(screen)->top()->findChild<ReaderSearchSheet*>();
        QVERIFY(sheet);
        // Plays a whole round: sets the query, starts the search and answers it with the given
        // number of hits, alike in content, and the capped flag. The queries differ from round to
        // round.
        const auto answer = [&](const QString& query, int hits, bool capped) {
            sheet->field()->setText(query);
            sheet->triggerSearch();
            Json results = Json::array();
            for (int i = 0; i < hits; ++i)
                results.push_back({ { "cfi", "epubcfi(/6/8!/4/2,/1:0,/1:1)" }, { "excerpt", "山中何所有" } });
            send(screen, Json { { "type", "searchResults" }, { "results", results }, { "capped", capped } });
        };
        answer(QStringLiteral("山"), 2, true);
        QVERIFY(sheet->moreHitsLabel()->isVisible());
        // The number named is that of the hits received, 2 here, not the kernel's limit.
        QVERIFY(sheet->moreHitsLabel()->text().contains(QStringLiteral("前 2 处")));
        answer(QStringLiteral("山中"), 2, false);
        QVERIFY(!sheet->moreHitsLabel()->isVisible());
        // The capped flag alone is not enough: without a hit there is nothing the label could
        // count.
        answer(QStringLiteral("云"), 0, true);
        QVERIFY(!sheet->moreHitsLabel()->isVisible());
    }

    void linkPreviewReadsHereJumpsWithoutAnchor()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.1);
        send(screen,
            Json { { "type", "linkPreview" }, { "target", "n.xhtml#fn1" }, { "title", "" },
                { "html", "<p>见<a href=\"x\">注</a></p>" } });
        LinkPreviewPanel* panel = screen->linkPreviewPanel();
        QVERIFY(panel);
        // The message had an empty title, so the panel puts its own in its place.
        QCOMPARE(panel->titleLabel()->text(), QStringLiteral("引用内容"));
        // The link in the note shows up as text, tag included, and not as something to click; the
        // jump button is the way to the target.
        QVERIFY(panel->body()->toPlainText().contains(QStringLiteral("见<a href=\"x\">注</a>")));
        sent();
        panel->jumpButton()->click();
        QCOMPARE(sent(), QStringList { QStringLiteral("window.jumpToTarget(\"n.xhtml#fn1\");") });
        // The state forgets the preview at once, while the panel may stay a little longer, which
        // is why its going is waited for below.
        QVERIFY(!s->linkPreview());
        // A position was known, so an anchor would have been possible; this jump leaves none all
        // the same.
        QVERIFY(!s->jumpAnchor());
        QTRY_VERIFY(!screen->linkPreviewPanel());
    }

    void edgeButtonsFollowTheWidthMode()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        // 1400 wide, focused (760): margins of 320 on each side.
        QVERIFY(screen->edgeButton(true)->isVisible());
        // The column is centred, so what is left is shared evenly: (1400 - 760) / 2 = 320.
        QCOMPARE(screen->edgeButton(false)->width(), 320);
        s->panels().cycleWidthMode();
        // The second mode leaves 180 at each side, so its column is 1400 - 2 * 180 = 1040 wide;
        // the third leaves no room and hides the buttons.
        QCOMPARE(screen->edgeButton(true)->width(), 180);
        s->panels().cycleWidthMode();
        QVERIFY(screen->edgeButton(true)->isHidden());
        s->panels().cycleWidthMode();
        // Three modes in a ring: the third step comes back to the first.
        QCOMPARE(s->panels().widthMode(), DesktopReaderWidthMode::focused);
        QCOMPARE(screen->topBar()->widthSwitch()->toolTip(), QStringLiteral("切换版心宽度（当前：黄金版心）"));
        // The keys the bar names are those of this keyboard: Ctrl, never ⌘.
        QStringList tips;
        // Gathers the tooltips of the whole bar, so the last check would find a wrong key name on
        // a control not named here.
        for (const QWidget* w : screen->topBar()->findChildren<QWidget*>())
            if (!w->toolTip().isEmpty())
                tips << w->toolTip();
        QVERIFY(tips.contains(QStringLiteral("目录与书签 (Ctrl+1)")));
        QVERIFY(tips.contains(QStringLiteral("全文搜索 (Ctrl+F)")));
        QVERIFY2(!tips.join(QString()).contains(QChar(0x2318)), qPrintable(tips.join('|')));
        // A page area less than 96 wider than the column has none.
        m_window->resize(850, 900);
        // The screen is in no layout and has to be given its new size by hand. 850 - 760 = 90 is
        // below 96, so the buttons go although the mode is unchanged.
        screen->setGeometry(m_window->rect());
        QVERIFY(screen->edgeButton(true)->isHidden());
    }

    void topBarTitleBadgeAndBanner()
    {
        QCOMPARE(DesktopReaderTopBar::titleText(QStringLiteral("山居"), QString()), QStringLiteral("《山居》"));
        // With a chapter the title has two parts; with an empty one, as in the line before, the
        // separator is left out as well.
        QCOMPARE(DesktopReaderTopBar::titleText(QStringLiteral("山居"), QStringLiteral("第一章")),
            QStringLiteral("《山居》 · 第一章"));
        DesktopReaderTopBar bar({});
        DesktopReaderTopBar::Inputs in;
        bar.setInputs(in);
        // No notes means no badge: the text is empty, not "0".
        QVERIFY(bar.button(QStringLiteral("notes"))->text().isEmpty());
        in.notesCount = 12;
        bar.setInputs(in);
        QCOMPARE(bar.button(QStringLiteral("notes"))->text(), QStringLiteral("12"));
        // The share is rounded to a whole percent: 45.6 becomes 46.
        QCOMPARE(DesktopRemoteProgressBanner::text(0.456), QStringLiteral("其他设备已读至 46%"));
        QCOMPARE(DesktopRemoteProgressBanner::text(1.0), QStringLiteral("其他设备已读至 100%"));
    }

    // A skin chosen while reading reaches the window as it shows: the page's backdrop and the top
    // bar take the new colour (the bar remakes itself only when something it shows has changed).
    void skinChangeReachesTheWindow()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        // The pixels are read from the screen, so the window has to be there before the first
        // picture is taken.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QPoint page = screen->mapTo(m_window.get(), screen->pageArea().center());
        const QPoint bar = screen->topBar()->mapTo(m_window.get(), QPoint(screen->topBar()->width() / 4, 4));
        // Reads the pixels from the screen, because m_window->grab() would paint the widgets
        // afresh and so hide a repaint that never happened.
        const auto shown = [&](QPoint at) {
            return m_window->screen()->grabWindow(m_window->winId()).toImage().pixelColor(at).rgb();
        };
        for (const QString& id : { QStringLiteral("night"), QStringLiteral("day"), QStringLiteral("tea") }) {
            // The skin keeps its background as a number with an alpha part; rgb() makes it opaque,
            // as it does for the pixel, so the two can be compared.
            const QRgb wanted = QColor::fromRgba(ReaderSkin::byId(id).background).rgb();
            // copyWith() changes the skin and keeps the other options, so a new colour can come
            // from the skin alone.
            await(s->_applyOptions(s->options().copyWith({ .skin = ReaderSkin::byId(id) })));
            QTRY_COMPARE(shown(page), wanted);
            QTRY_COMPARE(shown(bar), wanted);
        }
    }

    void notesDrawerListsByPositionWithFirstThought()
    {
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        QTest::keyClick(screen, Qt::Key_2, Qt::ControlModifier);
        DesktopBookNotesDrawer* drawer = screen->notesDrawer();
        QVERIFY(drawer);
        QCOMPARE(drawer->header()->text(), QStringLiteral("本书笔记 (0)"));
        QVERIFY(drawer->listBody()->findChild<QLabel*>(QStringLiteral("notesEmpty")));
        // The drawer takes 340 at the right. right() is the last column inside the rectangle, so
        // it is 1400 - 340 - 1 = 1059, hence the 341.
        QCOMPARE(screen->pageArea().right(), m_window->width() - 341);

        // Makes a highlight whose range and text derive from its id, so a script such as
        // goToLocation("r-a") tells which one was chosen.
        auto make = [](const QString& id, double pct, const QString& chapter, int thoughts) {
            Highlight h;
            h.id = id;
            h.cfiRange = QStringLiteral("r-") + id;
            h.text = QStringLiteral("文") + id;
            h.percentage = pct;
            h.chapterTitle = chapter;
            for (int i = 0; i < thoughts; ++i) {
                HighlightNote n;
                n.content = QStringLiteral("想法%1").arg(i + 1);
                h.notes << n;
            }
            return h;
        };
        // Given in the wrong order on purpose: "b" at 0.8 comes before "a" at 0.2.
        const QList<Highlight> given { make(QStringLiteral("b"), 0.8, QString(), 3),
            make(QStringLiteral("a"), 0.2, QStringLiteral("一"), 0) };
        const QList<Highlight> sorted = DesktopBookNotesDrawer::sortedByPosition(given);
        QCOMPARE(sorted[0].id, QStringLiteral("a"));
        // The sorting works on a copy; the caller's list keeps its order.
        QCOMPARE(given[0].id, QStringLiteral("b"));
        drawer->setInputs(given, Qt::white, Qt::black);
        QCoreApplication::processEvents();
        QStringList chapters;
        for (QLabel* l : drawer->listBody()->findChildren<QLabel*>(QStringLiteral("noteChapter")))
            if (!l->isHidden())
                chapters << l->text();
        // In order of position: "a" with its own chapter, then "b", which has none and is listed
        // under "正文".
        QCOMPARE(chapters, (QStringList { QStringLiteral("一"), QStringLiteral("正文") }));
        const auto thoughts = drawer->listBody()->findChildren<QLabel*>(QStringLiteral("noteThought"));
        // "b" has three thoughts and shows the first; "a" has none and gets no label.
        QCOMPARE(thoughts.size(), 1);
        QCOMPARE(thoughts[0]->text(), QStringLiteral("想法1"));
        // Locating jumps with a way back.
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.1);
        // Throws away what came before the click. The position reported just above is what makes
        // an anchor possible.
        sent();
        // The first button belongs to the first row, which after sorting is "a".
        drawer->listBody()->findChildren<QPushButton*>(QStringLiteral("noteLocate")).first()->click();
        QCOMPARE(sent(), QStringList { QStringLiteral("window.goToLocation(\"r-a\");") });
        QVERIFY(s->jumpAnchor());
    }

    void pageOverlayTexts()
    {
        QCOMPARE(ReaderPageOverlay::counterText(0, 200), QStringLiteral("– / –"));
        // Either number missing is enough for the dashes, so no "5 / 0" is shown while the total
        // is unknown.
        QCOMPARE(ReaderPageOverlay::counterText(5, 0), QStringLiteral("– / –"));
        QCOMPARE(ReaderPageOverlay::counterText(5, 200), QStringLiteral("5 / 200"));
        // A chapter of spaces counts as none and the book's title takes its place; the next check
        // shows that a real one is trimmed.
        QCOMPARE(ReaderPageOverlay::titleText(QStringLiteral("山居"), QStringLiteral("   ")), QStringLiteral("山居"));
        QCOMPARE(
            ReaderPageOverlay::titleText(QStringLiteral("山居"), QStringLiteral(" 第一章 ")), QStringLiteral("第一章"));
        // Hours and minutes are padded to two digits.
        QCOMPARE(ReaderPageOverlay::clockText(QDateTime(QDate(2026, 1, 2), QTime(7, 5))), QStringLiteral("07:05"));
    }

#ifdef VESKLY_SCREENSHOT_TOOL
    // Pictures of the page for a look by eye (the reader_desktop_screenshots tool).
    void screenshotsForReview_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshotsForReview()
    {
        QFETCH(bool, dark);
        const QString dir = qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
        // The theme is shared by the whole program, so it is set before the screen is built and
        // put back to light at the end.
        ActiveTheme::instance().set(dark ? AppTheme::dark() : AppTheme::light());
        ReaderScreen* screen = open();
        ReaderScreenState* s = screen->state();
        ReaderOptions options = s->options();
        // Takes the first skin whose darkness fits the theme, so the page and the panels around it
        // match in the picture.
        for (const ReaderSkin& skin : ReaderSkin::all())
            if (skin.isDark == dark) {
                options.skin = skin;
                break;
            }
        await(s->_applyOptions(options));
        send(screen,
            Json::parse(
                "{\"type\":\"toc\",\"toc\":[{\"href\":\"c1.xhtml\",\"label\":\"第一章 山居\",\"subitems\":"
                "[{\"href\":\"c1.xhtml#s\",\"label\":\"一 晨起\"},{\"href\":\"c1.xhtml#t\",\"label\":\"二 听雨\"}]},"
                "{\"href\":\"c2.xhtml\",\"label\":\"第二章 远行\"},{\"href\":\"c3.xhtml\",\"label\":\"第三章 "
                "归来\"}]}"));
        locate(screen, QStringLiteral("epubcfi(/6/2!/4/2)"), 0.12, 8, QStringLiteral("第一章 山居"));
        s->panels().toggleContentsPanel();
        // Lets the panel's slide and the page's layout come to rest; the grab would otherwise
        // catch them halfway.
        QTest::qWait(800);
        QDir().mkpath(dir);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(m_window->grab().save(dir + QStringLiteral("/contents-") + theme + QStringLiteral(".png")));
        screen->openSearch(QStringLiteral("山"));
        // Gives the sheet time to open and start its search before the answer to it is sent.
        QTest::qWait(50);
        send(screen,
            Json::parse(
                "{\"type\":\"searchResults\",\"results\":[{\"cfi\":\"a\",\"excerpt\":\"山中何所有，岭上多白云。\"},"
                "{\"cfi\":\"b\",\"excerpt\":\"空山新雨后，天气晚来秋。明月松间照，清泉石上流。\"}]}"));
        QTest::qWait(300);
        QVERIFY(m_window->grab().save(dir + QStringLiteral("/search-") + theme + QStringLiteral(".png")));
        // The search has to go first, or it would cover the link preview in the next picture.
        if (ModalRoute* route = ModalHost::of(screen)->top())
            route->close();
        send(screen,
            Json { { "type", "linkPreview" }, { "target", "n.xhtml#fn1" }, { "title", "注释 1" },
                { "html",
                    "<h3>出处</h3><p>语出<em>《山居秋暝》</em>，<b>王维</b>作。</p><blockquote>空山新雨后</"
                    "blockquote><li>一</li>" } });
        QTest::qWait(400);
        QVERIFY(m_window->grab().save(dir + QStringLiteral("/preview-") + theme + QStringLiteral(".png")));
        // The next row or test starts from the light theme again.
        ActiveTheme::instance().set(AppTheme::light());
    }
#endif
};

#ifdef VESKLY_SCREENSHOT_TOOL
// The tool names the one test it is to run, which takes the pictures; an ordinary build gets the
// plain QTest main and runs them all.
VESKLY_SCREENSHOT_MAIN(ReaderDesktopPageTest, QStringLiteral("screenshotsForReview"))
#else
QTEST_MAIN(ReaderDesktopPageTest)
#endif
#include "ReaderDesktopPageTest.moc"
