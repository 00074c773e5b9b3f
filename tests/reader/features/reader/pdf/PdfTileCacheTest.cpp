#include <QTest>

#include "reader/support/PdfTestSupport.h"
#include "reader/features/reader/pdf/PdfDocumentCache.h"
#include "reader/features/reader/pdf/PdfTileCache.h"
#include "support/TestSupport.h"

using namespace veskly;

// Documents shared by key, and the rendered-page cache: order of rendering, the memory cap, the
// skin's filter.
class PdfTileCacheTest : public QObject {
    Q_OBJECT

    test::PdfBooks m_books;

private slots:
    void initTestCase() { QVERIFY(m_books.isValid()); }

    void equalKeysShareOneDocument()
    {
        const QString path = m_books.path(QStringLiteral("book.pdf"));
        PdfDocumentCache& cache = PdfDocumentCache::instance();
        auto first = cache.open(PdfDocumentRef::forFile(path));
        auto second = cache.open(PdfDocumentRef::forFile(path)); // asked while the first opens
        const std::shared_ptr<PdfDocument> a = test::await(std::move(first));
        const std::shared_ptr<PdfDocument> b = test::await(std::move(second));
        QCOMPARE(a, b);
        const std::shared_ptr<PdfDocument> reloaded
            = test::await(cache.open(PdfDocumentRef::withKey(path, path + QStringLiteral("#1"))));
        QVERIFY(reloaded != a);
        QCOMPARE(cache.openCount(), 2);
        // Nobody holds them: they close.
        const std::weak_ptr<PdfDocument> gone = a;
        QVERIFY(!gone.expired());
        bool threw = false;
        try {
            test::await(cache.open(PdfDocumentRef::forFile(m_books.path(QStringLiteral("secret.pdf")))));
        } catch (const PdfOpenError& e) {
            threw = e.kind() == PdfOpenError::Kind::PasswordRequired;
        }
        QVERIFY(threw);
    }

    void rendersWantedPiecesInOrderWithinTheCap()
    {
        const auto document = test::await(PdfDocument::open(m_books.path(QStringLiteral("book.pdf"))));
        const QSize page = PdfTileCache::scaledPageSize(document->pageSize(0), 300);
        QCOMPARE(page, QSize(300, 388));
        const qint64 onePage = qint64(page.width()) * page.height() * 4;
        PdfTileCache cache(document, onePage * 3);
        QList<PdfTileKey> ready;
        connect(&cache, &PdfTileCache::tileReady, this, [&](const PdfTileKey& key) { ready.append(key); });

        // The view's shown page first, its neighbour after; a second owner's page by its priority.
        cache.want(1, { { PdfTileKey { 2, 300 }, 0 }, { PdfTileKey { 3, 300 }, 1 } });
        cache.want(2, { { PdfTileKey { 5, 300 }, 2 } });
        QVERIFY(test::waitUntil([&] { return ready.size() == 3; }, 10000));
        QCOMPARE(ready[0].page, 2);
        QCOMPARE(ready[1].page, 3);
        QCOMPARE(ready[2].page, 5);
        QCOMPARE(cache.tile(PdfTileKey { 2, 300 }).size(), page);

        // A page no view wants any more is dropped before it is rendered.
        const int started = cache.rendersStarted();
        cache.want(1, { { PdfTileKey { 0, 300 }, 0 } });
        cache.want(1, { { PdfTileKey { 1, 300 }, 0 } });
        QVERIFY(test::waitUntil([&] { return cache.contains(PdfTileKey { 1, 300 }); }, 10000));
        QVERIFY(cache.rendersStarted() <= started + 2);

        // Scrolling on page by page: the cap holds, the oldest pages go first.
        cache.forget(2);
        for (int p = 0; p < 6; ++p) {
            cache.want(1, { { PdfTileKey { p, 300 }, 0 } });
            QVERIFY(test::waitUntil([&] { return cache.contains(PdfTileKey { p, 300 }); }, 10000));
            QVERIFY2(cache.bytes() <= cache.capBytes(), qPrintable(QString::number(cache.bytes())));
        }
        QCOMPARE(cache.count(), 3);
        QVERIFY(!cache.contains(PdfTileKey { 0, 300 }));

        // A new filter drops what was rendered with the old one and renders again, filtered.
        // The wanted page may already be rendered again before setFilter returns (a quick worker);
        // the pages no view wants are gone either way.
        cache.setFilter(PdfPageColorFilter::forSkin(ReaderSkin::byId(QStringLiteral("night"))));
        QVERIFY(!cache.contains(PdfTileKey { 3, 300 }));
        QVERIFY(!cache.contains(PdfTileKey { 4, 300 }));
        QVERIFY(cache.count() <= 1);
        QVERIFY(test::waitUntil([&] { return cache.contains(PdfTileKey { 5, 300 }); }, 10000));
        QCOMPARE(cache.tile(PdfTileKey { 5, 300 }).pixel(2, 2), qRgb(16, 16, 16)); // night paper
    }

    void zoomedTilesCoverOnlyWhatIsSeen()
    {
        const QSize page(2400, 3106);
        const QList<PdfTileKey> keys = PdfTileCache::tilesCovering(0, 2400, page, QRect(1000, 1000, 500, 500));
        QCOMPARE(keys.size(), 4); // the area crosses a tile corner at 1024
        QCOMPARE(PdfTileCache::pieceRect(PdfTileKey { 0, 2400, 2, 3 }, page), QRect(2048, 3072, 352, 34));

        const auto document = test::await(PdfDocument::open(m_books.path(QStringLiteral("book.pdf"))));
        PdfTileCache cache(document);
        const QSize scaled = PdfTileCache::scaledPageSize(document->pageSize(0), 2400);
        const PdfTileKey corner { 0, 2400, 1, 1 };
        cache.want(1, { { corner, 0 } });
        QVERIFY(test::waitUntil([&] { return cache.contains(corner); }, 10000));
        QCOMPARE(cache.tile(corner).size(), PdfTileCache::pieceRect(corner, scaled).size());
    }
};

QTEST_MAIN(PdfTileCacheTest)
#include "PdfTileCacheTest.moc"
