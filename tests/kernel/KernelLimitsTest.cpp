// The reader kernel against hostile books: every file of the archive is inflated within the limit
// of its kind, the locations and page tables stop at theirs, and a book that cannot be shown says
// so instead of leaving the page empty. The limits are lowered here so small books show each rule.
#include <QJsonDocument>
#include <QTest>

#include "support/EpubBuilder.h"
#include "KernelHarness.h"
#include "support/TestSupport.h"

using veskly::test::EpubBuilder;
using veskly::test::KernelHarness;

namespace {

// Builds a book in which only the second chapter varies. The first and last carry different
// phrases, so a test can tell from the text on show which of them it has reached.
QByteArray threeChapters(const QString& middleBody)
{
    return EpubBuilder(QStringLiteral("限度"))
        .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("第一章"),
            EpubBuilder::paragraphs(4, QStringLiteral("第%1段，风从海上吹来。")))
        .chapter(QStringLiteral("ch2.xhtml"), QStringLiteral("第二章"), middleBody)
        .chapter(QStringLiteral("ch3.xhtml"), QStringLiteral("第三章"),
            EpubBuilder::paragraphs(4, QStringLiteral("第%1段，夜色渐深。")))
        .build();
}

} // namespace

// Each test makes its own KernelHarness, so lowered limits, messages and the open book do not
// carry over from one test to the next.
class KernelLimitsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KernelHarness> harness(const QString& limits = {})
    {
        // Returns null when the page does not load, which the tests check before they go on.
        auto h = std::make_unique<KernelHarness>();
        if (!h->load())
            return nullptr;
        // The limits can be changed only once the page has loaded, as VK lives in it, and must be
        // in place before openBook(). Object.assign replaces just the keys named and leaves the
        // other limits alone; the closing true gives the statement a plain value to return instead
        // of the whole table.
        if (!limits.isEmpty())
            h->run(QStringLiteral("Object.assign(VK.util.LIMITS, %1); true").arg(limits));
        return h;
    }

    // The text of the chapter frame on show, without the chapter-thought marker the kernel adds.
    static QString shownText(KernelHarness* h)
    {
        // Works on a copy of the body, so taking out the marker does not change the page under
        // test. When several chapter frames are loaded, their texts are joined with a bar.
        return h
            ->run(QStringLiteral(
                "VK.state.rendition.manager.views.all().map(v => { const b = v.contents.document.body.cloneNode(true);"
                " b.querySelectorAll('.vk-chapter-note').forEach(n => n.remove()); return b.textContent; }).join('|')"))
            .toString();
    }

    static int parserErrors(KernelHarness* h)
    {
        // Looks for the element that the browser's XML parser puts into a document it could not
        // parse, summed over the loaded chapter frames.
        return h
            ->run(QStringLiteral("VK.state.rendition.manager.views.all().reduce((n, v) =>"
                                 " n + v.contents.document.getElementsByTagName('parsererror').length, 0)"))
            .toInt();
    }

    // Jumps to a chapter and waits for its position report (a later re-report of the page before
    // does not count).
    static QJsonObject goTo(KernelHarness* h, const QString& target)
    {
        // The last known position is read before the jump. A target that lies on the position
        // already shown would bring no report with a different cfi, so the wait would run out and
        // give an empty object; callers must name another place.
        const QString before = h->ofType(QStringLiteral("location")).isEmpty()
            ? QString()
            : h->ofType(QStringLiteral("location")).last().value(QStringLiteral("cfi")).toString();
        h->mark();
        h->call(QStringLiteral("goToLocation"), { target });
        return h->waitFor(QStringLiteral("location"),
            [&](const QJsonObject& m) { return m.value(QStringLiteral("cfi")).toString() != before; });
    }

    static bool shows(KernelHarness* h, const QString& text)
    {
        // Polls for up to ten seconds, so the text need not be there when the position report
        // arrives.
        return veskly::test::waitUntil([&] { return shownText(h).contains(text); }, 10000);
    }

    static QString logged(KernelHarness* h)
    {
        // Gathers the log messages from the whole run regardless of the cursor, so it can be asked
        // repeatedly while other messages are being waited for.
        QStringList out;
        for (const QJsonObject& m : h->ofType(QStringLiteral("log")))
            out << m.value(QStringLiteral("message")).toString();
        return out.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase() skips the test functions of the whole class, so a build
        // without the assets does not count as failed.
        if (!QFileInfo::exists(KernelHarness::builtAssetsDir() + QStringLiteral("/index.html")))
            QSKIP("the reader kernel's assets are not built");
    }

    void chapterBeyondItsLimitShowsAsTooLarge()
    {
        auto h = harness(QStringLiteral("{chapter: 20000}"));
        QVERIFY(h);
        // Fifteen Chinese characters and marks at three bytes each make 45 bytes a paragraph
        // before digits and tags, so 600 of them come to at least 27000, past the 20000 set above.
        const QString big = EpubBuilder::paragraphs(600, QStringLiteral("第%1段，琥珀灯塔在雾里忽明忽暗。"));
        h->openBook(threeChapters(big), KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("location")).isEmpty());
        // The oversized chapter still has a position of its own: jumping to it must bring a
        // report, not a failure.
        QVERIFY(!goTo(h.get(), QStringLiteral("text/ch2.xhtml")).isEmpty());
        QVERIFY2(shows(h.get(), QStringLiteral("本章内容过大，无法显示")), qPrintable(shownText(h.get())));
        // Reading goes on past it, and search does not count the notice or the chapter.
        QVERIFY(!goTo(h.get(), QStringLiteral("text/ch3.xhtml")).isEmpty());
        QVERIFY(shows(h.get(), QStringLiteral("夜色渐深")));
        h->mark();
        // The word searched for occurs in the kernel's notice but not in the text of the book, so
        // a hit could only come from the notice.
        h->call(QStringLiteral("searchBook"), { QStringLiteral("过大") });
        QCOMPARE(h->waitFor(QStringLiteral("searchResults")).value(QStringLiteral("results")).toArray().size(), 0);
        QVERIFY(h->ofType(QStringLiteral("openFailed")).isEmpty());
    }

    void emptyOrMalformedChapterShowsEmpty_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty file") << QByteArray();
        // Broken in two ways: &nbsp; is not among the entities XML defines by itself, and the b
        // element is still open when its paragraph closes.
        QTest::newRow("not well-formed") << QByteArrayLiteral(
            "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>未闭合 &nbsp; "
            "<b>粗</p></html>");
        QTest::newRow("not markup at all") << QByteArrayLiteral("just some text < & >");
    }
    void emptyOrMalformedChapterShowsEmpty()
    {
        QFETCH(QByteArray, file);
        auto h = harness();
        QVERIFY(h);
        const QByteArray epub
            = EpubBuilder(QStringLiteral("坏章"))
                  .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("第一章"), QStringLiteral("<p>开头。</p>"))
                  .rawChapter(QStringLiteral("ch2.xhtml"), QStringLiteral("第二章"), file)
                  .chapter(QStringLiteral("ch3.xhtml"), QStringLiteral("第三章"), QStringLiteral("<p>结尾。</p>"))
                  .build();
        h->openBook(epub, KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("location")).isEmpty());
        QVERIFY(!goTo(h.get(), QStringLiteral("text/ch2.xhtml")).isEmpty());
        // Trimmed first, since white space left in the body still counts as an empty chapter.
        QVERIFY2(veskly::test::waitUntil([&] { return shownText(h.get()).trimmed().isEmpty(); }, 10000),
            qPrintable(shownText(h.get())));
        // Empty text alone would not tell how the chapter was handled; there must be no error
        // element from the parser in the frame either.
        QCOMPARE(parserErrors(h.get()), 0);
        // The chapter after the bad one has to open as usual.
        QVERIFY(!goTo(h.get(), QStringLiteral("text/ch3.xhtml")).isEmpty());
        QVERIFY(shows(h.get(), QStringLiteral("结尾")));
    }

    void documentsBeyondTheirLimitKeepTheBookClosed_data()
    {
        // Each row lowers one limit and leaves the others as they are, so the refusal can be put
        // down to that one kind of file.
        QTest::addColumn<QString>("limits");
        QTest::newRow("container") << "{container: 100}";
        QTest::newRow("package document") << "{package: 300}";
        QTest::newRow("navigation document") << "{nav: 100}";
    }
    void documentsBeyondTheirLimitKeepTheBookClosed()
    {
        QFETCH(QString, limits);
        auto h = harness(limits);
        QVERIFY(h);
        h->openBook(threeChapters(QStringLiteral("<p>中间。</p>")), KernelHarness::options());
        const QJsonObject failed = h->waitFor(QStringLiteral("openFailed"));
        QCOMPARE(failed.value(QStringLiteral("reason")).toString(), QStringLiteral("tooLarge"));
        // No position report means that no page of the refused book came up.
        QVERIFY(h->ofType(QStringLiteral("location")).isEmpty());
        // The kernel is free for the next book.
        h->run(
            QStringLiteral("Object.assign(VK.util.LIMITS, {container: 262144, package: 8388608, nav: 8388608}); true"));
        // Moves the cursor to the end, so the wait below takes its report from the second opening
        // in the same page.
        h->mark();
        h->openBook(threeChapters(QStringLiteral("<p>中间。</p>")), KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("location")).isEmpty());
    }

    void unreadableBooksSayWhy_data()
    {
        QTest::addColumn<QByteArray>("epub");
        // The first row fails as an archive. The second is a proper archive, but its navigation is
        // cut off inside a tag and there is no chapter to show.
        QTest::newRow("not an archive") << QByteArrayLiteral("this is not a zip file at all");
        QTest::newRow("navigation not well-formed, no chapters")
            << EpubBuilder(QStringLiteral("空")).rawNavigation(QByteArrayLiteral("<nav")).build();
    }
    void unreadableBooksSayWhy()
    {
        QFETCH(QByteArray, epub);
        auto h = harness();
        QVERIFY(h);
        h->openBook(epub, KernelHarness::options());
        const QJsonObject failed = h->waitFor(QStringLiteral("openFailed"));
        // A damaged book gives a different reason from one past a limit, which reports tooLarge or
        // tooMany in the other tests.
        QCOMPARE(failed.value(QStringLiteral("reason")).toString(), QStringLiteral("unreadable"));
        QVERIFY(h->ofType(QStringLiteral("location")).isEmpty());
    }

    void locationsAndPagesStopAtTheirLimits()
    {
        // One location and two pages are far less than a book of 68 paragraphs in three chapters
        // needs, so both tables must run into their limit.
        auto h = harness(QStringLiteral("{locations: 1, pages: 2}"));
        QVERIFY(h);
        const QString body = EpubBuilder::paragraphs(
            60, QStringLiteral("第%1段，码头上的人们三三两两地散去，只剩下几只海鸥还在低空盘旋。"));
        h->openBook(threeChapters(body), KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("location")).isEmpty());
        // Both messages have to be in the log, in whichever order they come. The position report
        // above can arrive before this work has ended, hence the separate wait of up to a minute.
        QVERIFY(veskly::test::waitUntil(
            [&] {
                const QString log = logged(h.get());
                return log.contains(QStringLiteral("locations given up"))
                    && log.contains(QStringLiteral("page table given up"));
            },
            60000));
        // A table that was given up must not be posted in part.
        QVERIFY(h->ofType(QStringLiteral("locationsSaved")).isEmpty());
        QVERIFY(h->ofType(QStringLiteral("pageTable")).isEmpty());
        // The position is still reported, its percentage estimated from the chapter sizes.
        const QJsonObject there = goTo(h.get(), QStringLiteral("text/ch3.xhtml"));
        // Counted in paragraphs, 64 of 68 lie before the third chapter, about 0.94. The bound of
        // 0.3 leaves wide room for how the estimate weighs the chapters, yet tells it from a
        // position near the start.
        QVERIFY(there.value(QStringLiteral("percentage")).toDouble() > 0.3);
        QCOMPARE(there.value(QStringLiteral("globalTotal")).toInt(), 0);
    }

    // A count past its limit refuses the book and says which; the kernel is free for the next.
    void countsPastTheirLimitRefuseTheBook_data()
    {
        QTest::addColumn<QString>("limits");
        QTest::addColumn<QByteArray>("epub");
        QTest::addColumn<QString>("what");
        // Three chapters pass a limit of two for the spine and for the contents. With the
        // container and package files the archive has at least five entries, past the limit of
        // four.
        const QByteArray plain = threeChapters(QStringLiteral("<p>中间。</p>"));
        QByteArray nested = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                            "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>目录</title></head><body>"
                            "<nav epub:type=\"toc\">";
        // Puts each list inside the item of the list before it, six levels deep against a limit of
        // four. The second loop closes them again, so the document stays well-formed and depth is
        // its only fault.
        for (int i = 0; i < 6; ++i)
            nested += "<ol><li><a href=\"text/ch1.xhtml\">层</a>";
        for (int i = 0; i < 6; ++i)
            nested += "</li></ol>";
        nested += "</nav></body></html>";
        const QByteArray deepNav
            = EpubBuilder(QStringLiteral("深目录"))
                  .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("一"), QStringLiteral("<p>一。</p>"))
                  .rawNavigation(nested)
                  .build();
        const QByteArray styled
            = EpubBuilder(QStringLiteral("样式"))
                  .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("一"), QStringLiteral("<p>一。</p>"))
                  .styleSheet(QStringLiteral("p { margin: 0; }\n").repeated(20))
                  .build();
        QTest::newRow("archive entries") << "{entries: 4}" << plain << "entries";
        QTest::newRow("spine items") << "{spine: 2}" << plain << "spine";
        QTest::newRow("contents entries") << "{navEntries: 2}" << plain << "nav";
        // The number of entries and the depth of the contents are separate limits but are reported
        // under the same name.
        QTest::newRow("contents depth") << "{navDepth: 4}" << deepNav << "nav";
        QTest::newRow("style sheet size") << "{stylesheet: 100}" << styled << "stylesheet";
    }
    void countsPastTheirLimitRefuseTheBook()
    {
        QFETCH(QString, limits);
        QFETCH(QByteArray, epub);
        QFETCH(QString, what);
        auto h = harness(limits);
        QVERIFY(h);
        h->openBook(epub, KernelHarness::options());
        const QJsonObject failed = h->waitFor(QStringLiteral("openFailed"));
        // The reason is the same for all the rows, the size of a style sheet included; only the
        // field checked next tells which limit was passed.
        QCOMPARE(failed.value(QStringLiteral("reason")).toString(), QStringLiteral("tooMany"));
        QCOMPARE(failed.value(QStringLiteral("what")).toString(), what);
        QVERIFY(h->ofType(QStringLiteral("location")).isEmpty());
        // Lifts the limits and opens the very same bytes again, which shows that the lowered limit
        // and nothing else in the book caused the refusal.
        h->run(QStringLiteral("Object.assign(VK.util.LIMITS, {entries: 10000, spine: 10000, navEntries: 20000, "
                              "navDepth: 64, stylesheet: 2097152}); true"));
        h->mark();
        h->openBook(epub, KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("location")).isEmpty());
    }

    // Book text the engine would choke on is made harmless before it is parsed or laid out: a
    // control character in the title no longer makes the package unreadable, entity declarations
    // expand to nothing, and a million columns or grid tracks are dropped. A chapter of too many
    // elements shows as too large.
    void hostileMarkupIsDefused()
    {
        // Only the third chapter, with its 300 paragraphs, goes past 200 elements; the first two
        // hold a handful each.
        auto h = harness(QStringLiteral("{elements: 200}"));
        QVERIFY(h);
        QByteArray laughs
            = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html [\n<!ENTITY a \"哈哈哈哈哈哈哈哈\">\n";
        // Each entity stands for ten of the one before: e1 is ten times a, e2 a hundred times, and
        // e11, which the body uses, 100000000000 times. The reference built for e0 in the first
        // round is not used, as e1 refers to a instead.
        for (int i = 1; i < 12; ++i) {
            const QByteArray ref = "&e" + QByteArray::number(i - 1) + ";";
            laughs += "<!ENTITY e" + QByteArray::number(i) + " \"" + (i == 1 ? QByteArray("&a;") : ref).repeated(10)
                + "\">\n";
        }
        laughs += "]>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>笑</title></head><body><p>前言</p>"
                  "<p>&e11;</p></body></html>";
        const QByteArray epub
            = EpubBuilder(QStringLiteral("控制\x01字符\x1f书名"))
                  .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("第一章"),
                      QStringLiteral("<style>p { column-count: 1000000; }</style>"
                                     "<p id=\"cols\" style=\"columns: 100000 1px\">分栏。</p>"
                                     "<div id=\"grid\" class=\"g\">格子。</div>"))
                  .rawChapter(QStringLiteral("ch2.xhtml"), QStringLiteral("第二章"), laughs)
                  .chapter(QStringLiteral("ch3.xhtml"), QStringLiteral("第三章"),
                      EpubBuilder::paragraphs(300, QStringLiteral("第%1段。")))
                  .styleSheet(QStringLiteral(".g { display: grid; grid-template-columns: repeat(1000000, 1px); }"))
                  .build();
        h->openBook(epub, KernelHarness::options());
        // On failure the kernel's log is printed, as it may say why no page came.
        QVERIFY2(!h->waitFor(QStringLiteral("location")).isEmpty(), qPrintable(logged(h.get())));
        QVERIFY(h->ofType(QStringLiteral("openFailed")).isEmpty());
        // Looks through the loaded frames for the first one holding the element and returns the
        // computed value, which reflects the book's rules after the kernel has dealt with them.
        const auto style = [&](const QString& id, const QString& property) {
            return h
                ->run(QStringLiteral("(() => { for (const v of VK.state.rendition.manager.views.all()) {"
                                     " const el = v.contents.document.getElementById('%1');"
                                     " if (el) return getComputedStyle(el)['%2']; } return null; })()")
                          .arg(id, property))
                .toString();
        };
        // Waits until the first chapter's text is there before its styles are read.
        QVERIFY(shows(h.get(), QStringLiteral("分栏")));
        // The paragraph is given columns twice, by the style element in the chapter and by its own
        // style attribute. The value is auto only if neither count took effect.
        QCOMPARE(style(QStringLiteral("cols"), QStringLiteral("columnCount")), QStringLiteral("auto"));
        // One implicit track the width of the page, not a million of a pixel.
        QCOMPARE(
            style(QStringLiteral("grid"), QStringLiteral("gridTemplateColumns")).split(QLatin1Char(' ')).size(), 1);

        QVERIFY(!goTo(h.get(), QStringLiteral("text/ch2.xhtml")).isEmpty());
        QVERIFY(veskly::test::waitUntil(
            [&] { return !shownText(h.get()).contains(QStringLiteral("哈哈哈哈哈哈哈哈哈")); }));
        // A bound on the whole text, so an expansion in another form would be noticed too.
        QVERIFY(shownText(h.get()).size() < 1000);
        QVERIFY(!goTo(h.get(), QStringLiteral("text/ch3.xhtml")).isEmpty());
        // The notice is the same as for a chapter with too many bytes. The text printed on failure
        // is cut to 200 characters, since an undetected chapter would print all its paragraphs.
        QVERIFY2(shows(h.get(), QStringLiteral("本章内容过大，无法显示")), qPrintable(shownText(h.get()).left(200)));
    }
};

// The class is declared in a source file and not in a header, so its generated moc code has to be
// included at the end of this same file.
QTEST_MAIN(KernelLimitsTest)
#include "KernelLimitsTest.moc"
