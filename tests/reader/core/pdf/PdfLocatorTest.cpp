/*
 * Each pair of slots is a table and the check that runs once per row of it. The first pair turns a
 * page and its rectangles into text, the other two read the page or the rectangles back out of
 * text. Writing repairs what it is given, by raising the page to 1 and clamping coordinates to
 * 0..1, while reading answers with nothing, or with fewer rectangles, when a piece does not fit.
 */
#include <QTest>

#include "reader/core/pdf/PdfLocator.h"

using namespace veskly;

// Test data columns are stored by meta-type, so the rectangle list must be known to it before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(veskly::PdfPageRects)

// The position texts both readers store: written exactly, read forgivingly.
class PdfLocatorTest : public QObject {
    Q_OBJECT

private slots:
    void encodes_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<PdfPageRects>("rects");
        QTest::addColumn<QString>("expected");
        QTest::newRow("page") << 12 << PdfPageRects {} << "pdf:p=12";
        QTest::newRow("page 0 is page 1") << 0 << PdfPageRects {} << "pdf:p=1";
        QTest::newRow("negative page is page 1") << -3 << PdfPageRects {} << "pdf:p=1";
        QTest::newRow("two lines") << 12 << PdfPageRects { { 0.1, 0.2, 0.9, 0.235 }, { 0.1, 0.24, 0.55, 0.275 } }
                                   << "pdf:p=12&r=0.1000,0.2000,0.9000,0.2350;0.1000,0.2400,0.5500,0.2750";
        QTest::newRow("clamped") << 7 << PdfPageRects { { -0.2, 0.5, 1, 1.3 } }
                                 << "pdf:p=7&r=0.0000,0.5000,1.0000,1.0000";
        // Halves round away from zero whatever printf does (it would give 0.0312).
        QTest::newRow("half away from zero")
            << 3 << PdfPageRects { { 0.03125, 0.00005, 0.5, 0.99995 } } << "pdf:p=3&r=0.0313,0.0001,0.5000,1.0000";
        QTest::newRow("not reordered or checked")
            << 2 << PdfPageRects { { 0.8, 0.8, 0.2, 0.2 } } << "pdf:p=2&r=0.8000,0.8000,0.2000,0.2000";
    }

    void encodes()
    {
        QFETCH(int, page);
        QFETCH(PdfPageRects, rects);
        QFETCH(QString, expected);
        QCOMPARE(PdfLocator::encodeHighlight(page, rects), expected);
        // Without rectangles the highlight form has no "&r=" part at all, so both encoders must
        // give the same text.
        if (rects.isEmpty())
            QCOMPARE(PdfLocator::encodePage(page), expected);
    }

    void parsesPage_data()
    {
        QTest::addColumn<QString>("locator");
        QTest::addColumn<int>("page"); // 0: none
        QTest::newRow("page form") << "pdf:p=12" << 12;
        QTest::newRow("highlight form") << "pdf:p=12&r=0.1,0.1,0.2,0.2" << 12;
        QTest::newRow("empty rects") << "pdf:p=12&r=" << 12;
        // Reading does not raise 0 to 1 as writing does: the text has no valid page.
        QTest::newRow("page 0") << "pdf:p=0" << 0;
        QTest::newRow("negative") << "pdf:p=-3" << 0;
        QTest::newRow("nothing after prefix") << "pdf:p=" << 0;
        QTest::newRow("capital prefix") << "PDF:P=4" << 0;
        QTest::newRow("not a number") << "pdf:p=x4" << 0;
        // 99999999999 does not fit an int and must give no page rather than a wrapped one.
        QTest::newRow("too large") << "pdf:p=99999999999" << 0;
        QTest::newRow("epub cfi") << "epubcfi(/6/4!/4/2/1:0)" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void parsesPage()
    {
        QFETCH(QString, locator);
        QFETCH(int, page);
        QCOMPARE(PdfLocator::parsePage(locator), page ? std::optional<int>(page) : std::nullopt);
        QCOMPARE(PdfLocator::parsePage(std::nullopt), std::nullopt);
    }

    void parsesRects_data()
    {
        QTest::addColumn<QString>("locator");
        QTest::addColumn<PdfPageRects>("rects");
        QTest::newRow("page form") << "pdf:p=12" << PdfPageRects {};
        QTest::newRow("nothing after r") << "pdf:p=12&r=" << PdfPageRects {};
        // The first piece has three numbers, the second has its left edge 0.5 beyond its right
        // edge 0.4, so just the third is kept.
        QTest::newRow("bad pieces dropped one by one")
            << "pdf:p=3&r=0.1,0.2,0.3;0.5,0.2,0.4,0.3;0.1,0.1,0.9,0.2" << PdfPageRects { { 0.1, 0.1, 0.9, 0.2 } };
        // The edges are in order as written (-0.1 before 0.5, 0 before 1.5), so the piece passes
        // and is then cut to 0..1.
        QTest::newRow("clamped after the check") << "pdf:p=3&r=-0.1,0,0.5,1.5" << PdfPageRects { { 0, 0, 0.5, 1 } };
        QTest::newRow("zero width") << "pdf:p=3&r=0.2,0.2,0.2,0.5" << PdfPageRects {};
        QTest::newRow("not numbers") << "pdf:p=3&r=a,b,c,d;0.1,0.1,0.2,0.2" << PdfPageRects { { 0.1, 0.1, 0.2, 0.2 } };
        // The "&r=" part counts only behind the PDF prefix.
        QTest::newRow("epub cfi") << "epubcfi(/6/4&r=0.1,0.1,0.2,0.2)" << PdfPageRects {};
        QTest::newRow("round trip") << PdfLocator::encodeHighlight(5, { { 0.25, 0.5, 0.75, 0.5625 } })
                                    << PdfPageRects { { 0.25, 0.5, 0.75, 0.5625 } };
    }

    void parsesRects()
    {
        QFETCH(QString, locator);
        QFETCH(PdfPageRects, rects);
        QCOMPARE(PdfLocator::parseRects(locator), rects);
    }
};

QTEST_GUILESS_MAIN(PdfLocatorTest)
#include "PdfLocatorTest.moc"
