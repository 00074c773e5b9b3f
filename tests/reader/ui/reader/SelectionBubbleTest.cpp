// The selection layer's pieces: where the bubble goes, the handles and their drags, the style
// strip, and the thought input dialog.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include "kit/ModalHost.h"
#include "reader/data/HighlightNote.h"
#include "reader/features/reader/SelectionBubbleGeometry.h"
#include "reader/ui/parts/HighlightStyleStrip.h"
#include "reader/ui/parts/NoteInputSheet.h"
#include "reader/ui/reader/ReaderSelectionBubble.h"
#include "reader/ui/reader/WaterdropHandlePainter.h"
#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;

namespace {

// A selection 300 wide and 48 high with both end points at y 324, halfway down. It has no
// highlight id and leaves the mode at its default, which the tests use as the quick actions menu.
// Several expected positions below are worked out from these numbers.
SelectionData freshSelection()
{
    SelectionData s;
    s.text = QStringLiteral("天地有正气，杂然赋流形");
    s.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:10)");
    s.rect = QRectF(QPointF(120, 300), QPointF(420, 348));
    s.startPoint = QPointF(120, 324);
    s.endPoint = QPointF(420, 324);
    s.type = HighlightType::straight;
    s.color = HighlightColor::red;
    return s;
}

// The same passage as an existing highlight, so it keeps the cfiRange and the end points of
// freshSelection(). The first note holds only a space and the later ones hold text, which lets a
// test check that a blank note is counted too.
SelectionData styleSelection(int notes)
{
    SelectionData s = freshSelection();
    s.highlightId = QStringLiteral("hl-1");
    s.isHighlight = true;
    s.mode = SelectionMenuMode::highlightStyle;
    for (int i = 0; i < notes; ++i) {
        HighlightNote n;
        n.id = QStringLiteral("note-%1").arg(i);
        n.content = i == 0 ? QStringLiteral(" ") : QStringLiteral("想");
        s.notes << n;
    }
    return s;
}

// Writes each callback down as a line of text, so one list comparison checks which callbacks ran,
// in what order and with what arguments. The callbacks do nothing else: the bubble is neither
// closed nor given new data by them. The lambdas hold `this`, so the recorder must be alive, and
// at the same address, whenever the bubble reports.
struct Recorder {
    QStringList events;
    ReaderSelectionBubbleCallbacks callbacks()
    {
        ReaderSelectionBubbleCallbacks cb;
        // The flag is written as "close" when the bubble asks to go away after applying, and as
        // "keep" when it stays open for more changes.
        cb.onApplyHighlight = [this](HighlightType t, HighlightColor c, bool close) {
            events << QStringLiteral("apply %1 %2 %3").arg(t.name(), c.name(), close ? "close" : "keep");
        };
        cb.onOpenNotes = [this] { events << QStringLiteral("openNotes"); };
        cb.onDelete = [this] { events << QStringLiteral("delete"); };
        cb.onWriteNote = [this] { events << QStringLiteral("writeNote"); };
        cb.onShareQuote = [this] { events << QStringLiteral("shareQuote"); };
        cb.onCopy = [this] { events << QStringLiteral("copy"); };
        cb.onQuery = [this] { events << QStringLiteral("query"); };
        cb.onDismiss = [this] { events << QStringLiteral("dismiss"); };
        cb.onHandleDragStart = [this](const QString& which) { events << QStringLiteral("dragStart ") + which; };
        cb.onHandleDragUpdate
            = [this](QPointF p) { events << QStringLiteral("dragUpdate %1,%2").arg(p.x()).arg(p.y()); };
        cb.onHandleDragEnd = [this](QPointF p) { events << QStringLiteral("dragEnd %1,%2").arg(p.x()).arg(p.y()); };
        cb.onHandleDragCancel = [this] { events << QStringLiteral("dragCancel"); };
        return cb;
    }
};

void click(QWidget* w, QPoint at)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// Empty when the variable is not set, which noteInputLongQuoteFolds takes as a sign to save no
// picture.
QString screenshotDir()
{
    return qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
}

} // namespace

