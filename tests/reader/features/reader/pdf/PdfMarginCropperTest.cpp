#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include "reader/core/pdf/PdfDocument.h"
#include "reader/features/reader/pdf/PdfMarginCropper.h"
#include "support/TestSupport.h"

using namespace veskly;

Q_DECLARE_METATYPE(PdfPageRect)

namespace {

// A 4-byte-per-pixel white image with the given pixels set to a colour.
struct Pixels {
    int width;
    int height;
    QByteArray bytes;
    Pixels(int w, int h)
        : width(w)
        , height(h)
        , bytes(w * h * 4, char(255))
    {
    }
    void set(int x, int y, int r, int g, int b)
    {
        char* p = bytes.data() + (y * width + x) * 4;
        p[0] = char(b);
        p[1] = char(g);
        p[2] = char(r);
    }
    std::optional<PdfPageRect> bounds() const
    {
        return PdfMarginCropper::computeNormalizedContentBounds(
            reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), width, height);
    }
};

bool near(const PdfPageRect& a, const PdfPageRect& b, double eps)
{
    return qAbs(a.left - b.left) < eps && qAbs(a.top - b.top) < eps && qAbs(a.right - b.right) < eps
        && qAbs(a.bottom - b.bottom) < eps;
}

// A Letter document whose pages carry black blocks at these page fractions (none: a blank page).
bool writeBlocks(const QString& path, const QList<std::optional<PdfPageRect>>& pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
    QPainter p;
    if (!p.begin(&writer))
        return false;
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        if (pages[i])
            p.fillRect(pages[i]->mappedInto(QRectF(0, 0, 612, 792)), Qt::black);
    }
    return p.end();
}

} // namespace

// The white-margin crop: the pixel scan, the pages it samples, the verdict, and detection on real
// documents with its process-wide memory.
class PdfMarginCropperTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    std::shared_ptr<PdfDocument> open(const QString& name)
    {
        return test::await(PdfDocument::open(m_dir.filePath(name)));
    }

