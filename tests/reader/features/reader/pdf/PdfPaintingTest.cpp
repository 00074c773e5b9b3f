/*
 * Draws highlights into an in-memory image and reads single pixels back, then checks page filters
 * and layout arithmetic by their numbers. The helpers form one path: highlight() stores rectangles
 * as a locator string, paint() hands the highlights to the painter, and near() and over() judge
 * the resulting colours. Rectangles are fractions of the page, and the canvas is 1000 × 1000, so
 * 0.3 across is simply pixel column 300. The page index is the one object here that remembers
 * earlier calls, so the order of calls matters in its test.
 */
#include <QImage>
#include <QPainter>
#include <QTest>

#include "reader/core/pdf/PdfLocator.h"
#include "reader/features/reader/HighlightColors.h"
#include "reader/features/reader/pdf/PdfHighlightPainter.h"
#include "reader/features/reader/pdf/PdfPageColorFilter.h"
#include "reader/features/reader/pdf/PdfPageGeometry.h"
#include "reader/features/reader/pdf/PdfPageHighlightIndex.h"

using namespace veskly;

// Lets PdfPageRect be a table column in the crop tests; Qt requires the declaration at global
// scope.
Q_DECLARE_METATYPE(veskly::PdfPageRect)

namespace {

// Builds a highlight on page 4. The rectangles survive only inside the encoded locator, so a test
// that uses them also exercises decoding.
Highlight highlight(const QString& id, HighlightType type, HighlightColor color, const PdfPageRects& rects,
    HighlightOrigin origin = HighlightOrigin::manual)
{
    Highlight h;
    h.id = id;
    h.type = type;
    h.color = color;
    h.origin = origin;
    // With no rectangles this yields the bare page locator "pdf:p=4", which the tests use for a
    // highlight without a place on the page.
    h.cfiRange = PdfLocator::encodeHighlight(4, rects);
    return h;
}

// The image is always 1000 × 1000, while size is the page size told to the painter. They differ
// only where a test wants a page without width.
QImage paint(const QList<Highlight>& highlights, const PdfPageRects& selection = {}, QSize size = QSize(1000, 1000))
{
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    PdfHighlightPainter(highlights, selection).paint(p, size);
    return image;
}

// Compares channel by channel, ignoring alpha. The default slack of 6 absorbs rounding in
// blending; the line tests pass 40, so a pixel that the line covers only partly can still match.
bool near(QRgb a, QRgb b, int tolerance = 6)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Computes the colour expected when a translucent colour lies on an opaque ground. For example,
// red 74 at alpha 68 / 255 on white gives 74 × 0.267 + 255 × 0.733, about 207.
QRgb over(QRgb colour, double alpha, QRgb ground = 0xFFFFFFFF)
{
    // Rounds to the nearest value, since plain truncation would make each blended channel up to
    // one too dark.
    auto mix = [&](int c, int g) { return int(std::lround(c * alpha + g * (1 - alpha))); };
    return qRgb(
        mix(qRed(colour), qRed(ground)), mix(qGreen(colour), qGreen(ground)), mix(qBlue(colour), qBlue(ground)));
}

} // namespace

