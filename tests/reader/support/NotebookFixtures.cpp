/*
 * Builds books, highlights and notes with fixed ids and times, puts them into the reader's
 * storage, and reads them back for comparison. The make functions store nothing; seedLibrary does,
 * writing the books through BooksStorage and then their highlights through HighlightRepository.
 * Activity rows and the failing inserts are handled with plain SQL on reader.sqlite, over a
 * connection opened for each call. Paths come from AppStoragePaths, so a test must have its data
 * directory in place first, and the tables must exist before the plain SQL runs.
 */
#include "NotebookFixtures.h"

#include <QDir>

#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/core/Sqlite.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "support/TestSupport.h"

namespace veskly::test {

namespace {

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Asked for on each call rather than kept, so nothing here holds on to the directory of an earlier
// test.
QString databasePath()
{
    return QDir(AppStoragePaths::resolveDataDirectory()).filePath(QStringLiteral("reader.sqlite"));
}

// The list is taken by value because a coroutine's reference parameter would dangle if the
// caller's list ended while the coroutine was suspended.
QCoro::Task<> writeLibrary(QList<Book> books)
{
    std::vector<Json> list;
    for (const Book& book : books) {
        Book bare = book;
        // The list in the books storage is written without highlights; those go to the database in
        // the last loop, which walks the untouched originals.
        bare.highlights.clear();
        list.push_back(bare.toJson());
    }
    co_await BooksStorage::writeRaw(list);
    // Highlights of an earlier seed go first.
    const QList<Book> stored = co_await BookRepository().loadBooks();
    // Upserts alone would leave behind a highlight that the new seed no longer has, if its book id
    // is used again.
    for (const Book& book : stored)
        co_await HighlightRepository::instance().removeByBook(book.id);
    for (const Book& book : books)
        for (const Highlight& h : book.highlights)
            co_await HighlightRepository::instance().upsertSilent(book.id, h);
}

} // namespace

// The path is only a name, for id "7" books/7.epub under the data directory; no file is made, so a
// test that opens the book must write one there.
Book makeBook(const QString& id, const QString& title, const QString& author, qint64 addedMs)
{
    Book b;
    b.id = id;
    b.title = title;
    b.author = author;
    b.filePath = QDir(AppStoragePaths::resolveDataDirectory())
                     .filePath(QStringLiteral("books/") + id + QStringLiteral(".epub"));
    b.addedAt = at(addedMs);
    return b;
}

Highlight makeHighlight(const QString& bookId, const QString& id, const QString& text, const QString& chapter,
    qint64 createdMs, double percentage, HighlightOrigin origin, HighlightColor color)
{
    Highlight h;
    h.id = id;
    h.bookId = bookId;
    // A range of its own: the store takes two highlights on one range for the same one.
    static int made = 0;
    ++made;
    // The first call gives step /4/2, the second /4/4: elements have even numbers in an EPUB CFI.
    // The counter runs for the whole process, so a range depends on the calls before it and should
    // be read from the highlight, not written into a test. The offsets 0 to 12 do not follow the
    // text's length.
    h.cfiRange = QStringLiteral("epubcfi(/6/4!/4/%1,/1:0,/1:12)").arg(2 * made);
    h.text = text;
    h.chapterTitle = chapter;
    h.percentage = percentage;
    h.origin = origin;
    h.color = color;
    h.createdAt = at(createdMs);
    return h;
}

HighlightNote makeNote(const QString& id, const QString& content, qint64 createdMs, std::optional<qint64> updatedMs)
{
    HighlightNote n;
    n.id = id;
    n.content = content;
    n.createdAt = at(createdMs);
    // Without an update time the field keeps its default, which is how a note that was never
    // edited looks.
    if (updatedMs)
        n.updatedAt = at(*updatedMs);
    return n;
}

void seedLibrary(const QList<Book>& books)
{
    await(writeLibrary(books), 30000);
    sqlite::Database db(databasePath());
    // Deleted after the write has finished, so rows the write itself may have logged go too, along
    // with those of earlier tests.
    db.exec(QStringLiteral("DELETE FROM user_activities;"));
}

// Loads the whole library on each call, so it sees what is stored now. A miss gives a default
// Book; check the id before comparing fields that may be empty anyway.
Book storedBook(const QString& bookId)
{
    for (const Book& book : await(BookRepository().loadBooks()))
        if (book.id == bookId)
            return book;
    return {};
}

QStringList storedActivities()
{
    QStringList out;
    sqlite::Database db(databasePath());
    // Rows with the same timestamp have no fixed order among themselves, so a test that compares
    // the whole list needs distinct times.
    sqlite::Statement st(db, QStringLiteral("SELECT type, summary FROM user_activities ORDER BY timestamp_ms"));
    while (st.step())
        out << sqlite::toDisplayString(st.column(0)) + QLatin1Char('|') + sqlite::toDisplayString(st.column(1));
    return out;
}

QList<Book> sampleLibrary(const QDateTime& now)
{
    // Times hang on the start of the day, not on now, so "today" holds at whatever hour the test
    // runs. Some may lie ahead of now: at 08:00 the first book was last read at 09:00.
    const qint64 today = now.date().startOfDay().toMSecsSinceEpoch();
    const qint64 hour = 3600 * 1000;
    // A day is a plain 24 hours, so across a clock change the earlier entries shift by an hour.
    const qint64 day = 24 * hour;

    Book caigen = makeBook(
        QStringLiteral("1700000000001"), QStringLiteral("菜根谭"), QStringLiteral("洪应明"), today - 40 * day);
    caigen.lastReadAt = at(today + 9 * hour);
    // 9 hours and 12 minutes after midnight, with its note at 09:20. Each book's highlights are
    // listed newest first.
    Highlight quiet = makeHighlight(caigen.id, QStringLiteral("hl-1001"),
        QStringLiteral("宠辱不惊，闲看庭前花开花落；去留无意，漫随天外云卷云舒。"), QStringLiteral("修省"),
        today + 9 * hour + 12 * 60000, 0.125, HighlightOrigin::manual, HighlightColor::green);
    quiet.notes = { makeNote(QStringLiteral("note-2001"),
        QStringLiteral("读到这里想起了去年秋天在山里的那个下午，风很轻。"), today + 9 * hour + 20 * 60000) };
    Highlight plain
        = makeHighlight(caigen.id, QStringLiteral("hl-1002"), QStringLiteral("信人者，人未必尽诚，己则独诚矣。"),
            QStringLiteral("概论"), today + 8 * hour, 0.42, HighlightOrigin::manual, HighlightColor::blue);
    // A thought on a chapter has no quoted text; the origin and the chapter title carry it.
    Highlight chapter = makeHighlight(caigen.id, QStringLiteral("hl-1003"), QString(), QStringLiteral("闲适"),
        today - day + 21 * hour, 0.66, HighlightOrigin::chapter, HighlightColor::purple);
    chapter.notes = { makeNote(
        QStringLiteral("note-2002"), QStringLiteral("整章都在讲如何在忙里偷闲。"), today - day + 21 * hour) };
    Highlight broken = makeHighlight(caigen.id, QStringLiteral("hl-1004"), QStringLiteral("风来疏竹，风过而竹不留声。"),
        QStringLiteral("应酬"), today - 3 * day + 15 * hour, 0.8, HighlightOrigin::manual, HighlightColor::red);
    broken.anchorStatus = QStringLiteral("broken");
    caigen.highlights = { quiet, plain, chapter, broken };

    Book unknown
        = makeBook(QStringLiteral("1700000000002"), QStringLiteral("遇见未知的自己"), QString(), today - 30 * day);
    unknown.lastReadAt = at(today - day + 20 * hour);
    Highlight seen = makeHighlight(unknown.id, QStringLiteral("hl-1101"),
        QStringLiteral("你是谁？你不是你的身体，也不是你的情绪。"), QString(), today - day + 19 * hour, 0.05,
        HighlightOrigin::manual, HighlightColor::yellow);
    seen.anchorStatus = QStringLiteral("suspect");
    // The first note was edited at 22:00 yesterday, three hours after the highlight, and the
    // second written at 23:00, so created and updated times can be told apart.
    seen.notes = { makeNote(QStringLiteral("note-2101"), QStringLiteral("一个问题问了一整晚。"),
                       today - day + 19 * hour + 60000, today - day + 22 * hour),
        makeNote(QStringLiteral("note-2102"), QStringLiteral("第二天再读，答案变了。"), today - day + 23 * hour) };
    AiThread thread;
    thread.id = QStringLiteral("ait-3001");
    thread.model = QStringLiteral("m");
    thread.createdAt = at(today - day + 19 * hour + 120000);
    // Both messages carry the thread's own time, so only their place in the list puts the question
    // before the answer.
    thread.messages
        = { AiMessage { AiRole::user, QStringLiteral("这句话出自哪里？"), thread.createdAt, QStringLiteral("explain") },
              AiMessage { AiRole::assistant, QStringLiteral("出自书的开篇。"), thread.createdAt, std::nullopt } };
    seen.aiThreads = { thread };
    // 400 days is longer than any year, so this one always falls in an earlier calendar year.
    Highlight old
        = makeHighlight(unknown.id, QStringLiteral("hl-1102"), QStringLiteral("Know thyself, and the rest follows."),
            QStringLiteral("Chapter One"), today - 400 * day, 0.3, HighlightOrigin::manual, HighlightColor::purple);
    unknown.highlights = { seen, old };

    Book empty = makeBook(
        QStringLiteral("1700000000003"), QStringLiteral("没有划线的书"), QStringLiteral("某人"), today - 50 * day);
    return { caigen, unknown, empty };
}

// The trigger is part of the database's schema, so it also stops inserts made over the program's
// own connections. Its name comes from the table alone: a second one for the same table cannot be
// created while the first lives. Plain UPDATE statements still go through.
FailingWrites::FailingWrites(const QString& table, const QString& condition)
    : m_table(table)
{
    sqlite::Database db(databasePath());
    const QString when = condition.isEmpty() ? QString() : QStringLiteral(" WHEN ") + condition;
    db.exec(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE INSERT ON %1%2 BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;")
                .arg(table, when));
}

// The trigger would outlast the connection that made it and fail later tests on the same file. The
// path is resolved again here, so the data directory must not change during the object's life.
FailingWrites::~FailingWrites()
{
    sqlite::Database db(databasePath());
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS fail_%1;").arg(m_table));
}

} // namespace veskly::test
