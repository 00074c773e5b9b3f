/*
 * Drives the AI query sheet through real Qt events and checks what it shows, how high it stands
 * and what it asks, with a local fixture server answering as the chat service. Free helpers build
 * stream chunks, stored conversations and mouse drags; the test class supplies a new server and
 * settings controller for each test. Height tests open the sheet over a 900 by 700 window on a
 * stored thread, so no request interferes, while the others construct it directly with a
 * controller. Settings must be saved before a sheet is made, because its opening attempt depends
 * on the key. Most outcomes arrive through the event loop and are therefore polled.
 */
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>

#include "kit/ModalHost.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/ai/AiSettingsBottomSheet.h"
#include "reader/ui/ai/ReaderQuerySheet.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

namespace {

// Builds one server-sent event holding a chat completion delta, the shape in which the answer text
// arrives piece by piece. dump() writes the JSON on one line and escapes line breaks in the
// content, so an answer ending in two newlines cannot be taken for the blank line that ends the
// event.
QByteArray sse(const QString& content)
{
    nlohmann::ordered_json json;
    json["choices"] = nlohmann::ordered_json::array();
    json["choices"].push_back({ { "delta", { { "content", content.toStdString() } } } });
    return "data: " + QByteArray::fromStdString(json.dump()) + "\n\n";
}

// Collects label texts first and push button texts after them, so the order is not that on screen.
// Callers look for whole strings: contains("复制") matches a widget with exactly that text, not a
// longer one that includes it.
QStringList texts(QWidget* root)
{
    QStringList out;
    // isVisibleTo(root) asks whether the widget would show if root did, so a hidden part of the
    // sheet is left out without depending on root itself being on screen.
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root))
            out << label->text();
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->isVisibleTo(root))
            out << button->text();
    return out;
}

void shoot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // Lets pending layout and paint work run first, so the picture shows the state the test has
    // just reached.
    QCoreApplication::processEvents();
    widget->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
}

// Takes a global position and maps it afresh for each event, because the handle moves with the
// sheet and the same local point would mean another place after each move. sendEvent is
// synchronous: the sheet has handled the event when this returns, so callers can check its size at
// once.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF global)
{
    // The held buttons are those after the event, so a release reports none while a press or move
    // reports the left one.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, widget->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Drags the sheet's handle by the given shares of the host's height (up is positive), one move
// per step, and lets go only when asked.
struct HandleDrag {
    QWidget* handle;
    int hostHeight;
    QPointF start;
    // The pointer's current global position. It keeps adding up even when the sheet stops at a
    // limit, so it can lie beyond where the handle is.
    QPointF at;

    // Presses at the handle's centre straight away, so the sheet must already be laid out and at
    // rest. The members are initialised in the order declared, which start needs, as it reads
    // handle. There is no release on destruction; a drag ends only through release().
    HandleDrag(ReaderQuerySheet* sheet, int hostHeight)
        : handle(sheet->dragHandle())
        , hostHeight(hostHeight)
        , start(handle->mapToGlobal(QPointF(handle->rect().center())))
        , at(start)
    {
        sendMouse(handle, QEvent::MouseButtonPress, start);
    }
    void moveBy(double share)
    {
        // Screen y grows downwards, so going up subtracts. The share is relative to the last
        // position: on a 700 high host, moveBy(0.5) moves the pointer 350 pixels up from where it
        // was.
        at.ry() -= share * hostHeight;
        sendMouse(handle, QEvent::MouseMove, at);
    }
    void release() { sendMouse(handle, QEvent::MouseButtonRelease, at); }
};

// Makes a conversation that begins with an answer, followed by one question and one answer per
// follow-up. With 0 it holds one message; with 6 it holds 13, enough to make the list scroll at
// the smaller height.
AiThread storedThread(int followUps)
{
    AiThread thread;
    thread.id = QStringLiteral("ait-1");
    thread.createdAt = QDateTime::currentDateTime();
    const QString answer = QStringLiteral("【出处】曹雪芹《红楼梦》第一回题诗。作者自述著书之苦，满纸看似荒诞的言语，"
                                          "实是一把辛酸的泪水；都说作者痴，谁能懂得其中的真味。");
    thread.messages.append({ AiRole::assistant, answer, thread.createdAt, QStringLiteral("explain") });
    for (int i = 0; i < followUps; ++i) {
        thread.messages.append(
            { AiRole::user, QStringLiteral("第 %1 问：此句何解？").arg(i + 1), thread.createdAt, {} });
        thread.messages.append({ AiRole::assistant, answer, thread.createdAt, QStringLiteral("explore") });
    }
    return thread;
}

// A page-sized window to show the companion over.
struct PageWindow : QWidget {
    PageWindow()
    {
        // The tests compute with this size: the 760 wide sheet sits at x = (900 - 760) / 2 = 70,
        // and 0.62 of 700 is 434. Changing it means changing their expected rectangles.
        resize(900, 700);
        auto* page = new QLabel(
            QStringLiteral(
                "第一回　甄士隐梦幻识通灵　贾雨村风尘怀闺秀\n\n此开卷第一回也。作者自云：因曾历过一番梦幻之后，"
                "故将真事隐去，而借“通灵”之说，撰此《石头记》一书也。"),
            this);
        page->setWordWrap(true);
        page->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        page->setMargin(60);
        // There is no layout, so the label is given the window's area by hand and keeps it; the
        // resize above has to come first.
        page->setGeometry(rect());
        page->setStyleSheet(QStringLiteral("background: #1c1c1e; color: #c8c8c8; font-size: 20px;"));
        show();
    }
};

} // namespace

