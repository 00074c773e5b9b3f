#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <optional>

#include "reader/support/NotebookFixtures.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/core/Sqlite.h"
#include "support/RealProgram.h"
#include "support/TestSupport.h"

using veskly::test::RealProgram;
using veskly::test::waitUntil;

// The notebooks in the real program, by mouse: the sidebar's notebook, deleting a
// thought from the timeline, a book's notebook from the by-book view with a highlight deleted
// there, and the changes still there after the program starts again.
class NotebookProgramTest : public QObject {
    Q_OBJECT

    RealProgram program { QStringLiteral(VESKLY_BIN) };

    // The "notebook_load" entries of the log, oldest first.
    QList<RealProgram::Json> loads() const
    {
        QList<RealProgram::Json> out;
        for (const RealProgram::Json& e : program.log())
            if (veskly::test::isBehavior(e, "notebook_load"))
                out << e;
        return out;
    }

    static QString databasePath()
    {
        return QDir(veskly::AppStoragePaths::resolveDataDirectory()).filePath(QStringLiteral("reader.sqlite"));
    }

    // The highlight ids stored for a book, read straight from the database file; none while the
    // program holds the file locked for a write.
    static std::optional<QStringList> storedHighlights(const QString& bookId)
    {
        try {
            veskly::sqlite::Database db(databasePath());
            veskly::sqlite::Statement st(
                db, QStringLiteral("SELECT id FROM highlights WHERE book_id = ?1 ORDER BY id"));
            st.bind(1, bookId);
            QStringList ids;
            while (st.step())
                ids << veskly::sqlite::toDisplayString(st.column(0));
            return ids;
        } catch (const veskly::sqlite::Error&) {
            return std::nullopt;
        }
    }
    static bool storedAre(const QString& bookId, const QStringList& ids)
    {
        return waitUntil([&] { return storedHighlights(bookId) == ids; }, 20000);
    }

    // The figures of the latest "notebook_load", once there are more than seen loads.
    bool loadedAfter(qsizetype seen, int* highlights) const
    {
        const QList<RealProgram::Json> all = loads();
        if (all.size() <= seen)
            return false;
        *highlights = all.last()["output"]["highlights"].get<int>();
        return true;
    }

    const QString kBookA = QStringLiteral("1700000000101");
    const QString kBookB = QStringLiteral("1700000000102");

private Q_SLOTS:
    // A consenting user with two books: A, read last, has a thought on a whole chapter (the newest
    // spark) and a plain highlight; B has one highlight with a thought.
    void initTestCase()
    {
        using namespace veskly;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 minute = 60 * 1000;
        Book a
            = test::makeBook(kBookA, QStringLiteral("菜根谭"), QStringLiteral("洪应明"), now - 40 * 24 * 60 * minute);
        a.lastReadAt = QDateTime::fromMSecsSinceEpoch(now - 5 * minute);
        Highlight chapter = test::makeHighlight(kBookA, QStringLiteral("hl-chapter"), QString(), QStringLiteral("闲适"),
            now - 20 * minute, 0.66, HighlightOrigin::chapter, HighlightColor::purple);
        chapter.notes = { test::makeNote(
            QStringLiteral("note-1"), QStringLiteral("整章都在讲如何在忙里偷闲。"), now - 10 * minute) };
        const Highlight plain = test::makeHighlight(kBookA, QStringLiteral("hl-plain"),
            QStringLiteral("信人者，人未必尽诚，己则独诚矣。"), QStringLiteral("概论"), now - 30 * minute, 0.42,
            HighlightOrigin::manual, HighlightColor::blue);
        a.highlights = { chapter, plain };
        Book b = test::makeBook(kBookB, QStringLiteral("遇见未知的自己"), QString(), now - 30 * 24 * 60 * minute);
        b.lastReadAt = QDateTime::fromMSecsSinceEpoch(now - 60 * minute);
        Highlight seen = test::makeHighlight(kBookB, QStringLiteral("hl-seen"), QStringLiteral("你是谁？"), QString(),
            now - 90 * minute, 0.05, HighlightOrigin::manual, HighlightColor::yellow);
        seen.notes
            = { test::makeNote(QStringLiteral("note-2"), QStringLiteral("一个问题问了一整晚。"), now - 80 * minute) };
        b.highlights = { seen };
        test::seedLibrary({ a, b });
        QVERIFY(test::await(
            PreferenceStore::instance().setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true)));
        // This build's update notes count as seen, so nothing covers the window.
        const int build = PackageInfo::buildNumber().toInt();
        QVERIFY(test::await(PreferenceStore::instance().setInt(
            QStringLiteral("ovk_changelog_last_version_code"), build > 0 ? build : 1)));
        // On disk before the program reads it.
        QVERIFY(PreferenceStore::instance().flush());
    }

    void notebookByMouse()
    {
        QCOMPARE(program.startShown().size(), QSize(1280, 820));

        // The sidebar's "笔记" loads every book and logs the figures.
        int highlights = -1;
        QVERIFY(program.click(QStringLiteral("NavNotebook")));
        QVERIFY2(waitUntil([&] { return loadedAfter(0, &highlights); }, 20000), "no notebook_load");
        QCOMPARE(highlights, 3);
        const auto first = loads().last();
        QVERIFY(first["input"]["books"].get<int>() >= 2);
        QVERIFY(first.contains("ms"));

        // Deleting the only thought on a whole chapter (the newest, the timeline's first card)
        // removes its anchor, in the store and after the page's reload.
        qsizetype seen = loads().size();
        QVERIFY(program.click({ QStringLiteral("SparkDelete"), QStringLiteral("NotebookTimeline") }));
        QVERIFY2(waitUntil([&] { return loadedAfter(seen, &highlights); }, 20000), "no reload after the delete");
        QCOMPARE(highlights, 2);
        QVERIFY(storedAre(kBookA, { QStringLiteral("hl-plain") }));

        // By book, then the book's notebook: its only card deleted there; back from it, the
        // notebook reloads.
        QVERIFY(program.click({ QStringLiteral("NotebookTabs"), {}, QStringLiteral("按书籍") }));
        QVERIFY(program.click({ QStringLiteral("菜根谭"), QStringLiteral("NotebookBooks") }));
        QVERIFY(program.click({ QStringLiteral("CardDelete"), QStringLiteral("BookNotebookScreen") }));
        QVERIFY2(storedAre(kBookA, {}), "the highlight stays stored");
        seen = loads().size();
        QVERIFY(program.click(QStringLiteral("BookNotebookBack")));
        QVERIFY2(waitUntil([&] { return loadedAfter(seen, &highlights); }, 20000), "no reload after the book notebook");
        QCOMPARE(highlights, 1);
        program.kill9();

        // A new start shows what was stored.
        QCOMPARE(program.startShown().size(), QSize(1280, 820));
        seen = loads().size();
        QVERIFY(program.click(QStringLiteral("NavNotebook")));
        QVERIFY2(
            waitUntil([&] { return loadedAfter(seen, &highlights); }, 20000), "no notebook_load after a new start");
        QCOMPARE(highlights, 1);
        QVERIFY(storedAre(kBookB, { QStringLiteral("hl-seen") }));
        program.kill9();
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's own data folder, where the seeded library has to be.
    QCoreApplication::setApplicationName(QStringLiteral("veskly"));
    NotebookProgramTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "NotebookProgramTest.moc"