// Highlights drawn over a page, the skins' page filter, and the paged page's layout arithmetic.
class PdfPaintingTest : public QObject {
    Q_OBJECT

private slots:
    void drawsEachTypeUnderItsLines()
    {
        // In pixels: the first line covers x 100–500 and y 100–120, the second x 100–300 and y
        // 200–220.
        const PdfPageRects two { { 0.1, 0.10, 0.5, 0.12 }, { 0.1, 0.20, 0.3, 0.22 } };
        const QImage marker = paint({ highlight("m", HighlightType::marker, HighlightColor::blue, two) });
        // Both points lie inside a line box, where a marker tints the paper at an opacity of 0.28.
        QVERIFY(near(marker.pixel(300, 110), over(highlightColorRgb(HighlightColor::blue), 0.28)));
        QVERIFY(near(marker.pixel(200, 210), over(highlightColorRgb(HighlightColor::blue), 0.28)));
        QCOMPARE(marker.pixel(400, 210), qRgb(255, 255, 255)); // the second line is shorter

        // A straight line per line box, 1 below it; nothing on the text itself.
        const QImage straight = paint({ highlight("s", HighlightType::straight, HighlightColor::green, two) });
        // Row 121 lies just under the first box, which ends at 120, and row 221 just under the
        // second.
        QVERIFY(near(straight.pixel(300, 121), highlightColorRgb(HighlightColor::green), 40));
        QVERIFY(near(straight.pixel(200, 221), highlightColorRgb(HighlightColor::green), 40));
        QCOMPARE(straight.pixel(300, 110), qRgb(255, 255, 255));

        const QImage wavy = paint({ highlight("w", HighlightType::wavy, HighlightColor::red, two) });
        // The exact shape of the wave is not tested here. Counting non-white pixels in a band of
        // 400 columns by 8 rows around the first line's bottom edge must give more than 400, so on
        // average more than one pixel per column.
        int inked = 0;
        for (int x = 100; x < 500; ++x)
            for (int y = 118; y < 126; ++y)
                inked += wavy.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        QVERIFY2(inked > 400, qPrintable(QString::number(inked)));
        QCOMPARE(wavy.pixel(300, 110), qRgb(255, 255, 255));
    }

    void laterHighlightOnTopAndSelectionOverAll()
    {
        const PdfPageRects line { { 0.1, 0.1, 0.5, 0.12 } };
        // Both lines cover the same pixels, so the colour that remains shows the drawing order:
        // the list is painted front to back and its last entry ends up visible.
        const QImage image = paint({ highlight("a", HighlightType::straight, HighlightColor::red, line),
            highlight("b", HighlightType::straight, HighlightColor::yellow, line) });
        QVERIFY(near(image.pixel(300, 121), highlightColorRgb(HighlightColor::yellow), 40));

        const QImage selected = paint({}, { { 0.6, 0.6, 0.8, 0.7 } });
        // The selection is painted on bare paper, which makes white the right ground for over().
        QVERIFY(near(selected.pixel(700, 650), over(0xFF4A90E2, 0x44 / 255.0)));
    }

