/*
 * Checks how books, highlights, notes and AI threads are turned into JSON and read back. Reading
 * is strict about a book's required fields, which throw, and lenient about styles, notes and
 * threads, which fall back to defaults or older fields. Writing must keep a fixed key order, so
 * several tests compare key lists and whole dumps. Where a record has no time of its own the
 * current Clock supplies one, so those tests install a FakeClock and take it out again before it
 * goes out of scope. The last tests cover values computed from a record and copies with some
 * fields replaced.
 */
#include <QTest>

#include "platform/Clock.h"
#include "reader/data/Book.h"
#include "support/WholeReads.h"

using namespace veskly;

namespace {

Json parse(const char* text)
{
    return Json::parse(text);
}

// Gives the keys in iteration order, not sorted. The callers compare with lists such as "id",
// "title", "author", so they also check that the object keeps the order in which its keys were
// written.
QStringList keysOf(const Json& j)
{
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// A highlight with its style, origin, anchor state and counts all set, so that a field lost on the
// way through JSON shows up. The prefix, suffix and update time stay unset on purpose: the key
// order test relies on the first two being absent at the start.
Highlight sampleHighlight()
{
    Highlight h;
    h.id = QStringLiteral("hl-1700000000123");
    h.bookId = QStringLiteral("b1");
    h.cfiRange = QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:12)");
    h.text = QStringLiteral("一段被划下的文字 😀");
    h.chapterTitle = QStringLiteral("第一章");
    h.percentage = 0.25;
    h.type = HighlightType::wavy;
    h.color = HighlightColor::purple;
    h.origin = HighlightOrigin::query;
    h.anchorStatus = QStringLiteral("suspect");
    h.errorCount = 2;
    h.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
    h.notes = { HighlightNote { QStringLiteral("note-1"), QStringLiteral("想法"),
        QDateTime::fromMSecsSinceEpoch(1700000001000), std::nullopt } };
    AiThread t;
    t.id = QStringLiteral("ait-5");
    t.createdAt = QDateTime::fromMSecsSinceEpoch(1700000002000);
    t.model = QStringLiteral("deepseek-flash");
    t.status = AiThreadStatus::partial;
    // The user message has a mode and the assistant message has none. The key order test uses the
    // pair to see the "mode" key written for one and left out for the other.
    t.messages = { AiMessage { AiRole::user, QStringLiteral("这是什么意思"),
                       QDateTime::fromMSecsSinceEpoch(1700000002001), QStringLiteral("explain") },
        AiMessage {
            AiRole::assistant, QStringLiteral("解释"), QDateTime::fromMSecsSinceEpoch(1700000002002), std::nullopt } };
    h.aiThreads = { t };
    return h;
}

} // namespace

class BookModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bookFormatIsReadFromFormatOrPath_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // The %1 sits just before the closing brace, so a row can add fields by starting its text
        // with a comma. The path ends in upper case, which makes the fallback to the extension
        // prove that it ignores case.
        const QString base = QStringLiteral(R"({"id":"1","title":"t","filePath":"/x/Book.PDF","addedAt":1%1})");
        QTest::newRow("no format, .PDF path") << base.arg(QString()) << "pdf";
        QTest::newRow("format PDF") << base.arg(QStringLiteral(R"(,"format":"PDF")")) << "pdf";
        // A format that is present but unknown reads as epub. It does not fall back to the path,
        // which would have given pdf here.
        QTest::newRow("format mobi") << base.arg(QStringLiteral(R"(,"format":"mobi")")) << "epub";
        QTest::newRow("format null falls back to path") << base.arg(QStringLiteral(R"(,"format":null)")) << "pdf";
    }
    void bookFormatIsReadFromFormatOrPath()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(Book::fromJson(Json::parse(json.toStdString())).format.name(), expected);
    }

    void bookReadErrors_data()
    {
        // Each row breaks one thing in an otherwise readable book, so the exception can come from
        // that field alone.
        QTest::addColumn<QString>("json");
        QTest::newRow("missing id") << R"({"title":"t","filePath":"/a.epub","addedAt":1})";
        QTest::newRow("title is a number") << R"({"id":"1","title":5,"filePath":"/a.epub","addedAt":1})";
        QTest::newRow("missing addedAt") << R"({"id":"1","title":"t","filePath":"/a.epub"})";
        QTest::newRow("bookmarks not a list")
            << R"({"id":"1","title":"t","filePath":"/a.epub","addedAt":1,"bookmarks":{}})";
        // The fault is inside a nested highlight, and it still fails the whole book instead of
        // dropping the highlight.
        QTest::newRow("highlight without text")
            << R"({"id":"1","title":"t","filePath":"/a.epub","addedAt":1,"highlights":[{"id":"h","cfiRange":"r","createdAt":1}]})";
    }
    void bookReadErrors()
    {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(RecordReadError, Book::fromJson(Json::parse(json.toStdString())));
    }

    void bookJsonHasFixedKeysAndRoundTrips()
    {
        Book b;
        b.id = QStringLiteral("1700000000000");
        b.title = QStringLiteral("书名");
        b.filePath = QStringLiteral("/data/books/1700000000000.epub");
        b.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
        // A whole number on purpose: it must still be written as 0.0, so that the field is a
        // floating-point number in the JSON whatever its value. The check on the dumped text below
        // looks for exactly that.
        b.lastPercentage = 0;
        b.bookmarks = { Bookmark { QStringLiteral("bm-1"), QStringLiteral("cfi"), QStringLiteral("序"), 0.5,
            QDateTime::fromMSecsSinceEpoch(5) } };
        b.highlights = { sampleHighlight() };

        const Json j = b.toJson();
        QCOMPARE(keysOf(j),
            QStringList({ "id", "title", "author", "filePath", "format", "addedAt", "coverPath", "lastCfi",
                "lastPercentage", "lastReadAt", "bookmarks", "highlights" }));
        // Unset optional fields of a book are written as null rather than left out, which keeps
        // the key list the same for each book.
        QVERIFY(j["coverPath"].is_null());
        QVERIFY(j["lastReadAt"].is_null());
        QVERIFY(j["lastPercentage"].is_number_float());
        QVERIFY(j.dump().find("\"lastPercentage\":0.0") != std::string::npos);

        // The round trip goes through text, not through the Json object, so number formatting and
        // escapes are covered too. Comparing the two dumps then checks each written field at once,
        // including those of the nested highlight, its note and its thread.
        const Book back = Book::fromJson(Json::parse(j.dump()));
        QCOMPARE(back.toJson().dump(), j.dump());
        QCOMPARE(back.addedAt, b.addedAt);
        QCOMPARE(back.highlights.first().aiThreads.first().messages.size(), 2);
    }

    void highlightJsonKeyOrder()
    {
        Highlight h = sampleHighlight();
        QCOMPARE(keysOf(h.toJson()),
            QStringList({ "id", "bookId", "cfiRange", "text", "chapterTitle", "percentage", "type", "color", "notes",
                "origin", "aiThreads", "anchorStatus", "errorCount", "createdAt", "updatedAt" }));
        // Prefix and suffix have keys only when set. They go right after the text: index 3 of the
        // list is "text", so the three entries from there are text, prefix and suffix.
        h.prefix = QStringLiteral("前");
        h.suffix = QStringLiteral("后");
        const QStringList withContext = keysOf(h.toJson());
        QCOMPARE(withContext.mid(3, 3), QStringList({ "text", "prefix", "suffix" }));
        QCOMPARE(keysOf(h.notes.first().toJson()), QStringList({ "id", "content", "createdAt", "updatedAt" }));
        QCOMPARE(keysOf(h.aiThreads.first().toJson()),
            QStringList({ "id", "createdAt", "updatedAt", "model", "status", "messages" }));
        QCOMPARE(
            keysOf(h.aiThreads.first().messages.first().toJson()), QStringList({ "role", "content", "atMs", "mode" }));
        // An unset mode leaves its key out, unlike an unset update time, whose key was expected in
        // the lists above.
        QCOMPARE(keysOf(h.aiThreads.first().messages.last().toJson()), QStringList({ "role", "content", "atMs" }));
    }

    // Each row gives extra JSON fields and the type, color and note contents they must lead to.
    // Newer fields are "type" with "color" and the "notes" list; the older "style" and "note" are
    // used where the newer ones cannot be.
    void highlightLegacyStyleAndNotes_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("type and color") << R"("type":"wavy","color":"green")"
                                        << "wavy"
                                        << "green" << QStringList();
        // Both fields are present, so the older style is not consulted; each unknown name falls
        // back to its own default.
        QTest::newRow("unknown type and color") << R"("type":"dotted","color":"pink")"
                                                << "marker"
                                                << "yellow" << QStringList();
        // A type alone is not enough: without a color the pair is taken from the style, and
        // underline gives straight and red although the type said wavy.
        QTest::newRow("type without color uses style") << R"("type":"wavy","style":"underline")"
                                                       << "straight"
                                                       << "red" << QStringList();
        QTest::newRow("neither") << ""
                                 << "marker"
                                 << "yellow" << QStringList();
        QTest::newRow("style blue") << R"("style":"blue")"
                                    << "marker"
                                    << "blue" << QStringList();
        QTest::newRow("blank legacy note") << R"("note":"   ")"
                                           << "marker"
                                           << "yellow" << QStringList();
        // The blank test trims, but the stored content does not: " a " keeps both spaces.
        QTest::newRow("legacy note kept untrimmed") << R"("note":" a ")"
                                                    << "marker"
                                                    << "yellow" << QStringList({ " a " });
        QTest::newRow("notes not a list, note used") << R"("notes":"x","note":"y")"
                                                     << "marker"
                                                     << "yellow" << QStringList({ "y" });
        // A usable list hides the older note "y", and the 7 inside it is passed over because it is
        // not an object.
        QTest::newRow("notes list wins") << R"("notes":[{"content":"n"},7],"note":"y")"
                                         << "marker"
                                         << "yellow" << QStringList({ "n" });
    }
    void highlightLegacyStyleAndNotes()
    {
        QFETCH(QString, extra);
        QFETCH(QString, type);
        QFETCH(QString, color);
        QFETCH(QStringList, notes);
        // The object is left open so that the row's fields can be added before the closing brace.
        // An empty row must add no comma, since that would make the JSON invalid.
        QString json = QStringLiteral(R"({"id":"hl-1","cfiRange":"r","text":"t","createdAt":42)");
        if (!extra.isEmpty())
            json += QLatin1Char(',') + extra;
        json += QLatin1Char('}');
        const Highlight h = Highlight::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(h.type.name(), type);
        QCOMPARE(h.color.name(), color);
        QStringList contents;
        for (const auto& n : h.notes)
            contents << n.content;
        QCOMPARE(contents, notes);
        // The older note has no id or time of its own. Its id is built from the highlight's
        // creation time, 42, so it comes out the same at each read.
        if (QTest::currentDataTag() == QLatin1String("legacy note kept untrimmed"))
            QCOMPARE(h.notes.first().id, QStringLiteral("note-42"));
        QCOMPARE(h.origin, HighlightOrigin::manual);
        QCOMPARE(h.anchorStatus, QStringLiteral("ok"));
    }

    void missingIdsFallBackToCreationTime()
    {
        FakeClock clock(1234);
        Clock::setCurrent(&clock);
        QCOMPARE(HighlightNote::fromJson(parse(R"({"createdAt":99})")).id, QStringLiteral("note-99"));
        // With no creation time either, the id takes the current time, which the fake clock holds
        // at 1234.
        QCOMPARE(HighlightNote::fromJson(parse("{}")).id, QStringLiteral("note-1234"));
        // Three elements go in and two messages come out. The first lacks its content and is kept,
        // the second has an unknown role and becomes an assistant message, and the bare 3 is
        // dropped. The unknown status reads as complete.
        const AiThread t = AiThread::fromJson(
            parse(R"({"createdAt":7,"status":"weird","messages":[{"role":"user"},{"role":"x","content":"c"},3]})"));
        QCOMPARE(t.id, QStringLiteral("ait-7"));
        QCOMPARE(t.status, AiThreadStatus::complete);
        QCOMPARE(t.messages.size(), 2);
        QCOMPARE(t.messages[0].role, AiRole::user);
        QCOMPARE(t.messages[1].role, AiRole::assistant);
        QCOMPARE(t.messages[1].at.toMSecsSinceEpoch(), qint64(1234));
        Clock::setCurrent(nullptr);
    }

    // Each row gives the text of a messages column and how many messages it must yield. A count of
    // 0 covers both an empty list and text that is refused as a whole, since the direct reader
    // reports both as an empty list.
    void messagesColumnReadsAsTheRecordReaderDoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        // The literals hold UTF-8 text, including Chinese characters and an emoji, so they are
        // decoded as UTF-8 explicitly.
        const auto row = [](const char* name, const char* text, int count) {
            QTest::newRow(name) << QString::fromUtf8(text) << count;
        };
        row("two messages",
            R"([{"role":"user","content":"问","atMs":1,"mode":"explain"},{"role":"assistant","content":"答","atMs":2}])",
            2);
        row("repeated key: the last counts", R"([{"role":"user","content":"a","content":"b","atMs":5,"atMs":6}])", 1);
        // The wrong kind does no harm here because the later "role" replaces it before the message
        // is judged.
        row("repeated key: a wrong kind replaced", R"([{"role":5,"role":"user"}])", 1);
        row("nulls are absent", R"([{"role":null,"content":null,"atMs":null,"mode":null}])", 1);
        row("fraction of a millisecond", R"([{"atMs":1700000000123.9},{"atMs":-1.5}])", 2);
        // 18446744073709551615 is the largest unsigned 64-bit value, beyond what a signed one
        // holds, and is still accepted. The check is that both readers turn it into the same time.
        row("large unsigned time", R"([{"atMs":18446744073709551615}])", 1);
        // One time out of range refuses the whole list: the first message is fine on its own, yet
        // the count is 0.
        row("time past the integer range", R"([{"role":"user"},{"atMs":1e300}])", 0);
        row("time below the integer range", R"([{"atMs":-9.3e18}])", 0);
        row("time too large for a double", R"([{"atMs":1e400}])", 0);
        // The wrong kinds sit inside the unknown key "x", one and two levels down. A reader that
        // looks at keys without minding the depth would take them for the message's own role and
        // time.
        row("unknown keys hold anything", R"([{"x":{"role":5,"y":[{"atMs":"z"}]},"role":"user","z":[1,[2]]}])", 1);
        // Only an object directly in the list is a message. The one inside the nested array is
        // skipped along with the array.
        row("elements that are not objects", R"([1,"s",null,true,[{"role":"user"}],{"role":"user"}])", 1);
        row("role of a wrong kind", R"([{"role":"user"},{"role":1}])", 0);
        row("content of a wrong kind", R"([{"content":true}])", 0);
        row("time of a wrong kind", R"([{"atMs":"5"}])", 0);
        row("mode of a wrong kind", R"([{"mode":[]}])", 0);
        row("nested role object", R"([{"role":{"role":"user"}}])", 0);
        row("an object, not a list", R"({"role":"user"})", 0);
        row("an object holding messages", R"({"a":[{"role":"user"}]})", 0);
        row("a number", "5", 0);
        row("empty text", "", 0);
        row("not JSON", "[{", 0);
        row("trailing text", R"([{"role":"user"}] x)", 0);
        row("escapes and emoji",
            "[{\"content\":\"a\\\"b\\u00e9\\ud83d\\ude00 \xf0\x9f\x98\x80\",\"mode\":\"explore\"}]", 1);
        row("empty list", "[]", 0);
    }

    void messagesColumnReadsAsTheRecordReaderDoes()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        FakeClock clock(4321); // for messages without a time
        Clock::setCurrent(&clock);
        // The same text goes through two readers: the helper, which serves as the reference, and
        // the direct reader under test.
        const QList<AiMessage> expected = test::messagesByRecordReader(text.toUtf8());
        const QList<AiMessage> read = AiThread::messagesFromJsonText(text);
        // Taken out before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the global pointer aimed at a clock on this stack frame.
        Clock::setCurrent(nullptr);
        // Checks the reference against the table first. Without this the two readers could agree
        // on a wrong answer and the test would still pass.
        QCOMPARE(expected.size(), count);
        QCOMPARE(read.size(), expected.size());
        for (qsizetype i = 0; i < read.size(); ++i) {
            QCOMPARE(read[i].role, expected[i].role);
            QCOMPARE(read[i].content, expected[i].content);
            QCOMPARE(read[i].at.toMSecsSinceEpoch(), expected[i].at.toMSecsSinceEpoch());
            QCOMPARE(read[i].mode, expected[i].mode);
        }
    }

    void derivedValues()
    {
        Highlight h = sampleHighlight();
        const auto at = QDateTime::fromMSecsSinceEpoch(1);
        // The blank middle note is left out of the contents, giving "a" and "b", while note()
        // gives "b" from the last one.
        h.notes = { HighlightNote { "n1", "a", at, {} }, HighlightNote { "n2", " ", at, {} },
            HighlightNote { "n3", "b", at, {} } };
        QCOMPARE(h.note(), std::optional<QString>("b"));
        QVERIFY(h.hasNote());
        QCOMPARE(h.noteContents(), QStringList({ "a", "b" }));
        // A lone blank note shows how the two differ: hasNote() is false, yet note() still returns
        // the blank text.
        h.notes = { HighlightNote { "n2", " ", at, {} } };
        QVERIFY(!h.hasNote());
        QCOMPARE(h.note(), std::optional<QString>(" "));

        AiThread t;
        // The empty and the all-space assistant messages do not count as an explanation, so "x" is
        // found. The two user messages make the follow-up count 2.
        t.messages = { AiMessage { AiRole::assistant, "", at, {} }, AiMessage { AiRole::user, "q", at, {} },
            AiMessage { AiRole::assistant, "  ", at, {} }, AiMessage { AiRole::assistant, "x", at, {} },
            AiMessage { AiRole::user, "q2", at, {} } };
        QCOMPARE(t.explanation(), std::optional<QString>("x"));
        QCOMPARE(t.followUpCount(), 2);
        t.messages = { AiMessage { AiRole::user, "q", at, {} } };
        QCOMPARE(t.explanation(), std::nullopt);
        // The highlight still has the sample's own thread; the local one changed above was never
        // put into it.
        QVERIFY(h.hasExplanation());
        QCOMPARE(h.latestThread()->id, QStringLiteral("ait-5"));
        QVERIFY(h.needsAnchorRepair());
    }

    void legacyStyleIsDerived_data()
    {
        // The enum values travel as plain ints, so no meta-type is needed for them, and are cast
        // back in the check.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("color");
        QTest::addColumn<QString>("style");
        QTest::newRow("straight") << int(HighlightType::straight) << int(HighlightColor::blue) << "underline";
        QTest::newRow("wavy") << int(HighlightType::wavy) << int(HighlightColor::yellow) << "underline";
        QTest::newRow("marker blue") << int(HighlightType::marker) << int(HighlightColor::blue) << "blue";
        QTest::newRow("marker green") << int(HighlightType::marker) << int(HighlightColor::green) << "green";
        // The older style has no name for a red or purple marker, so both become yellow. Straight
        // and wavy lines become underline whatever their color.
        QTest::newRow("marker red") << int(HighlightType::marker) << int(HighlightColor::red) << "yellow";
        QTest::newRow("marker purple") << int(HighlightType::marker) << int(HighlightColor::purple) << "yellow";
    }
    void legacyStyleIsDerived()
    {
        QFETCH(int, type);
        QFETCH(int, color);
        QFETCH(QString, style);
        QCOMPARE(HighlightStyle::of(HighlightType::Value(type), HighlightColor::Value(color)).name(), style);
    }

    void copyWithKeepsWhatIsNotGiven()
    {
        Book b
            = Book::fromJson(parse(R"({"id":"1","title":"t","filePath":"/a.epub","addedAt":1,"coverPath":"/c.jpg"})"));
        // In copyWith an empty optional means "not given", not "clear": the cover path stays
        // /c.jpg although nullopt is passed for it.
        const Book c = b.copyWith({ .title = QStringLiteral("新"), .coverPath = std::nullopt });
        QCOMPARE(c.coverPath, std::optional<QString>("/c.jpg"));
        QCOMPARE(c.title, QStringLiteral("新"));
        QCOMPARE(c.id, b.id);

        const Highlight h = sampleHighlight().copyWith({ .color = HighlightColor::red });
        QCOMPARE(h.color, HighlightColor::red);
        QCOMPARE(h.type, HighlightType::wavy);
        QCOMPARE(h.anchorStatus, QStringLiteral("suspect"));
        QCOMPARE(h.errorCount, 2);
    }
};

QTEST_GUILESS_MAIN(BookModelTest)
#include "BookModelTest.moc"