class ReaderQuerySheetTest : public QObject {
    Q_OBJECT

private:
    // Both are remade by init() for each test. The controller here is separate from the shared one
    // of settingsControllerProvider(), which outlives a single test and keeps the key last set on
    // it, so a test using the shared one sets its key first.
    FixtureHttpServer* server = nullptr;
    SettingsController* settings = nullptr;

    ReaderQueryInputs inputs()
    {
        ReaderQueryInputs in;
        in.text = QStringLiteral("满纸荒唐言，一把辛酸泪");
        in.bookTitle = QStringLiteral("红楼梦");
        in.chapterTitle = QStringLiteral("第一回 甄士隐梦幻识通灵");
        // Finishes at once and stores nothing, so a sheet can report its conversation without any
        // storage behind it.
        in.onPersistThread = [](AiThread) -> QCoro::Task<> { co_return; };
        return in;
    }

    // Shown the way the reading page shows it; on a stored conversation, so opening asks nothing.
    ReaderQuerySheet* showOver(QWidget& window, int followUps = 0)
    {
        // ReaderQuerySheet::show() is given no controller, so the key and server address go into
        // the shared one, and both saves are awaited before the sheet opens.
        SettingsController& shared = settingsControllerProvider();
        veskly::test::await(shared.ready());
        veskly::test::await(shared.setAiConfig(QStringLiteral("k"), server->baseUrl(), QString()));
        ReaderQueryInputs in = inputs();
        in.existingThread = storedThread(followUps);
        ReaderQuerySheet::show(&window, std::move(in), {}, ReaderSkin::night());
        // The sheet is looked up among the window's descendants since its pointer is not taken
        // from show(). The result is null if none was made, which callers must check before using
        // it.
        auto* sheet = window.findChild<ReaderQuerySheet*>();
        if (sheet)
            QCoreApplication::processEvents();
        return sheet;
    }

    static bool settled(ReaderQuerySheet* sheet, double size)
    {
        // Compares exactly, without tolerance: the sheet has to end on 0.62 or 1.0 itself, not
        // merely close to it. False means it did not get there within the wait.
        return veskly::test::waitUntil([&] { return sheet->sheetSize() == size; }, 2000);
    }

private Q_SLOTS:
    void init()
    {
        server = new FixtureHttpServer(this);
        // The controller is awaited until ready, so tests begin with loaded settings rather than
        // having a late load replace what they set.
        settings = new SettingsController(settingsRepositoryProvider(), this);
        veskly::test::await(settings->ready());
    }
    void cleanup()
    {
        // A click may have started a save that is still running; saves run in call order, so one
        // more, awaited, means every earlier one has landed before the controller goes.
        veskly::test::await(settings->setAiQueryMode(settings->value().aiQueryMode));
        // Both have this object as parent, but are deleted after each test so they do not pile up
        // until the end. Deleting a child takes it off its parent's list, so it is not deleted
        // twice.
        delete settings;
        delete server;
    }

