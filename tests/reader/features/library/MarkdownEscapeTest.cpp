// Every Markdown export (the book and library file, the notebooks' copy, the reader's notes) of
// a book whose title, author, contents label, passage, thought and AI answer hold hostile text:
// read back as Markdown, it has the same blocks as the export of a plain book, no link, image or
// HTML of its own, and shows every character of the text as written.
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>

#include "reader/data/SafeText.h"
#include "reader/features/library/HighlightExportService.h"
#include "reader/features/library/NotebookMarkdown.h"
#include "reader/features/reader/ReaderNotesMarkdown.h"

using namespace veskly;

namespace {

// One fixed time serves for the creation times and for the export time, so the plain and the
// hostile export differ in the inserted text alone.
const QDateTime kAt(QDate(2024, 3, 7), QTime(9, 30));

// Puts the text into seven fields, each behind a short plain word. The word keeps every field from
// being blank, so no part of an export is dropped for one text and kept for another. It also means
// that a row has to begin with a line break to get its markup to the start of a line.
Book bookOf(const QString& text)
{
    Highlight h;
    h.id = QStringLiteral("hl-1");
    h.bookId = QStringLiteral("1");
    h.chapterTitle = QStringLiteral("章") + text;
    h.text = QStringLiteral("划线") + text;
    h.percentage = 0.25;
    h.createdAt = kAt;
    HighlightNote note;
    note.id = QStringLiteral("n-1");
    note.content = QStringLiteral("想法") + text;
    note.createdAt = kAt;
    h.notes = { note };
    AiThread thread;
    thread.id = QStringLiteral("t-1");
    thread.createdAt = kAt;
    thread.model = QStringLiteral("模型") + text;
    AiMessage answer;
    answer.role = AiRole::assistant;
    answer.content = QStringLiteral("回答") + text;
    answer.at = kAt;
    thread.messages = { answer };
    h.aiThreads = { thread };
    Book b;
    b.id = QStringLiteral("1");
    b.title = QStringLiteral("书名") + text;
    b.author = QStringLiteral("作者") + text;
    b.addedAt = kAt;
    b.highlights = { h };
    return b;
}

// The order matters for reading a failure, as the message gives the index: 0 is the library
// service, 1 all notebooks, 2 one notebook, 3 the reader's notes.
QStringList exportsOf(const Book& book)
{
    return { HighlightExportService::_buildMarkdown({ { book, book.highlights } }, kAt),
        notebook::allBooksMarkdown({ book }, kAt), notebook::bookMarkdown(book, kAt),
        buildReaderNotesMarkdown(book.title, book.author, book.highlights, kAt) };
}

// What kind of block each block of the read-back document is, in order.
QStringList blockKinds(QTextDocument& doc)
{
    QStringList kinds;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat f = block.blockFormat();
        QString kind;
        // A block can have several of these properties at once and the first match names it, so a
        // list inside a quote counts as a quote. Changing the order changes the names on both
        // sides of the comparison.
        if (f.headingLevel() > 0)
            kind = QStringLiteral("h%1").arg(f.headingLevel());
        else if (f.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            kind = QStringLiteral("rule");
        else if (f.property(QTextFormat::BlockQuoteLevel).toInt() > 0)
            kind = QStringLiteral("quote");
        else if (block.textList())
            kind = QStringLiteral("list");
        else if (QTextCursor(block).currentTable())
            kind = QStringLiteral("table");
        else if (f.nonBreakableLines() || f.hasProperty(QTextFormat::BlockCodeFence))
            kind = QStringLiteral("code");
        else if (block.text().trimmed().isEmpty())
            continue;
        else
            kind = QStringLiteral("text");
        kinds << kind;
    }
    return kinds;
}

// Links and images the read-back document holds.
QStringList linksAndImages(QTextDocument& doc)
{
    QStringList found;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // An anchor without a target adds an empty string. The list is then still not empty,
            // so the check for no links fails as it should.
            if (f.isAnchor() || !f.anchorHref().isEmpty())
                found << f.anchorHref();
            if (f.isImageFormat())
                found << f.toImageFormat().name();
        }
    }
    return found;
}

} // namespace

