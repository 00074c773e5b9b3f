/*
 * Drives a ReaderNotePanel the way a reader would, clicking its real buttons and checking the
 * labels, the widgets present and the callbacks that result. Test data comes from small builders
 * dated relative to one fixed moment, and a fake clock reports that same moment, so relative times
 * are predictable. Each test opens a panel inside a new window, and a shared recorder turns
 * callback calls into lines of text that are compared in order. Lookups go through object names
 * and visible Chinese texts, so renaming either in the panel breaks the tests. Whatever depends on
 * layout, animation or a confirmation dialog is polled for rather than expected at once.
 */
#include "kit/ModalHost.h"
#include "platform/Clock.h"
#include "reader/ui/parts/HighlightStyleStrip.h"
#include "reader/ui/reader/ReaderNotePanel.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <ctime>

using namespace veskly;
using namespace veskly::test;

namespace {

// 15:30 in Shanghai, the zone the tests run in; fixed in UTC so it does not depend on when the zone is set.
const QDateTime kNow(QDate(2024, 5, 20), QTime(7, 30), Qt::UTC);

// With `updated` left out the thought counts as never edited; thoughtTimesShowEdits passes it to
// get the edited mark.
HighlightNote note(const QString& id, const QString& content, const QDateTime& created,
    std::optional<QDateTime> updated = std::nullopt)
{
    return HighlightNote { id, content, created, updated };
}

AiMessage message(AiRole role, const QString& content)
{
    AiMessage m;
    m.role = role;
    m.content = content;
    m.at = kNow;
    return m;
}

// The thread starts 30 hours before kNow: 15:30 on 20 May in Shanghai becomes 09:30 on 19 May, the
// text expandedConversationShowsEveryMessage looks for. Changing the offset breaks that test.
AiThread aiThread(const QString& id, QList<AiMessage> messages)
{
    AiThread t;
    t.id = id;
    t.createdAt = kNow.addSecs(-3600 * 30);
    t.messages = std::move(messages);
    return t;
}

// The text is only 12 characters, short enough that shortPassageHasNoArrow relies on it not
// needing the expand arrow. The blue straight style is the starting point from which
// styleStripRecoloursAtOnce makes its changes.
Highlight highlight(const QString& id = QStringLiteral("hl-1"), HighlightOrigin origin = HighlightOrigin::manual)
{
    Highlight h;
    h.id = id;
    h.bookId = QStringLiteral("1");
    h.text = QStringLiteral("春眠不觉晓，处处闻啼鸟。");
    h.chapterTitle = QStringLiteral("第三章");
    h.type = HighlightType::straight;
    h.color = HighlightColor::blue;
    h.origin = origin;
    h.createdAt = kNow.addDays(-1);
    return h;
}

// Every call the panel makes, in order.
struct Calls {
    QStringList log;

