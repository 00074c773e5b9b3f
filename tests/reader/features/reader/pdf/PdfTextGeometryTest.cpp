/*
 * Checks the steps that lead from raw character boxes to a text selection, each as a static
 * function fed with small hand-made tables. Boxes are first turned into page fractions with the
 * origin at the top left, then sorted together with their characters into reading order, and later
 * merged into line rectangles or searched for the one under a point. Text and boxes belong
 * together by index, so dropping a character must drop its box as well. The remaining tests judge
 * text alone: how far a long press reaches and whether the characters look garbled.
 */
#include <QTest>

#include "reader/core/pdf/PdfLocator.h"
#include "reader/features/reader/pdf/PdfTextGeometry.h"

using namespace veskly;

// PdfPageRects, PdfPageRect and PdfRect serve as table columns below, and QFETCH cannot read them
// without these declarations.
Q_DECLARE_METATYPE(veskly::PdfPageRects)
Q_DECLARE_METATYPE(veskly::PdfPageRect)
Q_DECLARE_METATYPE(veskly::PdfRect)

namespace {

// A character box at x with the given width and a line whose centre is at y.
PdfPageRect box(double x, double y, double w = 0.02, double h = 0.02)
{
    return { x, y - h / 2, x + w, y + h / 2 };
}

// Stores the rectangles in a locator for page 1, so the hit test has to decode them again.
Highlight highlightAt(const QString& id, const PdfPageRects& rects, HighlightOrigin origin = HighlightOrigin::manual)
{
    Highlight h;
    h.id = id;
    h.cfiRange = PdfLocator::encodeHighlight(1, rects);
    h.origin = origin;
    return h;
}

} // namespace

