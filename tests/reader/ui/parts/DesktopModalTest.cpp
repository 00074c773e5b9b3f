/*
 * Checks the desktop modal from its size rule to the ways it closes. The widget tests open a modal
 * in a window of their own, reach its frame through route->panel(), and send it real key and mouse
 * events. The outcome is read from the route, the page stack's depth or the text left in a field.
 * A route may be gone once it has closed, so the tests that close one with Esc hold it in a
 * QPointer and accept either null or isClosed().
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "reader/ui/parts/DesktopModal.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {
// Searches all descendants of root and returns the first button whose text matches exactly, or
// null when there is none, so callers check the result before clicking.
QPushButton* buttonLabelled(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
} // namespace

class DesktopModalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizeIsClamped_data();
    void sizeIsClamped();
    void frameIsCentredAtClampedSize();
    void emptyTitleKeepsCloseButton();
    void escGoesBackInsideBeforeClosing();
    void escFromFieldInsideStillHandled();
    void clickOutsideKeepsItOpen();
    void closeButtonCompletesTheAwaitedResult();
    void escGoesBackInANestedStackAndAsksBeforeDroppingTypedText();
};

// Qt Test runs sizeIsClamped() once per row. Together the rows give the rule: width at most the
// window's less 48, height at most 88% of the window's, then both held within 360..980 and
// 360..860.
void DesktopModalTest::sizeIsClamped_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("narrow window keeps 24 each side") << QSize(800, 1000) << QSize(880, 640) << QSize(752, 640);
    QTest::newRow("never below 360 wide") << QSize(380, 1000) << QSize(880, 640) << QSize(360, 640);
    QTest::newRow("88% of a low window") << QSize(1400, 600) << QSize(560, 640) << QSize(560, 528);
    QTest::newRow("never above 860 high") << QSize(1400, 1200) << QSize(560, 900) << QSize(560, 860);
    QTest::newRow("never above 980 wide") << QSize(2400, 1200) << QSize(1500, 600) << QSize(980, 600);
    QTest::newRow("tiny request grows to 360") << QSize(1400, 1000) << QSize(300, 300) << QSize(360, 360);
    // The window limits here are 152 and 176, so the lower bound wins and the frame comes out
    // larger than the window.
    QTest::newRow("tiny window") << QSize(200, 200) << QSize(560, 600) << QSize(360, 360);
}

void DesktopModalTest::sizeIsClamped()
{
    QFETCH(QSize, window);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    QCOMPARE(desktopModalSize(window, requested.width(), requested.height()), expected);
}

void DesktopModalTest::frameIsCentredAtClampedSize()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    ModalRoute* route
        = openDesktopModal(&window, new QLabel(QStringLiteral("内容")), QStringLiteral("设置中心"), 880, 640);
    QVERIFY(route);
    auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());
    QVERIFY(frame);
    // 800 - 48 = 752 cuts the requested 880, and 88% of 600 = 528 cuts the requested 640.
    QCOMPARE(frame->size(), QSize(752, 528));
    QCOMPARE(frame->geometry().center(), route->rect().center());
    QCOMPARE(frame->titleLabel()->text(), QStringLiteral("设置中心"));
    QVERIFY(!frame->titleLabel()->isHidden());

    window.resize(1400, 1200);
    // The limits are now 1352 and 1056, so the frame returns to the size first requested instead
    // of keeping the shrunken one.
    QTRY_COMPARE(frame->size(), QSize(880, 640));
}

void DesktopModalTest::emptyTitleKeepsCloseButton()
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    ModalRoute* route = openDesktopModal(&window, new QLabel, QString(), 560, 600);
    auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());
    QVERIFY(frame->titleLabel()->isHidden());
    QVERIFY(!frame->closeButton()->isHidden());
    QCOMPARE(frame->closeButton()->objectName(), QStringLiteral("desktop_modal_close_button"));
    QCOMPARE(frame->closeButton()->toolTip(), QStringLiteral("关闭 (Esc)"));
}

void DesktopModalTest::escGoesBackInsideBeforeClosing()
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    auto* content = new QLabel(QStringLiteral("第一页"));
    QPointer<ModalRoute> route = openDesktopModal(&window, content, QStringLiteral("全文搜索"), 560, 600);
    auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());

    // The content pushes with its own context and lands inside the frame.
    PageStack* inner = PageStack::of(content);
    QCOMPARE(inner, frame->navigator());
    inner->push(new QLabel(QStringLiteral("第二页")));
    QCOMPARE(inner->depth(), 2);

    // With two pages open this Esc is spent on the inner stack, so the route has to survive it.
    QTest::keyClick(frame, Qt::Key_Escape);
    QVERIFY(route && !route->isClosed());
    QCOMPARE(inner->depth(), 1);

    // Esc with a modifier is not the closing key.
    QTest::keyClick(frame, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(route && !route->isClosed());

    QTest::keyClick(frame, Qt::Key_Escape);
    QVERIFY(!route || route->isClosed());
}

void DesktopModalTest::escFromFieldInsideStillHandled()
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // A widget gets keyboard focus only in the active window, so this comes before setFocus().
    QApplication::setActiveWindow(&window);
    auto* field = new QLineEdit;
    QPointer<ModalRoute> route = openDesktopModal(&window, field, QStringLiteral("全文搜索"), 560, 600);
    field->setFocus();
    // The key goes to the line edit, so the modal closes only if Esc gets past the field.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!route || route->isClosed());
}

// A click beside the frame leaves the modal and what is typed in it alone.
void DesktopModalTest::clickOutsideKeepsItOpen()
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    auto* field = new QLineEdit;
    QPointer<ModalRoute> route = openDesktopModal(&window, field, QStringLiteral("设置中心"), 560, 640);
    field->setText(QStringLiteral("https://dav.example.org/"));
    // The 560 x 640 frame is centred in 1000 x 800 and starts at (220, 80), so (5, 5) lies beside
    // it.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(route && !route->isClosed());
    QCOMPARE(field->text(), QStringLiteral("https://dav.example.org/"));
}

void DesktopModalTest::closeButtonCompletesTheAwaitedResult()
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    bool done = false;
    // Starts with a value, so the empty optional checked at the end must have come from the modal.
    std::optional<QVariant> value = QVariant(1);
    auto* content = new QLabel;
    // The coroutine uses its captures after it resumes, so run and the locals above have to
    // outlive it.
    auto run = [&]() -> QCoro::Task<> {
        auto task = showDesktopModal(&window, content, QStringLiteral("全文搜索"), 560, 600);
        value = co_await std::move(task);
        done = true;
    };
    // A QCoro task starts running at the call, so the modal is expected to be open when top() is
    // read next.
    auto task = run();
    auto* route = ModalHost::of(&window)->top();
    QVERIFY(route);
    auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());
    frame->closeButton()->click();
    QTRY_VERIFY(done);
    QVERIFY(!value.has_value());
}

// The settings hub keeps a page stack per tab inside the frame: Esc goes back there first, and a
// page with text the user typed goes only when the user agrees.
void DesktopModalTest::escGoesBackInANestedStackAndAsksBeforeDroppingTypedText()
{
    QWidget window;
    window.resize(1000, 800);
    ModalHost::install(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    auto* body = new QWidget;
    // This stack belongs to the content and is not the frame's own navigator().
    auto* tabStack = new PageStack(body);
    tabStack->setRootPage(new QLabel(QStringLiteral("账号与云盘")));
    QPointer<ModalRoute> route = openDesktopModal(&window, body, QStringLiteral("设置中心"), 880, 640);
    auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());
    auto* form = new QWidget;
    auto* field = new QLineEdit(form);
    tabStack->push(form);
    QCOMPARE(tabStack->depth(), 2);

    // Typed text: the question comes first; "继续填写" keeps the page and the text.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("https://dav.example.org"));
    QTest::keyClick(field, Qt::Key_Escape);
    ModalRoute* question = nullptr;
    QVERIFY(test::waitUntil([&] { return (question = ModalHost::of(&window)->top()) != route; }));
    QPushButton* keep = buttonLabelled(question, QStringLiteral("继续填写"));
    QVERIFY(keep);
    keep->click();
    // Wait until the frame has finished with the answer; before that the question could still be
    // the top route.
    QTRY_VERIFY(!frame->isAsking());
    QCOMPARE(ModalHost::of(&window)->top(), route.data());
    QCOMPARE(tabStack->depth(), 2);
    QCOMPARE(field->text(), QStringLiteral("https://dav.example.org"));

    // "放弃" goes back one page, and the hub stays.
    QTest::keyClick(frame, Qt::Key_Escape);
    // The kept text is still in the field, so Esc asks again, even when sent to the frame.
    QVERIFY(test::waitUntil([&] { return (question = ModalHost::of(&window)->top()) != route; }));
    QPushButton* drop = buttonLabelled(question, QStringLiteral("放弃"));
    QVERIFY(drop);
    drop->click();
    QTRY_COMPARE(tabStack->depth(), 1);
    QVERIFY(route && !route->isClosed());

    // At the root, Esc closes.
    QTest::keyClick(frame, Qt::Key_Escape);
    QTRY_VERIFY(!route || route->isClosed());
}

QTEST_MAIN(DesktopModalTest)
#include "DesktopModalTest.moc"
