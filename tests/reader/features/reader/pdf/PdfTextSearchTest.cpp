#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "reader/core/pdf/PdfDocument.h"
#include "reader/features/reader/pdf/PdfTextSearchService.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// A document whose pages carry these texts, one line each (a blank text: a page without text).
bool writePages(const QString& path, const QStringList& pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
    QPainter p;
    if (!p.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    p.setFont(font);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        if (!pages[i].isEmpty())
            p.drawText(QPointF(40, 80), pages[i]);
    }
    return p.end();
}

struct Run {
    QList<QList<SearchMatchResult>> deliveries;
    bool done = false;
};

} // namespace

// Full-text search: the hits of one page with their context, and the walk over a real document
// with its deliveries, its cap and its cancellation.
class PdfTextSearchTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    std::shared_ptr<PdfDocument> open(const QString& name)
    {
        return test::await(PdfDocument::open(m_dir.filePath(name)));
    }

    static QCoro::Task<> runSearch(
        std::shared_ptr<PdfDocument> doc, QString query, std::function<bool()> cancelled, Run* run)
    {
        auto deliver = [run](const QList<SearchMatchResult>& hits) { run->deliveries.append(hits); };
        co_await PdfTextSearchService::search(std::move(doc), std::move(query), std::move(cancelled), deliver);
        run->done = true;
    }

