/*
 * Checks the reader page's decisions by calling static functions with plain values and comparing
 * the answers, so no window or document is opened. A key press passes through two steps: Nav::key
 * names an action, then Nav::turn decides from the page and the page count whether that action
 * moves anywhere. A tap is settled in one call, because Nav::tap receives the page state along
 * with the region. Qt Test runs a slot that has a matching _data slot once per row of that table.
 * The slots share no state, so their order does not matter.
 */
#include <QTest>

#include "reader/features/reader/pdf/PdfOutline.h"
#include "reader/features/reader/pdf/PdfProgressSaver.h"
#include "reader/features/reader/pdf/PdfReaderNavigation.h"

using namespace veskly;

using Nav = PdfReaderNavigation;
// Qt Test keeps table cells as metatypes, so these types must be declared here, at global scope,
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(veskly::PdfReaderNavigation::KeyAction)
Q_DECLARE_METATYPE(veskly::PdfReaderNavigation::TapAction)
Q_DECLARE_METATYPE(veskly::PdfTapRegion)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

// The reader page's rules for taps, keys and the back action, the pages counted for a move, the
// fraction read, and the outline as contents with the current chapter.
class PdfNavigationTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a key, its modifiers and whether a text field has the focus, with the action
    // expected from Nav::key. Row names show up in failure output and must stay distinct to be
    // useful.
    void keys_data()
    {
        // Column names and types must match the QFETCH lines in keys() exactly, since the lookup
        // is done by name at run time.
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<Nav::KeyAction>("action");
        const auto none = Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("→") << int(Qt::Key_Right) << none << false << Nav::KeyAction::next;
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << false << Nav::KeyAction::next;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << false << Nav::KeyAction::next;
        QTest::newRow("←") << int(Qt::Key_Left) << none << false << Nav::KeyAction::previous;
        QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << false << Nav::KeyAction::previous;
        // Space is the one key here whose direction Shift reverses; Shift with an arrow gives no
        // action at all.
        QTest::newRow("Shift+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                     << Nav::KeyAction::previous;
        QTest::newRow("Ctrl+→ does nothing")
            << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << Nav::KeyAction::none;
        QTest::newRow("Shift+→ does nothing")
            << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << Nav::KeyAction::none;
        // Some platforms report arrows with KeypadModifier set, so that flag must not count as a
        // real modifier the way Ctrl does.
        QTest::newRow("keypad arrow") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false
                                      << Nav::KeyAction::next;
        QTest::newRow("typing: no page keys") << int(Qt::Key_Space) << none << true << Nav::KeyAction::none;
        // While typing, Esc is the exception: Space and Home belong to the text field, but the way
        // back has to keep working.
        QTest::newRow("typing: Esc still goes back") << int(Qt::Key_Escape) << none << true << Nav::KeyAction::back;
        QTest::newRow("Home") << int(Qt::Key_Home) << none << false << Nav::KeyAction::first;
        QTest::newRow("End") << int(Qt::Key_End) << none << false << Nav::KeyAction::last;
        QTest::newRow("typing: Home stays in the field") << int(Qt::Key_Home) << none << true << Nav::KeyAction::none;
        QTest::newRow("other key") << int(Qt::Key_A) << none << false << Nav::KeyAction::none;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(bool, typing);
        QFETCH(Nav::KeyAction, action);
        QCOMPARE(Nav::key(key, mods, typing), action);
    }

    // The braces hold the current page, counted from 1, and the page count. A move that would
    // leave the page where it is comes back as none, so first on page 1 and last on page 12 of 12
    // give none just like next at the end.
    void turnsStopAtTheEnds()
    {
        QCOMPARE(Nav::turn(Nav::KeyAction::next, { 12, 12 }), Nav::Move::none);
        QCOMPARE(Nav::turn(Nav::KeyAction::previous, { 1, 12 }), Nav::Move::none);
        QCOMPARE(Nav::turn(Nav::KeyAction::next, { 3, 12 }), Nav::Move::next);
        QCOMPARE(Nav::turn(Nav::KeyAction::next, { 1, 0 }), Nav::Move::none); // not loaded yet
        QCOMPARE(Nav::turn(Nav::KeyAction::first, { 7, 12 }), Nav::Move::first);
        QCOMPARE(Nav::turn(Nav::KeyAction::first, { 1, 12 }), Nav::Move::none);
        QCOMPARE(Nav::turn(Nav::KeyAction::last, { 7, 12 }), Nav::Move::last);
        QCOMPARE(Nav::turn(Nav::KeyAction::last, { 12, 12 }), Nav::Move::none);
    }

    // A PageState lists page, page count, whether text is selected and whether the bars are shown;
    // the last two are false when left out. The rows follow the precedence: a selection is cleared
    // first, then shown bars are hidden, and only then can a tap turn the page.
    void taps_data()
    {
        QTest::addColumn<Nav::PageState>("state");
        QTest::addColumn<PdfTapRegion>("region");
        QTest::addColumn<Nav::TapAction>("action");
        QTest::newRow("right turns forward") << Nav::PageState { 3, 12 } << PdfTapRegion::right << Nav::TapAction::next;
        QTest::newRow("left turns back") << Nav::PageState { 3, 12 } << PdfTapRegion::left << Nav::TapAction::previous;
        QTest::newRow("centre shows the bars")
            << Nav::PageState { 3, 12 } << PdfTapRegion::center << Nav::TapAction::toggleControls;
        // A side tap that cannot turn the page falls back to what a centre tap does, so the tap
        // still has a visible effect.
        QTest::newRow("right of the last page shows the bars")
            << Nav::PageState { 12, 12 } << PdfTapRegion::right << Nav::TapAction::toggleControls;
        QTest::newRow("left of page 1 shows the bars")
            << Nav::PageState { 1, 12 } << PdfTapRegion::left << Nav::TapAction::toggleControls;
        QTest::newRow("bars shown: only hidden")
            << Nav::PageState { 3, 12, false, true } << PdfTapRegion::right << Nav::TapAction::hideControls;
        // Bars and selection are both on here, which proves that the selection goes first and the
        // bars stay for the next tap.
        QTest::newRow("selection: only cleared")
            << Nav::PageState { 3, 12, true, true } << PdfTapRegion::right << Nav::TapAction::clearSelection;
    }

    void taps()
    {
        QFETCH(Nav::PageState, state);
        QFETCH(PdfTapRegion, region);
        QFETCH(Nav::TapAction, action);
        QCOMPARE(Nav::tap(region, state), action);
    }

    // The arguments are note panel open, text selected and bars shown, in that order. One call
    // undoes one layer, so a reader with all three open needs four back actions to leave: panel,
    // selection, bars, exit.
    void backChain()
    {
        QCOMPARE(Nav::back(true, true, true), Nav::BackStep::closeNotePanel);
        QCOMPARE(Nav::back(false, true, true), Nav::BackStep::clearSelection);
        QCOMPARE(Nav::back(false, false, true), Nav::BackStep::hideControls);
        QCOMPARE(Nav::back(false, false, false), Nav::BackStep::exit);
    }

    void pagesCountedAndFraction()
    {
        // The sign is dropped, so reading backwards counts too. A move of up to 5 pages counts in
        // full, while 6 is taken as a jump and counts as a single page.
        QCOMPARE(Nav::pagesTurned(5), 5); // 3 → 8
        QCOMPARE(Nav::pagesTurned(-5), 5);
        QCOMPARE(Nav::pagesTurned(6), 1); // 3 → 9
        // The page counts from 1, so page 1 of 200 is already 1 / 200 = 0.005 and the last page
        // reaches exactly 1.
        QCOMPARE(PdfProgressSaver::percentage(1, 200), 0.005);
        QCOMPARE(PdfProgressSaver::percentage(200, 200), 1.0);
        // With no page count yet the result is 0 instead of a division by zero.
        QCOMPARE(PdfProgressSaver::percentage(1, 0), 0.0);
    }

    void outlineAsContents()
    {
        // Covers a padded title, a blank title with a child, and a node whose pageIndex is left at
        // its default.
        QList<PdfOutlineNode> nodes(3);
        nodes[0].title = QStringLiteral("  第一章  ");
        nodes[0].pageIndex = 0;
        nodes[1].title = QStringLiteral("   ");
        nodes[1].pageIndex = 4;
        nodes[1].children.append(PdfOutlineNode { QStringLiteral("小节"), 4, {} });
        nodes[2].title = QStringLiteral("附录");
        const QList<TocItem> items = PdfOutline::toTocItems(nodes);
        // Checked before indexing: a failed QCOMPARE leaves the slot, so a short list cannot be
        // read past its end.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].label, QStringLiteral("第一章"));
        // Outline nodes count pages from 0 and locators from 1, so pageIndex 0 becomes p=1 and
        // pageIndex 4 becomes p=5.
        QCOMPARE(items[0].href, QStringLiteral("pdf:p=1"));
        // The title is trimmed first; when nothing is left, a placeholder label stands in so the
        // entry can still be seen.
        QCOMPARE(items[1].label, QStringLiteral("未命名章节"));
        // value(0) yields a default item if the child is missing, so the comparison fails cleanly.
        QCOMPARE(items[1].subitems.value(0).href, QStringLiteral("pdf:p=5"));
        QCOMPARE(items[2].href, QString()); // no destination
    }

    // The chapter is the last entry, in outline order, that starts on or before the page. For page
    // 7 that leaves A at 1, B at 5 and C at 5, and C comes last.
    void chapterTitle_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("title");
        // A at 1, B at 5 with its child C at 5, D without a page, E at 9.
        QTest::newRow("page 7: the child on the same page wins") << 7 << "C";
        QTest::newRow("page 4") << 4 << "A";
        // E sits under D, which has no page of its own, so the search must go into children even
        // when their parent is skipped.
        QTest::newRow("page 9") << 9 << "E";
    }

    void chapterTitle()
    {
        QFETCH(int, page);
        QFETCH(QString, title);
        const QList<TocItem> outline {
            { QStringLiteral("pdf:p=1"), QStringLiteral("A"), {} },
            { QStringLiteral("pdf:p=5"), QStringLiteral("B"),
                { { QStringLiteral("pdf:p=5"), QStringLiteral("C"), {} } } },
            { QString(), QStringLiteral("D"), { { QStringLiteral("pdf:p=9"), QStringLiteral("E"), {} } } },
        };
        QCOMPARE(PdfOutline::chapterTitleFor(outline, page), title);
        // Page 2 lies before the first entry at 3, so there is no chapter and the title is empty,
        // as it is for an empty outline.
        QCOMPARE(PdfOutline::chapterTitleFor({ { QStringLiteral("pdf:p=3"), QStringLiteral("X"), {} } }, 2), QString());
        QCOMPARE(PdfOutline::chapterTitleFor({}, 2), QString());
    }
};

// Starts only a core application, which is enough because nothing here draws.
QTEST_GUILESS_MAIN(PdfNavigationTest)
#include "PdfNavigationTest.moc"