    // The lambdas capture `this`, so the Calls object must outlive any panel holding them. With
    // withAi false, onQuery and onDeleteAiThread stay empty, and the panel is expected to drop the
    // buttons that need them.
    ReaderNotePanelCallbacks callbacks(bool withAi = true)
    {
        ReaderNotePanelCallbacks c;
        c.onWriteNote = [this](const QString& id) -> QCoro::Task<> {
            log << QStringLiteral("write ") + id;
            co_return;
        };
        c.onEditNote = [this](const QString& id, const HighlightNote& n) -> QCoro::Task<> {
            log << QStringLiteral("edit %1 %2").arg(id, n.id);
            co_return;
        };
        c.onDeleteNote = [this](const QString& id, const HighlightNote& n) {
            log << QStringLiteral("deleteNote %1 %2").arg(id, n.id);
        };
        // The log holds both type and colour by name, so a test can tell that changing one keeps
        // the other, as in "style hl-1 wavy red".
        c.onStyleChanged = [this](const QString& id, HighlightType t, HighlightColor col) {
            log << QStringLiteral("style %1 %2 %3").arg(id, t.name(), col.name());
        };
        c.onCopy = [this] { log << QStringLiteral("copy"); };
        c.onShareQuote = [this] { log << QStringLiteral("quote"); };
        c.onDeleteHighlight = [this](const QString& id) -> QCoro::Task<> {
            log << QStringLiteral("deleteHighlight ") + id;
            co_return;
        };
        if (withAi) {
            c.onQuery = [this] { log << QStringLiteral("query"); };
            c.onDeleteAiThread = [this](const QString& id, const AiThread& t) -> QCoro::Task<> {
                log << QStringLiteral("deleteThread %1 %2").arg(id, t.id);
                co_return;
            };
        }
        c.onClose = [this] { log << QStringLiteral("close"); };
        return c;
    }
};

// isVisibleTo(root) asks whether a button would show if root did, so buttons hidden inside root
// are skipped while root's own state does not matter. The result keeps the order of the object
// tree, which the toolbar and card tests compare with their expected lists.
QList<QToolButton*> visibleButtons(QWidget* root, const QString& objectName)
{
    QList<QToolButton*> out;
    for (QToolButton* b : root->findChildren<QToolButton*>(objectName))
        if (b->isVisibleTo(root))
            out << b;
    return out;
}

QStringList texts(const QList<QToolButton*>& buttons)
{
    QStringList out;
    for (QToolButton* b : buttons)
        out << b->text();
    return out;
}

// Returns null when no shown button has exactly this text, which lets a test use it as a presence
// check as well as a way to click.
QToolButton* button(QWidget* root, const QString& objectName, const QString& text)
{
    for (QToolButton* b : visibleButtons(root, objectName))
        if (b->text() == text)
            return b;
    return nullptr;
}

// Gives whole label texts, so `contains` on the result needs an exact match: a count of "1" must
// stand in a label of its own, not inside a longer sentence.
QStringList labelTexts(QWidget* root)
{
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Cards are told apart by their `threadId` property, since all share one object name. The lookup
// includes hidden cards and returns null for an unknown id.
QWidget* card(QWidget* root, const QString& threadId)
{
    for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("noteExplanationCard")))
        if (w->property("threadId").toString() == threadId)
            return w;
    return nullptr;
}

// The confirmation on screen; a closed one is hidden at once and deleted later.
QFrame* openDialog(QWidget* window)
{
    // isVisible() is what separates the current dialog from closed ones still waiting for
    // deletion, which findChildren keeps returning.
    for (QFrame* f : window->findChildren<QFrame*>(QStringLiteral("noteConfirmDialog")))
        if (f->isVisible())
            return f;
    return nullptr;
}

// Answers the open confirmation with the button of that text; an empty text taps the barrier.
void answerConfirmation(QWidget* window, const QString& choice, const QString& expectedTitle)
{
    QFrame* dialog = nullptr;
    // The lambda stores the dialog it finds, so the checks below work on the same one. A failing
    // QVERIFY returns from this helper only; the calling test is marked failed but carries on with
    // its next line.
    QVERIFY(waitUntil([&] { return (dialog = openDialog(window)) != nullptr; }));
    QVERIFY(labelTexts(dialog).contains(expectedTitle));
    if (choice.isEmpty()) {
        // The barrier belongs to the route around the dialog, so the click goes to the route, at a
        // point close to its top left corner and away from the dialog.
        ModalRoute* route = ModalRoute::of(dialog);
        QVERIFY(route);
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3));
    } else {
        // Clicking while looping is fine because a closed dialog is deleted later, not during the
        // click. If no button has the text, nothing is clicked and the check below fails.
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == choice)
                b->click();
    }
    // Checked without waiting, so the dialog must hide during the click itself. The callback it
    // leads to may come later, which is why callers poll the log after confirming.
    QVERIFY(!openDialog(window));
}

} // namespace