    void guidesWithoutKeyAndFollowsTheSettings()
    {
        // The null key puts the sheet in its guidance state. The sheet below lives on the stack
        // and holds the controller by reference; it is gone before cleanup() deletes that
        // controller.
        veskly::test::await(settings->setAiConfig(QString(), server->baseUrl(), QString()));
        ReaderQuerySheet sheet(inputs(), {}, ReaderSkin::night(), *settings);
        sheet.resize(720, 560);
        // Shown, the sheet has made its opening attempt (on its first loop turn) without a key.
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(texts(&sheet).contains(QStringLiteral("尚未配置 AI 密钥")));
        QVERIFY(!sheet.inputBar()->isVisibleTo(&sheet));
        // A key saved elsewhere switches to the conversation but starts nothing.
        veskly::test::await(settings->setAiConfig(QStringLiteral("k"), server->baseUrl(), QString()));
        // Waiting for the guidance to vanish proves the sheet has taken in the new key, which
        // gives the zero request count below its meaning.
        QVERIFY(veskly::test::waitUntil([&] { return !texts(&sheet).contains(QStringLiteral("尚未配置 AI 密钥")); }));
        QCOMPARE(server->requestCount(), 0);
    }

    void noKeyButtonOpensSettingsAndAsks()
    {
        // The settings sheet opened from the button is not handed a controller here, so the query
        // sheet is built on the shared one. The test can only go on if the key saved there reaches
        // the same controller.
        SettingsController& shared = settingsControllerProvider();
        veskly::test::await(shared.ready());
        veskly::test::await(shared.setAiConfig(QString(), server->baseUrl(), QString()));
        // The answer is routed before the button is pressed, because saving the key sets off the
        // request without a further step.
        server->route("POST", "/chat/completions",
            FixtureResponse::stream(
                { { 0, sse(QStringLiteral("释义")) }, { 0, "data: [DONE]\n\n" } }, 200, "text/event-stream"));
        QWidget window;
        window.resize(900, 700);
        auto* sheet = new ReaderQuerySheet(inputs(), {}, ReaderSkin::night(), shared, &window);
        sheet->resize(720, 560);
        // Shown, the sheet has made its opening attempt (on its first loop turn) without a key.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* configure = sheet->findChild<QPushButton*>(QStringLiteral("configureAiKey"));
        QVERIFY(configure);
        configure->click();
        AiSettingsBottomSheet* settingsSheet = nullptr;
        // The assignment is part of the condition: the wait goes on while the lookup gives null
        // and leaves the pointer set once the settings sheet exists.
        QVERIFY(veskly::test::waitUntil([&] { return (settingsSheet = window.findChild<AiSettingsBottomSheet*>()); }));
        settingsSheet->keyField()->setText(QStringLiteral("sk-new"));
        settingsSheet->saveButton()->click();
        // Both halves are needed. Before the request goes out the session may be idle too, and
        // once it is counted the answer may still be streaming.
        QVERIFY(veskly::test::waitUntil([&] { return server->requestCount() == 1 && !sheet->session().isBusy(); }));
        // value(0) gives an empty line if the list is empty, so a missing answer fails the
        // comparison instead of reading out of range.
        QCOMPARE(sheet->session().lines().value(0).content, QStringLiteral("释义"));
        QCOMPARE(server->lastRequest().header("authorization"), QByteArray("Bearer sk-new"));
    }

    void modePickerStoresTheChoice()
    {
        // Without a key the sheet asks nothing on opening, so changing the mode is the only thing
        // under test. The mode is set as well, so that the chip's first text is known.
        veskly::test::await(settings->setAiConfig(QString(), server->baseUrl(), QString()));
        veskly::test::await(settings->setAiQueryMode(AiQueryModePreference::explain));
        QWidget window;
        window.resize(900, 700);
        auto* sheet = new ReaderQuerySheet(inputs(), {}, ReaderSkin::night(), *settings, &window);
        window.show();
        QPushButton* chip = nullptr;
        for (QPushButton* button : sheet->findChildren<QPushButton*>())
            if (button->toolTip() == QStringLiteral("切换查询模式"))
                chip = button;
        QVERIFY(chip);
        QCOMPARE(chip->text(), QStringLiteral("释义"));
        chip->click();
        QPushButton* explore = nullptr;
        // The choices are searched under the window rather than the sheet, since they may open
        // outside it. The chip cannot be mistaken for one: it still reads "释义" here. startsWith
        // also accepts a button that has more text after the name.
        QVERIFY(veskly::test::waitUntil([&] {
            for (QPushButton* button : window.findChildren<QPushButton*>())
                if (button->text().startsWith(QStringLiteral("探讨")))
                    explore = button;
            return explore != nullptr;
        }));
        explore->click();
        QVERIFY(
            veskly::test::waitUntil([&] { return settings->value().aiQueryMode == AiQueryModePreference::explore; }));
        // The stored value and the chip's text are awaited separately, as one may change before
        // the other.
        QVERIFY(veskly::test::waitUntil([&] { return chip->text() == QStringLiteral("探讨"); }));
    }

