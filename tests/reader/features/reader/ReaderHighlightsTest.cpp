// The reading page's highlight work against real storage (SQLite and the books preference) and a
// recording kernel: ids and take-overs, thoughts, AI threads, deletions with undo, and what the
// page does when storage refuses a write.
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "support/EpubBuilder.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/SqlTable.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/features/reader/ReaderScreenState.h"
#include "reader/support/HighlightStoreFaults.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// Records the statements that the page would run in its web view, in order, and runs none of them.
// The list belongs to the test object, and calls must point to it before the first statement
// arrives.
class FakeBridge : public ReaderWebViewBridge {
public:
    QStringList* calls = nullptr;
    QCoro::Task<> runJavaScript(QString statement) override
    {
        QStringList* log = calls;
        log->append(statement);
        co_return;
    }
    QWidget* view() const override { return nullptr; }
};

std::pair<QString, Json> parseCall(const QString& statement)
{
    // The first opening and the last closing bracket enclose the arguments, so brackets inside
    // them do no harm: in window.removeHighlight("epubcfi(/6/2!...)","hl-1") the range keeps its
    // own pair. The arguments are JSON values separated by commas, so wrapping them in [ ] makes
    // an array that can be parsed in one go.
    const qsizetype open = statement.indexOf(QLatin1Char('('));
    const qsizetype close = statement.lastIndexOf(QLatin1Char(')'));
    return { statement.left(open), Json::parse("[" + statement.mid(open + 1, close - open - 1).toStdString() + "]") };
}

// The highlight calls only, as "name arg0 arg1" for short comparisons.
QStringList highlightCalls(const QStringList& calls)
{
    QStringList out;
    for (const QString& c : calls) {
        // Every statement is parsed before its name is looked at, so a call whose arguments are
        // not valid JSON throws here even if the test has no interest in it.
        const auto [name, args] = parseCall(c);
        if (name == QLatin1String("window.addHighlight") || name == QLatin1String("window.removeHighlight")) {
            const bool add = name == QLatin1String("window.addHighlight");
            // addHighlight(id, range, ...), removeHighlight(range, id)
            const std::string id = add ? args[0].get<std::string>() : args[1].get<std::string>();
            out << (add ? QStringLiteral("add ") : QStringLiteral("remove ")) + QString::fromStdString(id);
        } else if (name == QLatin1String("window.clearSelection")) {
            out << QStringLiteral("clear");
        }
    }
    return out;
}

// The two ranges lie in different elements (/4/2 and /4/4), so a highlight on one is never taken
// for a highlight on the other.
const QString kRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:6)");
const QString kOtherRange = QStringLiteral("epubcfi(/6/2!/4/4,/1:0,/1:3)");

// A complete selection message as the kernel sends it. The points agree with the rectangle: the
// start point lies on its bottom left corner (y = 300 + 24 = 324) and the end point at its right
// edge (x = 40 + 120 = 160). Tests erase a key when they need an incomplete message.
Json selectionMessage(const QString& range, const QString& text = QStringLiteral("天地有正气"))
{
    return Json { { "type", "selection" }, { "sessionId", "s1" }, { "revision", 1 }, { "text", text.toStdString() },
        { "cfiRange", range.toStdString() }, { "prefix", "前文" }, { "suffix", "后文" },
        { "rect", { { "left", 40 }, { "top", 300 }, { "width", 120 }, { "height", 24 } } },
        { "startPoint", { { "x", 40 }, { "y", 324 }, { "lineHeight", 24 } } },
        { "endPoint", { { "x", 160 }, { "y", 300 }, { "lineHeight", 24 } } } };
}

HighlightNote note(const QString& id, const QString& content)
{
    HighlightNote n;
    n.id = id;
    n.content = content;
    n.createdAt = QDateTime::fromMSecsSinceEpoch(1690000000000);
    return n;
}

AiThread aiThread(const QString& id, const QString& answer)
{
    AiThread t;
    t.id = id;
    t.createdAt = QDateTime::fromMSecsSinceEpoch(1690000000000);
    AiMessage m;
    m.role = AiRole::assistant;
    m.content = answer;
    m.at = t.createdAt;
    t.messages << m;
    return t;
}

// Builds a highlight as it would lie in storage. Tests may pass an empty bookId, since
// importedBook fills in the real one. The creation time of 1690000000000 lies before the start of
// the fake clock, so an id made from the clock during a test cannot equal one of the ids given
// here.
Highlight stored(const QString& bookId, const QString& id, const QString& range, HighlightOrigin origin,
    QList<HighlightNote> notes = {}, QList<AiThread> threads = {})
{
    Highlight h;
    h.id = id;
    h.bookId = bookId;
    h.cfiRange = range;
    h.text = origin == HighlightOrigin::chapter ? QString() : QStringLiteral("天地有正气");
    h.chapterTitle = QStringLiteral("第1章");
    h.type = HighlightType::straight;
    h.color = HighlightColor::red;
    h.origin = origin;
    h.notes = notes;
    h.aiThreads = threads;
    h.createdAt = QDateTime::fromMSecsSinceEpoch(1690000000000);
    return h;
}

} // namespace

class ReaderHighlightsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_assets;
    QTemporaryDir m_files;
    std::unique_ptr<FakeClock> m_clock;
    // The bridge writes here through a pointer. The open helper empties the list once the page is
    // ready, so a test finds only the calls that it caused itself.
    QStringList m_calls;
    // Taken from the page when it creates its bridge, so that a test can report events of the web
    // view, such as the end of loading.
    ReaderWebViewBridge::Callbacks m_callbacks;

    // What the page asked of its screen.
    struct Snack {
        QString text;
        int ms = 0;
        QString action;
        std::function<void()> onAction;
    };
    QList<Snack> m_snacks;
    int m_hides = 0;
    // Answers to the coming note questions, used from the front. An empty list, like an entry
    // without a value, acts as a cancelled input.
    QList<std::optional<QString>> m_noteAnswers;
    QStringList m_noteQuotes;
    QStringList m_noteInitials;
    QList<QuoteShareRequest> m_quotes;
    QList<ReaderQueryInputs> m_queries;

    // The screen around the page, reduced to recording. Nothing is shown: snack bars, quotes and
    // queries end up in the members above, and a test plays the user by calling a stored onAction
    // itself. The lambdas hold this, so the page must not outlive the test object.
    ReaderScreenHost host()
    {
        ReaderScreenHost h;
        h.showSnackBar = [this](const QString& text, int ms) { m_snacks.append({ text, ms, {}, {} }); };
        h.showSnackBarWithAction = [this](const QString& text, int ms, const QString& label, std::function<void()> fn) {
            m_snacks.append({ text, ms, label, std::move(fn) });
        };
        h.hideSnackBar = [this] { ++m_hides; };
        h.askNote = [this](QString quote, QString initial, QRgb, QRgb) -> QCoro::Task<std::optional<QString>> {
            m_noteQuotes << quote;
            m_noteInitials << initial;
            std::optional<QString> answer = m_noteAnswers.isEmpty() ? std::nullopt : m_noteAnswers.takeFirst();
            co_return answer;
        };
        h.shareQuote = [this](QuoteShareRequest r) { m_quotes << r; };
        h.openQuery = [this](ReaderQueryInputs inputs) { m_queries << inputs; };
        return h;
    }

    // The page calls this when it wants its web view. The callbacks are kept before the bridge is
    // handed over, because open uses them as soon as it sees that a bridge exists.
    ReaderBridgeFactory factory()
    {
        return [this](ReaderWebViewBridge::Callbacks callbacks,
                   QString) -> QCoro::Task<std::unique_ptr<ReaderWebViewBridge>> {
            m_callbacks = callbacks;
            auto bridge = std::make_unique<FakeBridge>();
            bridge->calls = &m_calls;
            co_return std::unique_ptr<ReaderWebViewBridge>(std::move(bridge));
        };
    }

    // An imported book, with highlights already stored for it.
    Book importedBook(QList<Highlight> highlights = {})
    {
        // The name comes from the fake clock. Two imports at the same clock reading would
        // therefore write to the same path, so a test that needs two books has to advance the
        // clock in between.
        const QString path = m_files.filePath(QStringLiteral("book-%1.epub").arg(m_clock->nowMs()));
        test::writeFile(path, test::makeEpub(QStringLiteral("正气歌"), { QStringLiteral("第1章") }, 3));
        Book book = await(BookRepository().importBook(path));
        for (Highlight h : highlights) {
            h.bookId = book.id;
            await(BookRepository().addHighlight(book.id, h));
        }
        // The highlights are read back from storage, so the page starts with what was really
        // stored, in storage order, and not with the list the test passed in.
        book.highlights = await(HighlightRepository::instance().loadByBook(book.id));
        return book;
    }

    // Brings up a page that is ready for use, in the order a real start takes: create the bridge,
    // report the page as finished, wait for loading to end, then set the size and the reading
    // position. The returned state owns the page, and dropping it ends the page.
    std::unique_ptr<ReaderScreenState> open(const Book& book)
    {
        auto state = std::make_unique<ReaderScreenState>(book, std::nullopt, factory(), host());
        state->initState();
        // An error text ends the wait as well. A page that failed to start is then returned
        // without a bridge, and the steps that need one are left out.
        waitUntil([&] { return state->bridge() != nullptr || state->errorText(); });
        if (state->bridge()) {
            m_callbacks.pageFinished(state->bridge());
            waitUntil([&] { return !state->isLoading(); });
        }
        state->setReadingAreaSize(QSizeF(800, 600));
        // New highlights take their chapter title and percentage from this position, hence the
        // "第1章" and 0.25 expected in the tests.
        send(*state,
            Json { { "type", "location" }, { "cfi", "epubcfi(/6/2!/4/2/1:0)" }, { "percentage", 0.25 },
                { "chapterTitle", "第1章" }, { "currentPage", 1 } });
        // Loading and the messages above cause calls of their own, which would upset the exact
        // comparisons of the tests.
        m_calls.clear();
        return state;
    }

    // Enters the page at the point where messages of the web view arrive, so parsing and dispatch
    // are part of what is tested.
    void send(ReaderScreenState& state, const Json& message)
    {
        state._onWebMessage(QString::fromStdString(message.dump()));
    }

    QList<Highlight> inStorage(const QString& bookId)
    {
        return await(HighlightRepository::instance().loadByBook(bookId));
    }

    // Counts over the whole shared database and not for one book, so records of earlier tests are
    // included. Tests take the count first and compare against it.
    int activities(UserActivityType type)
    {
        int n = 0;
        for (const UserActivity& a : await(UserActivityRepository(sharedDatabase()).getAllActivities()))
            if (a.type == type.key())
                ++n;
        return n;
    }

    // Activity records are not awaited by the page; give them their moment.
    int settledActivities(UserActivityType type, int expected)
    {
        // The wait ends as soon as the expected number is reached. The count is then taken afresh,
        // so that both a shortfall and a surplus show up in the caller's comparison.
        waitUntil([&] { return activities(type) >= expected; }, 1000);
        return activities(type);
    }