private slots:
    void pixelBounds()
    {
        // A 60 % × 70 % block gives the block with 0.025 around it.
        Pixels block(100, 100);
        for (int y = 15; y < 85; ++y)
            for (int x = 20; x < 80; ++x)
                block.set(x, y, 0, 0, 0);
        QVERIFY(near(*block.bounds(), PdfPageRect { 0.175, 0.125, 0.825, 0.875 }, 1e-9));

        // Content at the left edge gives 0, never less; the fourth byte plays no part.
        Pixels edge(50, 40);
        edge.set(0, 20, 10, 10, 10);
        edge.bytes[(20 * 50 + 0) * 4 + 3] = 0;
        QVERIFY(near(*edge.bounds(), PdfPageRect { 0, 0.475, 0.045, 0.55 }, 1e-9));

        // 242 in every channel is paper; 241 in one is ink.
        Pixels grey(10, 10);
        grey.set(3, 3, 242, 242, 242);
        QVERIFY(!grey.bounds());
        grey.set(6, 6, 242, 241, 242);
        QVERIFY(near(*grey.bounds(), PdfPageRect { 0.575, 0.575, 0.725, 0.725 }, 1e-9));

        // Too few bytes or no size: none.
        QVERIFY(!PdfMarginCropper::computeNormalizedContentBounds(
            reinterpret_cast<const uchar*>(block.bytes.constData()), block.bytes.size() - 1, 100, 100));
        QVERIFY(!PdfMarginCropper::computeNormalizedContentBounds(
            reinterpret_cast<const uchar*>(block.bytes.constData()), block.bytes.size(), 0, 100));
    }

    void samplePages_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("one page") << 1 << 1 << QList<int> { 1 };
        QTest::newRow("four pages at page 4") << 4 << 4 << QList<int> { 4, 1, 2, 3 };
        QTest::newRow("a page out of range is left out") << 0 << 100 << QList<int> { 15, 50, 75 };
        QTest::newRow("repeats left out") << 50 << 100 << QList<int> { 50, 15, 75 };
        QTest::newRow("halves round away from zero") << 1 << 10 << QList<int> { 1, 2, 5, 8 };
        QTest::newRow("no pages") << 1 << 0 << QList<int> {};
    }

    void samplePages()
    {
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(QList<int>, pages);
        QCOMPARE(PdfMarginCropper::samplePages(current, count), pages);
    }

    void verdict_data()
    {
        QTest::addColumn<bool>("anything");
        QTest::addColumn<PdfPageRect>("found");
        QTest::addColumn<PdfPageRect>("result");
        const PdfPageRect whole = PdfMarginCropper::wholePage;
        QTest::newRow("nothing found") << false << PdfPageRect {} << whole;
        QTest::newRow("0.93 × 0.95 is cropped")
            << true << PdfPageRect { 0.03, 0.02, 0.96, 0.97 } << PdfPageRect { 0.03, 0.02, 0.96, 0.97 };
        QTest::newRow("0.95 × 0.95 is too large") << true << PdfPageRect { 0.02, 0.02, 0.97, 0.97 } << whole;
        QTest::newRow("0.40 wide is too small") << true << PdfPageRect { 0.3, 0.1, 0.7, 0.9 } << whole;
        QTest::newRow("0.30 high is too small") << true << PdfPageRect { 0.1, 0.3, 0.9, 0.6 } << whole;
    }

    void verdict()
    {
        QFETCH(bool, anything);
        QFETCH(PdfPageRect, found);
        QFETCH(PdfPageRect, result);
        QCOMPARE(PdfMarginCropper::finalise(anything ? std::optional(found) : std::nullopt), result);
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Asymmetric margins: the text block sits left and low; on page 3 a second block reaches
        // further right, so the union holds both.
        const PdfPageRect body { 0.1, 0.2, 0.6, 0.9 };
        QVERIFY(writeBlocks(m_dir.filePath(QStringLiteral("asymmetric.pdf")),
            { body, body, PdfPageRect { 0.1, 0.25, 0.7, 0.8 }, body }));
        QVERIFY(writeBlocks(m_dir.filePath(QStringLiteral("blank.pdf")), { std::nullopt, std::nullopt }));
        QVERIFY(writeBlocks(m_dir.filePath(QStringLiteral("other.pdf")), { PdfPageRect { 0.3, 0.1, 0.9, 0.6 } }));
        const PdfPageRect text { 0.12, 0.1, 0.88, 0.9 };
        QVERIFY(
            writeBlocks(m_dir.filePath(QStringLiteral("cover.pdf")), { PdfPageRect { 0, 0, 1, 1 }, text, text, text }));
    }

    void detectsTheUnionOfTheSampledPages()
    {
        // Four pages opened at page 4: pages 4, 1, 2 and 3 are read.
        const PdfPageRect rect
            = test::await(PdfMarginCropper::detectForDocument(open(QStringLiteral("asymmetric.pdf")), 4));
        QVERIFY2(near(rect, PdfPageRect { 0.075, 0.175, 0.725, 0.925 }, 0.012),
            qPrintable(QStringLiteral("%1 %2 %3 %4").arg(rect.left).arg(rect.top).arg(rect.right).arg(rect.bottom)));
    }

    // Turned on while the cover, printed to its edges, is shown: the text pages still give the crop.
    void aPagePrintedToItsEdgesIsLeftOut()
    {
        const PdfPageRect rect = test::await(PdfMarginCropper::detectForDocument(open(QStringLiteral("cover.pdf")), 1));
        QVERIFY2(near(rect, PdfPageRect { 0.095, 0.075, 0.905, 0.925 }, 0.012),
            qPrintable(QStringLiteral("%1 %2 %3 %4").arg(rect.left).arg(rect.top).arg(rect.right).arg(rect.bottom)));
    }

    void blankPagesGiveTheWholePage()
    {
        QCOMPARE(test::await(PdfMarginCropper::detectForDocument(open(QStringLiteral("blank.pdf")), 1)),
            PdfMarginCropper::wholePage);
    }

    void aFileIsDetectedOncePerRun()
    {
        const QString path = m_dir.filePath(QStringLiteral("other.pdf"));
        const PdfPageRect first
            = test::await(PdfMarginCropper::detectForDocument(open(QStringLiteral("other.pdf")), 1));
        QVERIFY(near(first, PdfPageRect { 0.275, 0.075, 0.925, 0.625 }, 0.012));
        // The file changes; the same file asked again, from another page, keeps its first answer.
        QVERIFY(QFile::remove(path));
        QVERIFY(writeBlocks(path, { std::nullopt, PdfPageRect { 0.05, 0.05, 0.5, 0.5 } }));
        QCOMPARE(test::await(PdfMarginCropper::detectForDocument(open(QStringLiteral("other.pdf")), 2)), first);
    }
};

QTEST_MAIN(PdfMarginCropperTest)
#include "PdfMarginCropperTest.moc"
