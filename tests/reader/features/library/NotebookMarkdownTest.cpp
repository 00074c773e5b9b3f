/*
 * Compares the Markdown returned by notebook::bookMarkdown and notebook::allBooksMarkdown with
 * expected text: whole exports in three tests, fragments in the last. Small builders turn plain
 * values into highlights and books, and the longer expectations are read from golden files at run
 * time. The process time zone is shared state and has to be set before a test builds its dates,
 * because those are wall-clock times.
 */
#include <QFile>
#include <QTest>

#include <ctime>

#include "reader/features/library/NotebookMarkdown.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// No zone is given, so the value is local time and the instant behind it follows the TZ set in
// initTestCase.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

QString golden(const QString& name)
{
    QFile file(test::sourceDir() + QStringLiteral("/tests/reader/features/library/golden/") + name);
    // Opened without text translation, so line ends count as stored. An unreadable file yields a
    // message with its name, which then shows up in the failed comparison.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing golden file %1>").arg(name);
    return QString::fromUtf8(file.readAll());
}

Highlight highlight(const QString& id, const QString& text, const QString& chapter, const QDateTime& created,
    double percentage, HighlightOrigin origin = HighlightOrigin::manual, QStringList notes = {},
    std::optional<QDateTime> updated = std::nullopt)
{
    Highlight h;
    h.id = id;
    h.text = text;
    h.chapterTitle = chapter;
    h.createdAt = created;
    h.updatedAt = updated;
    h.percentage = percentage;
    h.origin = origin;
    // The prefix and the AI thread below act as bait: an exact comparison fails as soon as either
    // reaches the export.
    h.prefix = QStringLiteral("never exported");
    int n = 0;
    // Ids count from 1, so the two thoughts of h3 become h3-n1 and h3-n2.
    for (const QString& content : notes)
        h.notes.append(HighlightNote { id + QStringLiteral("-n%1").arg(++n), content, created, std::nullopt });
    AiThread thread;
    thread.id = id + QStringLiteral("-t");
    thread.messages
        = { AiMessage { AiRole::user, QStringLiteral("AI threads are never exported"), created, std::nullopt } };
    h.aiThreads = { thread };
    return h;
}

Book book(const QString& title, const QString& author, QList<Highlight> highlights)
{
    Book b;
    b.id = QStringLiteral("1700000000000");
    b.title = title;
    b.author = author;
    b.highlights = std::move(highlights);
    return b;
}

// Two chapters with a chapter repeated after another, a thought on a whole chapter without a
// chapter title (two thoughts, one with blanks kept as stored), an edited highlight, a passage of
// two lines, percentages 0.125, 1, 0.5 and 0.
Book caigentan()
{
    // No highlight here has a cfiRange, so by the rule checked in ReadingOrderTest the percentage
    // decides: h4 (0), h1 (0.125), h3 (0.5), h2 (1). That puts the untitled h3 between passages of
    // 修省.
    return book(QStringLiteral("菜根谭"), QStringLiteral("洪应明"),
        { highlight(QStringLiteral("h1"), QStringLiteral("宠辱不惊，闲看庭前花开花落。"), QStringLiteral("修省"),
              local(2024, 5, 10, 9, 12), 0.125, HighlightOrigin::manual,
              { QStringLiteral("读到这里想起了山里的那个下午。") }),
            highlight(QStringLiteral("h2"), QStringLiteral("信人者，人未必尽诚。"), QStringLiteral("修省"),
                local(2024, 5, 9, 8, 0), 1.0, HighlightOrigin::manual, {}, local(2024, 5, 10, 10, 30)),
            highlight(QStringLiteral("h3"), QString(), QString(), local(2024, 5, 8, 21, 0), 0.5,
                HighlightOrigin::chapter,
                { QStringLiteral("整章都在讲忙里偷闲。"), QStringLiteral("  第二条，带空格  ") }),
            highlight(QStringLiteral("h4"), QStringLiteral("第一行\n第二行"), QStringLiteral("修省"),
                local(2023, 12, 31, 23, 59), 0.0) });
}

// No author, one empty thought, 0.333.
Book untitled()
{
    return book(QStringLiteral("Untitled"), QString(),
        { highlight(QStringLiteral("h5"), QStringLiteral("Know thyself."), QStringLiteral("Chapter One"),
            local(2024, 1, 2, 3, 4), 0.333, HighlightOrigin::manual, { QString() }) });
}

} // namespace

class NotebookMarkdownTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

    // Books without highlights are left out; the count line and every chapter heading, quote,
    // thought and date line follow the export grammar.
    void allBooks()
    {
        const QList<Book> books { caigentan(), book(QStringLiteral("空书"), QStringLiteral("无名"), {}), untitled() };
        QCOMPARE(notebook::allBooksMarkdown(books, local(2024, 5, 10, 20, 5)),
            golden(QStringLiteral("notebook_all_books.md")));
    }

    // One book: its own head with the export time after the count line, only manual highlights
    // counted, no quote line for a thought on a whole chapter, no closing rule.
    void oneBook()
    {
        QCOMPARE(notebook::bookMarkdown(caigentan(), local(2024, 5, 10, 20, 5)),
            golden(QStringLiteral("notebook_one_book.md")));
    }

    void oneBookWithoutAuthor()
    {
        // The empty thought still counts as one and keeps its label with nothing after the colon.
        // The missing author leaves no line in the head, and 0.333 is printed with one decimal as
        // 33.3%.
        QCOMPARE(notebook::bookMarkdown(untitled(), local(2024, 5, 10, 20, 5)),
            QStringLiteral(
                "# 《Untitled》读书笔记\n划线条数：1 条 · 想法批注：1 条\n导出时间：2024-05-10 20:05\n\n---\n\n"
                "## Chapter One\n\n> Know thyself.\n\n💡 **想法**：\n\n—— 2024-01-02 03:04  · 进度 33.3%\n\n"));
    }

    void bookOfChapterThoughtsOnlyHasNoQuoteLines()
    {
        // c1 has a thought and c2 has none, so the heading of c2 must be followed directly by its
        // date line. Neither is a manual highlight, hence 0 passages but 1 thought in the count
        // line.
        Book b = book(QStringLiteral("t"), QString(),
            { highlight(QStringLiteral("c1"), QString(), QStringLiteral("一"), local(2024, 5, 1, 1, 1), 0.1,
                  HighlightOrigin::chapter, { QStringLiteral("想法一") }),
                highlight(QStringLiteral("c2"), QString(), QStringLiteral("二"), local(2024, 5, 1, 1, 2), 0.2,
                    HighlightOrigin::chapter) });
        const QString text = notebook::bookMarkdown(b, local(2024, 5, 10, 20, 5));
        QVERIFY(!text.contains(QStringLiteral("\n> ")));
        QVERIFY(text.contains(QStringLiteral("划线条数：0 条 · 想法批注：1 条\n")));
        QVERIFY(text.contains(QStringLiteral("## 一\n\n💡 **想法**：想法一\n\n")));
        QVERIFY(text.contains(QStringLiteral("## 二\n\n—— ")));
    }
};

// No test needs a GUI, so a core application is enough. The .moc include has to follow because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(NotebookMarkdownTest)
#include "NotebookMarkdownTest.moc"
