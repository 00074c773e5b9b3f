#include <QTest>

#include "reader/support/DataTestSupport.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

#include "account/log/UnifiedLog.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::rawInt;
using veskly::test::rawTexts;

namespace {

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

HighlightNote note(const QString& id, const QString& content, qint64 ms)
{
    return HighlightNote { id, content, at(ms), std::nullopt };
}

AiThread aiThread(const QString& id, qint64 ms)
{
    AiThread t;
    t.id = id;
    t.createdAt = at(ms);
    t.model = QStringLiteral("m");
    t.messages = { AiMessage { AiRole::user, QStringLiteral("问"), at(ms), QStringLiteral("explore") },
        AiMessage { AiRole::assistant, QStringLiteral("答"), at(ms + 1), std::nullopt } };
    return t;
}

Highlight highlight(const QString& id, const QString& range, qint64 createdMs)
{
    Highlight h;
    h.id = id;
    h.bookId = QStringLiteral("b1");
    h.cfiRange = range;
    h.text = QStringLiteral("passage ") + id;
    h.chapterTitle = QStringLiteral("Chapter");
    h.percentage = 0.3;
    h.type = HighlightType::straight;
    h.color = HighlightColor::green;
    h.createdAt = at(createdMs);
    return h;
}

QStringList ids(const QList<Highlight>& list)
{
    QStringList out;
    for (const auto& h : list)
        out << h.id;
    return out;
}

QStringList noteIds(const Highlight& h)
{
    QStringList out;
    for (const auto& n : h.notes)
        out << n.id;
    return out;
}

struct Heard {
    QList<QPair<QString, Highlight>> upserted;
    QList<QPair<QString, Highlight>> removed;
};

// Every field of a highlight with its thoughts and AI threads, for comparing two reads.
QString describe(const Highlight& h)
{
    const auto ms = [](const std::optional<QDateTime>& t) {
        return t ? QString::number(t->toMSecsSinceEpoch()) : QStringLiteral("none");
    };
    const auto text = [](const std::optional<QString>& t) {
        return t ? QLatin1Char('"') + *t + QLatin1Char('"') : QStringLiteral("none");
    };
    QStringList parts { h.id, h.bookId, h.cfiRange, h.text, text(h.prefix), text(h.suffix), h.chapterTitle,
        QString::number(h.percentage), h.type.name(), h.color.name(), h.origin.name(), h.anchorStatus,
        QString::number(h.errorCount), ms(h.createdAt), ms(h.updatedAt), h.createdAt.timeZone().id() };
    for (const HighlightNote& n : h.notes)
        parts << QStringLiteral("note ") + n.id + QLatin1Char(' ') + n.content + QLatin1Char(' ') + ms(n.createdAt)
                + QLatin1Char(' ') + ms(n.updatedAt);
    for (const AiThread& t : h.aiThreads) {
        parts << QStringLiteral("thread ") + t.id + QLatin1Char(' ') + ms(t.createdAt) + QLatin1Char(' ')
                + ms(t.updatedAt) + QLatin1Char(' ') + text(t.model) + QLatin1Char(' ') + t.status.name();
        for (const AiMessage& m : t.messages)
            parts << QStringLiteral("message ") + m.role.name() + QLatin1Char(' ') + m.content + QLatin1Char(' ')
                    + ms(m.at) + QLatin1Char(' ') + text(m.mode);
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

class HighlightRepositoryTest : public QObject {
    Q_OBJECT

    Heard m_heard;

private Q_SLOTS:
    void initTestCase() { await(UnifiedLog::init(QStringLiteral("test"), QStringLiteral("Veskly"))); }

    void init()
    {
        m_heard = {};
        HighlightRepository::onHighlightUpserted = [this](const QString& b, const Highlight& h) {
            m_heard.upserted.append({ b, h });
        };
        HighlightRepository::onHighlightRemoved = [this](const QString& b, const Highlight& h) {
            m_heard.removed.append({ b, h });
        };
        QVERIFY(await(PreferenceStore::instance().clear()));
    }

    void cleanup()
    {
        HighlightRepository::onHighlightUpserted = nullptr;
        HighlightRepository::onHighlightRemoved = nullptr;
        Clock::setCurrent(nullptr);
    }

    void upsertStoresEverythingUnderTheGivenBook()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        Highlight h = highlight("hl-1", "r1", 100);
        h.prefix = QStringLiteral("前");
        h.origin = HighlightOrigin::chapter;
        h.updatedAt = at(150);
        h.notes = { note("note-b", "second", 300), note("note-a", "first", 200) };
        h.aiThreads = { aiThread("ait-1", 400) };
        await(repo.upsert("other-book", h));

        const auto back = await(repo.loadById("hl-1"));
        QVERIFY(back.has_value());
        QCOMPARE(back->bookId, QStringLiteral("other-book"));
        QCOMPARE(noteIds(*back), QStringList({ "note-a", "note-b" })); // oldest first
        QCOMPARE(back->prefix, std::optional<QString>("前"));
        QCOMPARE(back->suffix, std::nullopt);
        QCOMPARE(back->origin.name(), QStringLiteral("chapter"));
        QCOMPARE(back->type.name(), QStringLiteral("straight"));
        QCOMPARE(back->color.name(), QStringLiteral("green"));
        QCOMPARE(back->updatedAt, std::optional<QDateTime>(at(150)));
        QCOMPARE(back->aiThreads.size(), 1);
        QCOMPARE(back->aiThreads[0].messages.size(), 2);
        QCOMPARE(back->aiThreads[0].messages[0].mode, std::optional<QString>("explore"));
        QCOMPARE(back->text, h.text);
        QCOMPARE(back->createdAt, h.createdAt);
        QCOMPARE(back->percentage, h.percentage);
        QCOMPARE(m_heard.upserted.size(), 1);
        QCOMPARE(m_heard.upserted[0].first, QStringLiteral("other-book"));
        QCOMPARE(await(repo.countNotes()), qint64(2));
        QVERIFY(await(repo.loadById("missing")) == std::nullopt);
    }

    // A new highlight over exactly the range of another replaces it; that removal must be heard.
    void replacingTheSameRangeReportsTheRemoval()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        Highlight old = highlight("hl-1", "r", 100);
        old.notes = { note("note-1", "kept in the report", 110) };
        old.aiThreads = { aiThread("ait-1", 120) };
        await(repo.upsert("b1", old));
        await(repo.upsert("b2", highlight("hl-9", "r", 90))); // same range, other book
        m_heard = {};

        await(repo.upsert("b1", highlight("hl-2", "r", 200)));
        QCOMPARE(ids(await(repo.loadByBook("b1"))), QStringList({ "hl-2" }));
        QCOMPARE(ids(await(repo.loadByBook("b2"))), QStringList({ "hl-9" }));
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlight_notes"), qint64(0));
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlight_ai_threads"), qint64(0));
        QCOMPARE(m_heard.removed.size(), 1);
        QCOMPARE(m_heard.removed[0].first, QStringLiteral("b1"));
        QCOMPARE(m_heard.removed[0].second.id, QStringLiteral("hl-1"));
        QCOMPARE(noteIds(m_heard.removed[0].second), QStringList({ "note-1" }));
        QCOMPARE(m_heard.upserted.size(), 1);

        // Restyling under the same id is no removal.
        m_heard = {};
        await(repo.upsert("b1", highlight("hl-2", "r", 200).copyWith({ .color = HighlightColor::red })));
        QVERIFY(m_heard.removed.isEmpty());

        // The silent variant tells nobody.
        await(repo.upsertSilent("b1", highlight("hl-3", "r", 300)));
        QCOMPARE(m_heard.upserted.size(), 1);
        QVERIFY(m_heard.removed.isEmpty());
    }

    void rewritingDropsThoughtsNoLongerListed()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        Highlight h = highlight("hl-1", "r", 100);
        h.notes = { note("note-1", "a", 1), note("note-2", "b", 2) };
        await(repo.upsert("b1", h));
        await(repo.upsert("b1", h.copyWith({ .notes = QList<HighlightNote> { h.notes[1] } })));
        QCOMPARE(rawTexts(t.path, "SELECT id FROM highlight_notes"), QStringList({ "note-2" }));
    }

