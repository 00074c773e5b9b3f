/*
 * Moves the focus between two buttons by click, by Tab and by click again, and reads the property
 * keyFocus after each move. The steps run as one sequence: each starts from the focus the step
 * before it left behind.
 */
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "kit/KeyboardFocusRing.h"

using namespace veskly;

// The focus ring marks where the keyboard moved the focus, not where a click put it.
class KeyboardFocusRingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyKeyboardFocusIsMarked()
    {
        installKeyboardFocusRing(qApp);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* first = new QPushButton(QStringLiteral("一"), &window);
        auto* second = new QPushButton(QStringLiteral("二"), &window);
        column->addWidget(first);
        column->addWidget(second);
        window.show();
        QApplication::setActiveWindow(&window);
        // hasFocus() is true only for a widget in the active window, so without this wait the
        // checks below could time out.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QTest::mouseClick(first, Qt::LeftButton);
        QTRY_VERIFY(first->hasFocus());
        QVERIFY(!first->property("keyFocus").toBool());

        QTest::keyClick(&window, Qt::Key_Tab);
        QTRY_VERIFY(second->hasFocus());
        QVERIFY(second->property("keyFocus").toBool());
        QVERIFY(!first->property("keyFocus").toBool());

        // The click takes the focus from a marked button: second must lose its mark, and first
        // must not inherit it.
        QTest::mouseClick(first, Qt::LeftButton);
        QTRY_VERIFY(first->hasFocus());
        QVERIFY(!second->property("keyFocus").toBool());
        QVERIFY(!first->property("keyFocus").toBool());
    }
};

QTEST_MAIN(KeyboardFocusRingTest)
#include "KeyboardFocusRingTest.moc"
