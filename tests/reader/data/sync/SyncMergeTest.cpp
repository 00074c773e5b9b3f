/*
 * Tests the three-way merge of one highlight or one book whose copies went apart on two devices.
 * Each _data function lists rows with a base, a local and a remote copy and the expected result;
 * the test of the same name turns the base into digests with baseOf and passes it on with both
 * copies. A row without a base stands for a record the devices have never agreed on. The helpers
 * build copies that share an id and differ only in what a row is about.
 */
#include <QtTest>

#include "reader/data/sync/SyncMerge.h"

using namespace veskly;

namespace {

// Fixture times are offsets from this fixed instant, so which edit is later never depends on the
// clock of the machine running the test.
const QDateTime kMade = QDateTime::fromMSecsSinceEpoch(1700000000000);

// An offset of 0 means never edited and leaves the edit time empty rather than equal to kMade;
// 2000 gives an edit two seconds after creation.
HighlightNote note(const QString& id, const QString& content, qint64 editedAfterMs = 0)
{
    return HighlightNote { id, content, kMade,
        editedAfterMs ? std::optional<QDateTime>(kMade.addMSecs(editedAfterMs)) : std::nullopt };
}

// Id, book, range, text and creation time are fixed, so two results of this function are copies of
// one record that can differ only in notes and colour.
Highlight marked(QList<HighlightNote> notes, HighlightColor color = HighlightColor::yellow)
{
    Highlight h;
    h.id = QStringLiteral("hl-1");
    h.bookId = QStringLiteral("b");
    h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:5)");
    h.text = QStringLiteral("一段文字");
    h.createdAt = kMade;
    h.color = color;
    h.notes = std::move(notes);
    return h;
}

// One number sets both place and age: an offset of 20 gives epubcfi(/6/20), made 20 ms after
// kMade. Different offsets therefore give different places and a definite order by time.
Bookmark bookmark(const QString& id, qint64 madeAfterMs)
{
    return Bookmark { id, QStringLiteral("epubcfi(/6/%1)").arg(madeAfterMs), QStringLiteral("第一章"), 0.1,
        kMade.addMSecs(madeAfterMs) };
}

Book book(const QString& title, QList<Bookmark> bookmarks)
{
    Book b;
    b.id = QStringLiteral("b");
    b.title = title;
    b.bookmarks = std::move(bookmarks);
    return b;
}

} // namespace

using OptionalHighlight = std::optional<Highlight>;
using OptionalBook = std::optional<Book>;
// addColumn and QFETCH carry the values of a row through Qt's meta-type system, which has to know
// these types.
Q_DECLARE_METATYPE(Highlight)
Q_DECLARE_METATYPE(OptionalHighlight)
Q_DECLARE_METATYPE(Book)
Q_DECLARE_METATYPE(OptionalBook)

// Two copies of a record changed on two devices since they last agreed: what each side changed
// survives, judged against the last copy agreed on.
class SyncMergeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the rows of a test by the _data suffix, so both names of a pair must change
    // together.
    void highlightsKeepWhatEachSideChanged_data();
    void highlightsKeepWhatEachSideChanged();
    void bookmarksKeepWhatEachSideChanged_data();
    void bookmarksKeepWhatEachSideChanged();
};

void SyncMergeTest::highlightsKeepWhatEachSideChanged_data()
{
    QTest::addColumn<OptionalHighlight>("base");
    QTest::addColumn<Highlight>("local");
    QTest::addColumn<Highlight>("remote");
    QTest::addColumn<bool>("localIsNewer");
    QTest::addColumn<QStringList>("thoughts");
    QTest::addColumn<QString>("color");

    const Highlight first = marked({ note(QStringLiteral("n1"), QStringLiteral("初稿")) });
    const QString other = syncmerge::otherDeviceMark;
    // The remote edit at 3000 beats the local one at 2000 although localIsNewer is true: the edit
    // time of the note decides, not the age of the whole copy.
    QTest::newRow("thought edited on both: the later stays, the other beside it, marked")
        << OptionalHighlight(first) << marked({ note(QStringLiteral("n1"), QStringLiteral("本机改"), 2000) })
        << marked({ note(QStringLiteral("n1"), QStringLiteral("另一台改"), 3000) }) << true
        << QStringList { QStringLiteral("另一台改"), other + QStringLiteral("本机改") } << "yellow";
    // n1 is in the base and gone from the remote copy, which is a deletion, but the local text
    // differs from the base and outweighs it, even with the remote copy newer.
    QTest::newRow("thought edited here, deleted there: the edit stays")
        << OptionalHighlight(first) << marked({ note(QStringLiteral("n1"), QStringLiteral("本机改"), 2000) })
        << marked({}) << false << QStringList { QStringLiteral("本机改") } << "yellow";
    // Here the remote note still equals the base, so nothing speaks against the local deletion.
    QTest::newRow("thought deleted here, untouched there: it stays deleted")
        << OptionalHighlight(first) << marked({}) << first << true << QStringList {} << "yellow";
    // n2 and n3 are each missing from one side, but also from the base, so they count as
    // additions.
    QTest::newRow("thoughts added on both")
        << OptionalHighlight(first)
        << marked(
               { note(QStringLiteral("n1"), QStringLiteral("初稿")), note(QStringLiteral("n2"), QStringLiteral("甲")) })
        << marked(
               { note(QStringLiteral("n1"), QStringLiteral("初稿")), note(QStringLiteral("n3"), QStringLiteral("乙")) })
        << false << QStringList { QStringLiteral("初稿"), QStringLiteral("甲"), QStringLiteral("乙") } << "yellow";
    // Only the local colour differs from the base, so red wins although the remote copy is newer.
    QTest::newRow("colour here, thought there")
        << OptionalHighlight(first)
        << marked({ note(QStringLiteral("n1"), QStringLiteral("初稿")) }, HighlightColor::red)
        << marked({ note(QStringLiteral("n1"), QStringLiteral("改"), 1000) }) << false
        << QStringList { QStringLiteral("改") } << "red";
    QTest::newRow("colour on both: the newer copy's")
        << OptionalHighlight(first) << marked(first.notes, HighlightColor::red)
        << marked(first.notes, HighlightColor::blue) << false << QStringList { QStringLiteral("初稿") } << "blue";
    // Without a base, a note found on one side only could be new or deleted on the other; keeping
    // it loses nothing.
    QTest::newRow("never agreed on: nothing counts as deleted")
        << OptionalHighlight() << marked({ note(QStringLiteral("n1"), QStringLiteral("甲")) })
        << marked({ note(QStringLiteral("n2"), QStringLiteral("乙")) }) << true
        << QStringList { QStringLiteral("甲"), QStringLiteral("乙") } << "yellow";
}