private slots:
    void matchesInOnePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QStringList>("excerpts");
        const QString filler = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
        QTest::newRow("any case") << QStringLiteral("pdf Pdf PDF") << QStringLiteral("pdf")
                                  << QStringList(3, QStringLiteral("第 7 页 · pdf Pdf PDF"));
        QTest::newRow("three per page") << QStringLiteral("x x x x x") << QStringLiteral("x")
                                        << QStringList(3, QStringLiteral("第 7 页 · x x x x x"));
        QTest::newRow("a line break is a space")
            << QStringLiteral("quick\n  brown fox") << QStringLiteral("quick brown")
            << QStringList { QStringLiteral("第 7 页 · quick brown fox") };
        QTest::newRow("two spaces in a row are not found")
            << QStringLiteral("quick\nbrown") << QStringLiteral("quick  brown") << QStringList {};
        QTest::newRow("context of 24 each side, marks where cut")
            << filler + QStringLiteral(" NEEDLE ") + filler << QStringLiteral("needle")
            << QStringList { QStringLiteral("第 7 页 · …nopqrstuvwxyz0123456789 NEEDLE abcdefghijklmnopqrstuvw…") };
        QTest::newRow("no marks near the ends") << QStringLiteral("the needle") << QStringLiteral("needle")
                                                << QStringList { QStringLiteral("第 7 页 · the needle") };
        // "İ" becomes two code units in lower case: the hit and its context still come from the
        // page's own text, at the right place.
        QTest::newRow("lower case longer than the text")
            << QStringLiteral("İİİİİİİİİİİİİİİİİİİİİİİİİİİİİİ Needle tail of the sentence here")
            << QStringLiteral("needle")
            << QStringList { QStringLiteral("第 7 页 · …İİİİİİİİİİİİİİİİİİİİİİİ Needle tail of the sentence he…") };
        QTest::newRow("a dotted capital itself") << QStringLiteral("ISTANBUL İstanbul") << QStringLiteral("i̇stanbul")
                                                 << QStringList { QStringLiteral("第 7 页 · ISTANBUL İstanbul") };
    }

    void matchesInOnePage()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(QStringList, excerpts);
        QStringList got;
        for (const SearchMatchResult& hit : PdfTextSearchService::extractMatchesFromText(text, needle, 7)) {
            QCOMPARE(hit.cfi, QStringLiteral("pdf:p=7"));
            got << hit.excerpt;
        }
        QCOMPARE(got, excerpts);
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A match on pages 2 and 5 only, among 25 pages; page 3 has no text.
        QStringList some;
        for (int n = 1; n <= 25; ++n)
            some << (n == 3
                    ? QString()
                    : QStringLiteral("Page %1 of plain words%2").arg(n).arg(n == 2 || n == 5 ? " Lantern" : ""));
        QVERIFY(writePages(m_dir.filePath(QStringLiteral("some.pdf")), some));
        // Three matches on each of 80 pages.
        QStringList every;
        for (int n = 1; n <= 80; ++n)
            every << QStringLiteral("lantern lantern lantern on page %1").arg(n);
        QVERIFY(writePages(m_dir.filePath(QStringLiteral("every.pdf")), every));
    }

    void deliversAfterEveryPageWithHitsAndOnceAtTheEnd()
    {
        Run run;
        runSearch(open(QStringLiteral("some.pdf")), QStringLiteral(" LANTERN "), {}, &run);
        QVERIFY(test::waitUntil([&] { return run.done; }, 20000));
        QCOMPARE(run.deliveries.size(), 3);
        QCOMPARE(run.deliveries[0].size(), 1);
        QCOMPARE(run.deliveries[0][0].cfi, QStringLiteral("pdf:p=2"));
        QCOMPARE(run.deliveries[1].size(), 2); // the whole list so far, never a delta
        QCOMPARE(run.deliveries[1][1].excerpt, QStringLiteral("第 5 页 · Page 5 of plain words Lantern"));
        QCOMPARE(run.deliveries[2].size(), 2);

        // No match anywhere: one empty list at the end. A blank query: one empty list at once.
        Run none;
        runSearch(open(QStringLiteral("some.pdf")), QStringLiteral("absent"), {}, &none);
        QVERIFY(test::waitUntil([&] { return none.done; }, 20000));
        QCOMPARE(none.deliveries.size(), 1);
        QVERIFY(none.deliveries[0].isEmpty());
        Run blank;
        runSearch(open(QStringLiteral("some.pdf")), QStringLiteral("   "), {}, &blank);
        QVERIFY(blank.done);
        QCOMPARE(blank.deliveries.size(), 1);
        QVERIFY(blank.deliveries[0].isEmpty());
    }

    void stopsAfterThePageThatReaches200()
    {
        Run run;
        runSearch(open(QStringLiteral("every.pdf")), QStringLiteral("lantern"), {}, &run);
        QVERIFY(test::waitUntil([&] { return run.done; }, 30000));
        // 67 pages of three: 201 hits, and that delivery was the last.
        QCOMPARE(run.deliveries.size(), 67);
        QCOMPARE(run.deliveries.last().size(), 201);
        QCOMPARE(run.deliveries.last().last().cfi, QStringLiteral("pdf:p=67"));
    }

    void cancelStopsDeliveries()
    {
        // Cancelled once the first page's hits are in: nothing more arrives, not even the end.
        Run run;
        runSearch(
            open(QStringLiteral("every.pdf")), QStringLiteral("lantern"), [&run] { return !run.deliveries.isEmpty(); },
            &run);
        QVERIFY(test::waitUntil([&] { return run.done; }, 20000));
        QCOMPARE(run.deliveries.size(), 1);

        // Cancelled while a page's text is being read: that page's hits are dropped.
        Run loading;
        bool cancel = false;
        int asked = 0;
        runSearch(
            open(QStringLiteral("every.pdf")), QStringLiteral("lantern"),
            [&] {
                // Before and after the first read; the read ends cancelled.
                if (++asked == 2)
                    cancel = true;
                return cancel;
            },
            &loading);
        QVERIFY(test::waitUntil([&] { return loading.done; }, 20000));
        QVERIFY(loading.deliveries.isEmpty());
    }

    void theLoopGetsATurnEveryTenPages()
    {
        // A timer due at once fires while the search still runs.
        Run run;
        bool fired = false;
        int deliveriesWhenFired = -1;
        QTimer::singleShot(0, [&] {
            fired = true;
            deliveriesWhenFired = int(run.deliveries.size());
        });
        runSearch(open(QStringLiteral("every.pdf")), QStringLiteral("lantern"), {}, &run);
        QVERIFY(test::waitUntil([&] { return run.done; }, 30000));
        QVERIFY(fired);
        QVERIFY(deliveriesWhenFired < 67);
    }
};

QTEST_MAIN(PdfTextSearchTest)
#include "PdfTextSearchTest.moc"