    void dragSnapsToNearerHeight_data()
    {
        // Each row gives the share the pointer is dragged to, the size expected while the button
        // is held, and the size after release. While held, the size follows the pointer but stays
        // within 0.62 and 1.0. On release the nearer end wins, with the middle at (0.62 + 1.0) / 2
        // = 0.81: 0.80 falls back to 0.62 and 0.83 goes on to 1.0. From full height the same
        // middle applies, so 0.88 returns to 1.0.
        QTest::addColumn<bool>("fromFull");
        QTest::addColumn<double>("dragTo");
        QTest::addColumn<double>("whileDragging");
        QTest::addColumn<double>("restsAt");
        QTest::newRow("below the smallest") << false << 0.30 << 0.62 << 0.62;
        QTest::newRow("a little up") << false << 0.72 << 0.72 << 0.62;
        QTest::newRow("short of halfway") << false << 0.80 << 0.80 << 0.62;
        QTest::newRow("past halfway") << false << 0.83 << 0.83 << 1.0;
        QTest::newRow("beyond the window") << false << 1.40 << 1.0 << 1.0;
        QTest::newRow("full, a little down") << true << 0.88 << 0.88 << 1.0;
        QTest::newRow("full, past halfway down") << true << 0.78 << 0.78 << 0.62;
        QTest::newRow("full, down to the bottom") << true << 0.05 << 0.62 << 0.62;
    }
    void dragSnapsToNearerHeight()
    {
        QFETCH(bool, fromFull);
        QFETCH(double, dragTo);
        QFETCH(double, whileDragging);
        QFETCH(double, restsAt);
        PageWindow window;
        ReaderQuerySheet* sheet = showOver(window);
        QVERIFY(sheet);
        ModalRoute* route = ModalRoute::of(sheet);
        QVERIFY(route);
        const int hostHeight = route->height();
        QCOMPARE(hostHeight, 700);
        QCOMPARE(sheet->sheetSize(), 0.62);
        QCOMPARE(sheet->geometry(), QRect((900 - 760) / 2, 700 - 434, 760, 434));
        // A first drag brings the sheet to full height: 0.62 + 0.5 is 1.12, which is held at 1.0.
        // It must settle before the next drag begins, as that one takes its starting point from
        // where the handle then is.
        if (fromFull) {
            HandleDrag up(sheet, hostHeight);
            up.moveBy(0.5);
            up.release();
            QVERIFY(settled(sheet, 1.0));
        }
        const double from = sheet->sheetSize();

        HandleDrag drag(sheet, hostHeight);
        // Four equal moves, as a hand would make. From 0.62 to 0.83 each is 0.0525 of the height,
        // about 37 pixels.
        for (int step = 1; step <= 4; ++step)
            drag.moveBy((dragTo - from) / 4);
        // Pixel rounding is allowed for while dragging: 0.005 of 700 is 3.5 pixels. The resting
        // size below has no such margin.
        QVERIFY2(qAbs(sheet->sheetSize() - whileDragging) < 0.005, qPrintable(QString::number(sheet->sheetSize())));
        drag.release();
        QVERIFY2(settled(sheet, restsAt), qPrintable(QString::number(sheet->sheetSize())));

        // Resting on the host's bottom edge at that share of its height, still open.
        QVERIFY(!route->isClosed());
        QCOMPARE(sheet->height(), int(std::lround(hostHeight * restsAt)));
        // QRect::bottom() is top + height - 1, so a sheet touching the lower edge ends at 699: at
        // the smaller height, 266 + 434 - 1.
        QCOMPARE(sheet->geometry().bottom(), hostHeight - 1);
        QCOMPARE(sheet->isFullHeight(), restsAt == 1.0);
    }