class MarkdownEscapeTest : public QObject {
    Q_OBJECT

private slots:
    void hostileTextReadsAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a line forging a heading") << QStringLiteral("甲\n# 伪造的标题");
        // Markdown takes a lone carriage return as a line ending, so a function that looks only
        // for line feeds would let this heading through.
        QTest::newRow("a carriage return alone") << QStringLiteral("甲\r## 伪造\r> 出引用");
        QTest::newRow("CRLF and a rule") << QStringLiteral("甲\r\n---\r\n乙");
        // A line of equals signs turns the line above it into a heading, so here the markup works
        // backwards on text already written.
        QTest::newRow("a setext underline") << QStringLiteral("甲\n===");
        QTest::newRow("a rule alone") << QStringLiteral("\n***\n");
        QTest::newRow("a whole forged book section")
            << QStringLiteral("想法\n\n---\n\n# 《另一本书》\n\n## 第一章\n\n> 伪造的划线\n\n💡 **想法**：伪造");
        QTest::newRow("script") << QStringLiteral("<script>alert(1)</script>");
        QTest::newRow("iframe") << QStringLiteral("<iframe src=\"file:///etc/passwd\"></iframe>");
        QTest::newRow("javascript link") << QStringLiteral("[点我](javascript:alert(1))");
        QTest::newRow("file image") << QStringLiteral("![图](file:///etc/passwd)");
        QTest::newRow("autolinks") << QStringLiteral("<javascript:alert(1)> <file:///etc/passwd>");
        QTest::newRow("reference link") << QStringLiteral("[a][r]\n\n[r]: javascript:alert(1)");
        QTest::newRow("lists") << QStringLiteral("\n- 一\n+ 二\n1. 三\n2) 四");
        QTest::newRow("code") << QStringLiteral("\n```\ncode\n```\n    四个空格");
        QTest::newRow("emphasis") << QStringLiteral("**粗** _斜_ `码` ~~删~~ \\* \\");
        // An entity left as it is would be decoded when read back, and "&lt;b&gt;" would show as
        // "<b>". The row passes only if the ampersands themselves are shown.
        QTest::newRow("entities") << QStringLiteral("&lt;b&gt; &#35; &amp;");
        QTest::newRow("a table") << QStringLiteral("\na | b\n--- | ---\nc | d");
        QTest::newRow("other line separators") << QStringLiteral("甲\u2028# 乙\u0085# 丙\v# 丁");
    }

    void hostileTextReadsAsWritten()
    {
        QFETCH(QString, text);
        // The export of a harmless text gives the expected block kinds. No layout is written down
        // here, so a changed layout needs no change in this test as long as the text has no
        // influence on it.
        const QStringList plain = exportsOf(bookOf(QStringLiteral("平常")));
        const QStringList hostile = exportsOf(bookOf(text));
        // The pair of carriage return and line feed comes first in the pattern, so it counts as
        // one break and not two.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029\u0085\v\f]"));
        for (qsizetype i = 0; i < plain.size(); ++i) {
            QTextDocument expected;
            expected.setMarkdown(plain[i], QTextDocument::MarkdownDialectGitHub);
            QTextDocument got;
            got.setMarkdown(hostile[i], QTextDocument::MarkdownDialectGitHub);
            const QString which = QStringLiteral("export %1:\n").arg(i) + hostile[i];
            QVERIFY2(blockKinds(got) == blockKinds(expected), qPrintable(which));
            QVERIFY2(linksAndImages(got).isEmpty(), qPrintable(which));
            const QString shown = got.toPlainText().simplified();
            // The text is looked for line by line because an export may turn a break into a space
            // or a new block. "甲\r\n---\r\n乙" is searched as 甲, --- and 乙. Runs of whitespace are
            // reduced to one space on both sides, so indentation and block ends do not hide a
            // match.
            for (const QString& line : text.split(lineBreak)) {
                if (!line.trimmed().isEmpty())
                    QVERIFY2(shown.contains(line.simplified()), qPrintable(line + QStringLiteral(" in\n") + which));
            }
        }
    }

    // A passage of many lines is one quote, every line of it inside; a title reads as one line
    // with its direction and control characters gone.
    void quoteAndLine()
    {
        // All three kinds of break start a new quoted line, and the empty line between 三 and 四 is
        // dropped, since a gap without its mark would end the quote.
        QCOMPARE(markdownQuote(QStringLiteral("一\r二\r\n三\n\n四")), QStringLiteral("> 一\n> 二\n> 三\n> 四"));
        // The direction mark and the bell character vanish, the tab becomes a space, and the line
        // feed at the end is trimmed away.
        QCOMPARE(markdownInline(QStringLiteral("\u202Egnp.exe\t\u0007名\n")), QStringLiteral("gnp.exe 名"));
        // A paragraph keeps its line breaks. The dot after the number and the dash at the line
        // start are escaped, as they are what could make a list item.
        QCOMPARE(markdownParagraph(QStringLiteral("1. 甲\n-乙")), QStringLiteral("1\\. 甲\n\\-乙"));
    }
};

QTEST_MAIN(MarkdownEscapeTest)
#include "MarkdownEscapeTest.moc"