void SyncMergeTest::highlightsKeepWhatEachSideChanged()
{
    QFETCH(OptionalHighlight, base);
    QFETCH(Highlight, local);
    QFETCH(Highlight, remote);
    QFETCH(bool, localIsNewer);
    QFETCH(QStringList, thoughts);
    QFETCH(QString, color);
    // The merge sees digests of the base, not the base record; nullopt says there is none.
    const std::optional<Json> digests = base ? std::optional<Json>(syncmerge::baseOf(*base)) : std::nullopt;
    const Highlight merged = syncmerge::mergeHighlights(local, remote, digests, localIsNewer);
    QStringList contents = merged.noteContents();
    // Sorting both lists leaves the order of the notes out of the comparison.
    contents.sort();
    thoughts.sort();
    QCOMPARE(contents, thoughts);
    QCOMPARE(merged.color.name(), color);
    // A conflict turns one note into two, and the second needs an id of its own; a repeated id
    // would make the set smaller than the list.
    QSet<QString> ids;
    for (const HighlightNote& n : merged.notes)
        ids.insert(n.id);
    QCOMPARE(ids.size(), merged.notes.size());

    // The other device, merging the same two copies the other way round, keeps the same texts.
    const Highlight mirrored = syncmerge::mergeHighlights(remote, local, digests, !localIsNewer);
    QStringList mirroredContents = mirrored.noteContents();
    mirroredContents.sort();
    QCOMPARE(mirroredContents, contents);
}

void SyncMergeTest::bookmarksKeepWhatEachSideChanged_data()
{
    QTest::addColumn<OptionalBook>("base");
    QTest::addColumn<Book>("local");
    QTest::addColumn<Book>("remote");
    // Expected ids in their exact order; the test does not sort them.
    QTest::addColumn<QStringList>("bookmarks"); // newest first
    QTest::addColumn<QString>("title");

    const Book first = book(QStringLiteral("书"), { bookmark(QStringLiteral("x"), 0) });
    // Made at 20, 10 and 0 ms, so the merged order is b, a, x.
    QTest::newRow("added on both") << OptionalBook(
        first) << book(QStringLiteral("书"), { bookmark(QStringLiteral("a"), 10), bookmark(QStringLiteral("x"), 0) })
                                   << book(QStringLiteral("书"),
                                          { bookmark(QStringLiteral("b"), 20), bookmark(QStringLiteral("x"), 0) })
                                   << QStringList { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("x") }
                                   << "书";
    QTest::newRow("deleted here, another added there")
        << OptionalBook(first) << book(QStringLiteral("书"), {})
        << book(QStringLiteral("书"), { bookmark(QStringLiteral("b"), 20), bookmark(QStringLiteral("x"), 0) })
        << QStringList { QStringLiteral("b") } << "书";
    QTest::newRow("title changed there, a bookmark here")
        << OptionalBook(first)
        << book(QStringLiteral("书"), { bookmark(QStringLiteral("a"), 10), bookmark(QStringLiteral("x"), 0) })
        << book(QStringLiteral("新书名"), { bookmark(QStringLiteral("x"), 0) })
        << QStringList { QStringLiteral("a"), QStringLiteral("x") } << "新书名";
    QTest::newRow("never agreed on: both lists kept")
        << OptionalBook() << book(QStringLiteral("书"), { bookmark(QStringLiteral("a"), 10) })
        << book(QStringLiteral("书"), { bookmark(QStringLiteral("b"), 20) })
        << QStringList { QStringLiteral("b"), QStringLiteral("a") } << "书";
}

void SyncMergeTest::bookmarksKeepWhatEachSideChanged()
{
    QFETCH(OptionalBook, base);
    QFETCH(Book, local);
    QFETCH(Book, remote);
    QFETCH(QStringList, bookmarks);
    QFETCH(QString, title);
    const std::optional<Json> digests = base ? std::optional<Json>(syncmerge::baseOf(*base)) : std::nullopt;
    // No row has both sides changing the same field, so the result must not depend on which copy
    // is newer.
    for (const bool localIsNewer : { true, false }) {
        const Book merged = syncmerge::mergeBooks(local, remote, digests, localIsNewer);
        QStringList ids;
        for (const Bookmark& b : merged.bookmarks)
            ids << b.id;
        QCOMPARE(ids, bookmarks);
        QCOMPARE(merged.title, title);
    }
}

QTEST_GUILESS_MAIN(SyncMergeTest)
#include "SyncMergeTest.moc"