// The clock, the window and the call recorder are shared by all tests; init and cleanup renew the
// window and empty the log around each test and each data row, so no row sees calls from the one
// before.
class ReaderNotePanelTest : public QObject {
    Q_OBJECT

private:
    FakeClock m_clock { kNow.toMSecsSinceEpoch() };
    std::unique_ptr<QWidget> m_window;
    Calls m_calls;

    // The window is the panel's parent and owns it, so tests never delete the returned pointer and
    // must not use it after cleanup. The panel is shown but not necessarily laid out yet; tests
    // that need geometry wait for it.
    ReaderNotePanel* open(const Highlight& h, bool withAi = true)
    {
        auto* panel = new ReaderNotePanel(h, ReaderOptions {}, 0, m_calls.callbacks(withAi), m_window.get());
        panel->show();
        return panel;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // tzset makes the C library read TZ again, so this has to happen before any local time is
        // formatted. Without it, the expected 09:30 would depend on the machine's zone.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        Clock::setCurrent(&m_clock);
    }
    // The clock is installed as a plain pointer to a member of this object, so it is taken out
    // again before that member goes away.
    void cleanupTestCase() { Clock::setCurrent(nullptr); }
    void init()
    {
        m_calls.log.clear();
        // A new window per test leaves no panel or half-closed dialog behind for openDialog to
        // find. It is shown because isVisible() is true only when the ancestors are visible too,
        // and its 800 pixel height is what closingSlidesAway measures against.
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 800);
        m_window->show();
    }
    // Destroys the window and the panel in it while m_calls still exists, so the callbacks never
    // outlive the log they write to.
    void cleanup() { m_window.reset(); }

    void toolbarByOrigin_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("withAi");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("tools");
        // The order matters, as the lists are compared element by element. Without AI only "查询"
        // drops out, while a chapter thought keeps just writing and deleting, even with the AI
        // callbacks set.
        const QStringList all { "写想法", "查询", "复制", "样式", "书摘", "删除" };
        QTest::newRow("manual") << int(HighlightOrigin::manual) << true << "划线与想法" << all;
        QTest::newRow("query") << int(HighlightOrigin::query) << true << "划线与想法" << all;
        QTest::newRow("without AI (PDF)") << int(HighlightOrigin::manual) << false << "划线与想法"
                                          << QStringList { "写想法", "复制", "样式", "书摘", "删除" };
        QTest::newRow("chapter thought") << int(HighlightOrigin::chapter) << true << "本章想法"
                                         << QStringList { "写想法", "删除" };
    }
    void toolbarByOrigin()
    {
        QFETCH(int, origin);
        QFETCH(bool, withAi);
        QFETCH(QString, title);
        QFETCH(QStringList, tools);
        ReaderNotePanel* panel = open(highlight(QStringLiteral("hl-1"), HighlightOrigin::Value(origin)), withAi);
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("notePanelTitle"))->text(), title);
        QCOMPARE(texts(visibleButtons(panel, QStringLiteral("noteToolAction"))), tools);
        const bool chapter = origin == int(HighlightOrigin::chapter);
        // The passage and the chapter headline exclude each other. Both checks ask whether the
        // widget exists at all, so merely hiding the wrong one would fail.
        QCOMPARE(panel->findChild<QWidget*>(QStringLiteral("notePassage")) != nullptr, !chapter);
        QCOMPARE(panel->findChild<QWidget*>(QStringLiteral("noteChapterHeadline")) != nullptr, chapter);
    }

    void chapterHeadlineFallsBackToBodyText()
    {
        Highlight h = highlight(QStringLiteral("hl-1"), HighlightOrigin::chapter);
        h.chapterTitle.clear();
        ReaderNotePanel* panel = open(h);
        auto* title = panel->findChild<QLabel*>(QStringLiteral("noteChapterTitle"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("正文"));
    }

    void actionsCarryTheHighlightAndThought()
    {
        Highlight h = highlight(QStringLiteral("hl-7"));
        h.notes = { note(QStringLiteral("note-1"), QStringLiteral("一"), kNow.addDays(-2)),
            note(QStringLiteral("note-2"), QStringLiteral("二"), kNow.addDays(-1)) };
        ReaderNotePanel* panel = open(h);
        // "样式" and "删除" are left out because they call nothing straight away: one opens the strip,
        // the other asks first. Both have tests of their own.
        for (const QString& tool : QStringList { "写想法", "查询", "复制", "书摘" })
            button(panel, QStringLiteral("noteToolAction"), tool)->click();
        const QList<QToolButton*> edits = visibleButtons(panel, QStringLiteral("noteEdit"));
        const QList<QToolButton*> deletes = visibleButtons(panel, QStringLiteral("noteDelete"));
        QCOMPARE(edits.size(), 2);
        QCOMPARE(edits[1]->toolTip(), QStringLiteral("修改想法"));
        QCOMPARE(deletes[0]->toolTip(), QStringLiteral("删除想法"));
        // Editing the second thought and deleting the first shows that each button carries its own
        // note id, and that cards follow the order of h.notes. Deleting a thought reaches the
        // callback at once, without a confirmation from the panel.
        edits[1]->click();
        deletes[0]->click();
        panel->findChild<QToolButton*>(QStringLiteral("notePanelClose"))->click();
        // The panel only reports the wish to close and stays up until told otherwise, so this
        // click after the close button still arrives and gives the second "close" in the log.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 10)); // the backdrop
        QCOMPARE(m_calls.log,
            (QStringList { "write hl-7", "query", "copy", "quote", "edit hl-7 note-2", "deleteNote hl-7 note-1",
                "close", "close" }));
    }

    void thoughtsHeaderAndEmptyState_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void thoughtsHeaderAndEmptyState()
    {
        QFETCH(int, count);
        Highlight h = highlight();
        for (int i = 0; i < count; ++i)
            h.notes << note(QStringLiteral("note-%1").arg(i), QStringLiteral("想法 %1").arg(i), kNow.addDays(-1));
        ReaderNotePanel* panel = open(h);
        auto* header = panel->findChild<QWidget*>(QStringLiteral("noteNotesHeader"));
        const QStringList headerTexts = labelTexts(header);
        QVERIFY(headerTexts.contains(QStringLiteral("想法")));
        QVERIFY(headerTexts.contains(QString::number(count)));
        // The trail label needs at least two thoughts: a count of 0 or 1 shows the number alone, 2
        // adds "· 思维轨迹".
        QCOMPARE(headerTexts.contains(QStringLiteral("· 思维轨迹")), count > 1);
        auto* empty = panel->findChild<QLabel*>(QStringLiteral("noteEmptyText"));
        // The empty text must be missing from the tree, not just hidden, as soon as there is one
        // thought.
        QCOMPARE(empty != nullptr, count == 0);
        if (empty)
            QCOMPARE(empty->text(), QStringLiteral("暂无想法，点上方「写想法」记下第一条思考"));
        QCOMPARE(int(panel->findChildren<QWidget*>(QStringLiteral("noteCard")).size()), count);
    }

    void thoughtTimesShowEdits()
    {
        Highlight h = highlight();
        // The second thought was created 400 days ago but edited 3540 seconds ago, so "59分钟前"
        // proves that the edit time replaces the creation time. The first, 30 seconds old and
        // never edited, reads "刚刚" with no mark.
        h.notes = { note(QStringLiteral("note-1"), QStringLiteral("新写的"), kNow.addSecs(-30)),
            note(QStringLiteral("note-2"), QStringLiteral("改过的"), kNow.addDays(-400), kNow.addSecs(-59 * 60)) };
        ReaderNotePanel* panel = open(h);
        QStringList times;
        for (QLabel* l : panel->findChildren<QLabel*>(QStringLiteral("noteTime")))
            times << l->text();
        QCOMPARE(times, (QStringList { "刚刚", "59分钟前 (已编辑)" }));
    }

    void styleStripRecoloursAtOnce()
    {
        ReaderNotePanel* panel = open(highlight());
        // The strip exists only while open: it is created by the "样式" button and gone from the
        // tree after the second click at the end.
        QVERIFY(!panel->findChild<HighlightStyleStrip*>());
        button(panel, QStringLiteral("noteToolAction"), QStringLiteral("样式"))->click();
        QVERIFY(panel->styleStripOpen());
        auto* strip = panel->findChild<HighlightStyleStrip*>();
        QVERIFY(strip);
        // The click positions below come from the strip's own rectangles, which are meaningful
        // only once it has been laid out with a real width.
        QVERIFY(waitUntil([&] { return strip->isVisible() && strip->width() > 0; }));
        QCOMPARE(strip->selectedColor(), HighlightColor(HighlightColor::blue));

        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->colorDotRect(HighlightColor::red).center().toPoint());
        QCOMPARE(m_calls.log, QStringList { "style hl-1 straight red" });
        // Nothing has answered the callback yet, so the panel, the strip and the passage bar must
        // all have taken the new colour by themselves.
        QCOMPARE(panel->selectedColor(), HighlightColor(HighlightColor::red));
        QCOMPARE(strip->selectedColor(), HighlightColor(HighlightColor::red));
        auto* bar = panel->findChild<QFrame*>(QStringLiteral("notePassageBar"));
        QCOMPARE(bar->property("swatch").value<QColor>(), HighlightStyleStrip::swatch(HighlightColor::red));

        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->typeButtonRect(HighlightType::wavy).center().toPoint());
        // Red comes from the previous click, not from the highlight passed in, which is still
        // blue. The panel therefore has to combine each change with its own current style.
        QCOMPARE(m_calls.log.last(), QStringLiteral("style hl-1 wavy red"));

        // The owner passes the restyled highlight back: the marks stay.
        Highlight restyled = highlight();
        restyled.type = HighlightType::wavy;
        restyled.color = HighlightColor::red;
        // Same id as before, so this counts as an update and the strip stays open.
        // anotherHighlightStartsOver covers a different id, which resets it.
        panel->setHighlight(restyled);
        QVERIFY(panel->styleStripOpen());
        QCOMPARE(panel->selectedType(), HighlightType(HighlightType::wavy));

        button(panel, QStringLiteral("noteToolAction"), QStringLiteral("样式"))->click();
        QVERIFY(!panel->findChild<HighlightStyleStrip*>());
    }

    void anotherHighlightStartsOver()
    {
        Highlight h = highlight();
        // 40 characters repeated 12 times make 480, so the passage is cut and the arrow appears.
        h.text = QString(40, QChar(0x5B57)).repeated(12); // far more than three lines
        ReaderNotePanel* panel = open(h);
        button(panel, QStringLiteral("noteToolAction"), QStringLiteral("样式"))->click();
        QToolButton* arrow = nullptr;
        // Whether the arrow shows depends on the laid-out text, so it is polled. The lambda keeps
        // the pointer for the click that follows.
        QVERIFY(waitUntil([&] {
            arrow = panel->findChild<QToolButton*>(QStringLiteral("notePassageToggle"));
            return arrow && arrow->isVisible();
        }));
        arrow->click();
        QVERIFY(panel->passageExpanded());

        Highlight other = highlight(QStringLiteral("hl-2"));
        other.color = HighlightColor::green;
        // The new id closes the strip, folds the passage and takes the style from the new
        // highlight: green here, not the blue of the first.
        panel->setHighlight(other);
        QVERIFY(!panel->styleStripOpen());
        QVERIFY(!panel->passageExpanded());
        QCOMPARE(panel->selectedColor(), HighlightColor(HighlightColor::green));
        QVERIFY(!panel->findChild<HighlightStyleStrip*>());
    }

    void shortPassageHasNoArrow()
    {
        ReaderNotePanel* panel = open(highlight());
        // Nothing signals that the arrow will stay hidden, so the layout gets a moment to settle
        // before the check. The arrow itself exists in either case; only its visibility changes.
        QTest::qWait(50);
        auto* arrow = panel->findChild<QToolButton*>(QStringLiteral("notePassageToggle"));
        QVERIFY(arrow);
        QVERIFY(!arrow->isVisible());
    }

    void addedThoughtScrollsToTheEnd()
    {
        Highlight h = highlight();
        for (int i = 0; i < 12; ++i)
            h.notes << note(QStringLiteral("note-%1").arg(i), QString(120, QChar(0x60F3)), kNow.addDays(-1));
        ReaderNotePanel* panel = open(h);
        QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
        // The scroll position means something only once the 12 long thoughts overflow the area.
        // Opening a highlight with many thoughts starts at the top.
        QVERIFY(waitUntil([&] { return bar->maximum() > 0; }));
        QCOMPARE(bar->value(), 0);

        // One fewer: stays where it is.
        Highlight fewer = h;
        fewer.notes.removeLast();
        panel->setHighlight(fewer);
        // Long enough for an unwanted scroll to show itself, as there is no event to wait for when
        // nothing should move.
        QTest::qWait(400);
        QCOMPARE(bar->value(), 0);

        // The count goes from 11 to 13 under the same highlight id, and that growth is what
        // triggers the scroll. The panel has to compare with the previous highlight it was given,
        // not with the first one of 12.
        Highlight more = fewer;
        more.notes << note(QStringLiteral("note-new"), QStringLiteral("新的"), kNow);
        more.notes << note(QStringLiteral("note-new2"), QStringLiteral("又一条"), kNow);
        panel->setHighlight(more);
        // Both conditions are needed: the value alone could be caught midway through the scroll,
        // and equality alone would also hold at 0 when nothing overflows.
        QVERIFY(waitUntil([&] { return bar->value() > 0 && bar->value() == bar->maximum(); }, 2000));
    }

    void conversationCards_data()
    {
        QTest::addColumn<QList<AiMessage>>("messages");
        QTest::addColumn<bool>("expandable");
        // These two rows pin the limit for a single message: 72 characters fit without a toggle,
        // 73 get one. The third row shows that a second message makes a card expandable however
        // short the texts are.
        QTest::newRow("one message of 72")
            << QList<AiMessage> { message(AiRole::assistant, QString(72, QChar('a'))) } << false;
        QTest::newRow("one message of 73")
            << QList<AiMessage> { message(AiRole::assistant, QString(73, QChar('a'))) } << true;
        QTest::newRow("a follow-up") << QList<AiMessage> { message(AiRole::assistant, QStringLiteral("短")),
            message(AiRole::user, QStringLiteral("为什么")) }
                                     << true;
    }
    void conversationCards()
    {
        QFETCH(QList<AiMessage>, messages);
        QFETCH(bool, expandable);
        Highlight h = highlight();
        h.aiThreads = { aiThread(QStringLiteral("ait-1"), messages) };
        ReaderNotePanel* panel = open(h);
        QWidget* c = card(panel, QStringLiteral("ait-1"));
        QVERIFY(c);
        QStringList actions { "继续追问", "复制", "删除" };
        // The toggle comes first in the row, before the three actions found on a card with AI
        // callbacks.
        if (expandable)
            actions.prepend(QStringLiteral("展开"));
        QCOMPARE(texts(visibleButtons(c, QStringLiteral("notePanelAction"))), actions);
        const QStringList header = labelTexts(panel->findChild<QWidget*>(QStringLiteral("noteExplanationHeader")));
        QVERIFY(header.contains(QStringLiteral("释义")));
        // The header counts conversations, not messages: the follow-up row has two messages and
        // still shows 1.
        QVERIFY(header.contains(QStringLiteral("1")));
        QVERIFY(header.contains(QStringLiteral("· AI 伴读留存")));
    }

    void expandedConversationShowsEveryMessage()
    {
        Highlight h = highlight();
        h.aiThreads = { aiThread(QStringLiteral("ait-1"),
            { message(AiRole::assistant, QStringLiteral("答")), message(AiRole::user, QStringLiteral("问题")),
                message(AiRole::assistant, QStringLiteral("再答")) }) };
        ReaderNotePanel* panel = open(h);
        // Three messages, but only one from the user, so the card counts one follow-up.
        QVERIFY(labelTexts(card(panel, QStringLiteral("ait-1"))).contains(QStringLiteral("追问 1")));
        QVERIFY(labelTexts(card(panel, QStringLiteral("ait-1"))).contains(QStringLiteral("5月19日 09:30")));
        button(card(panel, QStringLiteral("ait-1")), QStringLiteral("notePanelAction"), QStringLiteral("展开"))
            ->click();
        QVERIFY(panel->isThreadExpanded(QStringLiteral("ait-1")));
        // The card is looked up again by its id instead of keeping a pointer from before the
        // click, so the test does not depend on the panel keeping the same widget.
        QWidget* c = card(panel, QStringLiteral("ait-1"));
        const QStringList shown = labelTexts(c);
        // User messages get the prefix "问：" in the expanded card, while the assistant's answers
        // appear as they are.
        QVERIFY(shown.contains(QStringLiteral("问：问题")));
        QVERIFY(shown.contains(QStringLiteral("再答")));
        QVERIFY(button(c, QStringLiteral("notePanelAction"), QStringLiteral("收起")));
    }

    void continueAndDeleteOnEveryCard()
    {
        Highlight h = highlight();
        h.aiThreads = { aiThread(QStringLiteral("ait-old"), { message(AiRole::assistant, QStringLiteral("旧")) }),
            aiThread(QStringLiteral("ait-new"), { message(AiRole::assistant, QStringLiteral("新")) }) };
        ReaderNotePanel* panel = open(h);
        // The older of two cards is used, so actions must be present on more than the latest one.
        // The query callback takes no arguments, hence the bare "query" in the log.
        button(card(panel, QStringLiteral("ait-old")), QStringLiteral("notePanelAction"), QStringLiteral("继续追问"))
            ->click();
        QCOMPARE(m_calls.log, QStringList { "query" });

        button(card(panel, QStringLiteral("ait-old")), QStringLiteral("notePanelAction"), QStringLiteral("删除"))
            ->click();
        answerConfirmation(m_window.get(), QStringLiteral("取消"), QStringLiteral("删除释义"));
        button(card(panel, QStringLiteral("ait-old")), QStringLiteral("notePanelAction"), QStringLiteral("删除"))
            ->click();
        answerConfirmation(m_window.get(), QString(), QStringLiteral("删除释义"));
        // Cancelling and tapping the barrier both leave the thread alone: the log still holds only
        // the earlier query.
        QCOMPARE(m_calls.log, QStringList { "query" });
        button(card(panel, QStringLiteral("ait-old")), QStringLiteral("notePanelAction"), QStringLiteral("删除"))
            ->click();
        answerConfirmation(m_window.get(), QStringLiteral("删除"), QStringLiteral("删除释义"));
        // The deletion runs after the dialog has answered, so its entry is polled for. It must
        // name both the highlight and the thread of the clicked card.
        QVERIFY(waitUntil([&] { return m_calls.log.size() == 2; }));
        QCOMPARE(m_calls.log.last(), QStringLiteral("deleteThread hl-1 ait-old"));
    }

    void withoutAiCallbacksCardsOnlyExpandAndCopy()
    {
        Highlight h = highlight();
        h.aiThreads = { aiThread(QStringLiteral("ait-1"),
            { message(AiRole::assistant, QStringLiteral("答")), message(AiRole::user, QStringLiteral("问")) }) };
        ReaderNotePanel* panel = open(h, false);
        // Continuing and deleting depend on the two AI callbacks, so those buttons vanish when the
        // callbacks are empty. Expanding and copying happen within the panel and remain.
        QCOMPARE(texts(visibleButtons(card(panel, QStringLiteral("ait-1")), QStringLiteral("notePanelAction"))),
            (QStringList { "展开", "复制" }));
    }

    void copyingAConversation()
    {
        Highlight h = highlight();
        h.aiThreads = {
            aiThread(QStringLiteral("ait-1"),
                { message(AiRole::assistant, QStringLiteral("abc")), message(AiRole::user, QStringLiteral("why")) }),
            aiThread(QStringLiteral("ait-2"),
                { message(AiRole::assistant, QStringLiteral("  ")), message(AiRole::assistant, QStringLiteral("\n")) })
        };
        ReaderNotePanel* panel = open(h);
        // The clipboard is shared by the whole process, so a known text goes in first. The blank
        // conversation is copied before the real one: its messages are only whitespace, and the
        // text must remain "before".
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        button(card(panel, QStringLiteral("ait-2")), QStringLiteral("notePanelAction"), QStringLiteral("复制"))
            ->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        button(card(panel, QStringLiteral("ait-1")), QStringLiteral("notePanelAction"), QStringLiteral("复制"))
            ->click();
        // Messages are joined with a line break and the user's are marked with "【问】", so "abc" and
        // "why" give "abc\n【问】why".
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abc\n【问】why"));
    }

    void deletingTheHighlightAsksFirst_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("highlight") << int(HighlightOrigin::manual) << "删除划线"
                                   << "确定要删除整条划线及所有想法吗？";
        QTest::newRow("chapter thought") << int(HighlightOrigin::chapter) << "删除本章想法"
                                         << "确定要删除本章的全部想法吗？";
    }
    void deletingTheHighlightAsksFirst()
    {
        QFETCH(int, origin);
        QFETCH(QString, title);
        QFETCH(QString, text);
        ReaderNotePanel* panel = open(highlight(QStringLiteral("hl-9"), HighlightOrigin::Value(origin)));
        // The same button is clicked three times, so it has to survive a dismissed dialog. The
        // first two rounds, cancel and barrier, must leave the log empty.
        QToolButton* remove = button(panel, QStringLiteral("noteToolAction"), QStringLiteral("删除"));
        remove->click();
        answerConfirmation(m_window.get(), QStringLiteral("取消"), title);
        remove->click();
        answerConfirmation(m_window.get(), QString(), title);
        QVERIFY(m_calls.log.isEmpty());

        remove->click();
        QFrame* dialog = nullptr;
        // The dialog is opened here to read its body text; answerConfirmation then finds the same
        // one still open and confirms it. The wording differs by origin because a chapter thought
        // has no marked passage to delete.
        QVERIFY(waitUntil([&] { return (dialog = openDialog(m_window.get())) != nullptr; }));
        QVERIFY(labelTexts(dialog).contains(text));
        answerConfirmation(m_window.get(), QStringLiteral("删除"), title);
        QVERIFY(waitUntil([&] { return !m_calls.log.isEmpty(); }));
        QCOMPARE(m_calls.log, QStringList { "deleteHighlight hl-9" });
    }

    void closingSlidesAway()
    {
        ReaderNotePanel* panel = open(highlight());
        // Waits until the sheet has moved fully into the window, so that the closing movement
        // starts from its resting place.
        QVERIFY(waitUntil([&] { return panel->sheet()->geometry().bottom() <= m_window->height(); }));
        // The spy is connected before closing starts, so the signal cannot slip past it.
        QSignalSpy finished(panel, &ReaderNotePanel::closeAnimationFinished);
        panel->setClosing(true);
        QVERIFY(finished.wait(1000));
        // In an 800 pixel window the sheet's top must reach at least 799, which puts it below the
        // visible area with one pixel of tolerance for rounding.
        QVERIFY(panel->sheet()->geometry().top() >= m_window->height() - 1);
        QCOMPARE(finished.size(), 1);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its generated moc code has to be included here,
// after the class definition; without it the test would not link.
QTEST_MAIN(ReaderNotePanelTest)
#include "ReaderNotePanelTest.moc"
