/*
 * Tests how thoughts on highlights are added, edited, deleted and searched, and how removed
 * highlights come back. The functions that work out a change are tested on highlights in memory
 * and write nothing. The others are awaited and then compared with what is read back from storage,
 * and with the outcome they report. Each test starts from the same seeded book. Edits of one
 * highlight go through a shared chain, so several tests start a second edit before the first has
 * finished, and there the order of starting and awaiting is the point.
 */
#include <QTest>

#include "reader/support/NotebookFixtures.h"
#include "reader/features/library/NotebookEdits.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;

namespace {

const QString kBook = QStringLiteral("1700000000001");

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Reduces the thoughts to their texts in list order, so one comparison covers number, order and
// content.
QStringList noteContents(const Highlight& h)
{
    QStringList out;
    for (const HighlightNote& n : h.notes)
        out << n.content;
    return out;
}

// Reads the book from storage on each call, so the result shows what was really written and not a
// copy held by the test. Tests that dereference it at once rely on seed() having stored that
// highlight.
std::optional<Highlight> stored(const QString& highlightId)
{
    for (const Highlight& h : test::storedBook(kBook).highlights)
        if (h.id == highlightId)
            return h;
    return std::nullopt;
}

// One book: a passage with one thought and AI thread, and a thought on a whole chapter.
void seed()
{
    Book b = test::makeBook(kBook, QStringLiteral("菜根谭"), QStringLiteral("洪应明"), 1700000000000);
    Highlight passage = test::makeHighlight(
        kBook, QStringLiteral("hl-1"), QStringLiteral("宠辱不惊"), QStringLiteral("修省"), 1710000000000);
    passage.notes = { test::makeNote(QStringLiteral("note-1"), QStringLiteral("旧想法"), 1710000001000) };
    AiThread thread;
    thread.id = QStringLiteral("ait-1");
    thread.createdAt = at(1710000002000);
    // One message is enough to make the thread visible in later checks, which count threads to see
    // that an edit of the thoughts did not lose them.
    thread.messages = { AiMessage { AiRole::user, QStringLiteral("问"), at(1710000002000), std::nullopt } };
    passage.aiThreads = { thread };
    // The passage text is empty because the thought belongs to the whole chapter. Without its
    // thought, such a highlight has nothing left to show.
    Highlight chapter = test::makeHighlight(
        kBook, QStringLiteral("hl-2"), QString(), QStringLiteral("闲适"), 1710000003000, 0.5, HighlightOrigin::chapter);
    chapter.notes = { test::makeNote(QStringLiteral("note-2"), QStringLiteral("本章"), 1710000004000) };
    b.highlights = { chapter, passage };
    test::seedLibrary({ b });
}

} // namespace

class NotebookEditsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every data row as well as every test, so no edit carries over. The checks on the
    // activity feed also need it to be empty after seeding.
    void init() { seed(); }

    // What each edit makes of a highlight, worked out on its current version.
    void changes_data()
    {
        // The word in this column is turned into a call by changes(). The expected thoughts are
        // compared only when the result is a write, so for the other kinds the last column has no
        // effect.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("chapter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("notes");

        const QStringList old { QStringLiteral("一"), QStringLiteral("二") };
        QTest::newRow("add") << QStringLiteral("add") << false << int(HighlightChange::write)
                             << QStringList { QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("新") };
        QTest::newRow("edit") << QStringLiteral("edit") << false << int(HighlightChange::write)
                              << QStringList { QStringLiteral("改"), QStringLiteral("二") };
        QTest::newRow("edit to empty") << QStringLiteral("empty") << false << int(HighlightChange::write)
                                       << QStringList { QStringLiteral("二") };
        QTest::newRow("delete") << QStringLiteral("delete") << false << int(HighlightChange::write)
                                << QStringList { QStringLiteral("二") };
        QTest::newRow("unknown thought") << QStringLiteral("unknown") << false << int(HighlightChange::keep) << old;
        // The chapter has two thoughts and loses one, so its anchor must stay and the result is a
        // write, just as for a passage.
        QTest::newRow("chapter keeps one")
            << QStringLiteral("delete") << true << int(HighlightChange::write) << QStringList { QStringLiteral("二") };
        // The last thought on a whole chapter goes with its anchor, by deleting or by emptying it.
        QTest::newRow("chapter, last deleted")
            << QStringLiteral("delete last") << true << int(HighlightChange::remove) << QStringList {};
        QTest::newRow("chapter, last emptied")
            << QStringLiteral("empty last") << true << int(HighlightChange::remove) << QStringList {};
        // The counterpart of the chapter rows: a passage has its own text, so it stays with an
        // empty list of thoughts.
        QTest::newRow("passage, last emptied")
            << QStringLiteral("empty last") << false << int(HighlightChange::write) << QStringList {};
    }

    void changes()
    {
        QFETCH(QString, edit);
        QFETCH(bool, chapter);
        QFETCH(int, kind);
        QFETCH(QStringList, notes);
        Highlight h = test::makeHighlight(kBook, QStringLiteral("hl-x"), QStringLiteral("t"), QString(), 1000, 0.5,
            chapter ? HighlightOrigin::chapter : HighlightOrigin::manual);
        h.notes = { test::makeNote(QStringLiteral("n1"), QStringLiteral("一"), 1000),
            test::makeNote(QStringLiteral("n2"), QStringLiteral("二"), 2000) };
        // Drops n2, which leaves n1 as the only thought. The edits below aim at n1, so in these
        // rows they hit the last one.
        if (edit.endsWith(QStringLiteral("last")))
            h.notes.removeLast();
        const QDateTime now = at(5000);
        HighlightChange change;
        // The words are tested from exact to loose: "empty" and "empty last" share a branch, as do
        // "delete" and "delete last". "unknown" falls through to the end and asks for an id that
        // no thought has.
        if (edit == QStringLiteral("add"))
            change = notebook::addNoteChange(h, notebook::newNote(QStringLiteral("新"), now), now);
        else if (edit == QStringLiteral("edit"))
            change = notebook::editNoteChange(h, QStringLiteral("n1"), QStringLiteral("改"), now);
        else if (edit.startsWith(QStringLiteral("empty")))
            change = notebook::editNoteChange(h, QStringLiteral("n1"), QString(), now);
        else if (edit.startsWith(QStringLiteral("delete")))
            change = notebook::deleteNoteChange(h, QStringLiteral("n1"), now);
        else
            change = notebook::deleteNoteChange(h, QStringLiteral("nope"), now);
        QCOMPARE(int(change.kind), kind);
        if (change.kind == HighlightChange::write) {
            QCOMPARE(noteContents(change.highlight), notes);
            // A write stamps the time of the edit on the highlight and leaves its creation time
            // alone, which is still the 1000 ms it was built with.
            QCOMPARE(change.highlight.updatedAt, std::optional<QDateTime>(now));
            QCOMPARE(change.highlight.createdAt, h.createdAt);
        }
        // A highlight already gone stays gone.
        QCOMPARE(int(notebook::addNoteChange(std::nullopt, notebook::newNote(QStringLiteral("x"), now), now).kind),
            int(HighlightChange::keep));
    }

    void newNoteIdsAndTimes()
    {
        const HighlightNote n = notebook::newNote(QStringLiteral("想法"), at(1712345678901));
        // The id is made from the given time in milliseconds, so a test that passes the time knows
        // the id beforehand.
        QCOMPARE(n.id, QStringLiteral("note-1712345678901"));
        QCOMPARE(n.createdAt, at(1712345678901));
        QVERIFY(!n.updatedAt);
    }

    // A new thought is stored with its highlight's other thoughts and AI threads, and recorded in
    // the activity feed.
    void addNoteStoresAndRecords()
    {
        const Book book = test::storedBook(kBook);
        const Highlight base = *stored(QStringLiteral("hl-1"));
        const notebook::Outcome out
            = await(notebook::addNote(book, base, notebook::newNote(QStringLiteral("新想法"), at(1720000000000))));
        QVERIFY(out.saved);
        QVERIFY(out.settled);
        const Highlight after = *stored(QStringLiteral("hl-1"));
        // The extra parentheses keep the macro from splitting the braced list at its comma.
        QCOMPARE(noteContents(after), (QStringList { QStringLiteral("旧想法"), QStringLiteral("新想法") }));
        QCOMPARE(after.aiThreads.size(), 1);
        // The outcome carries the stored version, so a page can show it without reading the book
        // again. It has to agree with storage.
        QCOMPARE(noteContents(*out.stored), noteContents(after));
        const QStringList activities = test::storedActivities();
        QCOMPARE(activities.size(), 1);
        QVERIFY2(activities.first().startsWith(QStringLiteral("spark_note|")), qPrintable(activities.first()));
        QVERIFY(activities.first().contains(QStringLiteral("新想法")));
    }

    // A delete clicked while an add of the same highlight is still being written: both land,
    // although the delete was worked out on the version without the new thought.
    void quickEditsOfOneHighlightAreChained()
    {
        const Book book = test::storedBook(kBook);
        const Highlight base = *stored(QStringLiteral("hl-1"));
        QCoro::Task<notebook::Outcome> adding
            = notebook::addNote(book, base, notebook::newNote(QStringLiteral("新想法"), at(1720000000000)));
        // A QCoro task starts running when it is called, not when it is awaited. The add is
        // therefore already in the chain here, before the test has awaited anything.
        QVERIFY(HighlightEditChain::instance().isBusy(kBook, QStringLiteral("hl-1")));
        // The delete is given the same base as the add, and that base lacks the new thought.
        // Written as it stands, it would erase the add, so it has to be worked out again on the
        // version the add leaves.
        QCoro::Task<notebook::Outcome> deleting = notebook::deleteNote(kBook, base, QStringLiteral("note-1"));
        const notebook::Outcome added = await(std::move(adding));
        QVERIFY(added.saved);
        QVERIFY(!added.settled); // the delete still waited
        const notebook::Outcome deleted = await(std::move(deleting));
        QVERIFY(deleted.saved);
        // The delete was the last edit in the chain, so now nothing waits and the outcome may be
        // taken as final.
        QVERIFY(deleted.settled);
        QCOMPARE(noteContents(*stored(QStringLiteral("hl-1"))), QStringList { QStringLiteral("新想法") });
        QCOMPARE(noteContents(*deleted.stored), QStringList { QStringLiteral("新想法") });
        QVERIFY(!HighlightEditChain::instance().isBusy(kBook, QStringLiteral("hl-1")));
    }

    // A failed write reports itself and leaves the version before it, for the page and for the
    // edits queued behind it.
    void failedWriteLeavesTheVersionBefore()
    {
        const Book book = test::storedBook(kBook);
        const Highlight base = *stored(QStringLiteral("hl-1"));
        notebook::Outcome failed;
        notebook::Outcome edited;
        {
            // The condition names one content, so other writes to the same table succeed. The
            // failure lasts until the end of the block, which is why the await stands inside it.
            test::FailingWrites failing(QStringLiteral("highlight_notes"), QStringLiteral("NEW.content = '存不下'"));
            QCoro::Task<notebook::Outcome> adding
                = notebook::addNote(book, base, notebook::newNote(QStringLiteral("存不下"), at(1720000000000)));
            failed = await(std::move(adding));
        }
        QVERIFY(!failed.saved);
        QVERIFY(failed.error.contains(QStringLiteral("磁盘已满")));
        // After a failure the outcome holds the version before the edit, so a page that already
        // shows the new thought can go back to it.
        QCOMPARE(noteContents(*failed.stored), QStringList { QStringLiteral("旧想法") });
        QCOMPARE(noteContents(*stored(QStringLiteral("hl-1"))), QStringList { QStringLiteral("旧想法") });
        // The activity feed must not mention a thought that was never stored.
        QVERIFY(test::storedActivities().isEmpty());

        // Queued behind a failing add, an edit works on what is stored, not on the version that
        // failed.
        {
            test::FailingWrites failing(QStringLiteral("highlight_notes"), QStringLiteral("NEW.content = '存不下'"));
            QCoro::Task<notebook::Outcome> adding
                = notebook::addNote(book, base, notebook::newNote(QStringLiteral("存不下"), at(1720000000000)));
            // Started while the add is still pending and awaited before the failing condition is
            // lifted. It gets through because its own content, 改过, does not match the condition.
            QCoro::Task<notebook::Outcome> editing
                = notebook::editNote(kBook, base, QStringLiteral("note-1"), QStringLiteral("改过"));
            failed = await(std::move(adding));
            edited = await(std::move(editing));
        }
        QVERIFY(!failed.saved);
        QVERIFY(edited.saved);
        // One thought alone proves the point: had the edit built on the failed version, 存不下 would
        // stand beside it.
        QCOMPARE(noteContents(*stored(QStringLiteral("hl-1"))), QStringList { QStringLiteral("改过") });
    }

    // Emptying the last thought on a whole chapter removes the anchor; putting it back restores
    // it as it was.
    void emptiedChapterThoughtRemovesTheAnchorAndUndoRestoresIt()
    {
        // This copy is taken before the edit, because it is the only source for putting the
        // highlight back afterwards.
        const Highlight chapter = *stored(QStringLiteral("hl-2"));
        const notebook::Outcome out = await(notebook::editNote(kBook, chapter, QStringLiteral("note-2"), QString()));
        QVERIFY(out.saved);
        // No stored version together with a successful save means that the highlight itself was
        // removed.
        QVERIFY(!out.stored);
        QVERIFY(!stored(QStringLiteral("hl-2")));

        const notebook::Outcome back = await(notebook::restoreHighlight(kBook, chapter));
        QVERIFY(back.saved);
        const std::optional<Highlight> again = stored(QStringLiteral("hl-2"));
        QVERIFY(again);
        QCOMPARE(noteContents(*again), QStringList { QStringLiteral("本章") });
        QCOMPARE(again->createdAt, chapter.createdAt);

        const Highlight passage = *stored(QStringLiteral("hl-1"));
        QVERIFY(await(notebook::removeHighlight(kBook, passage)).saved);
        QVERIFY(!stored(QStringLiteral("hl-1")));
        QVERIFY(await(notebook::restoreHighlight(kBook, passage)).saved);
        // Restoring has to write the threads along with the highlight and its thoughts, so the
        // thread from seed() must be there again.
        QCOMPARE(stored(QStringLiteral("hl-1"))->aiThreads.size(), 1);
    }

    void searchLooksAtPassageThoughtsAndChapter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::newRow("passage") << QStringLiteral("wind") << true;
        QTest::newRow("latin case") << QStringLiteral("WIND") << true;
        QTest::newRow("thought only") << QStringLiteral("想起") << true;
        QTest::newRow("chapter only") << QStringLiteral("chapter seven") << true;
        QTest::newRow("none") << QStringLiteral("山") << false;
        // Never across two fields.
        QTest::newRow("across") << QStringLiteral("breeze第七") << false;
    }

    void searchLooksAtPassageThoughtsAndChapter()
    {
        QFETCH(QString, query);
        Highlight h = test::makeHighlight(
            kBook, QStringLiteral("h"), QStringLiteral("Wind and breeze"), QStringLiteral("Chapter Seven"), 1);
        h.notes = { test::makeNote(QStringLiteral("n"), QStringLiteral("第七次想起"), 1) };
        // The caller puts the query into lower case, and matchesQuery has to do the same for the
        // fields: "WIND" arrives as "wind" and must find "Wind and breeze".
        QTEST(notebook::matchesQuery(h, query.toLower()), "matches");
    }
};

// No widget is used here, so a plain QCoreApplication is enough and the tests need no display.
QTEST_GUILESS_MAIN(NotebookEditsTest)
#include "NotebookEditsTest.moc"