private slots:
    void initTestCase()
    {
        const QString dir = m_assets.filePath(QStringLiteral("reader"));
        QDir().mkpath(dir + QStringLiteral("/fonts"));
        // Each asset becomes a small file holding its own key, which is enough for a page that
        // never renders. mid(6) drops the first six characters of the key, and the rest is
        // appended straight to the folder's path, so it has to begin with a slash.
        for (const auto& a : ReaderFolder::assets())
            test::writeFile(m_assets.path() + a.key.mid(6), "asset:" + a.key.toUtf8());
        AppPaths::setAssetsDirOverride(m_assets.path());
    }

    void init()
    {
        m_calls.clear();
        m_snacks.clear();
        m_hides = 0;
        m_noteAnswers.clear();
        m_noteQuotes.clear();
        m_noteInitials.clear();
        m_quotes.clear();
        m_queries.clear();
        // Gives each test its own start time. The last six digits of the real time in milliseconds
        // count as seconds: a time ending in 123456 starts the clock at 1700000000000 + 123456000.
        // Tests that begin at different milliseconds thus lie at least a second apart (the pattern
        // repeats after 1000 seconds), which keeps ids and file names made from the clock apart
        // although the tests share one database.
        m_clock = std::make_unique<FakeClock>(1700000000000 + QDateTime::currentMSecsSinceEpoch() % 1000000 * 1000);
        Clock::setCurrent(m_clock.get());
        HighlightRepository::onHighlightUpserted = nullptr;
        HighlightRepository::onHighlightRemoved = nullptr;
        // Clears the last-used highlight style too, so each test starts with the default of
        // straight and red. If this fails, Qt Test skips the test function.
        QVERIFY(await(PreferenceStore::instance().clear()));
    }

    void cleanup()
    {
        // Qt Test calls cleanup even after a failed check, so a test that made storage refuse
        // writes cannot spoil the ones after it.
        test::allowHighlightWrites();
        // A test may have set a callback that refers to its own local variables. Those are gone by
        // now, so the callback must not be called again.
        HighlightRepository::onHighlightUpserted = nullptr;
        HighlightRepository::onHighlightRemoved = nullptr;
        // Clock holds only a plain pointer, and the next init replaces the object behind it.
        Clock::setCurrent(nullptr);
    }

    void aFreshSelectionBecomesANewManualHighlight()
    {
        const Book book = importedBook();
        auto state = open(book);
        const int before = activities(UserActivityType::sparkHighlight);
        send(*state, selectionMessage(kRange));
        QVERIFY(state->selection());
        // The fake clock stands still until it is advanced, so the id, made of "hl-" and the
        // current milliseconds, is known before the highlight exists.
        const QString expectedId = QStringLiteral("hl-%1").arg(m_clock->nowMs());

        const auto id = await(state->_applyHighlightFromSelection(HighlightType::marker, HighlightColor::blue, false));
        QCOMPARE(id, std::optional<QString>(expectedId));
        QVERIFY(!state->selection());
        QCOMPARE(state->highlights().size(), 1);
        const Highlight& h = state->highlights().first();
        QVERIFY(h.origin == HighlightOrigin::manual);
        QCOMPARE(h.chapterTitle, QStringLiteral("第1章"));
        QCOMPARE(h.percentage, 0.25);
        QCOMPARE(h.prefix, std::optional<QString>(QStringLiteral("前文")));
        QVERIFY(!h.updatedAt);

        // The web selection goes first, then the drawing with its eight arguments.
        QCOMPARE(
            highlightCalls(m_calls), QStringList({ QStringLiteral("clear"), QStringLiteral("add ") + expectedId }));
        // The seventh argument is null because the highlight has no thought. With one, it carries
        // the text of that thought, which aRefusedWritePutsThePageBack relies on.
        const Json args = parseCall(m_calls.last()).second;
        QCOMPARE(QString::fromStdString(args.dump()),
            QStringLiteral("[\"%1\",\"%2\",\"blue\",\"marker\",\"blue\",\"天地有正气\",null,\"manual\"]")
                .arg(expectedId, kRange));

        const QList<Highlight> rows = inStorage(book.id);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, expectedId);
        QVERIFY(rows.first().type == HighlightType::marker);
        QCOMPARE(settledActivities(UserActivityType::sparkHighlight, before + 1), before + 1);
        // The style becomes the last-used one, in memory and stored.
        QVERIFY(state->lastHighlightType() == HighlightType::marker);
        // The preference is checked by waiting, as the write may still be under way when the
        // highlight is returned.
        QVERIFY(waitUntil([] {
            return await(BookRepository().getLastHighlightPreference())
                == std::pair<HighlightType, HighlightColor>(HighlightType::marker, HighlightColor::blue);
        }));
    }

    void aSelectionOverAStoredRangeTakesItsPlaceUnderANewId()
    {
        Highlight old = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual,
            { note(QStringLiteral("note-1"), QStringLiteral("旧想法")) },
            { aiThread(QStringLiteral("ait-1"), QStringLiteral("释义")) });
        old.prefix = QStringLiteral("旧前文");
        const Highlight other = stored({}, QStringLiteral("hl-1690000000001"), kOtherRange, HighlightOrigin::manual);
        const Book book = importedBook({ old, other });
        auto state = open(book);
        const int before = activities(UserActivityType::sparkHighlight);
        QStringList removed;
        // Stands where the sync would listen. It is set only after the import, so it hears nothing
        // of the preparation.
        HighlightRepository::onHighlightRemoved = [&](const QString&, const Highlight& h) { removed << h.id; };

        m_clock->advance(5000);
        Json message = selectionMessage(kRange);
        // Without a prefix in the new selection, the one of the replaced highlight has to survive,
        // which is checked below.
        message.erase("prefix");
        send(*state, message);
        const auto id = await(state->_applyHighlightFromSelection(HighlightType::wavy, HighlightColor::green, false));
        QVERIFY(id && *id != old.id);

        // One entry for the range, in the old one's place, with what the old one had.
        QCOMPARE(state->highlights().size(), 2);
        // The position is looked up, because the order in which storage returns the two highlights
        // is not part of this test.
        const qsizetype at = state->highlights()[0].cfiRange == kRange ? 0 : 1;
        const Highlight& h = state->highlights()[at];
        QCOMPARE(h.id, *id);
        QCOMPARE(h.notes.size(), 1);
        QCOMPARE(h.aiThreads.size(), 1);
        // The creation time is carried over and updatedAt is set: the new id continues the old
        // highlight and does not start a fresh one. For the same reason no new activity is counted
        // below.
        QCOMPARE(h.createdAt, old.createdAt);
        QCOMPARE(h.prefix, std::optional<QString>(QStringLiteral("旧前文")));
        QVERIFY(h.updatedAt);

        // The old id leaves the kernel, so it is not drawn twice over the same text.
        QCOMPARE(highlightCalls(m_calls),
            QStringList({ QStringLiteral("clear"), QStringLiteral("remove ") + old.id, QStringLiteral("add ") + *id }));
        // Storage dropped the old row by its range and told the sync of it.
        QStringList ids;
        for (const Highlight& r : inStorage(book.id))
            ids << r.id;
        ids.sort();
        QCOMPARE(ids, QStringList({ other.id, *id }));
        QCOMPARE(removed, QStringList({ old.id }));
        // That no record arrives cannot be awaited as a condition, so a late one is given 100 ms
        // to turn up before the count is compared.
        QTest::qWait(100);
        QCOMPARE(activities(UserActivityType::sparkHighlight), before);
    }

    void restylingAShownHighlightKeepsItsIdAndTheBubble()
    {
        // The thought consists of blanks only, which counts as none when the click chooses between
        // panel and bubble, yet it stays stored and must survive the restyling.
        const Highlight old = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual,
            { note(QStringLiteral("note-1"), QStringLiteral("  ")) });
        const Book book = importedBook({ old });
        auto state = open(book);
        // A click on a highlight with only a blank thought shows the bubble in style mode.
        send(*state,
            Json {
                { "type", "highlightClicked" }, { "id", old.id.toStdString() }, { "cfiRange", kRange.toStdString() } });
        QVERIFY(state->selection());
        QCOMPARE(state->selection()->mode, SelectionMenuMode::highlightStyle);
        QVERIFY(!state->selection()->startVisible && !state->selection()->endVisible);
        // Defaults for a message without geometry.
        QCOMPARE(state->selection()->rect, QRectF(24, 240, 752, 32));

        // Two rounds, because the second one starts from the bubble that the first left open. It
        // would find no selection if restyling had closed it.
        for (HighlightColor color : { HighlightColor::green, HighlightColor::purple }) {
            m_clock->advance(1000);
            // The last argument is true here, and the bubble stays open afterwards; the tests that
            // pass false expect the selection to be gone. The id remains the same although the
            // clock has moved on.
            const auto id = await(state->_applyHighlightFromSelection(HighlightType::wavy, color, true));
            QCOMPARE(id, std::optional<QString>(old.id));
            QCOMPARE(state->selection()->mode, SelectionMenuMode::highlightStyle);
            QCOMPARE(state->selection()->color, color);
            QVERIFY(state->selection()->startVisible);
            QCOMPARE(state->lastHighlightColor(), color);
            QCOMPARE(inStorage(book.id).first().color, color);
        }
        QCOMPARE(state->highlights().size(), 1);
        QCOMPARE(state->highlights().first().notes.size(), 1);
        // A shown highlight is no fresh selection: no clearing and no removal in the kernel.
        QCOMPARE(
            highlightCalls(m_calls), QStringList({ QStringLiteral("add ") + old.id, QStringLiteral("add ") + old.id }));
    }

    void clicksOpenThePanelOrTheBubble_data()
    {
        QTest::addColumn<QString>("noteText");
        QTest::addColumn<bool>("withThread");
        QTest::addColumn<bool>("byRangeOnly");
        QTest::addColumn<bool>("panel");
        QTest::newRow("no thoughts: bubble") << QString() << false << false << false;
        QTest::newRow("blank thought: bubble") << " \n" << false << false << false;
        QTest::newRow("a thought: panel") << "有感" << false << false << true;
        QTest::newRow("an AI thread: panel") << QString() << true << false << true;
        // The message names an id that no longer exists, as after a take-over, and the highlight
        // is then found by its range.
        QTest::newRow("unknown id, known range: found") << "有感" << false << true << true;
    }
    void clicksOpenThePanelOrTheBubble()
    {
        QFETCH(QString, noteText);
        QFETCH(bool, withThread);
        QFETCH(bool, byRangeOnly);
        QFETCH(bool, panel);
        QList<HighlightNote> notes;
        // A null string means no thought at all, while " \n" is not null and gives a thought with
        // blank content. Testing for empty text instead would blur this difference between the
        // rows.
        if (!noteText.isNull())
            notes << note(QStringLiteral("note-1"), noteText);
        QList<AiThread> threads;
        if (withThread)
            threads << aiThread(QStringLiteral("ait-1"), QStringLiteral("释义"));
        const Highlight h
            = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual, notes, threads);
        auto state = open(importedBook({ h }));
        send(*state,
            Json { { "type", "highlightClicked" }, { "id", byRangeOnly ? "hl-gone" : h.id.toStdString() },
                { "cfiRange", kRange.toStdString() },
                { "rect", { { "left", 10 }, { "top", 20 }, { "width", 30 }, { "height", 40 } } },
                { "endPoint", { { "x", 33 } } } });
        if (panel) {
            QCOMPARE(state->panels().notePanelHighlightId(), std::optional<QString>(h.id));
            QVERIFY(!state->selection());
            // The panel takes the place of the web selection, so that one is cleared and nothing
            // is redrawn.
            QCOMPARE(highlightCalls(m_calls), QStringList({ QStringLiteral("clear") }));
        } else {
            QVERIFY(!state->panels().notePanelHighlightId());
            QCOMPARE(state->selection()->highlightId, std::optional<QString>(h.id));
            QCOMPARE(state->selection()->rect, QRectF(10, 20, 30, 40));
            QVERIFY(!state->selection()->startPoint);
            // The message gives only x for this point, and y comes from the bottom of the
            // rectangle: 20 + 40 = 60. The start point is missing altogether and stays unset.
            QCOMPARE(state->selection()->endPoint, std::optional<QPointF>(QPointF(33, 60)));
        }
    }

    void aClickOnAnUnknownHighlightChangesNothing()
    {
        auto state = open(importedBook());
        // Neither the id nor the range is known to the book, so both ways of finding a highlight
        // fail.
        send(*state, Json { { "type", "highlightClicked" }, { "id", "hl-1" }, { "cfiRange", kRange.toStdString() } });
        QVERIFY(!state->selection());
        QVERIFY(!state->panels().notePanelHighlightId());
    }

    void aThoughtOnASelectionMakesAHighlightWithThatThought()
    {
        const Book book = importedBook();
        auto state = open(book);
        // Writing a thought on fresh text counts twice, once as a highlight and once as a note, so
        // both counts are taken beforehand.
        const int highlights = activities(UserActivityType::sparkHighlight);
        const int notes = activities(UserActivityType::sparkNote);
        await(state->_applyHighlightFromSelection(
            HighlightType::marker, HighlightColor::green, false)); // no selection: nothing
        QVERIFY(state->highlights().isEmpty());
        send(*state, selectionMessage(kRange));
        // The blanks and the line break around the answer must not reach storage; the content is
        // compared without them below.
        m_noteAnswers << QStringLiteral("  浩然之气\n");
        await(state->_startWriteNoteFromSelection());

        QCOMPARE(m_noteQuotes, QStringList({ QStringLiteral("天地有正气") }));
        QCOMPARE(m_noteInitials, QStringList({ QString() }));
        QCOMPARE(state->highlights().size(), 1);
        const Highlight& h = state->highlights().first();
        // The last-used style: straight and red until one is chosen.
        QVERIFY(h.type == HighlightType::straight);
        QVERIFY(h.color == HighlightColor::red);
        QCOMPARE(h.notes.size(), 1);
        QCOMPARE(h.notes.first().content, QStringLiteral("浩然之气"));
        QCOMPARE(m_snacks.last().text, QStringLiteral("已保存想法"));
        QCOMPARE(m_snacks.last().ms, 1000);
        QCOMPARE(inStorage(book.id).first().notes.size(), 1);
        QCOMPARE(settledActivities(UserActivityType::sparkHighlight, highlights + 1), highlights + 1);
        QCOMPARE(settledActivities(UserActivityType::sparkNote, notes + 1), notes + 1);

        // A cancelled or blank input marks nothing, and the page lets the passage go, so selecting
        // it again offers it anew.
        for (const std::optional<QString>& answer :
            { std::optional<QString>(), std::optional(QStringLiteral(" \n ")) }) {
            // Another range than before, as the first one now has a highlight and would not show
            // whether an unwanted one is made.
            send(*state, selectionMessage(kOtherRange));
            // Emptied after the selection, so that the single clearSelection counted below can
            // only come from the ended input.
            m_calls.clear();
            m_noteAnswers << answer;
            await(state->_startWriteNoteFromSelection());
            QVERIFY(!state->selection());
            QCOMPARE(m_calls.filter(QStringLiteral("window.clearSelection")).size(), 1);
        }
        QCOMPARE(state->highlights().size(), 1);
    }

    void chapterThoughts()
    {
        const Book book = importedBook();
        auto state = open(book);
        // Without a position there is nothing to attach a thought to, so the page does not even
        // ask.
        await(state->_handleChapterNoteTap(Json { { "type", "chapterNoteTap" }, { "cfi", "" } }));
        QVERIFY(m_noteQuotes.isEmpty());

        const QString cfi = QStringLiteral("epubcfi(/6/4!/4/2/1:0)");
        m_noteAnswers << QStringLiteral("第一条");
        await(state->_handleChapterNoteTap(
            Json { { "type", "chapterNoteTap" }, { "cfi", cfi.toStdString() }, { "chapterTitle", "" } }));
        // The empty chapter title is replaced by "正文" in the quote shown above the input.
        QCOMPARE(m_noteQuotes.last(), QStringLiteral("本章想法 · 正文"));
        QCOMPARE(state->highlights().size(), 1);
        // A copy, since the entry in the page's list disappears when its thought is deleted
        // further down, while the id and the note are still needed.
        const Highlight h = state->highlights().first();
        QVERIFY(h.origin == HighlightOrigin::chapter);
        QCOMPARE(h.cfiRange, cfi);
        QCOMPARE(h.notes.size(), 1);
        QCOMPARE(m_snacks.last().text, QStringLiteral("已保存想法"));
        // The chapter's marker learns its count.
        const Json entries = parseCall(m_calls.filter(QStringLiteral("window.updateChapterEntries")).last()).second[0];
        // The marker is told the number of thoughts per position, here one thought at one
        // position.
        QCOMPARE(QString::fromStdString(entries.dump()), QStringLiteral("[{\"cfi\":\"%1\",\"count\":1}]").arg(cfi));

        // A second tap opens its thoughts instead of asking.
        await(state->_handleChapterNoteTap(Json { { "type", "chapterNoteTap" }, { "cfi", cfi.toStdString() } }));
        QCOMPARE(state->panels().notePanelHighlightId(), std::optional<QString>(h.id));
        // Still one question in total, so the second tap did not ask again.
        QCOMPARE(m_noteQuotes.size(), 1);

        // Deleting its only thought deletes the chapter highlight, and undo brings both back.
        await(state->editor().deleteNote(h.id, h.notes.first()));
        QVERIFY(state->highlights().isEmpty());
        QVERIFY(inStorage(book.id).isEmpty());
        QCOMPARE(m_snacks.last().text, QStringLiteral("已删除本章想法"));
        m_snacks.last().onAction();
        // The undo action returns at once and does its work in the background, so storage is
        // polled until the row is back.
        QVERIFY(waitUntil([&] { return inStorage(book.id).size() == 1; }));
        QCOMPARE(state->highlights().first().notes.size(), 1);
    }

    void deletionsCanBeUndone_data()
    {
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain") << false << "已删除划线";
        QTest::newRow("with a thought") << true << "已删除划线及想法";
    }
    void deletionsCanBeUndone()
    {
        QFETCH(bool, withNote);
        QFETCH(QString, message);
        QList<HighlightNote> notes;
        if (withNote)
            notes << note(QStringLiteral("note-1"), QStringLiteral("有感"));
        const Highlight h = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual, notes,
            { aiThread(QStringLiteral("ait-1"), QStringLiteral("释义")) });
        const Book book = importedBook({ h });
        auto state = open(book);
        // The selection message carries no highlight id. The page has to recognise by the range
        // that the selected text is already highlighted, or there would be nothing to delete.
        send(*state, selectionMessage(kRange));
        await(state->_deleteCurrentHighlight());

        QVERIFY(!state->selection());
        QVERIFY(state->highlights().isEmpty());
        QVERIFY(inStorage(book.id).isEmpty());
        QCOMPARE(highlightCalls(m_calls).filter(QStringLiteral("remove")),
            QStringList({ QStringLiteral("remove ") + h.id }));
        QCOMPARE(m_snacks.last().text, message);
        QCOMPARE(m_snacks.last().ms, 5000);
        QCOMPARE(m_snacks.last().action, QStringLiteral("撤销"));
        QVERIFY(m_hides >= 1);

        // Emptied before the undo, so that the add call found afterwards belongs to the restored
        // highlight.
        m_calls.clear();
        m_snacks.last().onAction();
        QVERIFY(waitUntil([&] { return highlightCalls(m_calls).contains(QStringLiteral("add ") + h.id); }));
        QCOMPARE(state->highlights().size(), 1);
        const QList<Highlight> rows = inStorage(book.id);
        QCOMPARE(rows.size(), 1);
        // Undo brings the highlight back under its old id, with its thoughts and AI threads,
        // unlike a take-over, which gives a new id.
        QCOMPARE(rows.first().id, h.id);
        QCOMPARE(rows.first().notes.size(), notes.size());
        QCOMPARE(rows.first().aiThreads.size(), 1);
    }

    void deletingOneOfTwoThoughtsCanBeUndoneInPlace()
    {
        const Highlight h = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual,
            { note(QStringLiteral("note-1"), QStringLiteral("一")),
                note(QStringLiteral("note-2"), QStringLiteral("二")) });
        const Book book = importedBook({ h });
        auto state = open(book);
        // The first thought is deleted on purpose: were undo to append, the list would read 二, 一,
        // and the checks for note-1 in first place would fail.
        await(state->editor().deleteNote(h.id, h.notes.first()));
        QCOMPARE(state->highlights().first().notes.size(), 1);
        QCOMPARE(m_snacks.last().text, QStringLiteral("已删除想法（原文划线保留）"));
        QCOMPARE(m_snacks.last().ms, 5000);
        m_snacks.last().onAction();
        QVERIFY(waitUntil([&] { return inStorage(book.id).first().notes.size() == 2; }));
        QCOMPARE(state->highlights().first().notes.first().id, QStringLiteral("note-1"));
        QCOMPARE(inStorage(book.id).first().notes.first().content, QStringLiteral("一"));
    }

    void editingAThought()
    {
        const Highlight h = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual,
            { note(QStringLiteral("note-1"), QStringLiteral("原文")) });
        const Book book = importedBook({ h });
        auto state = open(book);
        // Blank and unchanged answers store nothing.
        m_noteAnswers << QStringLiteral("  ") << QStringLiteral(" 原文 ");
        // The two answers are used in turn. The first is blank, and the second equals the present
        // text once trimmed, so neither leads to a redraw.
        await(state->editor().editNote(h.id, h.notes.first()));
        await(state->editor().editNote(h.id, h.notes.first()));
        QVERIFY(highlightCalls(m_calls).isEmpty());
        QCOMPARE(m_noteInitials, QStringList({ QStringLiteral("原文"), QStringLiteral("原文") }));
        m_noteAnswers << QStringLiteral("新的想法 ");
        await(state->editor().editNote(h.id, h.notes.first()));
        // Editing changes the content and sets updatedAt, but keeps the thought's id.
        const HighlightNote edited = inStorage(book.id).first().notes.first();
        QCOMPARE(edited.content, QStringLiteral("新的想法"));
        QCOMPARE(edited.id, QStringLiteral("note-1"));
        QVERIFY(edited.updatedAt);
    }

    void restyleFromThePanel_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("after");
        // A highlight that came from an AI query turns into the reader's own once it is given a
        // style. A chapter thought keeps its origin.
        QTest::newRow("query becomes manual") << int(HighlightOrigin::query) << int(HighlightOrigin::manual);
        QTest::newRow("chapter stays chapter") << int(HighlightOrigin::chapter) << int(HighlightOrigin::chapter);
    }
    void restyleFromThePanel()
    {
        QFETCH(int, origin);
        QFETCH(int, after);
        const Highlight h = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::Value(origin),
            { note(QStringLiteral("note-1"), QStringLiteral("想")) });
        const Book book = importedBook({ h });
        auto state = open(book);
        await(state->editor().updateStyle(h.id, HighlightType::marker, HighlightColor::purple));
        const Highlight row = inStorage(book.id).first();
        QVERIFY(row.origin == HighlightOrigin::Value(after));
        QVERIFY(row.color == HighlightColor::purple);
        // A style chosen in the panel becomes the last-used one as well, as with a selection.
        QVERIFY(state->lastHighlightType() == HighlightType::marker);
    }

    void aiConversationsKeptOnAPassage()
    {
        const Book book = importedBook();
        auto state = open(book);
        send(*state, selectionMessage(kRange));
        state->_startQueryFromSelection();
        QVERIFY(!state->selection());
        QCOMPARE(m_queries.size(), 1);
        // A copy, because the list grows when the companion is opened a second time, which would
        // leave a reference into it invalid. Its save callback goes on working after the selection
        // is gone.
        const ReaderQueryInputs inputs = m_queries.first();
        QCOMPARE(inputs.text, QStringLiteral("天地有正气"));
        QCOMPARE(inputs.contextPrefix, std::optional<QString>(QStringLiteral("前文")));
        QVERIFY(!inputs.existingThread);

        // Several saves from one companion: one query-origin highlight, a repeated id replaces and
        // moves to the end.
        await(inputs.onPersistThread(aiThread(QStringLiteral("ait-a"), QStringLiteral("甲"))));
        // With the clock moved on, a second highlight would get an id of its own and show in the
        // list, so the size of 1 below proves that the saves share one highlight.
        m_clock->advance(10);
        await(inputs.onPersistThread(aiThread(QStringLiteral("ait-b"), QStringLiteral("乙"))));
        await(inputs.onPersistThread(aiThread(QStringLiteral("ait-a"), QStringLiteral("甲二"))));
        QCOMPARE(state->highlights().size(), 1);
        const Highlight h = inStorage(book.id).first();
        QVERIFY(h.origin == HighlightOrigin::query);
        QCOMPARE(h.aiThreads.size(), 2);
        // The saves a, b and a again leave b, a: the old version of a is removed and the new one
        // goes to the end. The last entry is therefore the latest conversation.
        QCOMPARE(h.aiThreads[0].id, QStringLiteral("ait-b"));
        QCOMPARE(h.aiThreads[1].messages.first().content, QStringLiteral("甲二"));

        // The companion opened again on the passage continues its latest thread.
        send(*state, selectionMessage(kRange));
        state->_startQueryFromSelection();
        QCOMPARE(m_queries.last().existingThread->id, QStringLiteral("ait-a"));

        // Deleting one conversation keeps the highlight; deleting the last one removes it.
        await(state->_deleteAiThreadFromPanel(h.id, h.aiThreads[0]));
        QCOMPARE(inStorage(book.id).first().aiThreads.size(), 1);
        state->openNotePanel(h.id);
        // The task is kept and not awaited at once. A QCoro task runs from the call up to its
        // first wait, so the panel is already closing at the next line. Only then is the fake
        // clock moved by 260 ms and the task awaited to its end.
        auto last = state->_deleteAiThreadFromPanel(h.id, h.aiThreads[1]);
        QVERIFY(state->panels().notePanelClosing());
        m_clock->advance(260);
        await(std::move(last));
        QVERIFY(!state->panels().notePanelHighlightId());
        QVERIFY(state->highlights().isEmpty());
        QVERIFY(inStorage(book.id).isEmpty());
        QCOMPARE(m_snacks.last().text, QStringLiteral("已删除划线"));
    }

    void copyAndQuote()
    {
        const Book book = importedBook();
        auto state = open(book);
        send(*state, selectionMessage(kRange));
        state->_copySelectedText();
        // Reading the clipboard needs a GUI application.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("天地有正气"));
        QVERIFY(!state->selection());
        QCOMPARE(m_snacks.last().text, QStringLiteral("已复制到剪贴板"));
        QCOMPARE(m_snacks.last().ms, 1000);

        // Copying has ended the first selection, so the quote needs a new one.
        send(*state, selectionMessage(kRange));
        state->_shareQuoteForSelection();
        QCOMPARE(m_quotes.size(), 1);
        QCOMPARE(m_quotes.first().text, QStringLiteral("天地有正气"));
        // The title is the one given to the EPUB by importedBook, and the chapter below comes from
        // the position sent by open.
        QCOMPARE(m_quotes.first().bookTitle, QStringLiteral("正气歌"));
        QCOMPARE(m_quotes.first().chapterTitle, std::optional<QString>(QStringLiteral("第1章")));
        QVERIFY(!state->selection());
    }

    // Storage refusing a write must not leave the page showing what was never stored.
    void aRefusedWritePutsThePageBack_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("fresh highlight") << "fresh";
        QTest::newRow("take-over of a stored range") << "takeOver";
        QTest::newRow("new thought") << "thought";
        QTest::newRow("deletion") << "delete";
    }
    void aRefusedWritePutsThePageBack()
    {
        QFETCH(QString, operation);
        const Highlight old = stored({}, QStringLiteral("hl-1690000000000"), kRange, HighlightOrigin::manual,
            { note(QStringLiteral("note-1"), QStringLiteral("旧")) });
        // The fresh case needs a book without highlights, or the selection would take over the
        // stored one.
        const Book book
            = importedBook(operation == QLatin1String("fresh") ? QList<Highlight> {} : QList<Highlight> { old });
        auto state = open(book);
        // Both states are kept before writes begin to fail, and the page has to return to exactly
        // these.
        const QList<Highlight> listBefore = state->highlights();
        const QList<Highlight> rowsBefore = inStorage(book.id);
        // Set only now, because importing the book and its highlight needs working writes. Saving
        // is refused at its INSERT and deletion at its DELETE.
        test::failHighlightWrites(
            operation == QLatin1String("delete") ? QStringLiteral("DELETE") : QStringLiteral("INSERT"));
        m_clock->advance(1000);

        QString drawnAndTakenBack;
        if (operation == QLatin1String("fresh") || operation == QLatin1String("takeOver")) {
            send(*state, selectionMessage(kRange));
            const auto id
                = await(state->_applyHighlightFromSelection(HighlightType::marker, HighlightColor::blue, false));
            QVERIFY(!id);
            // The page returns no id after the failure, but it had already drawn one. The clock
            // has not moved since, so that id can be worked out from it.
            drawnAndTakenBack = QStringLiteral("hl-%1").arg(m_clock->nowMs());
        } else if (operation == QLatin1String("thought")) {
            QVERIFY(!await(state->editor().addNote(old.id, QStringLiteral("新想法"))));
        } else {
            await(state->editor().deleteWithUndo(old));
        }

        QCOMPARE(state->highlights().size(), listBefore.size());
        for (qsizetype i = 0; i < listBefore.size(); ++i) {
            // Compared by position, so a highlight put back in the wrong place fails too. The
            // number of thoughts shows that a refused one is not left in memory.
            QCOMPARE(state->highlights()[i].id, listBefore[i].id);
            QCOMPARE(state->highlights()[i].notes.size(), listBefore[i].notes.size());
        }
        QCOMPARE(inStorage(book.id).size(), rowsBefore.size());
        QCOMPARE(m_snacks.last().text,
            operation == QLatin1String("delete") ? QStringLiteral("删除失败，请稍后重试")
                                                 : QStringLiteral("保存失败，请稍后重试"));
        QVERIFY(m_snacks.last().action.isEmpty()); // no undo for what did not happen

        // The kernel ends as it was: the new id taken back, the old highlight drawn as stored.
        const QStringList calls = highlightCalls(m_calls);
        if (!drawnAndTakenBack.isEmpty())
            QVERIFY2(calls.contains(QStringLiteral("remove ") + drawnAndTakenBack), qPrintable(calls.join(u',')));
        if (!listBefore.isEmpty()) {
            // The stored highlight has to be drawn last, otherwise the kernel would go on showing
            // the change that was refused, or nothing at all after a deletion.
            QCOMPARE(calls.last(), QStringLiteral("add ") + old.id);
            const Json args = parseCall(m_calls.filter(QStringLiteral("window.addHighlight")).last()).second;
            // The redrawn highlight carries the stored thought and not the refused one.
            QCOMPARE(args[6].get<std::string>(), std::string("旧"));
        }
    }
};

// The copy test uses QGuiApplication's clipboard, so a main without a GUI application would not do
// here.
QTEST_MAIN(ReaderHighlightsTest)
#include "ReaderHighlightsTest.moc"