// Turning a page's text layer into what selection needs.
class PdfTextGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void normalizesBoxes_data()
    {
        QTest::addColumn<PdfRect>("pdf");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<PdfPageRect>("expected");
        // PDF y values grow upwards from the bottom, so the top edge 700 on a page 1000 high
        // becomes 1 − 0.7 = 0.3 and the bottom edge 680 becomes 0.32. The x values are only
        // divided: 100 / 500 = 0.2.
        QTest::newRow("flipped to top-left")
            << PdfRect { 100, 700, 200, 680 } << 500.0 << 1000.0 << PdfPageRect { 0.2, 0.3, 0.4, 0.32 };
        // Edges outside the page are cut to 0–1: left −50 becomes 0, and top 1100 would be −0.1
        // and also becomes 0.
        QTest::newRow("clamped") << PdfRect { -50, 1100, 100, 900 } << 500.0 << 1000.0
                                 << PdfPageRect { 0, 0, 0.2, 0.1 };
        // A box without area gives the empty rectangle, which later steps recognise and skip. A
        // page without width gives the same result and avoids dividing by zero.
        QTest::newRow("top equals bottom") << PdfRect { 100, 700, 200, 700 } << 500.0 << 1000.0 << PdfPageRect {};
        QTest::newRow("zero width page") << PdfRect { 100, 700, 200, 680 } << 0.0 << 1000.0 << PdfPageRect {};
        // Both x edges lie beyond the page width of 500, so both are clamped to 1 and no area
        // remains.
        QTest::newRow("off the page") << PdfRect { 600, 700, 700, 680 } << 500.0 << 1000.0 << PdfPageRect {};
    }

    void normalizesBoxes()
    {
        QFETCH(PdfRect, pdf);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(PdfPageRect, expected);
        const PdfPageRect r = PdfTextGeometry::normalizePdfRect(pdf, width, height);
        QVERIFY2(qAbs(r.left - expected.left) < 1e-9 && qAbs(r.top - expected.top) < 1e-9
                && qAbs(r.right - expected.right) < 1e-9 && qAbs(r.bottom - expected.bottom) < 1e-9,
            qPrintable(QStringLiteral("%1 %2 %3 %4").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom)));
    }

    void ordersReadingText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<PdfPageRects>("rects");
        QTest::addColumn<QString>("expected");
        // Written out of order: second line first, and right to left.
        QTest::newRow("lines top to bottom, left to right")
            << "dcba" << PdfPageRects { box(0.2, 0.5), box(0.1, 0.5), box(0.2, 0.2), box(0.1, 0.2) } << "abcd";
        // The line break is dropped although it has a proper box, the space because its box is
        // empty.
        QTest::newRow("line breaks and degenerate boxes left out")
            << "a\nb c" << PdfPageRects { box(0.1, 0.2), box(0.3, 0.2), box(0.1, 0.3), {}, box(0.2, 0.3) } << "abc";
        // The boxes are only 0.001 high and do not overlap, so comparing heights alone would split
        // the line; a minimum tolerance keeps them together.
        QTest::newRow("flat boxes 0.006 apart make one line")
            << "ab" << PdfPageRects { box(0.1, 0.200, 0.02, 0.001), box(0.2, 0.206, 0.02, 0.001) } << "ab";
        // The y has its centre 0.01 lower but still belongs to the line. As a line of its own it
        // would come last and give "xzy".
        QTest::newRow("subscript joins its line")
            << "xyz" << PdfPageRects { box(0.1, 0.2), box(0.12, 0.21, 0.01, 0.01), box(0.13, 0.2) } << "xyz";
        // Right column at the same height joins the left column's line, after it.
        QTest::newRow("two columns") << "RL" << PdfPageRects { box(0.6, 0.2), box(0.1, 0.2) } << "LR";
        // Characters and boxes are paired by index, so characters without a box are left out and
        // nothing is read past the end.
        QTest::newRow("text longer than boxes") << "abc" << PdfPageRects { box(0.1, 0.2) } << "a";
        QTest::newRow("nothing usable") << "\n\n" << PdfPageRects { box(0.1, 0.2), box(0.2, 0.2) } << "";
    }

    void ordersReadingText()
    {
        QFETCH(QString, text);
        QFETCH(PdfPageRects, rects);
        QFETCH(QString, expected);
        const PdfOrderedText ordered = PdfTextGeometry::sortInReadingOrder(text, rects);
        QCOMPARE(ordered.text, expected);
        // Callers index both with the same position, so the lengths have to agree even after
        // characters were dropped.
        QCOMPARE(ordered.rects.size(), ordered.text.size());
    }

    // Boxes are merged in the order given, without sorting, so the input should already be in
    // reading order.
    void mergesLines_data()
    {
        QTest::addColumn<PdfPageRects>("chars");
        QTest::addColumn<PdfPageRects>("lines");
        // Three touching boxes become their common bounds, from the first left edge 0.1 to the
        // last right edge 0.16.
        QTest::newRow("one line") << PdfPageRects { box(0.1, 0.2), box(0.12, 0.2), box(0.14, 0.2) }
                                  << PdfPageRects { { 0.1, 0.19, 0.16, 0.21 } };
        QTest::newRow("ends on the next line") << PdfPageRects { box(0.5, 0.2), box(0.52, 0.2), box(0.1, 0.25) }
                                               << PdfPageRects { { 0.5, 0.19, 0.54, 0.21 }, { 0.1, 0.24, 0.12, 0.26 } };
        // A step back to the left starts a new rectangle even at the same height; otherwise the
        // highlight would cover the gap from 0.12 to 0.5 that was not selected.
        QTest::newRow("jumps back left on the same baseline") << PdfPageRects { box(0.5, 0.2),
            box(0.1, 0.2) } << PdfPageRects { { 0.5, 0.19, 0.52, 0.21 }, { 0.1, 0.19, 0.12, 0.21 } };
        QTest::newRow("degenerate dropped") << PdfPageRects { {}, box(0.1, 0.2) } << PdfPageRects { box(0.1, 0.2) };
        QTest::newRow("empty") << PdfPageRects {} << PdfPageRects {};
    }

    void mergesLines()
    {
        QFETCH(PdfPageRects, chars);
        QFETCH(PdfPageRects, lines);
        const PdfPageRects merged = PdfTextGeometry::mergeCharRectsIntoLines(chars);
        // Has to come before the loop, which indexes merged by the expected length.
        QCOMPARE(merged.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(qAbs(merged[i].left - lines[i].left) < 1e-9 && qAbs(merged[i].right - lines[i].right) < 1e-9);
            QVERIFY(qAbs(merged[i].top - lines[i].top) < 1e-9 && qAbs(merged[i].bottom - lines[i].bottom) < 1e-9);
        }
    }

    // A box that contains the point wins; failing that, the nearest box within maxDistance is
    // taken. Distances are in page fractions.
    void hitsCharacters_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<double>("maxDistance");
        QTest::addColumn<int>("expected"); // −1: none
        // Boxes: 0 at 0.1–0.2, 1 at 0.2–0.3 (touching), 2 degenerate.
        QTest::newRow("inside") << QPointF(0.15, 0.2) << 0.055 << 0;
        // A box includes its left edge but not its right one, so a point shared by two touching
        // boxes has a single answer.
        QTest::newRow("right edge belongs to the next box") << QPointF(0.2, 0.2) << 0.055 << 1;
        // The right edge of box 1 is at 0.3, so this point is 0.05 away and within the reach of
        // 0.055.
        QTest::newRow("nearest within reach") << QPointF(0.35, 0.2) << 0.055 << 1;
        QTest::newRow("0.06 away is too far for a long press") << QPointF(0.36, 0.2) << 0.055 << -1;
        QTest::newRow("but not for a handle") << QPointF(0.36, 0.2) << 0.12 << 1;
    }

    void hitsCharacters()
    {
        QFETCH(QPointF, point);
        QFETCH(double, maxDistance);
        QFETCH(int, expected);
        const PdfPageRects rects { { 0.1, 0.19, 0.2, 0.21 }, { 0.2, 0.19, 0.3, 0.21 }, {} };
        const std::optional<int> hit = PdfTextGeometry::hitTestCharIndex(rects, point, maxDistance);
        // An index cannot be negative, so −1 can stand for an empty result in the table.
        QCOMPARE(hit.value_or(-1), expected);
    }

    // Leaves out the distance, so it also shows that the default reach accepts a gap of 0.
    void pointOnRightEdgeWithDistanceZero()
    {
        // Only one box: the point on its right edge is outside it but at distance 0.
        QCOMPARE(
            PdfTextGeometry::hitTestCharIndex({ { 0.1, 0.1, 0.2, 0.2 } }, QPointF(0.2, 0.15)), std::optional<int>(0));
    }

    void hitsStoredHighlights()
    {
        // The highlights overlap from 0.3 to 0.5. The one from a chapter covers the whole page and
        // stands last, so it would win each lookup if it were not skipped.
        const QList<Highlight> highlights {
            highlightAt(QStringLiteral("old"), { { 0.1, 0.1, 0.5, 0.15 } }),
            highlightAt(QStringLiteral("new"), { { 0.3, 0.1, 0.7, 0.15 } }),
            highlightAt(QStringLiteral("thought"), { { 0.0, 0.0, 1, 1 } }, HighlightOrigin::chapter),
        };
        // The point lies in both old and new, and the later entry wins, which matches the one
        // painted on top.
        QCOMPARE(PdfTextGeometry::hitTestHighlight(highlights, QPointF(0.4, 0.12))->id, QStringLiteral("new"));
        QCOMPARE(PdfTextGeometry::hitTestHighlight(highlights, QPointF(0.2, 0.12))->id, QStringLiteral("old"));
        // The point is 0.005 outside the right and bottom edges; a small margin makes thin lines
        // easier to hit.
        QCOMPARE(PdfTextGeometry::hitTestHighlight(highlights, QPointF(0.705, 0.155))->id, QStringLiteral("new"));
        QVERIFY(!PdfTextGeometry::hitTestHighlight(highlights, QPointF(0.9, 0.9)));
    }

    // Start and end are both inclusive character indexes. The range reaches up to 6 characters
    // back and 12 forward and is cut short at sentence marks, which stay outside it.
    void expandsLongPress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // The stop is at index 2 and the exclamation mark at 9, so a press on index 5 selects 3 to
        // 8.
        QTest::newRow("third after a stop, up to the next !")
            << QStringLiteral("前文。一二三四五六！后面") << 5 << 3 << 8;
        // No mark stops it here, so the limits apply: 10 − 6 = 4 and 10 + 12 = 22.
        QTest::newRow("six back, twelve forward") << QStringLiteral("abcdefghijklmnopqrstuvwxyz") << 10 << 4 << 22;
        QTest::newRow("comma does not stop") << QStringLiteral("ab,cd") << 4 << 0 << 4;
        // An index past the end is moved to the last character, 2, before the range is grown.
        QTest::newRow("index clamped") << QStringLiteral("abc") << 9 << 0 << 2;
        // Returns 0 and 0 although index 0 does not exist, so a caller must check for empty text
        // itself.
        QTest::newRow("empty text") << QString() << 3 << 0 << 0;
    }

    void expandsLongPress()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(int, start);
        QFETCH(int, end);
        QCOMPARE(PdfTextGeometry::expandInitialSelection(text, index), std::make_pair(start, end));
    }

    void judgesTextHealth_data()
    {
        QTest::addColumn<QString>("text");
        // The state is stored as an int, which spares the enum a metatype declaration.
        QTest::addColumn<int>("health");
        const QString chinese
            = QStringLiteral("这是一段正常的中文文本，里面有标点符号。我们继续写下去，直到足够长为止！");
        // Whitespace alone counts as having no text layer, not as broken text.
        QTest::newRow("blank") << QStringLiteral("  \n ") << int(PdfPageTextHealth::noTextLayer);
        QTest::newRow("latin") << QStringLiteral("Hello PDF world") << int(PdfPageTextHealth::ok);
        // Symbols in Chinese text are fine as long as they are not squeezed between two
        // ideographs: here $ is followed by a digit and # by another.
        QTest::newRow("chinese with punctuation and symbols")
            << chinese + QStringLiteral("价格$5 #1") << int(PdfPageTextHealth::ok);
        QTest::newRow("three replacement characters")
            << chinese + QString(3, QChar(0xFFFD)) << int(PdfPageTextHealth::brokenEncoding);
        // Two control characters among 48 are about 4 %, well over the limit.
        QTest::newRow("control characters over 1.5 %") << QStringLiteral("abcdefghijklmnopqrstuvwxyz") + QChar(1)
                + QStringLiteral("abcdefghijklmnopqrst")
                + QChar(2) << int(PdfPageTextHealth::brokenEncoding);
        // Five symbols each stand directly between ideographs, a pattern that ordinary text hardly
        // shows but a wrong character mapping does.
        QTest::newRow("symbols wedged between ideographs")
            << QStringLiteral("一二#三四#五六#七八#九十#甲乙丙丁戊己庚辛壬癸子丑")
            << int(PdfPageTextHealth::brokenEncoding);
    }

    void judgesTextHealth()
    {
        QFETCH(QString, text);
        QFETCH(int, health);
        QCOMPARE(int(PdfTextGeometry::evaluatePageTextHealth(text)), health);
    }

    // Judges a short piece of copied text, where one suspicious spot is enough. Symbols count only
    // next to ideographs, so Latin text with %% passes.
    void spotsBrokenCopies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("broken");
        QTest::newRow("short") << QStringLiteral("a%%") << false;
        QTest::newRow("abc") << QStringLiteral("abcd") << false;
        QTest::newRow("no ideograph") << QStringLiteral("50%% off") << false;
        QTest::newRow("chinese with %%") << QStringLiteral("中文%%文本") << true;
        // One symbol between two ideographs already marks the text as broken, while the Chinese
        // comma in the next row is ordinary punctuation and does not.
        QTest::newRow("ideograph symbol ideograph") << QStringLiteral("中文#文本") << true;
        QTest::newRow("ordinary chinese") << QStringLiteral("中文，文本。") << false;
    }

    void spotsBrokenCopies()
    {
        QFETCH(QString, text);
        QFETCH(bool, broken);
        QCOMPARE(PdfTextGeometry::looksLikeBrokenCmap(text), broken);
    }
};

// No GUI application is needed, since these tests use only strings and numbers.
QTEST_GUILESS_MAIN(PdfTextGeometryTest)
#include "PdfTextGeometryTest.moc"
