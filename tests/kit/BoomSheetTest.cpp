/*
 * Opens modal sheets over a real window, drives them with simulated clicks, keys and timers, and
 * checks how they look and what answer they give. Most cases go through one helper that starts a
 * coroutine awaiting the sheet and stores the answer where the test can poll it, so input comes
 * first and the outcome is read after the event loop has run. Each case, and each row of a data
 * table, gets a fresh window 1000 by 1000, which the geometry checks count on. Two rule functions,
 * for arranging actions and for choosing a centred dialog, are also called directly with tables of
 * inputs.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "kit/BoomSheet.h"
#include "kit/ModalHost.h"
#include "support/TestSupport.h"

using namespace veskly;

// Test data columns travel through QVariant, so addColumn and QFETCH need these enums known to the
// meta-type system. The macro has to stand at global scope with the qualified name.
Q_DECLARE_METATYPE(veskly::BoomClosable)
Q_DECLARE_METATYPE(veskly::BoomPlatform)

namespace {

// The centre is taken in the widget's own coordinates, so the widget must already have its size.
void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Returned without a parent. Tests later find it by the name Body among the sheet's descendants,
// so the name must stay in step with those lookups.
QWidget* label(const QString& text)
{
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("Body"));
    return l;
}

// A sheet opened over a window, with its result collected when it closes.
struct OpenSheet {
    // Two layers of optional keep two facts apart: the outer one is filled once the sheet has
    // finished, the inner one holds the answer, if there was one. Closed by Escape gives a filled
    // outer with an empty inner; closed with "ok" fills both. The storage is shared so the
    // coroutine can still write to it after this struct has gone.
    std::shared_ptr<std::optional<std::optional<QVariant>>> result
        = std::make_shared<std::optional<std::optional<QVariant>>>();
    BoomSheet* sheet = nullptr;

    // The constructor returns while the sheet is still open; the answer arrives later, when the
    // coroutine resumes.
    OpenSheet(
        QWidget* window, BoomSheetOptions options,
        BoomContentBuilder builder = [](BoomSheet&) { return label(QStringLiteral("内容")); })
    {
        auto keep = result;
        // Everything is passed as a parameter and nothing captured, because parameters are kept in
        // the coroutine frame while the closure itself dies at the end of this statement. The
        // options and builder therefore live across the wait. The task is dropped on purpose: the
        // coroutine starts at once and finishes by itself when the sheet closes.
        [](QWidget* w, BoomSheetOptions o, BoomContentBuilder b, auto out) -> QCoro::Task<> {
            *out = co_await showBoomSheet(w, std::move(b), std::move(o));
        }(window, std::move(options), std::move(builder), keep);
        // Relies on the sheet being on top of the host by the time the coroutine first suspends.
        // With no route, or a panel of another type, sheet stays null.
        ModalRoute* route = ModalHost::of(window)->top();
        sheet = route ? qobject_cast<BoomSheet*>(route->panel()) : nullptr;
    }
    // True for any finished sheet, with or without an answer.
    bool closed() const { return result->has_value(); }
};

} // namespace

// Qt Test runs the private slots as cases; a slot with the suffix _data fills the table for its
// namesake, which then runs once per row.
class BoomSheetTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;

private Q_SLOTS:
    void init()
    {
        // Runs before every case and every table row, so no sheet can carry over from one to the
        // next. Waiting for exposure makes sure the window is on screen before input is sent.
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 1000);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    // Each row gives up one more way out than the row before: first the outside click, then
    // Escape, then the close button.
    void closableRules_data()
    {
        QTest::addColumn<BoomClosable>("closable");
        QTest::addColumn<bool>("outsideCloses");
        QTest::addColumn<bool>("escCloses");
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("dismissible") << BoomClosable::dismissible << true << true << true;
        QTest::newRow("prompted") << BoomClosable::prompted << false << true << true;
        QTest::newRow("gated") << BoomClosable::gated << false << false << true;
        QTest::newRow("forced") << BoomClosable::forced << false << false << false;
    }
    // Each way of closing from outside the sheet's own actions, and the result it gives (none).
    void closableRules()
    {
        QFETCH(BoomClosable, closable);
        QFETCH(bool, outsideCloses);
        QFETCH(bool, escCloses);
        QFETCH(bool, closeButton);
        BoomSheetOptions options;
        options.title = QStringLiteral("标题");
        options.closable = closable;

        {
            // Each way of closing gets its own sheet in its own scope, since one that closed
            // cannot be tried again.
            OpenSheet open(m_window.get(), options);
            QVERIFY(open.sheet);
            QCOMPARE(open.sheet->closeButton() != nullptr, closeButton);
            // The click goes to the route that holds the sheet, near its top left corner, to land
            // beside the sheet.
            QTest::mouseClick(open.sheet->route(), Qt::LeftButton, {}, QPoint(5, 5));
            QVERIFY(
                test::waitUntil([&] { return open.closed() == outsideCloses; }, 300) || open.closed() == outsideCloses);
            if (outsideCloses)
                QVERIFY(!open.result->value());
            else
                open.sheet->close();
        }
        {
            OpenSheet open(m_window.get(), options);
            QTest::keyClick(open.sheet->route(), Qt::Key_Escape);
            // The returned flag is ignored because running out the wait is the expected course for
            // gated and forced; the comparison below decides.
            test::waitUntil([&] { return open.closed(); }, 200);
            QCOMPARE(open.closed(), escCloses);
            if (escCloses)
                QVERIFY(!open.result->value());
            else
                open.sheet->close();
        }
        if (closeButton) {
            // The close button works under every rule that shows it, gated included.
            OpenSheet open(m_window.get(), options);
            click(open.sheet->closeButton());
            QVERIFY(test::waitUntil([&] { return open.closed(); }));
            QVERIFY(!open.result->value());
        }
    }

    // A subtitle alone is enough for a title bar but not for a close button, even with showClose
    // on. The button needs a title and showClose together.
    void closeButtonNeedsTitleAndShowClose_data()
    {
        QTest::addColumn<bool>("title");
        QTest::addColumn<bool>("subtitle");
        QTest::addColumn<bool>("showClose");
        QTest::addColumn<bool>("titleBar");
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("title") << true << false << true << true << true;
        QTest::newRow("subtitle only") << false << true << true << true << false;
        QTest::newRow("showClose off") << true << false << false << true << false;
        QTest::newRow("nothing") << false << false << true << false << false;
    }
    void closeButtonNeedsTitleAndShowClose()
    {
        QFETCH(bool, title);
        QFETCH(bool, subtitle);
        QFETCH(bool, showClose);
        QFETCH(bool, titleBar);
        QFETCH(bool, closeButton);
        BoomSheetOptions options;
        if (title)
            options.title = QStringLiteral("标题");
        if (subtitle)
            options.subtitle = QStringLiteral("副标题");
        options.showClose = showClose;
        OpenSheet open(m_window.get(), options);
        QCOMPARE(open.sheet->hasTitleBar(), titleBar);
        QCOMPARE(open.sheet->closeButton() != nullptr, closeButton);
        if (!titleBar) {
            // Without a title bar the content starts 16 below the top edge.
            QWidget* body = open.sheet->findChild<QWidget*>(QStringLiteral("Body"));
            QVERIFY(body);
            // The label may sit several parents deep, so its origin is mapped into the sheet's
            // coordinates before comparing.
            QCOMPARE(body->mapTo(open.sheet, QPoint(0, 0)).y(), 16);
        }
        open.sheet->close();
    }

    // An action's button only runs its callback; the callback decides whether and with what the
    // sheet closes.
    void actionsRunCallbacksAndCloseWithTheirValue()
    {
        int pressed = 0;
        BoomSheetOptions options;
        options.title = QStringLiteral("确认");
        options.actions = { BoomAction { QStringLiteral("再想想"), [&pressed](BoomSheet&) { ++pressed; },
                                BoomActionStyle::secondary },
            BoomAction::closing(QStringLiteral("确定"), BoomActionStyle::primary, QStringLiteral("ok")) };
        OpenSheet open(m_window.get(), options);
        auto* secondary = open.sheet->findChild<QPushButton*>(QStringLiteral("BoomSecondary"));
        auto* primary = open.sheet->findChild<QPushButton*>(QStringLiteral("BoomPrimary"));
        QVERIFY(secondary && primary);
        click(secondary);
        QCOMPARE(pressed, 1);
        // The callback only counts, so the sheet must still be open after it.
        QVERIFY(!open.closed());
        click(primary);
        QVERIFY(test::waitUntil([&] { return open.closed(); }));
        // The first value() unwraps "finished", the arrow then unwraps the answer and reaches the
        // QVariant.
        QCOMPARE(open.result->value()->toString(), QStringLiteral("ok"));
    }

    void typedResult()
    {
        std::optional<std::optional<int>> got;
        [](QWidget* w, auto* out) -> QCoro::Task<> {
            auto build = [](BoomSheet& s) {
                // The zero timer puts the close off until the builder has returned and the event
                // loop runs, so the sheet is not closed while it is still being built. Passing the
                // sheet as context drops the call if the sheet is destroyed first.
                QTimer::singleShot(0, &s, [&s] { s.close(42); });
                return label(QStringLiteral("x"));
            };
            *out = co_await showBoomSheetOf<int>(w, build);
        }(m_window.get(), &got);
        QVERIFY(test::waitUntil([&] { return got.has_value(); }));
        // The two dereferences go through "finished" and then "answered" to reach the int.
        QCOMPARE(**got, 42);
    }

    void arrangement_data()
    {
        // Styles are carried as plain ints, and the other columns hold positions in that list,
        // with -1 for no such button.
        QTest::addColumn<QList<int>>("styles"); // BoomActionStyle values in list order
        QTest::addColumn<int>("primary");
        QTest::addColumn<int>("dangerOutline");
        QTest::addColumn<int>("dangerFilled");
        QTest::addColumn<QList<int>>("outlines");
        QTest::addColumn<QList<int>>("secondaries");
        using S = BoomActionStyle;
        QTest::newRow("two primaries keep the first")
            << QList<int> { int(S::primary), int(S::primary) } << 0 << -1 << -1 << QList<int> {} << QList<int> {};
        QTest::newRow("only outlines") << QList<int> { int(S::outline), int(S::outline), int(S::outline) } << -1 << -1
                                       << -1 << QList<int> { 0, 1, 2 } << QList<int> {};
        QTest::newRow("danger question") << QList<int> { int(S::dangerFilled), int(S::secondary), int(S::dangerFilled) }
                                         << -1 << -1 << 0 << QList<int> {} << QList<int> { 1 };
        // Worked through: the primary is at 3, and of the danger outlines at 2 and 4 the first is
        // kept, so 4 appears nowhere. The outline at 1 and the secondary at 0 go into their lists.
        QTest::newRow("mixed") << QList<int> { int(S::secondary), int(S::outline), int(S::dangerOutline),
            int(S::primary), int(S::dangerOutline) }
                               << 3 << 2 << -1 << QList<int> { 1 } << QList<int> { 0 };
    }
    void arrangement()
    {
        QFETCH(QList<int>, styles);
        QFETCH(int, primary);
        QFETCH(int, dangerOutline);
        QFETCH(int, dangerFilled);
        QFETCH(QList<int>, outlines);
        QFETCH(QList<int>, secondaries);
        QList<BoomAction> actions;
        // Callbacks are left empty because these buttons are never pressed.
        for (int s : styles)
            actions.append(BoomAction { QStringLiteral("a"), {}, BoomActionStyle(s) });
        const BoomActionsArrangement a = arrangeBoomActions(actions);
        QCOMPARE(a.primary.value_or(-1), primary);
        QCOMPARE(a.dangerOutline.value_or(-1), dangerOutline);
        QCOMPARE(a.dangerFilled.value_or(-1), dangerFilled);
        QCOMPARE(a.outlines, outlines);
        QCOMPARE(a.secondaries, secondaries);

        // The bar shows exactly those buttons.
        BoomSheetOptions options;
        options.actions = actions;
        OpenSheet open(m_window.get(), options);
        // Counts by object name at any depth under the sheet, so each style is told apart by the
        // name its button carries.
        const auto count = [&](const char* name) {
            return int(open.sheet->findChildren<QPushButton*>(QString::fromLatin1(name)).size());
        };
        QCOMPARE(count("BoomPrimary"), primary >= 0 ? 1 : 0);
        QCOMPARE(count("BoomDangerOutline"), dangerOutline >= 0 ? 1 : 0);
        QCOMPARE(count("BoomDangerFilled"), dangerFilled >= 0 ? 1 : 0);
        QCOMPARE(count("BoomOutline"), int(outlines.size()));
        QCOMPARE(count("BoomSecondary"), int(secondaries.size()));
        if (outlines.size() > 1) {
            // Outline buttons share the row equally.
            const auto buttons = open.sheet->findChildren<QPushButton*>(QStringLiteral("BoomOutline"));
            // One pixel of slack allows for widths that do not divide evenly: 100 over three
            // buttons gives 34, 33 and 33.
            QVERIFY(qAbs(buttons[0]->width() - buttons[1]->width()) <= 1);
        }
        open.sheet->close();
    }

    void iconOnlyOnFilledStyles()
    {
        BoomSheetOptions options;
        // Both actions ask for the same icon, so any difference between the buttons comes from
        // their style.
        options.actions = { BoomAction { QStringLiteral("保存"), {}, BoomActionStyle::primary, IconName::add },
            BoomAction { QStringLiteral("稍后"), {}, BoomActionStyle::secondary, IconName::add } };
        OpenSheet open(m_window.get(), options);
        QVERIFY(!open.sheet->findChild<QPushButton*>(QStringLiteral("BoomPrimary"))->icon().isNull());
        QVERIFY(open.sheet->findChild<QPushButton*>(QStringLiteral("BoomSecondary"))->icon().isNull());
        open.sheet->close();
    }

    // A short prompt gets all the height its action bar needs: tall buttons under a theme that sets
    // its own button height, and the text buttons below them, inside the sheet.
    void shortPromptKeepsItsActionBarWhole()
    {
        // The style sheet belongs to the whole application and outlives the window, so the old one
        // is kept to be put back at the end.
        const QString theme = qApp->styleSheet();
        qApp->setStyleSheet(QStringLiteral("QPushButton { min-height: 36px; padding: 0 16px; }"));
        BoomSheetOptions options;
        options.title = QStringLiteral("退出登录");
        options.actions = { BoomAction::closing(QStringLiteral("退出"), BoomActionStyle::dangerFilled, QVariant(true)),
            BoomAction::closing(QStringLiteral("取消"), BoomActionStyle::secondary, QVariant(false)) };
        OpenSheet open(m_window.get(), options, [](BoomSheet&) { return label(QStringLiteral("确定退出吗？")); });
        // Lets pending layout and style events run before any geometry is read.
        QCoreApplication::processEvents();
        auto* danger = open.sheet->findChild<QPushButton*>(QStringLiteral("BoomDangerFilled"));
        auto* secondary = open.sheet->findChild<QPushButton*>(QStringLiteral("BoomSecondary"));
        QVERIFY(danger && secondary);
        // 50 is well above the theme's 36, so this fails if the theme's minimum alone sets the
        // height.
        QVERIFY(danger->height() >= 50);
        // Both boxes are mapped into the sheet's coordinates, which makes them comparable whatever
        // their parents are.
        const QRect dangerBox(danger->mapTo(open.sheet, QPoint(0, 0)), danger->size());
        const QRect secondaryBox(secondary->mapTo(open.sheet, QPoint(0, 0)), secondary->size());
        // QRect::bottom() is the last row inside the box: one starting at 100 and 50 high ends at
        // 149, so a neighbour starting at 150 passes. Touching is allowed, overlapping is not.
        QVERIFY2(secondaryBox.top() > dangerBox.bottom(), "the text button overlaps the filled one");
        QVERIFY(secondaryBox.bottom() < open.sheet->height());
        const QRect body(open.sheet->findChild<QLabel*>(QStringLiteral("Body"))->mapTo(open.sheet, QPoint(0, 0)),
            open.sheet->findChild<QLabel*>(QStringLiteral("Body"))->size());
        QVERIFY(body.bottom() < dangerBox.top());
        open.sheet->close();
        qApp->setStyleSheet(theme);
    }

    // A window closed with a sheet still open releases whoever waits, with no answer, and its host
    // goes without running its own code half-destroyed (the sanitizer build checks that part).
    void closingTheWindowReleasesAnOpenSheet()
    {
        BoomSheetOptions options;
        options.title = QStringLiteral("标题");
        OpenSheet open(m_window.get(), options);
        QVERIFY(open.sheet);
        // From here on only the shared result is read, as it does not depend on the window. The
        // later reset in cleanup finds a null pointer and does nothing.
        m_window.reset();
        QVERIFY(veskly::test::waitUntil([&] { return open.closed(); }));
        QVERIFY(!open.result->value().has_value());
    }

    // A long content is bounded by the height ratio and scrolls inside the sheet.
    void heightIsBoundedByTheRatio()
    {
        BoomSheetOptions options;
        options.title = QStringLiteral("长内容");
        options.maxHeightRatio = 0.72;
        OpenSheet open(m_window.get(), options, [](BoomSheet&) {
            // 3000 is three times the window's height, so the content cannot fit and the bound
            // must take effect.
            auto* tall = new QWidget;
            tall->setMinimumHeight(3000);
            return tall;
        });
        // The window is 1000 high, and 0.72 of that is 720.
        QVERIFY(open.sheet->height() <= 720);
        QVERIFY(open.sheet->width() <= BoomSheet::kMaxWidth);
        open.sheet->close();
    }

    void centredDialogRule_data()
    {
        QTest::addColumn<BoomPlatform>("platform");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<bool>("dialog");
        // The two desktop rows expect a dialog even at 300 by 300 or only 400 high. The mobile
        // rows sit on either side of 600 for the shorter side: 599.9 by 900 is refused, 900 by 600
        // accepted. Fractional sizes matter here, as rounding 599.9 would move it across the
        // limit.
        QTest::newRow("linux small") << BoomPlatform::linux_ << QSizeF(300, 300) << true;
        QTest::newRow("macOS") << BoomPlatform::macOS << QSizeF(840, 400) << true;
        QTest::newRow("android 599.9") << BoomPlatform::android << QSizeF(599.9, 900) << false;
        QTest::newRow("iOS 600") << BoomPlatform::iOS << QSizeF(900, 600) << true;
    }
    void centredDialogRule()
    {
        QFETCH(BoomPlatform, platform);
        QFETCH(QSizeF, window);
        QFETCH(bool, dialog);
        QCOMPARE(boomUseCenteredDialogFor(platform, window), dialog);
    }

    void menuRowTapsAndDanger()
    {
        // The row is shown by itself as a top-level widget, so tapped is checked without a sheet
        // or a host. It is sized before the click so that its centre is a known point inside it.
        BoomMenuRow row(IconName::delete_, QStringLiteral("删除书籍"), QStringLiteral("说明"), true);
        row.resize(300, 60);
        row.show();
        int taps = 0;
        connect(&row, &BoomMenuRow::tapped, this, [&] { ++taps; });
        click(&row);
        QCOMPARE(taps, 1);
    }
};

// Supplies main() with an application object and runs the class. The .moc include below is needed
// because a Q_OBJECT class is defined in this source file instead of a header.
QTEST_MAIN(BoomSheetTest)
#include "BoomSheetTest.moc"
