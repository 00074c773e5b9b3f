/*
 * Checks the reader that turns SVG path data into a QPainterPath, then the two icons and the
 * painter built on it. Lines and curves are compared element by element through describe. Arcs are
 * measured by how far they bulge, which leaves the reader free in how it splits them into curves.
 * The icons are probed with single points inside and outside their shapes, and the painter is
 * judged by the pixels it leaves on a transparent image.
 */
#include "reader/features/reader/quote/VectorIcons.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace veskly;

namespace {

// The path's elements as text: "M0,0 L10,0 C…"; curve data points follow their C.
QString describe(const QPainterPath& path)
{
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // Rounds to two decimals so that floating point noise doesn't break the text comparison.
        const QString point = QStringLiteral("%1,%2").arg(qRound(e.x * 100) / 100.0).arg(qRound(e.y * 100) / 100.0);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            parts << QStringLiteral("M") + point;
            break;
        case QPainterPath::LineToElement:
            parts << QStringLiteral("L") + point;
            break;
        // QPainterPath stores a cubic as three elements: the first control point here, then the
        // second one and the end point as data elements.
        case QPainterPath::CurveToElement:
            parts << QStringLiteral("C") + point;
            break;
        case QPainterPath::CurveToDataElement:
            parts << point;
            break;
        }
    }
    return parts.join(u' ');
}

// The lowest point an arc between (0, 0) and (100, 0) of radius 50 passes, or its highest.
double extremeY(const QPainterPath& path, bool lowest)
{
    // Starts from 0, so the lowest is at least 0 and the highest at most 0. On screen y grows
    // downwards, which makes the lowest point the largest y.
    double y = 0;
    // The step adds up in floating point, so the sample at exactly 1.0 can be missed; the end of
    // the path is checked through currentPosition instead.
    for (double t = 0; t <= 1.0; t += 0.01)
        y = lowest ? std::max(y, path.pointAtPercent(t).y()) : std::min(y, path.pointAtPercent(t).y());
    return y;
}

// Counts pixels that are more than half opaque, leaving out faint edge pixels, while inkedBounds
// takes in everything that isn't fully transparent.
int inkedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 128;
    return n;
}

QRect inkedBounds(const QImage& image)
{
    // A null rectangle united with a pixel becomes that pixel, so no special first case is needed;
    // an image without ink returns the null rectangle.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The area is what the painter is told to fill, the canvas what it can draw on. A canvas larger
// than the area makes any overflow visible.
QImage paintInto(const QSize& area, const QSize& canvas)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this the ink counts would read garbage.
    image.fill(Qt::transparent);
    QPainter p(&image);
    VectorIconPainter(MomentsApertureIcon::path(), Qt::black).paint(p, area);
    return image;
}

} // namespace

class VectorIconsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsPathData_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("elements");
        QTest::newRow("absolute move then implicit lines") << "M10 20 30 40 50 60"
                                                           << "M10,20 L30,40 L50,60";
        QTest::newRow("relative move then implicit relative line") << "m10 10 5 5"
                                                                   << "M10,10 L15,15";
        // Closing returns the current point to the start of the subpath, so the relative move
        // lands on 5,5; counted from the last corner it would be 5,15.
        QTest::newRow("relative square, close, then a move from the start") << "M0 0h10v10H0zm5 5l1 1"
                                                                            << "M0,0 L10,0 L10,10 L0,10 L0,0 M5,5 L6,6";
        // A sign or a second dot starts a new number: -1.5.5 reads as -1.5 and 0.5, which takes
        // 3,-4 to 1.5,-3.5.
        QTest::newRow("commas, no spaces and signs as separators") << "M1,2L3-4l-1.5.5"
                                                                   << "M1,2 L3,-4 L1.5,-3.5";
        QTest::newRow("exponents") << "M1e2 2E1L-1.5e+1 3e-1"
                                   << "M100,20 L-15,0.3";
        QTest::newRow("absolute cubic") << "M0 0C10 0 20 10 20 20"
                                        << "M0,0 C10,0 20,10 20,20";
        // All three points are offsets from 5,5, the point where the curve starts, not from one
        // another.
        QTest::newRow("relative cubic from the current point") << "M5 5c10 0 20 10 20 20"
                                                               << "M5,5 C15,5 25,15 25,25";
        // The missing control point is the last one mirrored through the current point: 10,10
        // through 10,0 gives 10,-10.
        QTest::newRow("smooth curve mirrors the last control point") << "M0 0C0 10 10 10 10 0S20 -10 20 0"
                                                                     << "M0,0 C0,10 10,10 10,0 C10,-10 20,-10 20,0";
        // The line in between cancels the mirroring, so the first control point is the current
        // point 20,0 and not a mirror of the earlier 10,10.
        QTest::newRow("smooth curve after a line starts at the current point")
            << "M0 0C0 10 10 10 10 0L20 0S30 10 40 0"
            << "M0,0 C0,10 10,10 10,0 L20,0 C20,0 30,10 40,0";
        QTest::newRow("smooth curve with nothing before it") << "M0 0s10 10 20 0"
                                                             << "M0,0 C0,0 10,10 20,0";
        // Q itself is passed over, and its four numbers are read as two more pairs for L.
        QTest::newRow("other letters are skipped, their numbers go to the command before") << "M0 0L1 1Q2 2 3 3"
                                                                                           << "M0,0 L1,1 L2,2 L3,3";
        // L needs two numbers; with only one left, nothing is added for it and what was read
        // before stays.
        QTest::newRow("a command cut short ends the reading") << "M0 0L5 5L7"
                                                              << "M0,0 L5,5";
        // Z takes no numbers, so 9 9 has no command to go to. The last L0,0 comes from the close
        // itself.
        QTest::newRow("numbers after a close end the reading") << "M0 0L5 5Z 9 9"
                                                               << "M0,0 L5,5 L0,0";
        QTest::newRow("zero radius arc is a line") << "M0 0A0 5 0 0 1 10 0"
                                                   << "M0,0 L10,0";
        QTest::newRow("arc to the same point draws nothing") << "M3 3A5 5 0 0 1 3 3L4 4"
                                                             << "M3,3 L4,4";
    }
    void readsPathData()
    {
        QFETCH(QString, data);
        QFETCH(QString, elements);
        const QPainterPath path = _parseSvgPathData(data);
        QCOMPARE(describe(path), elements);
        // QPainterPath starts out with the odd-even rule, so the reader has to set winding fill
        // itself.
        QCOMPARE(path.fillRule(), Qt::WindingFill);
    }

    void arcFlagsPickTheFourArcs_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        // Between (0, 0) and (100, 0) with radius 50 both arcs are half circles; with a radius
        // of 60 the large ones bulge further than the small ones.
        QTest::newRow("sweep clockwise goes over the top") << "M0 0A50 50 0 0 1 100 0" << 0.0 << -50.0;
        QTest::newRow("sweep anticlockwise goes under") << "M0 0A50 50 0 0 0 100 0" << 50.0 << 0.0;
        // The centre lies sqrt(60² - 50²) = 33.17 away from the line between the ends, so the
        // small arc rises 60 - 33.17 = 26.83 and the large one 60 + 33.17 = 93.17.
        QTest::newRow("small, clockwise") << "M0 0A60 60 0 0 1 100 0" << 0.0 << -26.83;
        QTest::newRow("large, clockwise") << "M0 0A60 60 0 1 1 100 0" << 0.0 << -93.17;
        QTest::newRow("large, anticlockwise") << "M0 0A60 60 0 1 0 100 0" << 93.17 << 0.0;
        QTest::newRow("small, anticlockwise") << "M0 0A60 60 0 0 0 100 0" << 26.83 << 0.0;
        // A radius of 10 can't span 100, so it grows to the smallest that can, 50, and the arc
        // becomes a half circle.
        QTest::newRow("radii too small grow to fit") << "M0 0A10 10 0 0 1 100 0" << 0.0 << -50.0;
        // Only the end point is relative: it is 110,10, and the top lies at 10 - 50 = -40.
        QTest::newRow("relative end point, absolute radii") << "M10 10a50 50 0 0 1 100 0" << 10.0 << -40.0;
        QTest::newRow("any non-zero number sets a flag") << "M0 0A50 50 0 0 2.5 100 0" << 0.0 << -50.0;
    }
    void arcFlagsPickTheFourArcs()
    {
        QFETCH(QString, data);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        const QPainterPath path = _parseSvgPathData(data);
        // Half a unit leaves room for the curves that stand in for the arc and for the sampling
        // steps.
        QVERIFY(qAbs(extremeY(path, true) - lowest) < 0.5);
        QVERIFY(qAbs(extremeY(path, false) - highest) < 0.5);
        // Every arc ends exactly where it was told to.
        QCOMPARE(path.currentPosition().x(), data.startsWith(u"M10") ? 110.0 : 100.0);
    }

    void rotatedArcFollowsItsEllipse()
    {
        // Radii 100 and 50 turned by 90 degrees: the long axis stands upright, so the half ellipse
        // from (0, 0) to (0, 200) bulges 50 sideways; anticlockwise on screen, to the left.
        const QPainterPath path = _parseSvgPathData(u"M0 0A100 50 90 0 0 0 200");
        double right = 0, left = 0;
        for (double t = 0; t <= 1.0; t += 0.01) {
            right = std::max(right, path.pointAtPercent(t).x());
            left = std::min(left, path.pointAtPercent(t).x());
        }
        // Were the rotation ignored, the upright radius of 50 would have to double to span 200,
        // and the other would grow to 200 with it, giving a bulge of 200 instead of 50.
        QVERIFY(qAbs(left + 50) < 0.5);
        QVERIFY(right < 0.01);
        QCOMPARE(path.currentPosition(), QPointF(0, 200));
    }

    void numbersBeforeAnyCommandAreAFormatError()
    {
        try {
            // No letter has been read when the first number comes, so the message ends with an
            // empty command name. If nothing is thrown, QFAIL records the failure and leaves the
            // test.
            _parseSvgPathData(u"10 20 L30 40");
            QFAIL("no error");
        } catch (const SvgPathFormatError& error) {
            QCOMPARE(error.message(), QStringLiteral("unsupported SVG path command: "));
        }
    }

    void iconsLeaveTheirInnerOutlinesOpen()
    {
        // Outlines filled, insides open, eyes filled.
        const QPainterPath& bubbles = WeChatLineIcon::path();
        QVERIFY(bubbles.contains(QPointF(304, 339))); // an eye of the large bubble
        QVERIFY(bubbles.contains(QPointF(756, 556))); // an eye of the small bubble
        // Under winding fill such a point is open only where the outlines around it cancel out, so
        // inner outlines have to run against the outer ones.
        QVERIFY(!bubbles.contains(QPointF(400, 250))); // inside the large bubble, between outline and eyes
        QVERIFY(!bubbles.contains(QPointF(680, 680))); // inside the small bubble
        QVERIFY(bubbles.contains(QPointF(404, 96))); // the large bubble's outline at the top
        QVERIFY(!bubbles.contains(QPointF(30, 30))); // outside both

        const QPainterPath& aperture = MomentsApertureIcon::path();
        QVERIFY(aperture.contains(QPointF(512, 20))); // outer ring
        QVERIFY(!aperture.contains(QPointF(512, 512))); // the centre is open
        QVERIFY(aperture.contains(QPointF(512, 512 - 160))); // inner ring
        QVERIFY(aperture.contains(QPointF(800, 512 + 160))); // a straight blade between the rings
        QVERIFY(!aperture.contains(QPointF(742, 705))); // open between blades
        // The same address both times means one stored path is handed out by reference instead of
        // the data being parsed again.
        QCOMPARE(&MomentsApertureIcon::path(), &aperture); // read once
    }

    void painterScalesByTheAreaWidth()
    {
        const QImage small = paintInto(QSize(25, 25), QSize(60, 60));
        const QImage large = paintInto(QSize(50, 50), QSize(60, 60));
        const QImage wide = paintInto(QSize(50, 25), QSize(60, 60));
        // The ink spans exactly the requested size, so the aperture reaches all four edges of its
        // square.
        QCOMPARE(inkedBounds(small).size(), QSize(25, 25));
        QCOMPARE(inkedBounds(large).size(), QSize(50, 50));
        // A non-square area is scaled by its width alone.
        QCOMPARE(inkedBounds(wide).size(), QSize(50, 50));
        // Twice the width means about four times the ink; asking for more than three leaves room
        // for edge pixels.
        QVERIFY(inkedPixels(large) > 3 * inkedPixels(small));

        // fromRgba keeps the alpha of the icon colour, which the QColor constructor taking a QRgb
        // would drop.
        const VectorIconPainter green(WeChatLineIcon::path(), QColor::fromRgba(WeChatLineIcon::kColor));
        // Another path in the same colour doesn't ask for a repaint, while another colour on the
        // same path does.
        QVERIFY(!green.shouldRepaint(VectorIconPainter(MomentsApertureIcon::path(), green.color())));
        QVERIFY(green.shouldRepaint(VectorIconPainter(WeChatLineIcon::path(), Qt::black)));
    }
};

QTEST_MAIN(VectorIconsTest)
#include "VectorIconsTest.moc"
