/*
 * Checks the share card from its text rules up to the rendered image and the PNG made from it. The
 * passage and card helpers build a request and a card, and the tests then read the card back
 * through its named blocks: header, body, thoughts and source. Tables of rows drive the string
 * rules, while the layout tests compare whole lists, so the order of the texts matters as well as
 * their wording. Expected sizes are in card units, 340 wide, until render multiplies them by its
 * scale.
 */
#include "reader/features/reader/quote/QuoteCardFiles.h"
#include "reader/features/reader/quote/QuoteShareCard.h"

#include <QFontInfo>
#include <QTest>

using namespace veskly;

// Lets a layout travel through QFETCH as a test data column.
Q_DECLARE_METATYPE(QuoteCardLayout)

namespace {

// The defaults are untidy on purpose of the checks: the text has two spaces at either end and the
// title a bracketed note, so a card that skips trimming or cleaning shows it. The fixed time is
// what the inkWhite header prints as 二〇二五 · 三月五.
QuoteShareRequest passage(
    const QString& chapter = QStringLiteral("第一章 出门"), const QString& author = QStringLiteral("马伯庸"))
{
    QuoteShareRequest r;
    r.text = QStringLiteral("  长安城里的荔枝，要从岭南一路快马送来。  ");
    r.bookTitle = QStringLiteral("长安的荔枝（典藏版）");
    r.author = author;
    r.chapterTitle = chapter;
    r.time = QDateTime(QDate(2025, 3, 5), QTime(21, 40));
    return r;
}

QuoteShareCard card(QuoteCardLayout layout, QuoteShareRequest content = passage(),
    QuoteCardFont font = QuoteCardFont::system, QuoteCardBgColor bg = QuoteCardBgColor::paperWhite)
{
    return QuoteShareCard(std::move(content), QuoteCardStyle { layout, font, bg });
}

// Turns line separators inside laid out text back into plain newlines, so that it can be compared
// with the passage as it was given.
QString shown(QString text)
{
    return text.replace(QChar::LineSeparator, QLatin1Char('\n'));
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the rows for the slot of
// the same name without that ending.
class QuoteShareCardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleansBookTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("edition note") << "书名（典藏版）"
                                      << "书名";
        QTest::newRow("ascii brackets") << "书名 (2012版)"
                                        << "书名";
        QTest::newRow("leading tag") << "【限时】书名"
                                     << "书名";
        QTest::newRow("tortoise brackets") << "书名〔修订本〕"
                                           << "书名";
        QTest::newRow("subtitle") << "书名——副标题"
                                  << "书名";
        // Dropping the brackets would leave nothing, so the trimmed title is kept, brackets
        // included.
        QTest::newRow("only a bracketed part stays whole") << "  （典藏版） "
                                                           << "（典藏版）";
        // Cutting from the dash would leave an empty title here, so the dash only cuts when
        // something stands before it.
        QTest::newRow("a leading dash keeps the whole title") << " ——副标题 "
                                                              << "——副标题";
        QTest::newRow("unclosed bracket stays") << "书名（上"
                                                << "书名（上";
        // A run ends at the first closing bracket: （甲（乙） goes, and 丙） is left over with its
        // bracket.
        QTest::newRow("brackets do not nest") << "书名（甲（乙）丙）"
                                              << "书名丙）";
        QTest::newRow("every run goes") << "(a)书名(b)【c】"
                                        << "书名";
        QTest::newRow("trimmed") << "  书名  "
                                 << "书名";
        QTest::newRow("blank") << "   "
                               << "";
    }
    void cleansBookTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, cleaned);
        QCOMPARE(QuoteShareCard::_cleanBookTitle(title), cleaned);
    }

    void writesChineseNumbers_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "〇";
        QTest::newRow("5") << 5 << "五";
        // Below 100 the number is counted in tens: 10 has no 一 in front, 20 has no zero behind,
        // and 31 becomes 三十一.
        QTest::newRow("10") << 10 << "十";
        QTest::newRow("11") << 11 << "十一";
        QTest::newRow("19") << 19 << "十九";
        QTest::newRow("20") << 20 << "二十";
        QTest::newRow("31") << 31 << "三十一";
        QTest::newRow("99") << 99 << "九十九";
        // From 100 on the digits are written one by one, which is how years are read: 2025 gives
        // 二〇二五.
        QTest::newRow("100") << 100 << "一〇〇";
        QTest::newRow("2025") << 2025 << "二〇二五";
        QTest::newRow("2000") << 2000 << "二〇〇〇";
    }
    void writesChineseNumbers()
    {
        QFETCH(int, number);
        QFETCH(QString, text);
        QCOMPARE(QuoteShareCard::_toChineseNumber(number), text);
    }

    void printsDates_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("chinese");
        // The footer pads month and day to two digits. The Chinese form writes the year digit by
        // digit but counts month and day, and puts nothing after the day.
        QTest::newRow("5 March 2025") << QDate(2025, 3, 5) << "2025.03.05"
                                      << "二〇二五 · 三月五";
        QTest::newRow("31 December") << QDate(2024, 12, 31) << "2024.12.31"
                                     << "二〇二四 · 十二月三十一";
        QTest::newRow("10 October") << QDate(2030, 10, 10) << "2030.10.10"
                                    << "二〇三〇 · 十月十";
    }
    void printsDates()
    {
        QFETCH(QDate, date);
        QFETCH(QString, footer);
        QFETCH(QString, chinese);
        QCOMPARE(QuoteShareCard::footerDate(date), footer);
        QCOMPARE(QuoteShareCard::chineseDate(date), chinese);
    }

    void inkWhiteTitleSizeAndCut_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("vertical");
        // The size steps down with the length: 22 for four characters, 19 for five and six, 16.5
        // from seven on.
        QTest::newRow("4") << "一二三四" << 22.0 << "一二三四";
        QTest::newRow("5") << "一二三四五" << 19.0 << "一二三四五";
        QTest::newRow("6") << "一二三四五六" << 19.0 << "一二三四五六";
        QTest::newRow("7") << "一二三四五六七" << 16.5 << "一二三四五六七";
        QTest::newRow("8 stays whole") << "一二三四五六七八" << 16.5 << "一二三四五六七八";
        // Nine characters become seven and an ellipsis, so the cut title takes eight places, as
        // many as the longest row that stays whole.
        QTest::newRow("9 is cut") << "一二三四五六七八九" << 16.5 << "一二三四五六七…";
    }
    void inkWhiteTitleSizeAndCut()
    {
        QFETCH(QString, title);
        QFETCH(double, size);
        QFETCH(QString, vertical);
        QCOMPARE(QuoteShareCard::inkWhiteTitleSize(title), size);
        QCOMPARE(QuoteShareCard::inkWhiteTitle(title), vertical);
        // The card counts the cleaned title: an edition note adds nothing.
        QuoteShareRequest content = passage();
        // The note adds five characters. Counted raw, even the four character title would reach
        // nine and be cut.
        content.bookTitle = title + QStringLiteral("（修订版）");
        const QuoteShareCard c = card(QuoteCardLayout::inkWhite, content);
        QCOMPARE(c.textsOf(QStringLiteral("header")).first(), vertical);
    }

    void inkWhiteAuthorCut_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("shown");
        QTest::newRow("6 stays whole") << "一二三四五六"
                                       << "一二三四五六";
        // Five characters and the ellipsis fill six places again, the same as the longest author
        // shown whole.
        QTest::newRow("7 is cut to 5") << "一二三四五六七"
                                       << "一二三四五…";
    }
    void inkWhiteAuthorCut()
    {
        QFETCH(QString, author);
        QFETCH(QString, shown);
        QCOMPARE(QuoteShareCard::inkWhiteAuthor(author), shown);
        const QuoteShareCard c = card(QuoteCardLayout::inkWhite, passage(QStringLiteral("第一章"), author));
        // The inkWhite header holds title, author, label and date in this order. The parentheses
        // around the list keep the preprocessor from splitting the macro's arguments at the commas
        // inside the braces.
        QCOMPARE(c.textsOf(QStringLiteral("header")),
            (QStringList {
                QStringLiteral("长安的荔枝"), shown, QStringLiteral("摘录于"), QStringLiteral("二〇二五 · 三月五") }));
    }

    void verticalTextTakesOneCharacterPerLine()
    {
        // Spaces get lines of their own too, so the date's separator takes three lines.
        QCOMPARE(QuoteShareCard::verticalLines(QStringLiteral("二〇 · 三")),
            (QStringList { "二", "〇", " ", "·", " ", "三" }));
        // A combined emoji and a letter with its accent stay whole.
        const QString thumb = QStringLiteral("👍🏽");
        // The emoji is four UTF-16 units and the accented letter two. With the last character that
        // makes seven units but only three lines, so the split has to follow whole characters as a
        // reader sees them.
        const QString accented = QStringLiteral("e\u0301");
        QCOMPARE(QuoteShareCard::verticalLines(thumb + accented + QStringLiteral("书")),
            (QStringList { thumb, accented, QStringLiteral("书") }));
    }

    void sourceLinesPerLayout_data()
    {
        QTest::addColumn<QuoteCardLayout>("layout");
        QTest::addColumn<QString>("chapter");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QStringList>("source");
        QTest::newRow("classic") << QuoteCardLayout::classic << "第一章"
                                 << "马伯庸" << QStringList { "/ 长安的荔枝 · 第一章", "  马伯庸" };
        // Blank chapter and author count as missing: the separator before the chapter and the
        // whole author line go with them.
        QTest::newRow("classic without chapter or author") << QuoteCardLayout::classic << "  "
                                                           << " " << QStringList { "/ 长安的荔枝" };
        // The title and author already stand in this layout's header, so the source holds the
        // chapter alone, and without a chapter it is empty.
        QTest::newRow("inkWhite") << QuoteCardLayout::inkWhite << "第一章"
                                  << "马伯庸" << QStringList { "/ 第一章" };
        QTest::newRow("inkWhite without chapter") << QuoteCardLayout::inkWhite << ""
                                                  << "马伯庸" << QStringList {};
        // The pure layout names the book and the author here but leaves the chapter out.
        QTest::newRow("pure") << QuoteCardLayout::pure << "第一章"
                              << "马伯庸" << QStringList { "——《长安的荔枝》", "马伯庸" };
        QTest::newRow("pure without author") << QuoteCardLayout::pure << "第一章"
                                             << "" << QStringList { "——《长安的荔枝》" };
    }
    void sourceLinesPerLayout()
    {
        QFETCH(QuoteCardLayout, layout);
        QFETCH(QString, chapter);
        QFETCH(QString, author);
        QFETCH(QStringList, source);
        const QuoteShareCard c = card(layout, passage(chapter, author));
        QCOMPARE(c.textsOf(QStringLiteral("source")), source);
        // The block must have an empty rectangle exactly when it has no texts.
        QCOMPARE(c.blockRect(QStringLiteral("source")).isEmpty(), source.isEmpty());
    }

    void classicHeaderWithoutChapterKeepsItsPlace()
    {
        const QuoteShareCard with = card(QuoteCardLayout::classic);
        QCOMPARE(with.textsOf(QStringLiteral("header")), QStringList { QStringLiteral("第一章 出门") });
        QuoteShareRequest none = passage();
        // Here the optional holds no value at all, unlike the blank strings in the source line
        // rows.
        none.chapterTitle.reset();
        const QuoteShareCard without = card(QuoteCardLayout::classic, none);
        QVERIFY(without.textsOf(QStringLiteral("header")).isEmpty());
        // With no text in it the header still spans 58 units from y = 1, so the space is kept
        // although the chapter is gone.
        QCOMPARE(without.blockRect(QStringLiteral("header")).height(), 24.0 + 28 + 6);
        QCOMPARE(without.blockRect(QStringLiteral("header")).top(), 1.0);
    }

    void passageAndThoughtsAreNeverCut()
    {
        QuoteShareRequest content = passage();
        // Thirty copies of a 19 character sentence force many wrapped lines, and the newline adds
        // a second paragraph.
        content.text = QString(QStringLiteral("长安城里的荔枝，要从岭南一路快马送来。")).repeated(30)
            + QStringLiteral("\n第二段。");
        for (int i = 1; i <= 10; ++i)
            content.thoughts << QStringLiteral("第%1条想法：").arg(i)
                    + QString(QStringLiteral("很长的想法。")).repeated(i);
        const QuoteShareCard full = card(QuoteCardLayout::pure, content);
        // The body may be spread over several texts. Joined with nothing between them they must
        // give back the whole passage, so a lost character or paragraph break fails here.
        QCOMPARE(shown(full.textsOf(QStringLiteral("body")).join(QString())), content.text.trimmed());
        QCOMPARE(full.textsOf(QStringLiteral("thoughts")), content.thoughts);
        // Shows that the height follows the content instead of stopping at a fixed limit.
        QVERIFY(full.size().height() > 1500);

        // No thoughts, no block; the card only gets shorter.
        content.thoughts.clear();
        const QuoteShareCard bare = card(QuoteCardLayout::pure, content);
        QVERIFY(bare.blockRect(QStringLiteral("thoughts")).isEmpty());
        QVERIFY(bare.size().height() < full.size().height());
        QCOMPARE(bare.size().width(), 340.0);
    }

    void passageFontFollowsTheStyle_data()
    {
        // The font goes through the table as an int and is cast back in the test; the metatype
        // declared at the top covers the layout only.
        QTest::addColumn<int>("font");
        QTest::addColumn<QString>("family");
        QTest::newRow("serif") << int(QuoteCardFont::serif) << "Noto Serif CJK SC";
        QTest::newRow("kai") << int(QuoteCardFont::kai) << "LXGW WenKai";
    }
    void passageFontFollowsTheStyle()
    {
        QFETCH(int, font);
        QFETCH(QString, family);
        const QuoteShareCard c = card(QuoteCardLayout::classic, passage(), QuoteCardFont(font));
        for (const QuoteCardText& t : c.texts()) {
            // QFontInfo reports the font that was actually matched, so this needs both families
            // available where the test runs. The other blocks are checked by the families they ask
            // for, which must not include the passage font.
            if (t.block == QLatin1String("body"))
                QCOMPARE(QFontInfo(t.font).family(), family); // the installed font itself, not a stand-in
            else
                QVERIFY(!t.font.families().contains(family));
        }
        // The pure layout's quotation mark is always the serif.
        const QuoteShareCard pure = card(QuoteCardLayout::pure, passage(), QuoteCardFont(font));
        // Relies on the quotation mark being the first text of the pure layout. The kai row is the
        // telling one: the mark stays serif there.
        QCOMPARE(QFontInfo(pure.texts().first().font).family(), QStringLiteral("Noto Serif CJK SC"));
    }

    void rendersAtThreeTimesWithRoundedCorners()
    {
        const QuoteShareCard c = card(QuoteCardLayout::classic);
        const QImage image = c.render(3.0);
        QCOMPARE(image.width(), 1020);
        // A fractional height is rounded up so that the last row isn't lost; a card 200.5 high
        // would give 602 pixels, not 601.
        QCOMPARE(image.height(), int(std::ceil(c.size().height() * 3)));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        // Pixel 30 is 10 units in from the left edge, halfway down, where nothing but the
        // paperWhite background may show.
        QCOMPARE(image.pixelColor(30, image.height() / 2 + 1).name(), QStringLiteral("#fcfaf6"));
    }

    void pngKeepsEveryPixel()
    {
        const QImage image
            = card(QuoteCardLayout::pure, passage(), QuoteCardFont::kai, QuoteCardBgColor::deepInk).render(3.0);
        const QByteArray png = QuoteCardFiles::encodePng(image);
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(decoded.size(), image.size());
        // Both sides are brought to one format first, so the comparison turns on the pixels alone.
        QVERIFY(decoded == image.convertToFormat(QImage::Format_ARGB32)); // transparent corners included
        // A null image must throw instead of yielding an empty byte array.
        QVERIFY_THROWS_EXCEPTION(QuoteCardError, QuoteCardFiles::encodePng(QImage()));
    }

    void deepInkCastsTheDarkerShadow()
    {
        // Finds the highest alpha anywhere in the shadow, so the check doesn't depend on where the
        // shadow is densest.
        auto strongest = [](const QImage& shadow) {
            int alpha = 0;
            for (int y = 0; y < shadow.height(); ++y)
                for (int x = 0; x < shadow.width(); ++x)
                    alpha = std::max(alpha, qAlpha(shadow.pixel(x, y)));
            return alpha;
        };
        const QSizeF size(340, 300);
        // Both shadows have the same size and differ only in the flag: peak alpha is 56 of 255
        // with it and 20 without.
        QCOMPARE(strongest(QuoteShareCard::shadowImage(size, true)), 0x38);
        QCOMPARE(strongest(QuoteShareCard::shadowImage(size, false)), 0x14);
    }
};

// Creates the application object before the slots run; the font lookups above need it.
QTEST_MAIN(QuoteShareCardTest)
#include "QuoteShareCardTest.moc"
