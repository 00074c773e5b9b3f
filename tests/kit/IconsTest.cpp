#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include "kit/Icons.h"

using namespace veskly;

namespace {

// The icon drawn as the SVG itself, straight onto the image: what a painted icon must look like.
void paintDirectly(QPainter& p, IconName name, const QRectF& rect, const QColor& color)
{
    const qreal side = qMin(rect.width(), rect.height());
    QSvgRenderer renderer(Icons::svg(name, color));
    renderer.render(&p, QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side));
}

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
        }
    return worst;
}

} // namespace

// Icons painted from their kept pictures look as the SVG drawn in place would: at whole and
// fractional places, under a scale (a high-density screen), in translucent colours, over a
// background, and again from the kept picture on a second paint.
class IconsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void paintedAsTheSvgWouldBe_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QColor>("color");
        QTest::newRow("whole pixels") << int(IconName::chevronRight) << QRectF(10, 10, 24, 24) << 1.0
                                      << QColor(0x1f, 0x1b, 0x16);
        QTest::newRow("half pixels") << int(IconName::cloudDownload) << QRectF(7.5, 11.5, 17, 17) << 1.0
                                     << QColor(Qt::white);
        QTest::newRow("not square") << int(IconName::add) << QRectF(3.25, 4.75, 30, 18.5) << 1.0
                                    << QColor(0x6d, 0x5e, 0x0f);
        QTest::newRow("scaled by two") << int(IconName::settings) << QRectF(5.5, 6, 18, 18) << 2.0
                                       << QColor(0x33, 0x66, 0x99);
        QTest::newRow("scaled by 1.5") << int(IconName::chatBubble) << QRectF(4.3, 2.9, 14, 14) << 1.5
                                       << QColor(0x80, 0x20, 0x20);
        QTest::newRow("translucent") << int(IconName::bookOpen) << QRectF(2, 2, 40, 40) << 1.0
                                     << QColor(0x44, 0x47, 0x4e, 0x8c);
    }
    void paintedAsTheSvgWouldBe()
    {
        QFETCH(int, icon);
        QFETCH(QRectF, rect);
        QFETCH(qreal, scale);
        QFETCH(QColor, color);
        const auto name = IconName(icon);
        const auto canvas = [&] {
            QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(0xf3, 0xf2, 0xee));
            QPainter p(&image);
            p.fillRect(QRect(0, 0, 48, 96), QColor(0x20, 0x24, 0x2a)); // dark under one half
            return image;
        };
        QImage expected = canvas();
        {
            QPainter p(&expected);
            p.scale(scale, scale);
            paintDirectly(p, name, rect, color);
        }
        for (int round = 0; round < 2; ++round) { // the second paint comes from the kept picture
            QImage painted = canvas();
            {
                QPainter p(&painted);
                p.scale(scale, scale);
                Icons::paint(p, name, rect, color);
            }
            // A few levels of difference come from rounding (the blend, the place to 1/64 pixel); a
            // picture a pixel off or in another colour differs by far more.
            QVERIFY2(largestDifference(painted, expected) <= 4,
                qPrintable(
                    QStringLiteral("round %1 differs by %2").arg(round).arg(largestDifference(painted, expected))));
            QVERIFY(painted != canvas()); // something was drawn
        }
    }

    // A rotated painter gets the SVG itself, as before.
    void rotatedPainterStillDraws()
    {
        QImage expected(64, 64, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QImage painted = expected;
        for (QImage* image : { &expected, &painted }) {
            QPainter p(image);
            p.translate(32, 32);
            p.rotate(30);
            if (image == &expected)
                paintDirectly(p, IconName::edit, QRectF(-12, -12, 24, 24), Qt::black);
            else
                Icons::paint(p, IconName::edit, QRectF(-12, -12, 24, 24), Qt::black);
        }
        QCOMPARE(largestDifference(painted, expected), 0);
    }
};

QTEST_MAIN(IconsTest)
#include "IconsTest.moc"
