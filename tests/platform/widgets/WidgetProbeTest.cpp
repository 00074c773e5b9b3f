/*
 * Tests WidgetProbe, which takes a JSON request and describes a widget in JSON: where it stands,
 * how much of it shows, whether a click would reach it and what text it holds. init builds a
 * window of known widgets before each test and cleanup destroys it, because tests scroll, disable
 * and mark those widgets. Requests go straight to WidgetProbe::answer, usually by way of ask and
 * locate; the last test sends one over a local socket instead. The object names set in init are
 * the strings the tests look up, so the two must change together.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "platform/widgets/WidgetProbe.h"

using namespace veskly;
using Json = nlohmann::ordered_json;

namespace {

// Sends the request as JSON text, so the probe's own parsing is exercised too. A reply that is not
// valid JSON makes parse throw, which fails the test.
Json ask(const Json& request)
{
    return Json::parse(WidgetProbe::answer(QByteArray::fromStdString(request.dump())).toStdString());
}

// The optional parts are put in the request only when they are not empty, but the name is sent in
// any case: the "empty name" row depends on that.
Json locate(const QString& name, const QString& within = {}, const QString& item = {}, const QString& window = {})
{
    Json request { { "op", "locate" }, { "name", name.toStdString() } };
    if (!within.isEmpty())
        request["within"] = within.toStdString();
    if (!item.isEmpty())
        request["item"] = item.toStdString();
    if (!window.isEmpty())
        request["window"] = window.toStdString();
    return ask(request);
}

// Expects an array of at least four numbers in the order x, y, width, height.
QRect rectOf(const Json& value)
{
    return QRect(value[0].get<int>(), value[1].get<int>(), value[2].get<int>(), value[3].get<int>());
}

// The whole widget in screen coordinates, without regard to clipping by a scroll area. This is
// what the probe's "rect" is compared with, while "shown" covers only the part in view.
QRect onScreen(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Draws two cells itself and names them.
class Cells : public QWidget, public ProbedItems {
public:
    using QWidget::QWidget;
    // The rectangles are in the widget's own coordinates. Halves are rounded down: at a width of
    // 401 each is 200 wide and the last column belongs to neither.
    std::optional<QRect> probedItemRect(const QString& name) const override
    {
        if (name == QLatin1String("left"))
            return QRect(0, 0, width() / 2, height());
        if (name == QLatin1String("right"))
            return QRect(width() / 2, 0, width() / 2, height());
        return std::nullopt;
    }
};

// A field with its caption, as the program's forms wrap theirs.
class CaptionedField : public QWidget {
public:
    explicit CaptionedField(QWidget* parent)
        : QWidget(parent)
        , edit(new QLineEdit(this))
    {
        auto* column = new QVBoxLayout(this);
        column->addWidget(new QLabel(QStringLiteral("标题"), this));
        column->addWidget(edit);
    }
    // It has no object name of its own; tests name the wrapper, so the probe has to look inside to
    // find the text and the focus. As a child, it is deleted with the wrapper.
    QLineEdit* edit;
};

} // namespace

// The program's widget probe: where a widget stands, whether a click would reach it, what a field
// holds, and the rules for when it listens at all.
class WidgetProbeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // These pointers own nothing. They point into m_window's widget tree, are set by init and
    // dangle once cleanup has run.
    QScrollArea* m_scroll = nullptr;
    QWidget* m_below = nullptr; // far down the scroll area's content
    QPushButton* m_covered = nullptr;
    QLineEdit* m_password = nullptr;
    CaptionedField* m_captioned = nullptr;

private Q_SLOTS:
    // Runs before every test and data row, so each starts with an unscrolled window and fresh
    // widgets.
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(QStringLiteral("Probe"));
        // Where the platform honours this position, window and screen coordinates differ, so a
        // probe that mixed them up would be caught.
        m_window->setGeometry(100, 80, 500, 400);
        auto* column = new QVBoxLayout(m_window.get());
        auto* save = new QPushButton(QStringLiteral("保存"), m_window.get());
        save->setObjectName(QStringLiteral("SaveButton"));
        column->addWidget(save);
        // Has the same text as the button above, so a search for that text must choose between a
        // shown and a hidden match.
        auto* hiddenSave = new QPushButton(QStringLiteral("保存"), m_window.get());
        hiddenSave->setObjectName(QStringLiteral("HiddenSave"));
        // An explicit hide() outlasts the later show() of the window, which shows only those
        // children that were not hidden by hand.
        hiddenSave->hide();
        column->addWidget(hiddenSave);
        auto* row = new QLabel(QStringLiteral("<b>上下</b>翻页"), m_window.get());
        row->setAccessibleName(QStringLiteral("翻页方式"));
        column->addWidget(row);
        m_captioned = new CaptionedField(m_window.get());
        m_captioned->setObjectName(QStringLiteral("TitleField"));
        column->addWidget(m_captioned);
        m_password = new QLineEdit(m_window.get());
        m_password->setObjectName(QStringLiteral("Password"));
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setText(QStringLiteral("hunter2"));
        column->addWidget(m_password);
        auto* cells = new Cells(m_window.get());
        cells->setObjectName(QStringLiteral("Cells"));
        cells->setFixedHeight(30);
        column->addWidget(cells);
        auto* list = new QListWidget(m_window.get());
        list->setObjectName(QStringLiteral("Hits"));
        list->addItems({ QStringLiteral("第一条"), QStringLiteral("第二条") });
        list->setFixedHeight(60);
        column->addWidget(list);

        m_scroll = new QScrollArea(m_window.get());
        m_scroll->setObjectName(QStringLiteral("Scroll"));
        // Made without a parent; setWidget below hands it to the scroll area, which then deletes
        // it.
        auto* content = new QWidget;
        content->setFixedSize(400, 1000);
        m_below = new QLabel(QStringLiteral("意见反馈"), content);
        m_below->setObjectName(QStringLiteral("Below"));
        // At y 900, in a window only 400 high, it is out of view until the area is scrolled.
        m_below->setGeometry(10, 900, 200, 40);
        m_covered = new QPushButton(QStringLiteral("删除"), content);
        m_covered->setObjectName(QStringLiteral("Covered"));
        m_covered->setGeometry(10, 10, 200, 40);
        // Created after the button, so it is stacked above it. It fills 0 to 400 by 0 to 60, which
        // takes in the whole button at 10 to 210 by 10 to 50.
        auto* cover = new QWidget(content);
        cover->setGeometry(0, 0, 400, 60); // a sheet over the button
        m_scroll->setWidget(content);
        column->addWidget(m_scroll, 1);
        m_window->show();
        m_window->activateWindow();
        // Keyboard focus needs an active window, so the focus checks would be unreliable without
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Deletes the whole widget tree, and with it the scrolling, disabled state and properties a
    // test left behind.
    void cleanup() { m_window.reset(); }

    // By object name, accessible name or shown text; the shown one of two that match.
    void findsByNameTextAndAccessibleName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("window");
        // The object name the answer must report; empty in the rows that find the label, which has
        // none.
        QTest::addColumn<QString>("objectName");
        QTest::newRow("object name") << "SaveButton"
                                     << ""
                                     << "SaveButton";
        QTest::newRow("button text, the shown one") << "保存"
                                                    << ""
                                                    << "SaveButton";
        // The label's source has <b> tags around the first two characters; the search uses the
        // text without them.
        QTest::newRow("rich label text as shown") << "上下翻页"
                                                  << ""
                                                  << "";
        QTest::newRow("accessible name") << "翻页方式"
                                         << ""
                                         << "";
        QTest::newRow("in the window named") << "SaveButton"
                                             << "Probe"
                                             << "SaveButton";
    }

    void findsByNameTextAndAccessibleName()
    {
        QFETCH(QString, name);
        QFETCH(QString, window);
        QFETCH(QString, objectName);
        const Json answer = locate(name, {}, {}, window);
        // For the flags here and below, the default is the failing value, so a key missing from
        // the answer cannot pass.
        QVERIFY2(answer.value("found", false), answer.dump().c_str());
        QCOMPARE(QString::fromStdString(answer.value("name", "")), objectName);
        QVERIFY(answer.value("visible", false));
        QVERIFY(answer.value("onTop", false));
        QVERIFY(answer.value("enabled", false));
    }

    void findsNothingWhereThereIsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("within");
        QTest::addColumn<QString>("window");
        QTest::newRow("no such name") << "Nowhere"
                                      << ""
                                      << "";
        // Several widgets in the window have an empty object name; an empty search must not match
        // one of them.
        QTest::newRow("empty name") << ""
                                    << ""
                                    << "";
        // The button exists, but not inside the scroll area that the search is limited to.
        QTest::newRow("outside the widget asked for") << "SaveButton"
                                                      << "Scroll"
                                                      << "";
        QTest::newRow("another window") << "SaveButton"
                                        << ""
                                        << "Other";
    }

    void findsNothingWhereThereIsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, within);
        QFETCH(QString, window);
        const Json answer = locate(name, within, {}, window);
        // Compares the whole object, so a miss may carry no further keys.
        QVERIFY2(answer == (Json { { "found", false } }), answer.dump().c_str());
    }

    // A widget scrolled out of its area is there but not shown; one under a sheet is shown but a
    // click would not reach it.
    void clippedAndCoveredAreToldApart()
    {
        Json below = locate(QStringLiteral("Below"), QStringLiteral("Scroll"));
        // The position is reported in full even though nothing of the label is in view.
        QCOMPARE(rectOf(below["rect"]), onScreen(m_below));
        QVERIFY(rectOf(below["shown"]).isEmpty());
        // Here the default is true, so a missing key fails the negated check as well.
        QVERIFY(!below.value("visible", true));

        m_scroll->ensureWidgetVisible(m_below);
        below = locate(QStringLiteral("意见反馈"));
        QCOMPARE(rectOf(below["shown"]), onScreen(m_below));
        QVERIFY(below.value("visible", false));
        QVERIFY(below.value("onTop", false));

        // Bringing the label into view moved the button at the top out of it, so the area must go
        // back before the button can count as visible.
        m_scroll->verticalScrollBar()->setValue(0);
        const Json covered = locate(QStringLiteral("Covered"));
        QVERIFY(covered.value("visible", false));
        QVERIFY(!covered.value("onTop", true));
        m_covered->setEnabled(false);
        QVERIFY(!locate(QStringLiteral("Covered")).value("enabled", true));
    }

    // Items a widget draws itself, and the rows of an item view.
    void itemsOfAWidget_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("found");
        QTest::newRow("drawn, left") << "Cells"
                                     << "left" << true;
        QTest::newRow("drawn, right") << "Cells"
                                      << "right" << true;
        QTest::newRow("drawn, none so named") << "Cells"
                                              << "middle" << false;
        QTest::newRow("row by text") << "Hits"
                                     << "第二条" << true;
        // Numbers count from 0, so "#1" is the second row and "#2" is already past the end of the
        // two.
        QTest::newRow("row by number") << "Hits"
                                       << "#1" << true;
        QTest::newRow("row number past the end") << "Hits"
                                                 << "#2" << false;
        QTest::newRow("a widget without items") << "SaveButton"
                                                << "left" << false;
    }

    void itemsOfAWidget()
    {
        QFETCH(QString, widget);
        QFETCH(QString, item);
        QFETCH(bool, found);
        const Json answer = locate(widget, {}, item);
        QCOMPARE(answer.value("found", false), found);
        if (!found)
            return;
        auto* w = m_window->findChild<QWidget*>(widget);
        const QRect rect = rectOf(answer["rect"]);
        QVERIFY(onScreen(w).contains(rect));
        // Smaller in at least one direction, so an answer that merely gave the widget's own
        // rectangle would fail.
        QVERIFY(rect.width() < w->width() || rect.height() < w->height());
        QVERIFY(answer.value("onTop", false));
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            // Both rows that find a list entry, by text and by "#1", mean item 1. visualItemRect
            // is relative to the viewport, not to the list with its frame, so the viewport does
            // the mapping.
            const QRect second = list->visualItemRect(list->item(1));
            QCOMPARE(rect.topLeft(), list->viewport()->mapToGlobal(second.topLeft()));
        }
    }

    // A field says what it holds (a wrapped one too) and whether it has the keys; a password field
    // never says what it holds.
    void fieldsSayWhatTheyHoldButNotSecrets()
    {
        m_captioned->edit->setText(QStringLiteral("Crash when opening"));
        m_captioned->edit->setFocus();
        // Focus may arrive only after events have been handled; QTRY_VERIFY keeps the event loop
        // turning until it does.
        QTRY_VERIFY(m_captioned->edit->hasFocus());
        const Json field = locate(QStringLiteral("TitleField"));
        QCOMPARE(field.value("text", ""), "Crash when opening");
        QVERIFY(field.value("focused", false));
        // An ordinary field lacks the "secret" key altogether; it is not merely false.
        QVERIFY(!field.contains("secret"));
        // The focus request names the inner line edit that really has the keys, not the wrapper
        // around it.
        QCOMPARE(ask(Json { { "op", "focus" } }).value("class", ""), "QLineEdit");

        const Json password = locate(QStringLiteral("Password"));
        // The "?" default makes a missing key fail: the text must be present and empty.
        QCOMPARE(password.value("text", "?"), "");
        QVERIFY(password.value("secret", false));
        QVERIFY(!password.value("focused", true));
        // Searches the raw reply, so the password would be noticed under any key.
        QVERIFY(!WidgetProbe::answer(R"({"op":"locate","name":"Password"})").contains("hunter2"));
    }

    // A page about to move says so for everything in it; a switch says whether it is on.
    void settlingAndOnStates()
    {
        QVERIFY(!locate(QStringLiteral("SaveButton")).value("settling", true));
        // Set on the window but asked of the button, so the probe has to take the state from an
        // ancestor.
        m_window->setProperty(WidgetProbe::kSettlingProperty, true);
        QVERIFY(locate(QStringLiteral("SaveButton")).value("settling", false));

        auto* save = m_window->findChild<QPushButton*>(QStringLiteral("SaveButton"));
        // The key is absent for a plain button, which keeps it from looking like a switch that is
        // off.
        QVERIFY(!locate(QStringLiteral("SaveButton")).contains("checked"));
        save->setCheckable(true);
        save->setChecked(true);
        QCOMPARE(locate(QStringLiteral("SaveButton")).value("checked", false), true);
        // Anything with an "on" property is reported as "checked", even this label. The default of
        // true makes a missing key fail.
        m_below->setProperty("on", false);
        QCOMPARE(locate(QStringLiteral("Below")).value("checked", true), false);
    }

    void windowsAndBadRequests()
    {
        const Json windows = ask(Json { { "op", "windows" } });
        // Only the top-level window is listed; the widgets inside it are not windows of their own.
        QCOMPARE(windows.size(), std::size_t(1));
        QCOMPARE(windows[0].value("title", ""), "Probe");
        QCOMPARE(rectOf(windows[0]["rect"]), onScreen(m_window.get()));
        // An unknown operation and text that is not JSON both get a reply with an error instead of
        // an exception.
        QVERIFY(ask(Json { { "op", "shutdown" } }).contains("error"));
        QVERIFY(WidgetProbe::answer("not json").contains("error"));
    }

    // It listens only when asked, on a plain name in a private runtime folder, and answers there.
    void listensOnlyWhereAsked_data()
    {
        QTest::addColumn<QString>("name");
        // Permission bits for the runtime folder, in octal: 0700 admits only its owner, while 0755
        // lets others in as well.
        QTest::addColumn<int>("runtimeMode");
        QTest::addColumn<bool>("listens");
        QTest::newRow("not asked") << "" << 0700 << false;
        QTest::newRow("a plain name, private folder") << "probe-1.socket" << 0700 << true;
        QTest::newRow("a folder others may enter") << "probe-2.socket" << 0755 << false;
        // The test creates "sub", so a missing folder cannot be the reason that nothing listens
        // here.
        QTest::newRow("a path") << "sub/probe.socket" << 0700 << false;
        QTest::newRow("out of the folder") << "../probe.socket" << 0700 << false;
        QTest::newRow("a hidden name") << ".probe" << 0700 << false;
    }

    void listensOnlyWhereAsked()
    {
        QFETCH(QString, name);
        QFETCH(int, runtimeMode);
        QFETCH(bool, listens);
        QTemporaryDir base;
        const QString runtime = base.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime + QStringLiteral("/sub")));
        // Set by chmod after the folder exists, because the mode of a newly made folder is also
        // subject to the umask.
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode_t(runtimeMode)), 0);
        // The environment belongs to the whole process, so it is changed only around listenIfAsked
        // and put back before the checks, any of which may return early.
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv(WidgetProbe::kSocketVariable, name.toUtf8());
        WidgetProbe::listenIfAsked();
        qunsetenv(WidgetProbe::kSocketVariable);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);

        // On Unix, QDir lists sockets only with the System filter; without it a created socket
        // would go unnoticed.
        QStringList made
            = QDir(runtime).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        made.removeOne(QStringLiteral("sub"));
        // For the names "sub/probe.socket" and "../probe.socket", a socket would turn up in one of
        // these two places rather than in the runtime folder.
        QVERIFY(QDir(runtime + QStringLiteral("/sub")).isEmpty());
        QVERIFY(QDir(base.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());
        QCOMPARE(made, listens ? QStringList { name } : QStringList {});
        if (!listens)
            return;
        QLocalSocket socket;
        socket.connectToServer(runtime + QLatin1Char('/') + name);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(R"({"op":"locate","name":"SaveButton"})"
                     "\n");
        // The probe answers from this same process, so the event loop must turn while waiting. The
        // request above ends with a newline, and the reply is read as one line too.
        QTRY_VERIFY(socket.canReadLine());
        const Json answer = Json::parse(socket.readLine().toStdString());
        QCOMPARE(answer.value("name", ""), "SaveButton");
    }
};

QTEST_MAIN(WidgetProbeTest)
#include "WidgetProbeTest.moc"