    void fullHeightFlagFlipsOnceEachWay()
    {
        PageWindow window;
        ReaderQuerySheet* sheet = showOver(window);
        QVERIFY(sheet);
        const int hostHeight = ModalRoute::of(sheet)->height();
        QSignalSpy flips(sheet, &ReaderQuerySheet::fullHeightChanged);
        const QColor sheetBackground = QColor::fromRgb(ReaderSkin::night().background);
        // Reads a pixel just inside the sheet's top left corner from a picture of the whole
        // window. With rounded corners the page shows through there; with square ones it has the
        // sheet's own colour.
        const auto cornerPixel = [&] {
            const QPoint corner = sheet->mapTo(&window, QPoint(1, 1));
            return window.grab().toImage().pixelColor(corner);
        };
        QVERIFY(cornerPixel() != sheetBackground);

        // Up through the threshold and about at the top, then down through it again.
        const QList<QPair<double, bool>> steps { { 0.90, false }, { 0.94, false }, { 0.96, true }, { 0.99, true },
            { 1.00, true }, { 0.97, true }, { 0.955, true }, { 0.93, false }, { 0.85, false } };
        HandleDrag drag(sheet, hostHeight);
        // Holds the share the pointer has reached, so each step moves by the difference alone:
        // first 0.90 - 0.62 = 0.28, then 0.04. The steps place the flag's threshold above 0.94 and
        // no higher than 0.955.
        double at = 0.62;
        for (const auto& [size, full] : steps) {
            drag.moveBy(size - at);
            at = size;
            // The flag is checked without waiting, so it has to change within the move itself and
            // not on release.
            QCOMPARE(sheet->isFullHeight(), full);
            if (size == 1.00) {
                QCOMPARE(flips.size(), 1);
                QCOMPARE(cornerPixel(), sheetBackground); // square corners at full height
                QCOMPARE(sheet->geometry().top(), 0);
            }
        }
        QCOMPARE(flips.size(), 2);
        QCOMPARE(flips.at(0).at(0).toBool(), true);
        QCOMPARE(flips.at(1).at(0).toBool(), false);
        drag.release();
        // Let go at 0.85, above the middle of 0.81, the sheet returns to full height and crosses
        // the threshold once more, which makes the third flip.
        QVERIFY(settled(sheet, 1.0));
        QCOMPARE(flips.size(), 3);
    }

    void focusingTheFieldGrowsToFullHeight()
    {
        PageWindow window;
        // A widget only has the keyboard focus in an active window, so the focus checks below
        // depend on this.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ReaderQuerySheet* sheet = showOver(window, 6);
        QVERIFY(sheet);
        QPlainTextEdit* field = sheet->inputBar()->field();
        QVERIFY(field->isVisibleTo(sheet));
        QScrollBar* list = sheet->conversationScroll()->verticalScrollBar();
        // The list gets its scroll range when the messages are laid out, which may take some turns
        // of the event loop.
        QVERIFY(veskly::test::waitUntil([&] { return list->maximum() > 0; }));
        shoot(&window, QStringLiteral("ai-companion-sheet-062"));
        // Starts from the top, so that finding the list at its end later shows the growth took it
        // there.
        list->setValue(0);

        // The window coming back to the front hands the field its focus again: not a reach for it.
        // The focus event is handled as it is given; a reach for the field would start the growth there.
        QSignalSpy reaches(sheet->inputBar(), &ReaderFollowUpInputBar::focused);
        field->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(field->hasFocus());
        QCOMPARE(reaches.size(), 0);
        QCOMPARE(sheet->sheetSize(), 0.62);
        // Setting focus on a field that already has it sends no new focus event, so it is taken
        // away before the mouse focus is tried.
        field->clearFocus();

        field->setFocus(Qt::MouseFocusReason);
        QCOMPARE(reaches.size(), 1);
        QVERIFY(sheet->sheetSize() < 1.0); // grows, rather than jumping
        QVERIFY(settled(sheet, 1.0));
        QVERIFY(sheet->isFullHeight());
        QCOMPARE(sheet->geometry(), QRect((900 - 760) / 2, 0, 760, 700));
        QVERIFY(list->maximum() > 0);
        // The end of the list is compared with its current maximum, because the range changes as
        // the sheet grows.
        QVERIFY(veskly::test::waitUntil([&] { return list->value() == list->maximum(); }));
        QVERIFY(!ModalRoute::of(sheet)->isClosed());
        shoot(&window, QStringLiteral("ai-companion-sheet-full"));
    }

