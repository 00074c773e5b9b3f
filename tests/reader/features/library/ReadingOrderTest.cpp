/*
 * Checks that notes are sorted by their place in the book. A table first tests
 * compareBookPositions on pairs of position strings, in both directions; then inReadingOrder sorts
 * a shuffled list that also has notes without a position. The same list finally goes through both
 * Markdown exports, where the order is read off from where each quote line is found.
 */
#include <QTest>

#include "reader/features/library/NotebookMarkdown.h"
#include "reader/features/library/ReadingOrder.h"
#include "reader/features/reader/ReaderNotesMarkdown.h"

using namespace veskly;

namespace {

// The text equals the id, so a note can be found in an export as "> first". The creation times are
// a few seconds after the epoch; just their relation to each other matters.
Highlight at(const QString& id, const QString& position, double percentage, qint64 createdMs)
{
    Highlight h;
    h.id = id;
    h.cfiRange = position;
    h.text = id;
    h.chapterTitle = QStringLiteral("第一章");
    h.percentage = percentage;
    h.createdAt = QDateTime::fromMSecsSinceEpoch(createdMs);
    return h;
}

QStringList ids(const QList<Highlight>& highlights)
{
    QStringList out;
    for (const Highlight& h : highlights)
        out << h.id;
    return out;
}

} // namespace

// Notes are read in the order the book has them, whatever order they were made in.
class ReadingOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void positionsCompareAsTheyAreRead_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // The exact result is compared, so the function has to return -1, 0 or 1 and not just some
        // value of the right sign.
        QTest::addColumn<int>("order");
        QTest::newRow("earlier chapter") << "epubcfi(/6/4!/4/2/1:5)"
                                         << "epubcfi(/6/6!/4/2/1:0)" << -1;
        // As text "10" would sort before "8"; as numbers 10 comes after 8, hence 1.
        QTest::newRow("steps compared as numbers") << "epubcfi(/6/4!/4/10/1:0)"
                                                   << "epubcfi(/6/4!/4/8/1:0)" << 1;
        QTest::newRow("offset in one text") << "epubcfi(/6/4!/4/2/1:40)"
                                            << "epubcfi(/6/4!/4/2/1:7)" << 1;
        // The starts /1:10 and /1:12 decide, although the first range ends further on, in /3.
        QTest::newRow("a range by its start") << "epubcfi(/6/4!/4/2,/1:10,/3:4)"
                                              << "epubcfi(/6/4!/4/2,/1:12,/1:20)" << -1;
        // The range stands for its start, /4/2/1:10, and the bracketed [c1] has no weight, so both
        // are the same place.
        QTest::newRow("range against point") << "epubcfi(/6/4!/4[c1]/2,/1:10,/3:4)"
                                             << "epubcfi(/6/4!/4/2/1:10)" << 0;
        QTest::newRow("same place") << "epubcfi(/6/4!/4/2/1:3)"
                                    << "epubcfi(/6/4!/4/2/1:3)" << 0;
        // Page 3 comes before page 12, which a comparison as text would turn round.
        QTest::newRow("pdf pages") << "pdf:p=3&r=0.1,0.9,0.5,0.95"
                                   << "pdf:p=12&r=0.1,0.1,0.5,0.15" << -1;
        // The first numbers of r are equal; the larger second one, 0.6 against 0.2, comes later.
        QTest::newRow("pdf lines on a page") << "pdf:p=3&r=0.1,0.6,0.5,0.65"
                                             << "pdf:p=3&r=0.1,0.2,0.9,0.25" << 1;
        QTest::newRow("pdf page thought before its lines") << "pdf:p=3"
                                                           << "pdf:p=3&r=0.1,0.2,0.9,0.25" << -1;
        // Here 0 means that no order can be told, so a sort needs another key for such a pair.
        QTest::newRow("not a position") << "chapter:2"
                                        << "epubcfi(/6/4!/4/2/1:3)" << 0;
    }
    void positionsCompareAsTheyAreRead()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareBookPositions(a, b), order);
        // Swapping the arguments must flip the sign, otherwise a sort built on this comparison
        // would have no consistent order.
        QCOMPARE(compareBookPositions(b, a), -order);
    }

    // Three notes on one page share a percentage: they come by where they stand, not newest
    // first; a note without a position goes by its percentage, then by its age.
    void highlightsComeInReadingOrder()
    {
        // Sorted oldest first, the notes at 0.2 would come as third, second, first; their offsets
        // 1:0, 1:90 and 3:8 give first, second, third. The two notes without a position share 0.9,
        // so the older one, 1000 against 2000, goes first.
        const QList<Highlight> made { at(QStringLiteral("third"), QStringLiteral("epubcfi(/6/4!/4/2/3:8)"), 0.2, 3000),
            at(QStringLiteral("first"), QStringLiteral("epubcfi(/6/4!/4/2/1:0)"), 0.2, 5000),
            at(QStringLiteral("second"), QStringLiteral("epubcfi(/6/4!/4/2/1:90)"), 0.2, 4000),
            at(QStringLiteral("later chapter"), QStringLiteral("epubcfi(/6/8!/4/2/1:0)"), 0.6, 1000),
            at(QStringLiteral("old, no place"), QString(), 0.9, 1000),
            at(QStringLiteral("new, no place"), QString(), 0.9, 2000) };
        const QStringList expected { "first", "second", "third", "later chapter", "old, no place", "new, no place" };
        QCOMPARE(ids(inReadingOrder(made)), expected);

        // The exports read them the same way: one chapter heading, the passages in order.
        Book book;
        book.title = QStringLiteral("书");
        // Still in the order third, first, second, so the export has to do the sorting itself.
        book.highlights = made.mid(0, 3);
        const QString markdown = notebook::bookMarkdown(book, QDateTime::currentDateTime());
        QCOMPARE(markdown.count(QStringLiteral("## 第一章")), 1);
        QVERIFY(markdown.indexOf(QStringLiteral("> first")) < markdown.indexOf(QStringLiteral("> second")));
        QVERIFY(markdown.indexOf(QStringLiteral("> second")) < markdown.indexOf(QStringLiteral("> third")));
        const QString reader = buildReaderNotesMarkdown(book.title, QString(), made, QDateTime::currentDateTime());
        QVERIFY(reader.indexOf(QStringLiteral("> first")) < reader.indexOf(QStringLiteral("> third")));
        QVERIFY(reader.indexOf(QStringLiteral("> third")) < reader.indexOf(QStringLiteral("> later chapter")));
    }
};

QTEST_GUILESS_MAIN(ReadingOrderTest)
#include "ReadingOrderTest.moc"