    void drawsNothingForThoughtsPageLocatorsOrNoSize()
    {
        Highlight pageOnly = highlight("p", HighlightType::marker, HighlightColor::red, {});
        QCOMPARE(pageOnly.cfiRange, QStringLiteral("pdf:p=4"));
        // This rectangle covers the whole page, so if its origin did not exclude it, every pixel
        // would be tinted and the comparison would fail.
        const Highlight thought
            = highlight("t", HighlightType::marker, HighlightColor::red, { { 0, 0, 1, 1 } }, HighlightOrigin::chapter);
        QImage blank(1000, 1000, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(paint({ pageOnly, thought }), blank);
        // The same full-page marker would be drawn on a normal page; with a width of 0 the painter
        // must leave the image untouched.
        QCOMPARE(paint({ highlight("m", HighlightType::marker, HighlightColor::red, { { 0, 0, 1, 1 } }) }, {},
                     QSize(0, 500)),
            blank);
    }

    // The views' per-page lists: by page, in list order, thoughts left out, read once until told.
    void pageIndexSortsHighlightsByPage()
    {
        const PdfPageRect line { 0.1, 0.1, 0.5, 0.12 };
        Highlight pageOnly = highlight("only", HighlightType::marker, HighlightColor::red, {});
        // highlight() encodes page 4, so the locator is replaced to move this one to page 2.
        pageOnly.cfiRange = PdfLocator::encodePage(2);
        Highlight onTwo = highlight("two", HighlightType::wavy, HighlightColor::green, { line });
        onTwo.cfiRange = PdfLocator::encodeHighlight(2, { line, line });
        // Pages and kinds are mixed on purpose: a and b are on page 4 with others between them,
        // and two comes before only on page 2.
        QList<Highlight> all { highlight("a", HighlightType::marker, HighlightColor::red, { line }), onTwo,
            highlight("thought", HighlightType::marker, HighlightColor::red, { line }, HighlightOrigin::chapter),
            pageOnly, highlight("b", HighlightType::straight, HighlightColor::blue, { line }) };
        PdfPageHighlightIndex index;
        // Captures the list by reference, so after all is changed below the index receives the new
        // list and only its own cache can explain an old answer.
        const auto ids = [&](int page) {
            QStringList out;
            for (const Highlight& h : index.page(all, page).highlights)
                out.append(h.id);
            return out;
        };
        QCOMPARE(ids(4), QStringList({ "a", "b" }));
        QCOMPARE(ids(2), QStringList({ "two", "only" }));
        QVERIFY(ids(1).isEmpty());
        QCOMPARE(index.page(all, 4).marks,
            QList<PdfHighlightPainter::Mark>({ { HighlightType::marker, HighlightColor::red, { line } },
                { HighlightType::straight, HighlightColor::blue, { line } } }));
        // The two lists of a page may differ in length: highlights holds both entries of page 2,
        // marks only the one with rectangles. Do not index one with a position from the other.
        QCOMPARE(index.page(all, 2).marks.size(), 1); // the page-only locator draws nothing
        // Two equal rectangles went in and two come out, so duplicates are not merged.
        QCOMPARE(index.page(all, 2).marks[0].rects.size(), 2);

        all.removeFirst();
        // The index does not notice that the list changed. Whoever edits the highlights has to
        // call invalidate(), or the pages keep showing the old ones.
        QCOMPARE(ids(4), QStringList({ "a", "b" })); // kept until told
        index.invalidate();
        QCOMPARE(ids(4), QStringList({ "b" }));
    }

    void wavyLineIsMadeOfThreeWideCurves()
    {
        // 10 wide: spans 3, 3, 3 and 1, bending up, down, up, down, on a base line 1.5 below the box.
        const QPainterPath path = PdfHighlightPainter::wavyUnderline(QRectF(20, 40, 10, 8));
        QList<QPointF> ends;
        QList<QPointF> controls;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.type == QPainterPath::MoveToElement)
                ends.append(e);
        }
        // Quadratic curves are stored as cubic ones: every third element after the move is an end.
        for (int i = 1; i + 2 < path.elementCount(); i += 3) {
            ends.append(path.elementAt(i + 2));
            // The cubic's first control point lies 2/3 of the way towards the quadratic one.
            controls.append(path.elementAt(i));
        }
        // Four curves have five end points, counting the start; this also guards the fixed indexes
        // below.
        QCOMPARE(ends.size(), 5);
        // The last step is only 1 wide, so the wave is cut to the box and does not run past x =
        // 30.
        const QList<double> xs { 20, 23, 26, 29, 30 };
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(ends[i].x(), xs[i]);
            QCOMPARE(ends[i].y(), 49.5);
        }
        // y grows downwards, so a control point below 49.5 in value bends the curve upwards. Even
        // curves go up and odd ones down.
        for (int i = 0; i < 4; ++i)
            QVERIFY(i % 2 == 0 ? controls[i].y() < 49.5 : controls[i].y() > 49.5);
    }

    void skinFilters()
    {
        // The day skin leaves colours alone, and isIdentity() tells that without mapping a pixel.
        QVERIFY(PdfPageColorFilter::forSkin(ReaderSkin::byId(QStringLiteral("day"))).isIdentity());
        const PdfPageColorFilter night = PdfPageColorFilter::forSkin(ReaderSkin::byId(QStringLiteral("night")));
        // Night swaps light and dark but stays within 16 to 215, so paper is not pure black and
        // ink not pure white.
        QCOMPARE(night.map(qRgb(255, 255, 255)), qRgb(16, 16, 16)); // paper
        QCOMPARE(night.map(qRgb(0, 0, 0)), qRgb(215, 215, 215)); // ink
        const ReaderSkin& rice = ReaderSkin::byId(QStringLiteral("rice"));
        const PdfPageColorFilter tint = PdfPageColorFilter::forSkin(rice);
        // Rice only tints: paper takes the skin's background and black ink stays black. The alpha
        // bits are set because map() returns an opaque colour, and QCOMPARE compares all 32 bits.
        QCOMPARE(tint.map(qRgb(255, 255, 255)), rice.background | 0xFF000000);
        QCOMPARE(tint.map(qRgb(0, 0, 0)), qRgb(0, 0, 0));
        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(255, 255, 255));
        image.setPixel(1, 0, qRgb(0, 0, 0));
        // apply() changes the image in place and must agree with map() for the same two colours.
        night.apply(image);
        QCOMPARE(image.pixel(0, 0), qRgb(16, 16, 16));
        QCOMPARE(image.pixel(1, 0), qRgb(215, 215, 215));
    }

    // The scale is 1 divided by the larger side of the content, so that side just fills the page,
    // with an upper limit of 1.85. Content that nearly fills the page is left alone at scale 1.
    void cropScale_data()
    {
        QTest::addColumn<PdfPageRect>("crop");
        QTest::addColumn<bool>("active");
        QTest::addColumn<double>("scale");
        // The height of 0.90 is enough to crop, even though the width of 0.96 is larger than the
        // 0.94 that is left alone below. The scale still follows the width.
        QTest::newRow("0.96 × 0.90 still crops") << PdfPageRect { 0.02, 0.05, 0.98, 0.95 } << true << 1 / 0.96;
        QTest::newRow("0.94 × 0.94 leaves it") << PdfPageRect { 0.03, 0.03, 0.97, 0.97 } << false << 1.0;
        // 1 / 0.5 would be 2, so this row hits the limit.
        QTest::newRow("0.5 wide gives 1.85, not 2") << PdfPageRect { 0.25, 0.1, 0.75, 0.6 } << true << 1.85;
        QTest::newRow("0.8 × 0.8 gives 1.25") << PdfPageRect { 0.1, 0.1, 0.9, 0.9 } << true << 1.25;
        // The sides are 0.81 and 0.89; scaling by 1 / 0.81 would push the height over the page.
        QTest::newRow("the taller side rules") << PdfPageRect { 0.1, 0.05, 0.91, 0.94 } << true << 1 / 0.89;
    }

    void cropScale()
    {
        QFETCH(PdfPageRect, crop);
        QFETCH(bool, active);
        QFETCH(double, scale);
        const PdfPageGeometry::Crop c = PdfPageGeometry::cropFor(crop);
        QCOMPARE(c.active, active);
        QVERIFY(qAbs(c.scale - scale) < 1e-9);
        // A page without known content bounds is treated as not croppable.
        QVERIFY(!PdfPageGeometry::cropFor(std::nullopt).active);
    }

    // The enlarged content stays inside the page box on every side, and sits in its middle.
    void cropNeverCutsContent_data()
    {
        QTest::addColumn<PdfPageRect>("content");
        QTest::newRow("off-centre block") << PdfPageRect { 0.1, 0.2, 0.6, 0.8 };
        QTest::newRow("tall block") << PdfPageRect { 0.095, 0.055, 0.905, 0.945 };
        QTest::newRow("low right corner") << PdfPageRect { 0.5, 0.55, 0.98, 0.97 };
        QTest::newRow("narrow column") << PdfPageRect { 0.05, 0.1, 0.35, 0.9 };
    }

    void cropNeverCutsContent()
    {
        QFETCH(PdfPageRect, content);
        const QSizeF box(400, 600);
        const PdfPageGeometry::Crop c = PdfPageGeometry::cropFor(content);
        QVERIFY(c.active);
        QVERIFY(c.scale > 1);
        const QRectF shown
            = PdfPageGeometry::cropTransform(c, box).mapRect(content.mappedInto(QRectF(QPointF(0, 0), box)));
        // Content often fills the box exactly on its larger side, so the tiny margin keeps
        // floating-point error from failing the test. The message prints the rectangle that did
        // not fit.
        QVERIFY2(QRectF(QPointF(0, 0), box).adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(shown),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        QVERIFY(qAbs(shown.center().x() - 200) < 1e-6);
        QVERIFY(qAbs(shown.center().y() - 300) < 1e-6);
    }

    void layoutAndTaps()
    {
        // A page size without width cannot give a ratio, so 0.7 is used instead.
        QCOMPARE(PdfPageGeometry::aspectRatio(QSizeF(0, 792)), 0.7);
        // The ratio is width over height. At full height the page is 700 × 0.5 = 350 wide and is
        // centred at (1000 − 350) / 2 = 325. In the narrow view below, the width rules and the
        // spare height is split.
        QCOMPARE(PdfPageGeometry::fitPageBox(QSizeF(1000, 700), 0.5), QRectF(325, 0, 350, 700));
        QCOMPARE(PdfPageGeometry::fitPageBox(QSizeF(300, 700), 0.5), QRectF(0, 50, 300, 600));
        QCOMPARE(PdfPageGeometry::tapRegion(24, 100), PdfTapRegion::left);
        // The left region ends just before a quarter of the width: 24 of 100 is left, 25 already
        // centre.
        QCOMPARE(PdfPageGeometry::tapRegion(25, 100), PdfTapRegion::center);
        QCOMPARE(PdfPageGeometry::tapRegion(76, 100), PdfTapRegion::right);
    }

    void doubleTapZoomsAboutThePointAndBack()
    {
        // Scaling by 2.2 alone would move (200, 300), so the transform also shifts by −240 and
        // −360 to hold that point still.
        const QTransform zoomed = PdfPageGeometry::doubleTapTransform(QTransform(), QPointF(200, 300));
        QCOMPARE(PdfPageGeometry::largestScale(zoomed), 2.2);
        QCOMPARE(zoomed.map(QPointF(200, 300)), QPointF(200, 300));
        QVERIFY(PdfPageGeometry::isZoomed(zoomed));
        // On a zoomed page a double tap resets everything, whatever point was tapped.
        QVERIFY(PdfPageGeometry::doubleTapTransform(zoomed, QPointF(10, 10)).isIdentity());
        // A scale of 1.02 is close enough to 1 to count as not zoomed, so a slight leftover from a
        // pinch does not change how the page behaves.
        QVERIFY(!PdfPageGeometry::isZoomed(QTransform::fromScale(1.02, 1.02)));
    }

    void handlesSitOnTheLineEnds()
    {
        const PdfPageRect line { 0.25, 0.5, 0.75, 0.52 }; // 400 × 16 in a 800 × 800 box
        const auto start = PdfPageGeometry::handleFor(line, QSizeF(800, 800), true);
        QCOMPARE(start.lineHeight, 16.0);
        // The line spans x 200–600 and y 400–416. The handle is 44 wide and centred on x = 200,
        // and its box ends at the line's bottom, so the rest rises above the text.
        QCOMPARE(start.box, QRectF(178, 416 - 38, 44, 38));
        const auto end = PdfPageGeometry::handleFor(line, QSizeF(800, 800), false);
        // The end handle is centred on x = 600 and starts at the line's top, so it hangs below the
        // text instead.
        QCOMPARE(end.box, QRectF(578, 400, 44, 38));
        // A tiny line still gets a handle of 12.
        QCOMPARE(PdfPageGeometry::handleFor({ 0.1, 0.1, 0.2, 0.101 }, QSizeF(800, 800), true).lineHeight, 12.0);
        // The probe is moved from the handle towards the text: 11 down for the start handle, which
        // sits above its line, and 11 up for the end handle.
        QCOMPARE(PdfPageGeometry::handleProbe(QPointF(10, 10), 20, true), QPointF(10, 21));
        QCOMPARE(PdfPageGeometry::handleProbe(QPointF(10, 10), 20, false), QPointF(10, -1));
    }
};

// Unlike the guiless variant, this main provides a GUI application when Qt Gui is linked, which
// suits a test that paints.
QTEST_MAIN(PdfPaintingTest)
#include "PdfPaintingTest.moc"