    void removeReportsEveryRowItDeletes()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        Highlight h = highlight("hl-1", "r", 100);
        h.notes = { note("note-1", "a", 1), note("note-2", "b", 2) };
        await(repo.upsert("b1", h));
        m_heard = {};

        await(repo.remove("b1", "hl-missing"));
        QVERIFY(m_heard.removed.isEmpty());

        await(repo.remove("b1", "r")); // by range
        QCOMPARE(m_heard.removed.size(), 1);
        QCOMPARE(noteIds(m_heard.removed[0].second), QStringList({ "note-1", "note-2" }));
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlight_notes"), qint64(0));

        // Two stored rows over one range (older data was never deduplicated): both go, both heard.
        m_heard = {};
        await((*t).run<void>([](db::Connection& c) {
            c.execute("INSERT INTO highlights (chapter_title, percentage, created_at_ms, text_payload, cfi_range, "
                      "book_id, id) "
                      "VALUES ('c', 0, 1, 'x', 'dup', 'b1', 'hl-a'), ('c', 0, 2, 'y', 'dup', 'b1', 'hl-b')");
        }));
        await(repo.remove("b1", "dup"));
        QCOMPARE(m_heard.removed.size(), 2);
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlights"), qint64(0));

        await(repo.upsert("b1", highlight("hl-5", "r5", 5)));
        m_heard = {};
        await(repo.removeSilent("b1", "hl-5"));
        QVERIFY(m_heard.removed.isEmpty());
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlights"), qint64(0));
    }

    void loadingGroupsByBookNewestFirst()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        QVERIFY(await(repo.loadAllGroupedByBook()).isEmpty());
        await(repo.upsert("old", highlight("hl-1", "r1", 100)));
        await(repo.upsert("new", highlight("hl-2", "r2", 200)));
        await(repo.upsert("old", highlight("hl-3", "r3", 300)));
        Highlight withNote = highlight("hl-4", "r4", 50);
        withNote.notes = { note("note-5", "later", 70), note("note-4", "earlier", 60) };
        withNote.aiThreads = { aiThread("ait-5", 90), aiThread("ait-4", 80) };
        await(repo.upsert("new", withNote));

        const HighlightsByBook grouped = await(repo.loadAllGroupedByBook());
        QCOMPARE(grouped.bookIds(), QStringList({ "old", "new" }));
        QCOMPARE(ids(grouped.value("old")), QStringList({ "hl-3", "hl-1" }));
        QCOMPARE(ids(grouped.value("new")), QStringList({ "hl-2", "hl-4" }));
        QCOMPARE(noteIds(grouped.value("new")[1]), QStringList({ "note-4", "note-5" }));
        QCOMPARE(grouped.value("new")[1].aiThreads[0].id, QStringLiteral("ait-4"));
        QCOMPARE(grouped.value("new")[1].aiThreads[1].messages.size(), 2);
        // The bulk load and the per-book load agree.
        QCOMPARE(noteIds(await(repo.loadByBook("new"))[1]), QStringList({ "note-4", "note-5" }));

        const QList<Highlight> removed = await(repo.removeByBook("old"));
        QCOMPARE(ids(removed), QStringList({ "hl-3", "hl-1" }));
        QVERIFY(await(repo.loadByBook("old")).isEmpty());
        QCOMPARE(await(repo.loadByBook("new")).size(), 2);
        QVERIFY(m_heard.removed.isEmpty());
    }

    void bulkLoadReadsEveryFieldAsTheBookLoadDoes()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        Highlight full = highlight("hl-1", "r1", 1000);
        full.prefix = QStringLiteral("前文");
        full.suffix = QString(); // set but empty
        full.updatedAt = at(1500);
        full.anchorStatus = QStringLiteral("suspect");
        full.errorCount = 2;
        full.origin = HighlightOrigin::chapter;
        full.text = QStringLiteral("一段被划下的文字 😀");
        full.notes = { HighlightNote { "note-2", "第二条", at(1200), at(1300) }, note("note-1", "", 1100) };
        AiThread partial = aiThread("ait-1", 1400);
        partial.model.reset();
        partial.status = AiThreadStatus::partial;
        partial.updatedAt = at(1450);
        full.aiThreads = { partial };
        await(repo.upsert("b1", full));
        await(repo.upsert("b1", highlight("hl-2", "r2", 900)));
        await(repo.upsert("b2", highlight("hl-3", "r3", 2000)));
        Highlight odd = highlight("hl-4", "r4", 800);
        odd.aiThreads = { aiThread("ait-2", 850), aiThread("ait-3", 820) };
        await(repo.upsert("b2", odd));
        {
            // Stored texts that no name matches, and a messages column that cannot be read.
            sqlite::Database raw(t.path);
            raw.exec(
                QStringLiteral("UPDATE highlights SET type = 'odd', color = 'teal', origin = 'x' WHERE id = 'hl-4'"));
            raw.exec(
                QStringLiteral("UPDATE highlight_ai_threads SET messages_json = '[{\"role\":1}]' WHERE id = 'ait-3'"));
        }

        const HighlightsByBook grouped = await(repo.loadAllGroupedByBook());
        QCOMPARE(grouped.bookIds(), QStringList({ "b2", "b1" }));
        for (const QString& book : grouped.bookIds()) {
            const QList<Highlight> bulk = grouped.value(book);
            const QList<Highlight> one = await(repo.loadByBook(book));
            QCOMPARE(bulk.size(), one.size());
            for (qsizetype i = 0; i < bulk.size(); ++i)
                QCOMPARE(describe(bulk[i]), describe(one[i]));
        }
        const Highlight hl4 = grouped.value("b2")[1];
        QCOMPARE(hl4.type, HighlightType::marker);
        QCOMPARE(hl4.color, HighlightColor::yellow);
        QVERIFY(hl4.aiThreads[0].messages.isEmpty());
        QCOMPARE(hl4.aiThreads[1].messages.size(), 2);
        QCOMPARE(grouped.value("b1")[0].suffix, std::optional<QString>(QString()));
    }

    void anchorChecksCountFailuresAndRepairs()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        HighlightRepository::_recentChecks.clear();
        await(repo.upsert("b1", highlight("hl-1", "r1", 1)));
        await(repo.upsert("b1", highlight("hl-ok", "r2", 2)));
        FakeClock clock(1'000'000);
        Clock::setCurrent(&clock);
        auto status = [&] {
            const auto h = await(repo.loadById("hl-1"));
            return QStringLiteral("%1/%2").arg(h->anchorStatus).arg(h->errorCount);
        };
        auto check = [&](qint64 advanceMs, bool ok) {
            clock.advance(advanceMs);
            await(repo.recordAnchorChecks("b1", { { QStringLiteral("hl-1"), ok, QStringLiteral("range") } }));
            return status();
        };
        QCOMPARE(check(0, false), QStringLiteral("suspect/1"));
        QCOMPARE(check(2000, false), QStringLiteral("suspect/1")); // within 5 s: counted once
        // 5.001 s after the first accepted check: the dropped one did not extend the window.
        QCOMPARE(check(3001, false), QStringLiteral("suspect/2"));
        QCOMPARE(check(6000, false), QStringLiteral("broken/3"));
        QCOMPARE(check(6000, false), QStringLiteral("broken/3"));
        QCOMPARE(check(6000, true), QStringLiteral("ok/0"));

        // Nothing to do for a healthy highlight, another book's id or an unknown id.
        clock.advance(6000);
        await(repo.recordAnchorChecks(
            "b1", { { QStringLiteral("hl-ok"), true, {} }, { QStringLiteral("nope"), false, {} } }));
        await(repo.recordAnchorChecks("b2", { { QStringLiteral("hl-1"), false, {} } }));
        QCOMPARE(status(), QStringLiteral("ok/0"));
        QCOMPARE(await(repo.loadById("hl-ok"))->anchorStatus, QStringLiteral("ok"));
    }

    // The copy from the preference must lose nothing and must be safe to run again.
    void migrationCopiesMissingHighlightsOnly()
    {
        test::TempDatabase t;
        HighlightRepository repo(*t);
        // The database already has a newer hl-1 with a thought the preference does not know.
        Highlight newer = highlight("hl-1", "r1", 100);
        newer.notes = { note("note-db", "written later", 500) };
        await(repo.upsertSilent("b1", newer));

        const QString prefsText = QString::fromStdString(R"([
          {"id":"b1","title":"One","filePath":"/b1.epub","addedAt":1,"highlights":[
            {"id":"hl-1","cfiRange":"r1","text":"old","createdAt":100,"notes":[{"id":"note-old","content":"stale","createdAt":101}]},
            {"id":"hl-2","cfiRange":"r2","text":"t2","createdAt":200,"note":"legacy thought",
             "aiThreads":[{"id":"ait-2","createdAt":210,"messages":[{"role":"assistant","content":"解释","atMs":211}]}]}]},
          "junk",
          {"id":"b2","title":"Two","filePath":"/b2.pdf","addedAt":2,"highlights":[
            {"id":"hl-3","cfiRange":"p","text":"t3","createdAt":300,"type":"wavy","color":"blue"}]}])");
        QVERIFY(await(PreferenceStore::instance().setString(BooksStorage::prefsKey, prefsText)));

        await(repo.ensureMigratedFromPrefs());
        auto& prefs = PreferenceStore::instance();
        QCOMPARE(prefs.getString(HighlightRepository::migratedFlagKey), std::optional<QString>("1"));
        QCOMPARE(prefs.getString(HighlightRepository::migrationBackupKey), std::optional<QString>(prefsText));

        const auto hl1 = await(repo.loadById("hl-1"));
        QCOMPARE(noteIds(*hl1), QStringList({ "note-db" }));
        const auto hl2 = await(repo.loadById("hl-2"));
        QCOMPARE(hl2->bookId, QStringLiteral("b1"));
        QCOMPARE(noteIds(*hl2), QStringList({ "note-200" }));
        QCOMPARE(hl2->aiThreads.size(), 1);
        QCOMPARE(hl2->aiThreads[0].explanation(), std::optional<QString>("解释"));
        QCOMPARE(await(repo.loadById("hl-3"))->bookId, QStringLiteral("b2"));

        // A second run (flag lost) changes nothing.
        QVERIFY(await(prefs.remove(HighlightRepository::migratedFlagKey)));
        await(repo.ensureMigratedFromPrefs());
        QCOMPARE(noteIds(*await(repo.loadById("hl-1"))), QStringList({ "note-db" }));
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlights"), qint64(3));
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlight_notes"), qint64(2));
        QCOMPARE(rawInt(t.path, "SELECT COUNT(*) FROM highlight_ai_threads"), qint64(1));
        QCOMPARE(prefs.getString(HighlightRepository::migratedFlagKey), std::optional<QString>("1"));
    }

    void migrationOutcomes_data()
    {
        QTest::addColumn<QString>("prefsText");
        QTest::addColumn<bool>("rowsInDatabase");
        QTest::addColumn<bool>("flagSet");
        QTest::addColumn<bool>("backupWritten");
        QTest::newRow("invalid json") << "[{" << false << false << false;
        QTest::newRow("unreadable book") << R"([{"id":"b","title":1}])" << false << false << false;
        QTest::newRow("missing, empty database") << QString() << false << true << false;
        QTest::newRow("missing, rows in database") << QString() << true << true << false;
        QTest::newRow("books without highlights")
            << R"([{"id":"b","title":"t","filePath":"/b.epub","addedAt":1}])" << true << true << true;
    }
    void migrationOutcomes()
    {
        QFETCH(QString, prefsText);
        QFETCH(bool, rowsInDatabase);
        QFETCH(bool, flagSet);
        QFETCH(bool, backupWritten);
        test::TempDatabase t;
        HighlightRepository repo(*t);
        if (rowsInDatabase)
            await(repo.upsertSilent("b", highlight("hl-db", "r", 1)));
        auto& prefs = PreferenceStore::instance();
        if (!prefsText.isNull())
            QVERIFY(await(prefs.setString(BooksStorage::prefsKey, prefsText)));
        await(repo.ensureMigratedFromPrefs());
        QCOMPARE(prefs.getString(HighlightRepository::migratedFlagKey) == QLatin1String("1"), flagSet);
        QCOMPARE(prefs.containsKey(HighlightRepository::migrationBackupKey), backupWritten);
        std::function<qint64(db::Connection&)> count
            = [](db::Connection& c) { return c.count(AppDatabase::highlights()); };
        QCOMPARE(await((*t).run<qint64>(std::move(count))), qint64(rowsInDatabase ? 1 : 0));
        if (!flagSet) {
            const auto entries = test::recentLog();
            bool logged = false;
            for (const auto& e : entries)
                logged |= e.value("message", std::string()).rfind("highlight migration parse failed: ", 0) == 0;
            QVERIFY(logged);
        }
    }
};

QTEST_GUILESS_MAIN(HighlightRepositoryTest)
#include "HighlightRepositoryTest.moc"