// Covers the selection layer from plain geometry up to whole widgets, without a reader page or a
// web view. Where a bubble is built on the stack, it is declared after its parent window and the
// recorder, so it is destroyed before them; the window would otherwise try to delete an object it
// does not own.
class SelectionBubbleTest : public QObject {
    Q_OBJECT

private slots:
    // The expected numbers follow from the passage's rectangle. The bubble is centred on it but
    // stays 14 from the window's edges, and sits 8 above it by the estimated height. The pointer
    // is the passage's centre less the bubble's left less 6. For the first row the centre is 150,
    // so left is 150 - 136 = 14, top is 400 - 8 - 60 = 332 and the pointer is 150 - 14 - 6 = 130.
    void bubblePlacement_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<bool>("style");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("bubbleTop");
        QTest::addColumn<bool>("above");
        QTest::addColumn<double>("pointer");
        // Width: the window less 28, between 200 and 336.
        QTest::newRow("narrow window, above") << QSizeF(300, 800) << 0.0 << 0.0 << QRectF(100, 400, 100, 24) << false
                                              << 272.0 << 14.0 << 332.0 << true << 130.0;
        // Above would start at 30 - 68 = -38, so the bubble goes 8 below the passage's end at 50,
        // to 58. Centred it would begin at 762; the right edge allows 1000 - 336 - 14 = 650, and
        // the pointer makes up for the shift with 930 - 650 - 6 = 274.
        QTest::newRow("near the top goes below, kept left of the edge")
            << QSizeF(1000, 700) << 0.0 << 0.0 << QRectF(900, 30, 60, 20) << false << 336.0 << 650.0 << 58.0 << false
            << 274.0;
        // 200 - 28 would be 172, so the lower limit of 200 applies. The passage's centre at 20
        // would put the pointer at 20 - 14 - 6 = 0, and it is held at 16.
        QTest::newRow("tiny window stays 200, pointer kept off the corner")
            << QSizeF(200, 600) << 0.0 << 0.0 << QRectF(10, 500, 20, 20) << true << 200.0 << 14.0 << 382.0 << true
            << 16.0;
        // The style bubble counts as 110 high, so above would start at 100 - 118 = -18, over the
        // top inset of 50. Below gives 130 + 8 = 138.
        QTest::newRow("insets: style mode below a passage under the top inset")
            << QSizeF(400, 800) << 50.0 << 30.0 << QRectF(50, 100, 100, 30) << true << 336.0 << 14.0 << 138.0 << false
            << 80.0;
        // Above the passage would be 590 - 68 = 522, which is too low in a window of 600, so the
        // bubble is held at 488. It still counts as above.
        QTest::newRow("passage running off the bottom is held on screen")
            << QSizeF(400, 600) << 0.0 << 0.0 << QRectF(100, 590, 50, 30) << false << 336.0 << 14.0 << 488.0 << true
            << 105.0;
        // A width of zero must still give a usable bubble: the smallest width, the left margin of
        // 14 and the pointer at its minimum of 16.
        QTest::newRow("no width known") << QSizeF(0, 600) << 0.0 << 0.0 << QRectF(100, 300, 40, 20) << false << 200.0
                                        << 14.0 << 232.0 << true << 16.0;
    }
    void bubblePlacement()
    {
        QFETCH(QSizeF, window);
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(QRectF, rect);
        QFETCH(bool, style);
        QFETCH(double, width);
        QFETCH(double, left);
        QFETCH(double, bubbleTop);
        QFETCH(bool, above);
        QFETCH(double, pointer);
        const auto p = SelectionBubbleGeometry::place(
            window, top, bottom, rect, style ? SelectionMenuMode::highlightStyle : SelectionMenuMode::quickActions);
        QCOMPARE(p.width, width);
        // Placement takes no widget and so cannot measure one; it works with a fixed height for
        // each mode and reports which one it used.
        QCOMPARE(p.estimatedHeight, style ? 110.0 : 60.0);
        QCOMPARE(p.left, left);
        QCOMPARE(p.top, bubbleTop);
        QCOMPARE(p.above, above);
        QCOMPARE(p.pointerLeft, pointer);
    }

    // The handle's box is 38 by 48 around the selection point (100, 200), so its left is 100 - 19
    // = 81. A start handle ends at the point, with its top at 200 - 48 = 152; an end handle begins
    // one line above it, at 200 - 24 = 176. The stem is as long as the line is high, and the
    // drop's centre lies 4.5 beyond its outer end. The anchor takes the box's corner at (290, 360)
    // and adds (19, 48) for a start handle or (19, 0) for an end handle.
    void handleGeometry_data()
    {
        QTest::addColumn<bool>("isStart");
        QTest::addColumn<double>("lineHeight");
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<QLineF>("stem");
        QTest::addColumn<QPointF>("drop");
        QTest::addColumn<QPointF>("anchor"); // pointer at window (300, 400), grabbed at (10, 40)
        QTest::newRow("start") << true << 24.0 << QRectF(81, 152, 38, 48) << QLineF(19, 24, 19, 48) << QPointF(19, 19.5)
                               << QPointF(309, 408);
        QTest::newRow("end") << false << 24.0 << QRectF(81, 176, 38, 48) << QLineF(19, 0, 19, 24) << QPointF(19, 28.5)
                             << QPointF(309, 360);
        // The stem is measured up from the bottom of the box: 48 - 60 = -12, and the drop's centre
        // is at -12 - 4.5 = -16.5. The anchor stays as it was, since it does not depend on the
        // line height.
        QTest::newRow("tall start line: the drop leaves the box")
            << true << 60.0 << QRectF(81, 152, 38, 48) << QLineF(19, -12, 19, 48) << QPointF(19, -16.5)
            << QPointF(309, 408);
        // Here the line height moves the box itself, up to 200 - 60 = 140, and the stem runs past
        // the bottom of the box to 60, with the drop at 64.5.
        QTest::newRow("tall end line") << false << 60.0 << QRectF(81, 140, 38, 48) << QLineF(19, 0, 19, 60)
                                       << QPointF(19, 64.5) << QPointF(309, 360);
    }
    void handleGeometry()
    {
        QFETCH(bool, isStart);
        QFETCH(double, lineHeight);
        QFETCH(QRectF, box);
        QFETCH(QLineF, stem);
        QFETCH(QPointF, drop);
        QFETCH(QPointF, anchor);
        QCOMPARE(SelectionBubbleGeometry::handleBox(isStart, QPointF(100, 200), lineHeight), box);
        const WaterdropHandlePainter painter(QColor::fromRgba(0xFFBC513B), isStart, lineHeight);
        QCOMPARE(painter.stem(QSizeF(38, 48)), stem);
        QCOMPARE(painter.dropCenter(QSizeF(38, 48)), drop);
        QCOMPARE(SelectionBubbleGeometry::dragAnchor(isStart, QPointF(300, 400), QPointF(10, 40)), anchor);
        // Only the end and the line height change the drawing.
        QVERIFY(!painter.shouldRepaint(WaterdropHandlePainter(Qt::blue, isStart, lineHeight)));
        QVERIFY(painter.shouldRepaint(WaterdropHandlePainter(Qt::blue, !isStart, lineHeight)));
    }

    // The first action in style mode changes with the number of notes: with none it offers to
    // write one, with one it opens the notes, and from there on the label carries the count, as in
    // 想法(3). "划线" applies the style that came with the selection, straight and red, and asks to
    // close.
    void menuActionsPerMode_data()
    {
        QTest::addColumn<bool>("style");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("events"); // tapping each action in turn
        QTest::newRow("quick actions") << false << 0 << QStringList { "复制", "划线", "写想法", "查询", "书摘" }
                                       << QStringList { "copy", "apply straight red close", "writeNote", "query",
                                              "shareQuote" };
        QTest::newRow("style, no thoughts") << true << 0 << QStringList { "写想法", "查询", "书摘", "复制", "删除" }
                                            << QStringList { "writeNote", "query", "shareQuote", "copy", "delete" };
        QTest::newRow("style, one (blank) thought")
            << true << 1 << QStringList { "想法", "查询", "书摘", "复制", "删除" }
            << QStringList { "openNotes", "query", "shareQuote", "copy", "delete" };
        QTest::newRow("style, three thoughts") << true << 3 << QStringList { "想法(3)", "查询", "书摘", "复制", "删除" }
                                               << QStringList { "openNotes", "query", "shareQuote", "copy", "delete" };
    }
    void menuActionsPerMode()
    {
        QFETCH(bool, style);
        QFETCH(int, notes);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, events);
        Recorder rec;
        QWidget window;
        window.resize(800, 700);
        ReaderSelectionBubble bubble(style ? styleSelection(notes) : freshSelection(), 0, 0, rec.callbacks(), &window);
        bubble.setGeometry(window.rect());
        window.show();
        QCOMPARE(bubble.actionLabels(), labels);
        // All five can be tapped in one go because the recorder's callbacks leave the bubble open
        // and its data unchanged.
        for (int i = 0; i < 5; ++i) {
            const QRect r = bubble.actionRect(i);
            // The click has to go to the widget that really lies under the action's middle, which
            // also shows that nothing covers it.
            QWidget* target = bubble.childAt(r.center());
            QVERIFY(target);
            click(target, target->mapFrom(&bubble, r.center()));
        }
        QCOMPARE(rec.events, events);
        // Handles belong to fresh selections only, whatever the data says.
        QCOMPARE(bubble.startHandle()->isVisible(), !style);
        // styleSelection() carries the same end points as a fresh selection, so it is the mode
        // that hides the handles.
        QCOMPARE(bubble.endHandle()->isVisible(), !style);
        QCOMPARE(bubble.styleStrip()->isVisible(), style);
        // A click beside the bubble dismisses.
        rec.events.clear();
        // A point near the bottom left corner, inside the bubble widget, which fills the window,
        // but away from the menu drawn in it.
        click(&bubble, QPoint(5, 690));
        QCOMPARE(rec.events, QStringList { "dismiss" });
    }

    // The strip keeps the current type and colour itself and reports both on every change, so a
    // second change builds on the first without the page having to answer in between.
    void styleStripRestylesOnlyOnAChange()
    {
        Recorder rec;
        QWidget window;
        window.resize(800, 700);
        ReaderSelectionBubble bubble(styleSelection(0), 0, 0, rec.callbacks(), &window);
        bubble.setGeometry(window.rect());
        window.show();
        HighlightStyleStrip* strip = bubble.styleStrip();
        QVERIFY(strip->width() >= strip->minimumSizeHint().width());
        auto tapColor = [&](HighlightColor c) { click(strip, strip->colorDotRect(c).center().toPoint()); };
        auto tapType = [&](HighlightType t) { click(strip, strip->typeButtonRect(t).center().toPoint()); };

        // Red is the colour styleSelection() starts with, so this tap changes nothing and must not
        // be reported.
        tapColor(HighlightColor::red); // already chosen
        QVERIFY(rec.events.isEmpty());
        tapColor(HighlightColor::green);
        tapType(HighlightType::wavy);
        // The tap on wavy reports green as well, although the recorder never sent new data back.
        // Both say "keep", because the bubble stays open while a style is tried out.
        QCOMPARE(rec.events, QStringList({ "apply straight green keep", "apply wavy green keep" }));
        QVERIFY(strip->selectedColor() == HighlightColor::green);

        // The page answers with new data for the same highlight: the choice here stays.
        SelectionData same = styleSelection(0);
        // Red is now older than the choice made here. Taking it over would undo the tap on green.
        same.color = HighlightColor::red;
        bubble.setData(same);
        QVERIFY(bubble.selectedColor() == HighlightColor::green);
        // Data for another passage starts from its own style.
        SelectionData other = styleSelection(0);
        // The highlight id is still hl-1, so the changed cfiRange alone marks this as another
        // passage.
        other.cfiRange = QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:2)");
        other.color = HighlightColor::blue;
        bubble.setData(other);
        QVERIFY(bubble.selectedColor() == HighlightColor::blue);
        QVERIFY(strip->selectedColor() == HighlightColor::blue);
    }

    void stripSwatchesAndLayout()
    {
        const QList<QPair<HighlightColor, QRgb>> swatches { { HighlightColor::red, 0xFFE05344 },
            { HighlightColor::purple, 0xFF9C77DC }, { HighlightColor::blue, 0xFF4A90E2 },
            { HighlightColor::green, 0xFF4EBA75 }, { HighlightColor::yellow, 0xFFECA542 } };
        // The exact colours are part of the check, alpha included, so a changed shade fails here.
        for (const auto& [color, rgba] : swatches)
            QCOMPARE(HighlightStyleStrip::swatch(color).rgba(), rgba);
        // Empty callbacks will do, since nothing is tapped. The strip is never shown: its
        // rectangles follow from the size given to resize().
        HighlightStyleStrip strip(HighlightType::marker, HighlightColor::yellow, Qt::black, {}, {});
        strip.resize(320, HighlightStyleStrip::stripHeight);
        // Types first in the order marker, straight, wavy; dots evenly spread after the divider.
        QCOMPARE(strip.typeButtonRect(HighlightType::marker), QRectF(0, 0, 38, 34));
        // Two buttons of 38 come before it, so it begins at 76.
        QCOMPARE(strip.typeButtonRect(HighlightType::wavy), QRectF(76, 0, 38, 34));
        const double gap1
            = strip.colorDotRect(HighlightColor::purple).left() - strip.colorDotRect(HighlightColor::red).right();
        const double gap4
            = strip.colorDotRect(HighlightColor::yellow).left() - strip.colorDotRect(HighlightColor::green).right();
        // The first and last gaps between dots are compared with a small tolerance, as the spacing
        // is a division in floating point.
        QVERIFY(qAbs(gap1 - gap4) < 1e-9);
        // The three type buttons end at 3 * 38 = 114, and the divider takes its room before the
        // first dot.
        QVERIFY(strip.colorDotRect(HighlightColor::red).left() > 122.8);
        QVERIFY(strip.colorDotRect(HighlightColor::yellow).right() < 320);
        // The wave ends exactly at the width, starting upwards from the middle.
        const QPainterPath wave = HighlightStyleStrip::wavyLinePath(QSizeF(16, 4));
        QCOMPARE(wave.currentPosition(), QPointF(16, 2));
        // Height 4 puts the middle at 2, and y grows downwards, so a top below 2 means that the
        // curve rises above the middle.
        QVERIFY(wave.boundingRect().top() < 2);
    }

    void draggingAHandleHidesTheMenuUntilItEnds()
    {
        Recorder rec;
        QWidget window;
        window.resize(800, 700);
        ReaderSelectionBubble bubble(freshSelection(), 0, 0, rec.callbacks(), &window);
        // Set 44 below the window's top on purpose, so that bubble and window coordinates differ
        // and a mix-up between them shows in the anchors.
        bubble.setGeometry(0, 44, 800, 656);
        window.show();
        QWidget* handle = bubble.startHandle();
        // In the bubble's own coordinates: the start point (120, 324) less 19 and less 48.
        QCOMPARE(handle->geometry(), QRect(101, 276, 38, 48));
        const QPoint grab(19, 40);
        QTest::mousePress(handle, Qt::LeftButton, {}, grab);
        // The press alone hides the menu, before any movement. The handle has to stay visible,
        // because hiding it would cancel the drag.
        QVERIFY(!bubble.menu()->isVisible());
        QVERIFY(handle->isVisible());
        QTest::mouseMove(handle, grab + QPoint(30, 5));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grab + QPoint(30, 5));
        QVERIFY(bubble.menu()->isVisible());
        // Anchors in window coordinates: the handle's bottom centre, moved by the drag.
        const QPoint windowAt = handle->mapTo(&window, grab + QPoint(30, 5));
        // The pointer ends at (150, 365) in the window, and the grab was at (19, 40) in the
        // handle. Taking that off and adding the bottom centre (19, 48) gives (150, 373). The
        // handle's first bottom centre was (120, 368), so this is the drag of (30, 5) exactly.
        const QString anchor = QStringLiteral("%1,%2").arg(windowAt.x() - 19 + 19).arg(windowAt.y() - 40 + 48);
        QCOMPARE(rec.events.first(), QStringLiteral("dragStart start"));
        QCOMPARE(rec.events.last(), QStringLiteral("dragEnd ") + anchor);

        // A handle that goes away mid-drag cancels it and the menu returns.
        rec.events.clear();
        QTest::mousePress(bubble.endHandle(), Qt::LeftButton, {}, QPoint(19, 5));
        // Hiding takes the place of a release. The list below must hold one cancel and no dragEnd.
        bubble.endHandle()->hide();
        QCOMPARE(rec.events, QStringList({ "dragStart end", "dragCancel" }));
        QVERIFY(bubble.menu()->isVisible());
    }

    void noteInputReturnsWhatWasTyped()
    {
        QWidget window;
        window.resize(900, 700);
        window.show();
        // The field can take the keyboard focus only in the active window.
        QApplication::setActiveWindow(&window);
        auto task = showNoteInputSheet(
            &window, QStringLiteral("天地有正气"), std::nullopt, std::nullopt, QStringLiteral("两字"));
        NoteInputSheetContent* sheet = nullptr;
        // The sheet is not assumed to exist when the call returns, so it is looked for until it
        // appears under the window.
        QVERIFY(waitUntil([&] { return (sheet = window.findChild<NoteInputSheetContent*>()) != nullptr; }));
        QCOMPARE(sheet->counter()->text(), QStringLiteral("2 / 5000 字"));
        QVERIFY(sheet->doneButton()->isEnabled());
        QVERIFY(sheet->width() <= 520);
        QTRY_VERIFY(sheet->field()->hasFocus());

        // Blank text keeps "完成" off, while the count still counts it.
        sheet->field()->setPlainText(QStringLiteral(" \n "));
        // Space, line break and space make three characters. The counter takes the raw length,
        // while the button looks for something other than white space.
        QCOMPARE(sheet->counter()->text(), QStringLiteral("3 / 5000 字"));
        QVERIFY(!sheet->doneButton()->isEnabled());
        // Past the cap (a pasted book, say) the counter says so and "完成" waits; the text stays
        // as typed, and cut back to the cap it can be kept.
        const QString pasted = QString(HighlightNote::maxLength, QChar(u'字')) + QStringLiteral("多");
        // One character more than HighlightNote::maxLength. The field must not cut it, so that the
        // reader can choose what to drop.
        sheet->field()->setPlainText(pasted);
        QCOMPARE(sheet->counter()->text(), QStringLiteral("5001 / 5000 字，超出上限"));
        QVERIFY(sheet->counter()->property("over").toBool());
        QVERIFY(!sheet->doneButton()->isEnabled());
        QCOMPARE(sheet->field()->toPlainText(), pasted);
        // setPlainText leaves the cursor at the start, where Backspace would remove nothing.
        sheet->field()->moveCursor(QTextCursor::End);
        QTest::keyClick(sheet->field(), Qt::Key_Backspace);
        QVERIFY(!sheet->counter()->property("over").toBool());
        // Exactly 5000 characters are allowed; only more than that blocks the button.
        QVERIFY(sheet->doneButton()->isEnabled());

        sheet->field()->setPlainText(QStringLiteral("  想法\n"));
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        // The text comes back with its leading spaces and its final line break: it is not trimmed.
        // The task is moved into await because it is used up there.
        QCOMPARE(await(std::move(task)), std::optional<QString>(QStringLiteral("  想法\n")));
    }

    // Esc or a click beside the dialog gives nothing back but keeps what was typed: the same
    // thought's dialog opens with it, and "完成" then hands it over and forgets the draft.
    void noteInputLeftUnfinishedKeepsADraft_data()
    {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("click beside") << false;
        QTest::newRow("Esc") << true;
    }
    void noteInputLeftUnfinishedKeepsADraft()
    {
        QFETCH(bool, byEsc);
        QWidget window;
        window.resize(500, 600); // narrower than 520 plus margins
        window.show();
        QApplication::setActiveWindow(&window);
        // The draft is found again by its passage, so the row's name in the quote keeps the two
        // rows from seeing each other's drafts.
        const QString quote = QStringLiteral("草稿之句 ") + QString::fromLatin1(QTest::currentDataTag());
        // Opens the dialog for the same quote each time, with only the initial text as a
        // parameter. The sheet is null if it did not appear in time, so each caller checks it
        // before use.
        const auto open = [&](const QString& initial) {
            auto task = showNoteInputSheet(&window, quote, std::nullopt, std::nullopt, initial);
            NoteInputSheetContent* sheet = nullptr;
            waitUntil([&] { return (sheet = window.findChild<NoteInputSheetContent*>()) != nullptr; });
            return std::pair { std::move(task), sheet };
        };
        auto [first, sheet] = open(QStringLiteral("旧想法"));
        QVERIFY(sheet);
        // The dialog leaves at least 24 free on either side, which in a window of 500 makes 452
        // and not the usual upper limit of 520.
        QVERIFY(sheet->width() <= 500 - 48);
        QTRY_VERIFY(sheet->field()->hasFocus());
        sheet->field()->setPlainText(QStringLiteral("写了一半的想法"));
        if (byEsc)
            QTest::keyClick(sheet->field(), Qt::Key_Escape);
        else
            QTest::mouseClick(ModalRoute::of(sheet), Qt::LeftButton, {}, QPoint(3, 3));
        // An empty optional means that the dialog was left, which the caller can tell from a
        // finished text.
        QCOMPARE(await(std::move(first)), std::optional<QString>());

        // Another thought of another passage starts clean.
        {
            // Opened while the first passage's draft is being kept. An empty field shows that the
            // draft is not handed to whichever dialog opens next.
            auto other = showNoteInputSheet(&window, QStringLiteral("别的句子"));
            NoteInputSheetContent* otherSheet = nullptr;
            QVERIFY(waitUntil([&] { return (otherSheet = window.findChild<NoteInputSheetContent*>()) != nullptr; }));
            QVERIFY(otherSheet->field()->toPlainText().isEmpty());
            ModalRoute::of(otherSheet)->close();
            QCOMPARE(await(std::move(other)), std::optional<QString>());
        }

        auto [again, reopened] = open(QStringLiteral("旧想法"));
        QVERIFY(reopened);
        // The draft wins over the initial text that was passed in again.
        QCOMPARE(reopened->field()->toPlainText(), QStringLiteral("写了一半的想法"));
        // Ctrl+Enter finishes, as "完成" does.
        QTRY_VERIFY(reopened->field()->hasFocus());
        QTest::keyClick(reopened->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(await(std::move(again)), std::optional<QString>(QStringLiteral("写了一半的想法")));

        auto [third, clean] = open(QStringLiteral("旧想法"));
        QVERIFY(clean);
        // Finishing dropped the draft, so the field shows the initial text once more. Had it been
        // kept, the half-written thought would appear here.
        QCOMPARE(clean->field()->toPlainText(), QStringLiteral("旧想法"));
        ModalRoute::of(clean)->close();
        QCOMPARE(await(std::move(third)), std::optional<QString>());
    }

    void noteInputLongQuoteFolds()
    {
        QWidget window;
        window.resize(900, 700);
        window.show();
        const QString quote = QStringLiteral("天地有正气，杂然赋流形。下则为河岳，上则为日星。于人曰浩然，沛乎塞苍冥。"
                                             "皇路当清夷，含和吐明庭。时穷节乃见，一一垂丹青。在齐太史简，在晋董狐笔。"
                                             "在秦张良椎，在汉苏武节。为严将军头，为嵇侍中血。");
        auto task = showNoteInputSheet(&window, quote);
        NoteInputSheetContent* sheet = nullptr;
        QVERIFY(waitUntil([&] { return (sheet = window.findChild<NoteInputSheetContent*>()) != nullptr; }));
        // Whether the quote overflows depends on the width it is laid out in, so this is polled
        // until the layout has happened.
        QTRY_VERIFY(sheet->quoteOverflows());
        QVERIFY(sheet->quoteToggle()->isVisible());
        // One line break means two lines: the folded label holds a shortened text of its own,
        // ended with an ellipsis.
        QCOMPARE(sheet->quoteLabel()->text().count(QLatin1Char('\n')), 1);
        QVERIFY(sheet->quoteLabel()->text().endsWith(QChar(0x2026)));
        QTest::mouseClick(sheet->quoteToggle(), Qt::LeftButton);
        QVERIFY(sheet->quoteExpanded());
        // Unfolded, the label holds the quote itself, without the line break or the ellipsis put
        // in for folding.
        QCOMPARE(sheet->quoteLabel()->text(), quote);
        // The picture is optional: without the folder variable the test neither waits nor writes a
        // file.
        if (!screenshotDir().isEmpty()) {
            QDir().mkpath(screenshotDir());
            QTest::qWait(100);
            window.grab().save(screenshotDir() + QStringLiteral("/note-input.png"));
        }
        ModalRoute::of(sheet)->close();
        QCOMPARE(await(std::move(task)), std::optional<QString>());
    }

#ifdef VESKLY_SCREENSHOT_TOOL
    // Pictures for a look by eye (the selection_bubble_screenshots tool): the bubble in both modes
    // over a light and a dark page, and the strip alone in both.
    void screenshots_data()
    {
        QTest::addColumn<QColor>("page");
        QTest::addColumn<QColor>("text");
        // A QColor made from a plain RGB number ignores the alpha bits, so these six digits give
        // opaque colours.
        QTest::newRow("light") << QColor(0xFFFFFF) << QColor(0x1C1C1E);
        QTest::newRow("dark") << QColor(0x1C1C1E) << QColor(0xE5E5EA);
    }
    void screenshots()
    {
        QFETCH(QColor, page);
        QFETCH(QColor, text);
        QDir().mkpath(screenshotDir());
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // Each mode gets a window of its own, so nothing is left over from the bubble before it.
        for (bool style : { false, true }) {
            QWidget window;
            window.resize(760, 560);
            QPalette pal;
            pal.setColor(QPalette::Window, page);
            window.setPalette(pal);
            window.setAutoFillBackground(true);
            auto* body = new QLabel(&window);
            body->setWordWrap(true);
            body->setGeometry(100, 200, 560, 300);
            body->setContentsMargins(0, 0, 0, 0);
            body->setAlignment(Qt::AlignTop);
            body->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(text.name()));
            body->setText(QStringLiteral("天地有正气，杂然赋流形。下则为河岳，上则为日星。于人曰浩然，沛乎塞苍冥。"
                                         "皇路当清夷，含和吐明庭。时穷节乃见，一一垂丹青。"));
            Recorder rec;
            // Three notes give the style menu its longest label, 想法(3).
            SelectionData data = style ? styleSelection(3) : freshSelection();
            // The first line of the text, from its second character to the middle of the line.
            data.rect = QRectF(QPointF(120, 200), QPointF(420, 228));
            // The points lie on the lower edge of the line, and the line height of 28 is the
            // distance from 200 to 228. The end handle's box therefore begins at 228 - 28 = 200,
            // level with the top of the text.
            data.startPoint = QPointF(120, 228);
            data.startLineHeight = 28;
            data.endPoint = QPointF(420, 228);
            data.endLineHeight = 28;
            // Made with new because the window owns it and deletes it at the end of the round.
            auto* bubble = new ReaderSelectionBubble(data, 0, 0, rec.callbacks(), &window);
            bubble->setGeometry(window.rect());
            window.show();
            // Gives the event loop time to show and paint the window before it is grabbed.
            QTest::qWait(50);
            QVERIFY(window.grab().save(
                screenshotDir() + QStringLiteral("/bubble-%1-%2.png").arg(style ? "style" : "quick", tag)));
        }
        QWidget holder;
        holder.resize(340, 60);
        QPalette pal;
        pal.setColor(QPalette::Window, page);
        holder.setPalette(pal);
        holder.setAutoFillBackground(true);
        auto* strip = new HighlightStyleStrip(HighlightType::wavy, HighlightColor::blue, text, {}, {}, &holder);
        // 320 wide inside 340 leaves the same 10 on both sides.
        strip->setGeometry(10, 13, 320, HighlightStyleStrip::stripHeight);
        holder.show();
        QTest::qWait(50);
        QVERIFY(holder.grab().save(screenshotDir() + QStringLiteral("/strip-%1.png").arg(tag)));
    }
#endif
};

#ifdef VESKLY_SCREENSHOT_TOOL
// The tool build passes the picture slot's name to its own main, while the normal build leaves
// both screenshot slots out and runs only the tests. The .moc include at the end supplies the
// meta-object code of a class declared in a .cpp file.
VESKLY_SCREENSHOT_MAIN(SelectionBubbleTest, QStringLiteral("screenshots"))
#else
QTEST_MAIN(SelectionBubbleTest)
#endif
#include "SelectionBubbleTest.moc"