    void streamsAnswersAndSuggestions_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::newRow("dark") << ReaderSkin::night().id;
        // Takes the first light skin only; without the break several rows would share the name
        // "light", and also the screenshot names made from it.
        for (const ReaderSkin& skin : ReaderSkin::all()) {
            if (!skin.isDark) {
                QTest::newRow("light") << skin.id;
                break;
            }
        }
    }
    void streamsAnswersAndSuggestions()
    {
        QFETCH(QString, skin);
        veskly::test::await(settings->setAiConfig(QStringLiteral("k"), server->baseUrl(), QString()));
        // The pieces split the answer so the test can look at it half done: the first wait needs
        // only the second piece, and the one marked 600 must still be outstanding when the session
        // is checked for being busy. Its end carries the suggestions between markers, separated by
        // "|".
        QList<FixtureResponse::Piece> pieces {
            { 0, sse(QStringLiteral("【出处】曹雪芹《红楼梦》第一回题诗。\n\n")) },
            { 0, sse(QStringLiteral("【白话释义】满篇看似荒诞的言语，")) },
            { 600,
                sse(QStringLiteral(
                    "饱含作者一把辛酸的泪水。\n<<<SUGGESTIONS>>>1. 为何说荒唐|2、辛酸指什么<<<END>>>")) },
            { 0, "data: [DONE]\n\n" },
        };
        server->route("POST", "/chat/completions", FixtureResponse::stream(pieces, 200, "text/event-stream"));
        ReaderQuerySheet sheet(inputs(), {}, ReaderSkin::byId(skin), *settings);
        sheet.resize(720, 620);
        sheet.show();
        QVERIFY(veskly::test::waitUntil(
            [&] { return sheet.session().lines().value(0).content.contains(QStringLiteral("白话释义")); }));
        QVERIFY(sheet.session().isBusy());
        // The action buttons belong to a finished answer, so they must be absent while text is
        // still coming in.
        QVERIFY(!texts(&sheet).contains(QStringLiteral("复制")));
        shoot(&sheet, QStringLiteral("ai-companion-streaming-") + QTest::currentDataTag());

        QVERIFY(veskly::test::waitUntil([&] { return !sheet.session().isBusy(); }));
        QVERIFY(veskly::test::waitUntil([&] { return texts(&sheet).contains(QStringLiteral("复制")); }));
        const QStringList shown = texts(&sheet);
        QVERIFY(shown.contains(QStringLiteral("复制")));
        QVERIFY(shown.contains(QStringLiteral("重试")));
        QVERIFY(shown.contains(QStringLiteral("猜你想问")));
        // The stream held "2、辛酸指什么", so an exact match shows that the block was split at "|" and
        // the numbering removed.
        QVERIFY(shown.contains(QStringLiteral("辛酸指什么")));
        QVERIFY(sheet.inputBar()->isVisibleTo(&sheet));
        QVERIFY(!sheet.inputBar()->sendButton()->isEnabled());
        // Spaces alone count as empty, so the send button stays off.
        sheet.inputBar()->field()->setPlainText(QStringLiteral("  "));
        QVERIFY(!sheet.inputBar()->sendButton()->isEnabled());
        sheet.inputBar()->field()->setPlainText(QStringLiteral("作者是谁"));
        QVERIFY(sheet.inputBar()->sendButton()->isEnabled());
        shoot(&sheet, QStringLiteral("ai-companion-answered-") + QTest::currentDataTag());

        // A suggestion chip asks it as the next question.
        server->route("POST", "/chat/completions",
            FixtureResponse::stream(
                { { 0, sse(QStringLiteral("指身世之悲。")) }, { 0, "data: [DONE]\n\n" } }, 200, "text/event-stream"));
        QPushButton* chip = nullptr;
        for (QPushButton* button : sheet.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("辛酸指什么"))
                chip = button;
        QVERIFY(chip);
        chip->click();
        // Three lines are the first answer, the question and the second answer; the opening
        // request adds no line of its own. The third may exist while still streaming, hence the
        // busy check too.
        QVERIFY(
            veskly::test::waitUntil([&] { return sheet.session().lines().size() == 3 && !sheet.session().isBusy(); }));
        // The field still holds "作者是谁" at this point, so this also shows that the chip sends its
        // own text and not the draft.
        QCOMPARE(sheet.session().lines()[1].content, QStringLiteral("辛酸指什么"));
        QCOMPARE(sheet.session().lines()[2].content, QStringLiteral("指身世之悲。"));
    }
};

QTEST_MAIN(ReaderQuerySheetTest)
#include "ReaderQuerySheetTest.moc"
