// The reader kernel in a real web engine: opening, turning, restyling, searching, highlights,
// selections, links and the caches, driven only through the host's calls and messages.
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QFile>
#include <QTest>
#include <QWebEngineView>

#include "support/EpubBuilder.h"
#include "KernelHarness.h"
#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"

using veskly::test::EpubBuilder;
using veskly::test::KernelHarness;

namespace {

// Paints a diagonal gradient from the top left corner to the bottom right and returns it encoded
// as PNG. Painting is ended before the save, so the image is complete when it is encoded. The size
// given here is the size pictureTapSendsTheImage() expects back from the kernel, so the two must
// change together.
QByteArray pngBytes(int w, int h, QColor a, QColor b)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// The fixture holds this word exactly three times: in p1, in last1 near the end of chapter one,
// and in c2end in chapter two. The search test relies on that count and on that order, so another
// use of the word in the book text would break it.
const QString kSearchWord = QStringLiteral("琥珀灯塔");

// A long Chinese chapter with a footnote, links, a picture and a script that must never run; a Latin
// chapter; and the notes.
QByteArray fixtureBook()
{
    QString ch1 = QStringLiteral("<h1>第一章 长夜</h1>\n");
    ch1 += QStringLiteral("<p "
                          "id=\"p1\">夜色渐深，城里的灯一盏一盏地熄了。他坐在窗前，看着远处那座%"
                          "1的光在雾里忽明忽暗，心里想着明天的事。</p>\n")
               .arg(kSearchWord);
    // The selection and highlight tests address this paragraph by character offset. Its first
    // child is the text before the note link and its last child is the text after it, so wording,
    // punctuation and the place of the link all matter. Offsets 0 to 6, for example, must give
    // "书上说，旧时".
    ch1 += QStringLiteral("<p id=\"p2\">书上说，旧时的航海人靠星辰辨认方向<a epub:type=\"noteref\" id=\"ref1\" "
                          "href=\"notes.xhtml#fn1\">[1]</a>，而今天的人早已习惯了别的东西。</p>\n");
    ch1 += QStringLiteral("<p id=\"p3\">关于这件事，可以参看<a id=\"ext\" "
                          "href=\"https://example.org/lighthouse\">外面的一篇文章</a>，那里写得更详细。</p>\n");
    ch1 += QStringLiteral("<p id=\"p4\">这里有一个<a id=\"broken\" "
                          "href=\"missing.xhtml#nowhere\">已经失效的链接</a>，点了也不该出事。</p>\n");
    // The script tries to leave a mark in two places, on its own chapter document and on the body
    // of the page around it. bookScriptsNeverRun() reads both places, so the attribute name has to
    // stay the same in both.
    ch1 += QStringLiteral("<script>document.documentElement.setAttribute('data-pwned', 'script'); try { "
                          "parent.document.body.setAttribute('data-pwned', 'script'); } catch (e) {}</script>\n");
    ch1 += QStringLiteral("<p id=\"p5\"><img id=\"pic\" src=\"../images/pic.png\" alt=\"图\" "
                          "onerror=\"document.documentElement.setAttribute('data-pwned','handler')\"/></p>\n");
    // The bulk makes the chapter long enough for the tests that turn through it: the option test
    // walks to page 5, and the chapter crossing expects the progress to be past 0.3 once this
    // chapter lies behind.
    ch1 += EpubBuilder::paragraphs(90,
        QStringLiteral(
            "第%1段。风从海上吹来，带着盐和铁锈的味道。Mixed Latin text keeps its rhythm with CJK characters: "
            "the quick brown fox jumps over the lazy dog. 码头上的人们三三两两地散去，只剩下几只海鸥还在低空盘旋，"
            "像是在寻找什么遗落的东西。"));
    // The second search hit. It sits after the ninety paragraphs so that jumping to it has to land
    // on a page later than the first.
    ch1 += QStringLiteral("<p id=\"last1\">第一章最后一段，远处又亮起了%1。</p>\n").arg(kSearchWord);

    QString ch2 = QStringLiteral("<h1>Chapter Two</h1>\n");
    ch2 += EpubBuilder::paragraphs(30,
        QStringLiteral("Paragraph %1. It was a bright cold day in April, and the clocks were striking thirteen; "
                       "the hallway smelt of boiled cabbage and old rag mats."));
    ch2 += QStringLiteral("<p id=\"c2end\">The keeper lit the %1 again.</p>\n").arg(kSearchWord);

    // The note carries both inline markup and a link back to its reference. The preview test
    // expects the emphasis to survive and the "[1]" back link to be gone, so both are needed here.
    const QString notes = QStringLiteral(
        "<h1>注释</h1>\n<aside epub:type=\"footnote\" id=\"fn1\"><p><a href=\"ch1.xhtml#ref1\">[1]</a> "
        "古人以<em>北极星</em>定方位，<strong>最为可靠</strong>。</p></aside>\n");

    // The order of the chapters shows up in the positions: EPUB CFIs number children in even
    // steps, so the first spine item is /6/2, the second /6/4. The tests compare with those
    // prefixes, and adding a chapter in front would shift them.
    return EpubBuilder(QStringLiteral("测试之书"))
        .styleSheet(QStringLiteral("p { text-indent: 2em; margin: 0; }"))
        .chapter(QStringLiteral("ch1.xhtml"), QStringLiteral("第一章 长夜"), ch1)
        .chapter(QStringLiteral("ch2.xhtml"), QStringLiteral("Chapter Two"), ch2)
        .chapter(QStringLiteral("notes.xhtml"), QStringLiteral("注释"), notes)
        .resource(QStringLiteral("images/pic.png"),
            pngBytes(480, 320, QColor(0x4A, 0x90, 0xE2), QColor(0xEC, 0xA5, 0x42)), QStringLiteral("image/png"))
        .build();
}

// Turns a string into a quoted JavaScript literal, so it can be put into a script without breaking
// on quotes or backslashes. A JSON document is built from an array here, so the text is wrapped in
// one and the brackets are cut off again: ["a\"b"] loses its first and last character and leaves
// "a\"b".
QString js(const QString& s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray { s }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

// Most tests share one open book in one page, because loading the engine and counting the
// locations is slow. Qt Test runs the slots in the order they are declared, so a test that uses
// the shared page should put it back to the first page and the default options when it is done.
// Tests that need another book or a damaging input build a harness of their own.
class KernelTest : public QObject {
    Q_OBJECT

private:
    // The shared harness, created in initTestCase() and kept until the test object goes. The
    // helpers below work on this one, not on the local harnesses some tests create.
    std::unique_ptr<KernelHarness> k;
    // Kept for the whole run, because the cache test opens the same bytes again and the broken
    // input test uses them to show that the page has recovered.
    QByteArray book;
    // The location reported when the shared book opened, used as the baseline for "the first
    // page". backToStart() returns to its CFI. reopensFastFromItsCaches() replaces it after
    // opening the book afresh, so that later tests compare with the current opening.
    QJsonObject first;

    // Joins the kernel's jsError messages, one compact JSON object to a line, so that a failed
    // check shows what went wrong inside the page.
    QString errors() const
    {
        QStringList out;
        for (const QJsonObject& e : k->ofType(QStringLiteral("jsError")))
            out << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return out.join(QLatin1Char('\n'));
    }

    // Whether the text at `cfi` lies on the page shown now.
    bool cfiVisible(const QString& cfi)
    {
        // Each view is asked to resolve the CFI, and one that cannot is skipped. The text box is
        // measured inside the chapter's iframe, so the iframe's own offset is added before
        // comparing with the stage. The extra pixel keeps a box lying exactly on the edge inside:
        // with the stage at 40 and the text at 40, the tested point is 41. The first view that
        // yields a range decides, and with none the answer is false.
        return k
            ->run(QStringLiteral(
                "(() => { const r = VK.state.rendition; for (const v of r.manager.views.all()) { let range = null;"
                " try { range = v.contents.range(%1); } catch (e) {} if (!range) continue;"
                // A bare point between two characters may be drawn at the end of the line before; judge by the
                // character after it.
                " if (range.collapsed && range.startContainer.nodeType === 3 && range.startOffset < "
                "range.startContainer.length) range.setEnd(range.startContainer, range.startOffset + 1);"
                " const rects = range.getClientRects(); const box = rects.length ? rects[0] : "
                "range.getBoundingClientRect();"
                " const off = v.iframe.getBoundingClientRect(); const stage = "
                "document.getElementById('stage').getBoundingClientRect();"
                " const x = box.left + off.left + 1, y = box.top + off.top + 1;"
                " return x >= stage.left && x < stage.right && y >= stage.top && y < stage.bottom; } return false; "
                "})()")
                      .arg(js(cfi)))
            .toBool();
    }

    // Raw geometry for failure messages: the text box, the iframe offset, the container's scroll
    // position and the page step of each view. A lookup that throws adds its error text instead of
    // a box, which tells an unresolvable CFI from one that is merely off the page.
    QString cfiBox(const QString& cfi)
    {
        return k
            ->run(QStringLiteral(
                "(() => { const r = VK.state.rendition; const out = []; for (const v of r.manager.views.all()) { let "
                "range = null;"
                " try { range = v.contents.range(%1); } catch (e) { out.push('err ' + e.message); } if (!range) "
                "continue;"
                " const b = range.getBoundingClientRect(); const off = v.iframe.getBoundingClientRect();"
                " out.push(JSON.stringify({b: [b.left, b.top, b.width, b.height], off: [off.left, off.top, off.width], "
                "scroll: r.manager.container.scrollLeft, delta: r.manager.layout.delta})); }"
                " return out.join(' '); })()")
                      .arg(js(cfi)))
            .toString();
    }

    // Centre of an element of the chapter on show, in web view coordinates.
    QPointF centreOf(const QString& selector)
    {
        // An element's box is relative to its iframe, while clicks are sent in view coordinates,
        // so the iframe offset is added. An element 60 wide at 100, in an iframe at 40, has its
        // centre at 100 + 40 + 30 = 170.
        const QVariantList p
            = k->run(
                   QStringLiteral(
                       "(() => { for (const v of VK.state.rendition.manager.views.all()) { const el = "
                       "v.contents.document.querySelector(%1);"
                       " if (!el) continue; const r = el.getBoundingClientRect(); const off = "
                       "v.iframe.getBoundingClientRect();"
                       " return [r.left + off.left + r.width / 2, r.top + off.top + r.height / 2]; } return null; })()")
                       .arg(js(selector)))
                  .toList();
        // If no view holds the element, the script returns null, which becomes an empty list here.
        // The point (-1, -1) lies outside the view, and callers can test for it.
        return p.size() == 2 ? QPointF(p[0].toDouble(), p[1].toDouble()) : QPointF(-1, -1);
    }

    // Jumps to a CFI or to a chapter href and returns the location reported for it. The mark comes
    // before the call, so an older location message is not taken for the answer. An empty object
    // means no report came in time.
    QJsonObject goTo(const QString& target)
    {
        k->mark();
        k->call(QStringLiteral("goToLocation"), { target });
        return k->waitFor(QStringLiteral("location"));
    }

    // Puts the shared page back on the opening page. It does not jump when the page is already
    // there, so a caller must not wait for a location message after it. The QVERIFY returns from
    // this helper alone: a failure is recorded, but the calling test carries on.
    void backToStart()
    {
        const QString start = first.value(QStringLiteral("cfi")).toString();
        if (k->run(QStringLiteral("VK.render.currentCfi()")).toString() != start)
            QVERIFY(!goTo(start).isEmpty());
        // Leaves the messages of the jump behind, so the test's next wait sees what the test
        // itself causes.
        k->mark();
    }

private slots:
    // Qt Test calls this before the other slots, and skips them if it fails, which is why they can
    // use the shared book without checking that it opened.
    void initTestCase()
    {
        book = fixtureBook();
        QVERIFY(!book.isEmpty());
        k = std::make_unique<KernelHarness>();
        QVERIFY2(k->load(), "kernel page did not load (are the assets built?)");
        k->openBook(book, KernelHarness::options());
        const QJsonObject toc = k->waitFor(QStringLiteral("toc"));
        // One entry for each of the three chapters of the fixture.
        QCOMPARE(toc.value(QStringLiteral("toc")).toArray().size(), 3);
        first = k->waitFor(QStringLiteral("location"));
        QVERIFY(!first.isEmpty());
        // Percentages are estimates until the locations are known; let the tests see settled ones.
        QVERIFY(!k->waitFor(QStringLiteral("locationsSaved"), {}, 60000).isEmpty());
        k->mark();
    }

    void opensAtTheFirstPage()
    {
        // In a CFI, /6 is the spine and /2 its first item, so this prefix means the first chapter,
        // whatever the exact character is.
        QVERIFY(first.value(QStringLiteral("cfi")).toString().startsWith(QLatin1String("epubcfi(/6/2!")));
        QCOMPARE(first.value(QStringLiteral("chapterTitle")).toString(), QStringLiteral("第一章 长夜"));
        QCOMPARE(first.value(QStringLiteral("chapterCurrentPage")).toInt(), 1);
        QVERIFY(first.value(QStringLiteral("chapterTotalPages")).toInt() > 3);
        QCOMPARE(first.value(QStringLiteral("percentage")).toDouble(), 0.0);
        // The table of contents came while the book was opening, so it is looked up among the
        // messages already received instead of being waited for.
        const QJsonArray toc = k->ofType(QStringLiteral("toc")).first().value(QStringLiteral("toc")).toArray();
        QCOMPARE(toc[1].toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Chapter Two"));
        // The href is given relative to the package, with its folder. This is the same form the
        // tests pass to goToLocation, as in "text/ch2.xhtml#c2end".
        QCOMPARE(toc[1].toObject().value(QStringLiteral("href")).toString(), QStringLiteral("text/ch2.xhtml"));
        QVERIFY2(k->ofType(QStringLiteral("jsError")).isEmpty(), qPrintable(errors()));
    }

    void bookScriptsNeverRun()
    {
        // Joins the mark on the outer page with the mark and the sandbox attribute of each view.
        // With one view and no marks that gives two empty fields and the attribute,
        // "||allow-same-origin". The sandbox value matters as much as the marks: it lacks
        // allow-scripts, which keeps book scripts from running, while same-origin access lets the
        // kernel reach into the chapter document.
        const QString probe
            = k->run(QStringLiteral("(() => { const out = [document.body.getAttribute('data-pwned') || ''];"
                                    " for (const v of VK.state.rendition.manager.views.all()) "
                                    "out.push(v.contents.document.documentElement.getAttribute('data-pwned') || '',"
                                    " v.iframe.getAttribute('sandbox')); return out.join('|'); })()"))
                  .toString();
        QCOMPARE(probe, QStringLiteral("||allow-same-origin"));
    }

    void turnsPagesForwardAndBack()
    {
        k->mark();
        k->call(QStringLiteral("nextPage"));
        // The wait asks for a page other than 1, because the opening page may be reported again
        // before the turn. The check below then settles that the turn went exactly one page.
        const QJsonObject second = k->waitFor(QStringLiteral("location"),
            [](const QJsonObject& m) { return m.value(QStringLiteral("chapterCurrentPage")).toInt() != 1; });
        QCOMPARE(second.value(QStringLiteral("chapterCurrentPage")).toInt(), 2);
        QVERIFY(second.value(QStringLiteral("cfi")).toString() != first.value(QStringLiteral("cfi")).toString());
        // Progress counts whole stretches of text: a page inside the first one still reads as the
        // start. It never goes back.
        QVERIFY(second.value(QStringLiteral("percentage")).toDouble()
            >= first.value(QStringLiteral("percentage")).toDouble());
        QVERIFY(second.value(QStringLiteral("percentage")).toDouble() < 0.2);
        k->call(QStringLiteral("prevPage"));
        const QJsonObject back = k->waitFor(QStringLiteral("location"),
            [](const QJsonObject& m) { return m.value(QStringLiteral("chapterCurrentPage")).toInt() == 1; });
        // Going back has to land on the very same CFI, not just on the same page number. A drift
        // here would shift a reader's saved place a little with each turn.
        QCOMPARE(back.value(QStringLiteral("cfi")).toString(), first.value(QStringLiteral("cfi")).toString());
        QCOMPARE(back.value(QStringLiteral("chapterCurrentPage")).toInt(), 1);
    }

    void crossesIntoTheNextChapter()
    {
        const int pages = first.value(QStringLiteral("chapterTotalPages")).toInt();
        k->mark();
        QJsonObject loc;
        // Runs one turn past the chapter's end. With 30 pages, the turns 2 to 30 expect those
        // numbers, and turn 31 expects page 1, which is the first page of the next chapter. Each
        // turn is waited for before the next is asked for, so the turns cannot overlap.
        for (int page = 2; page <= pages + 1; ++page) {
            k->call(QStringLiteral("nextPage"));
            // Background work may report the same page again with a finer percentage; wait for the turn.
            loc = k->waitFor(QStringLiteral("location"), [&](const QJsonObject& m) {
                return m.value(QStringLiteral("chapterCurrentPage")).toInt() == (page <= pages ? page : 1);
            });
            QVERIFY2(!loc.isEmpty(), qPrintable(QStringLiteral("no turn to page %1").arg(page)));
        }
        QCOMPARE(loc.value(QStringLiteral("chapterTitle")).toString(), QStringLiteral("Chapter Two"));
        // Past the long first chapter the progress has moved on.
        QVERIFY(loc.value(QStringLiteral("percentage")).toDouble() > 0.3);
        k->call(QStringLiteral("prevPage"));
        // Chapter two was on page 1, so a page number above 1 can be told apart from a repeated
        // report of it. Going back over the border must land on the last page of chapter one, not
        // on its first.
        loc = k->waitFor(QStringLiteral("location"),
            [](const QJsonObject& m) { return m.value(QStringLiteral("chapterCurrentPage")).toInt() > 1; });
        QCOMPARE(loc.value(QStringLiteral("chapterTitle")).toString(), QStringLiteral("第一章 长夜"));
        QCOMPARE(loc.value(QStringLiteral("chapterCurrentPage")).toInt(), pages);
        backToStart();
    }

    // Each row changes one option and leaves the others at their defaults. The column is a
    // QJsonValue because the options mix numbers and strings.
    void optionChangesKeepThePosition_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("bigger type") << "fontSize" << QJsonValue(26);
        QTest::newRow("looser lines") << "lineHeight" << QJsonValue(2.4);
        QTest::newRow("kai face") << "fontFamily" << QJsonValue(QStringLiteral("kai"));
        QTest::newRow("serif face") << "fontFamily" << QJsonValue(QStringLiteral("serif"));
        QTest::newRow("wide margins") << "pagePadding" << QJsonValue(64);
        QTest::newRow("no indent") << "indent" << QJsonValue(QStringLiteral("none"));
        QTest::newRow("safe insets") << "safeTop" << QJsonValue(40);
        QTest::newRow("scroll mode") << "turnMode" << QJsonValue(QStringLiteral("scroll"));
    }

    // Walks to page 5, changes one option, and checks that the text that opened the page can still
    // be seen. The page number may well change, since larger type makes more pages; what has to
    // hold is the place in the text. Setting the option back must keep it as well.
    void optionChangesKeepThePosition()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        backToStart();
        for (int page = 2; page <= 5; ++page) {
            k->call(QStringLiteral("nextPage"));
            QVERIFY(!k->waitFor(QStringLiteral("location"), [&](const QJsonObject& m) {
                          return m.value(QStringLiteral("chapterCurrentPage")).toInt() == page;
                      }).isEmpty());
        }
        const QJsonObject before = k->messages.last();
        const QString cfi = before.value(QStringLiteral("cfi")).toString();
        // Checked before the change too, so that a failure further down points to the option and
        // not to a CFI that could not be found in the first place.
        QVERIFY2(cfiVisible(cfi), qPrintable(cfi + QStringLiteral(" ") + cfiBox(cfi)));

        // The call is given the whole set of options, so the changed one is put into a copy of the
        // defaults.
        QJsonObject o = KernelHarness::options();
        o.insert(key, value);
        k->mark();
        k->call(QStringLiteral("applyReaderOptions"), { o });
        const QJsonObject after = k->waitFor(QStringLiteral("location"));
        QVERIFY(!after.isEmpty());
        QVERIFY2(cfiVisible(cfi),
            qPrintable(QStringLiteral("%1 no longer on the page (now at %2) %3")
                           .arg(cfi, after.value(QStringLiteral("cfi")).toString(), cfiBox(cfi))));
        // A new layout may start its page at a slightly different spot, so the progress may move a
        // little. From 0.12 to 0.15 passes, while 0.12 to 0.23 would mean the reader was thrown to
        // another part of the book.
        QVERIFY2(std::abs(after.value(QStringLiteral("percentage")).toDouble()
                     - before.value(QStringLiteral("percentage")).toDouble())
                < 0.1,
            qPrintable(QStringLiteral("%1 -> %2 (%3 -> %4)")
                           .arg(before.value(QStringLiteral("percentage")).toDouble())
                           .arg(after.value(QStringLiteral("percentage")).toDouble())
                           .arg(cfi, after.value(QStringLiteral("cfi")).toString())));

        // Restoring the defaults is both a second check, since the same text must survive the way
        // back, and the clean-up the next row and the later tests depend on.
        k->mark();
        k->call(QStringLiteral("applyReaderOptions"), { KernelHarness::options() });
        QVERIFY(!k->waitFor(QStringLiteral("location")).isEmpty());
        QVERIFY(cfiVisible(cfi));
        QVERIFY2(k->ofType(QStringLiteral("jsError")).isEmpty(), qPrintable(errors()));
    }

    // The two reading faces are our own web fonts: the page really loads them (a file the web engine
    // refuses leaves the text in a fallback face without a word).
    void theReadingFacesLoad()
    {
        backToStart();
        // Pairs the option's value with the family name the face is registered under in the
        // chapter document. The two have to match what the kernel declares, or the filter below
        // finds nothing.
        for (const auto& [face, family] :
            { std::pair { "kai", "VK LXGW WenKai" }, std::pair { "serif", "VK Source Han Serif" } }) {
            QJsonObject o = KernelHarness::options();
            o.insert(QStringLiteral("fontFamily"), QString::fromLatin1(face));
            k->mark();
            k->call(QStringLiteral("applyReaderOptions"), { o });
            QVERIFY(!k->waitFor(QStringLiteral("location")).isEmpty());
            // Reads the load status of the faces of this family from the chapter's own font set.
            // Quotes are stripped because the family name may be stored with them. No matching
            // face gives an empty string, and two would give a joined text such as
            // "loaded,loaded", so the test passes with exactly one.
            const QString status = QStringLiteral("(() => { const d = document.querySelector('iframe').contentDocument;"
                                                  " return [...d.fonts].filter(f => f.family.replace(/\"/g, '') === "
                                                  "'%1').map(f => f.status).join(); })()")
                                       .arg(QString::fromLatin1(family));
            QString seen;
            QVERIFY2(veskly::test::waitUntil(
                         [&] {
                             // The last status is kept outside the lambda so that a timeout can
                             // show it. An error ends the wait early, and the comparison after it
                             // then fails with that status instead of running the full 30 seconds.
                             seen = k->run(status).toString();
                             return seen == QLatin1String("loaded") || seen.contains(QLatin1String("error"));
                         },
                         30000),
                qPrintable(seen));
            QCOMPARE(seen, QStringLiteral("loaded"));
        }
        // Back to the default options, since the shared page goes on to the next tests.
        k->mark();
        k->call(QStringLiteral("applyReaderOptions"), { KernelHarness::options() });
        QVERIFY(!k->waitFor(QStringLiteral("location")).isEmpty());
    }

    void searchFindsEveryMatchAndJumps()
    {
        k->mark();
        k->call(QStringLiteral("searchBook"), { kSearchWord });
        const QJsonObject found = k->waitFor(QStringLiteral("searchResults"));
        const QJsonArray results = found.value(QStringLiteral("results")).toArray();
        // One hit each in p1, last1 and c2end.
        QCOMPARE(results.size(), 3);
        for (const QJsonValue& r : results) {
            QVERIFY(r.toObject().value(QStringLiteral("cfi")).toString().startsWith(QLatin1String("epubcfi(")));
            QVERIFY(r.toObject().value(QStringLiteral("excerpt")).toString().contains(kSearchWord));
        }
        // The hits come in reading order, so the third one belongs to the second chapter.
        QCOMPARE(results[2].toObject().value(QStringLiteral("href")).toString(), QStringLiteral("text/ch2.xhtml"));

        // The last hit within chapter one, not the last of the list. It stands at the chapter's
        // end, so the jump has to leave page 1 while the chapter title stays the same.
        const QString last = results[1].toObject().value(QStringLiteral("cfi")).toString();
        const QJsonObject loc = goTo(last);
        QCOMPARE(loc.value(QStringLiteral("chapterTitle")).toString(), QStringLiteral("第一章 长夜"));
        QVERIFY(loc.value(QStringLiteral("chapterCurrentPage")).toInt() > 1);
        QVERIFY(cfiVisible(last));

        k->mark();
        k->call(QStringLiteral("searchBook"), { QStringLiteral("没有这个词") });
        QCOMPARE(k->waitFor(QStringLiteral("searchResults")).value(QStringLiteral("results")).toArray().size(), 0);
        backToStart();
    }

    void highlightsAreDrawnRestyledRemovedAndChecked()
    {
        backToStart();
        // A real selection gives real ranges: the first paragraph's opening words and a later phrase.
        const QString cfiA
            = k->run(QStringLiteral(
                         "(() => { const v = VK.state.rendition.manager.views.first(); const d = v.contents.document;"
                         " const t = d.getElementById('p1').firstChild; const r = d.createRange(); r.setStart(t, 0); "
                         "r.setEnd(t, 4);"
                         " return v.contents.cfiFromRange(r); })()"))
                  .toString();
        // Must be exactly the four characters the range above covers, offsets 0 to 4 of p1,
        // because the kernel compares the stored text with the text it finds at the CFI.
        const QString textA = QStringLiteral("夜色渐深");
        // The first six characters of p2, "书上说，旧时". The same range serves two entries below, once
        // with its real text and once with a wrong one.
        const QString cfiB
            = k->run(QStringLiteral(
                         "(() => { const v = VK.state.rendition.manager.views.first(); const d = v.contents.document;"
                         " const t = d.getElementById('p2').firstChild; const r = d.createRange(); r.setStart(t, 0); "
                         "r.setEnd(t, 6);"
                         " return v.contents.cfiFromRange(r); })()"))
                  .toString();
        QVERIFY(cfiA.startsWith(QLatin1String("epubcfi(")));
        // Builds a stored highlight in the form loadHighlights takes. The parts that do not matter
        // for the check, such as the note and the origin, are the same for each entry.
        auto entry = [](const QString& id, const QString& cfi, const QString& type, const QString& color,
                         const QString& text) {
            return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("cfiRange"), cfi },
                { QStringLiteral("style"), QStringLiteral("underline") }, { QStringLiteral("type"), type },
                { QStringLiteral("color"), color }, { QStringLiteral("text"), text },
                { QStringLiteral("note"), QJsonValue::Null }, { QStringLiteral("origin"), QStringLiteral("manual") } };
        };
        // Two good entries and three ways to lose an anchor: hl-moved has a valid range but other
        // text, hl-gone points to spine step 40, which would be the twentieth item of a book with
        // three chapters, and hl-junk is no CFI at all. A bad entry must be reported as such
        // without stopping the others.
        QJsonArray list { entry(
                              QStringLiteral("hl-1"), cfiA, QStringLiteral("marker"), QStringLiteral("yellow"), textA),
            entry(QStringLiteral("hl-2"), cfiB, QStringLiteral("wavy"), QStringLiteral("blue"),
                QStringLiteral("书上说，旧时")),
            entry(QStringLiteral("hl-moved"), cfiB, QStringLiteral("straight"), QStringLiteral("red"),
                QStringLiteral("别的文字")),
            entry(QStringLiteral("hl-gone"), QStringLiteral("epubcfi(/6/40!/4/2,/1:0,/1:3)"),
                QStringLiteral("straight"), QStringLiteral("red"), QStringLiteral("无")),
            entry(QStringLiteral("hl-junk"), QStringLiteral("not a cfi"), QStringLiteral("straight"),
                QStringLiteral("red"), QStringLiteral("无")) };
        k->mark();
        k->call(QStringLiteral("loadHighlights"), { QJsonValue(list) });
        const QJsonObject check = k->waitFor(QStringLiteral("anchorCheck"));
        // Collected by id, so the answers may come in any order. A size of 5 shows that each entry
        // got an answer, including the one that cannot be parsed.
        QMap<QString, bool> ok;
        for (const QJsonValue& r : check.value(QStringLiteral("results")).toArray())
            ok.insert(
                r.toObject().value(QStringLiteral("id")).toString(), r.toObject().value(QStringLiteral("ok")).toBool());
        QCOMPARE(ok.size(), 5);
        QVERIFY(ok.value(QStringLiteral("hl-1")));
        QVERIFY(ok.value(QStringLiteral("hl-2")));
        QVERIFY(!ok.value(QStringLiteral("hl-moved")));
        QVERIFY(!ok.value(QStringLiteral("hl-gone")));
        QVERIFY(!ok.value(QStringLiteral("hl-junk")));

        // Counts the drawn elements that carry this id, over the views on show. The id is quoted
        // twice: js() makes it a script literal, and JSON.stringify then adds the quotes the
        // selector needs, which gives [data-vk-id="hl-1"].
        auto marks = [this](const QString& id) {
            return k
                ->run(QStringLiteral("(() => { let n = 0; for (const v of VK.state.rendition.manager.views.all())"
                                     " n += v.contents.document.querySelectorAll('#vk-marks [data-vk-id=' + "
                                     "JSON.stringify(%1) + ']').length; return n; })()")
                          .arg(js(id)))
                .toInt();
        };
        // At least one rather than exactly one, as a highlight may be drawn in several pieces. The
        // two entries that resolve must both be on the page.
        QVERIFY(marks(QStringLiteral("hl-1")) >= 1);
        QVERIFY(marks(QStringLiteral("hl-2")) >= 1);

        // Clicking the drawn marker reports that highlight.
        const QVariantList at
            = k->run(QStringLiteral("(() => { const el = "
                                    "VK.state.rendition.manager.views.first().contents.document.querySelector('#vk-"
                                    "marks [data-vk-id=\"hl-1\"]');"
                                    " const r = el.getBoundingClientRect(); const off = "
                                    "VK.state.rendition.manager.views.first().iframe.getBoundingClientRect();"
                                    " return [r.left + off.left + r.width / 2, r.top + off.top + r.height / 2]; })()"))
                  .toList();
        // Guards the two index accesses below: if the marker is missing, the script fails and the
        // list is not a pair.
        QCOMPARE(at.size(), 2);
        k->mark();
        k->clickAt(QPointF(at[0].toDouble(), at[1].toDouble()));
        const QJsonObject clicked = k->waitFor(QStringLiteral("highlightClicked"));
        QCOMPARE(clicked.value(QStringLiteral("id")).toString(), QStringLiteral("hl-1"));
        QCOMPARE(clicked.value(QStringLiteral("cfiRange")).toString(), cfiA);
        // Four characters of body text are far wider than this, so the check shows that the real
        // box was sent and not an empty one.
        QVERIFY(clicked.value(QStringLiteral("rect")).toObject().value(QStringLiteral("width")).toDouble() > 10);

        // Restyling the same id replaces the drawing; removing clears it.
        k->run(KernelHarness::callText(QStringLiteral("addHighlight"),
            { QStringLiteral("hl-1"), cfiA, QStringLiteral("underline"), QStringLiteral("straight"),
                QStringLiteral("red"), textA, QJsonValue::Null, QStringLiteral("manual") }));
        // Tells the two drawings apart by height: a marker covers the line, a straight underline
        // is thin. The inline style reads like "2px", so the last two characters are cut off
        // before the number is compared with 6.
        const QString bg = k->run(QStringLiteral("VK.state.rendition.manager.views.first().contents.document."
                                                 "querySelector('#vk-marks [data-vk-id=\"hl-1\"]').style.height"))
                               .toString();
        QVERIFY2(bg.endsWith(QLatin1String("px")) && bg.chopped(2).toDouble() < 6, qPrintable(bg));
        // Exactly one now. Had the old marker stayed beside the new line, both would carry the
        // same id and the count would be 2.
        QCOMPARE(marks(QStringLiteral("hl-1")), 1);
        k->call(QStringLiteral("removeHighlight"), { cfiA, QStringLiteral("hl-1") });
        QCOMPARE(marks(QStringLiteral("hl-1")), 0);
        // Removing one highlight must leave the other alone. The empty list after it then clears
        // what remains, which also leaves the shared page free of highlights.
        QVERIFY(marks(QStringLiteral("hl-2")) >= 1);
        k->call(QStringLiteral("loadHighlights"), { QJsonValue(QJsonArray {}) });
        QCOMPARE(marks(QStringLiteral("hl-2")), 0);
    }

    // Follows one selection through its life: made in the page, stretched at both ends, a drag
    // cancelled, cleared by the host, and a new one begun. The session id ties the steps together.
    // It has to stay the same through the drags and change only with a new selection.
    void selectionAndHandleDrags()
    {
        backToStart();
        k->mark();
        // Selects offsets 2 to 8 of "书上说，旧时的航海人…", which is "说，旧时的航". That leaves "书上" just before
        // it and "海人" just after, and these are what the prefix and suffix are checked against.
        k->run(QStringLiteral(
            "(() => { const d = VK.state.rendition.manager.views.first().contents.document;"
            " const t = d.getElementById('p2').firstChild; const r = d.createRange(); r.setStart(t, 2); r.setEnd(t, 8);"
            " const s = d.getSelection(); s.removeAllRanges(); s.addRange(r); })()"));
        const QJsonObject sel = k->waitFor(QStringLiteral("selection"));
        QCOMPARE(sel.value(QStringLiteral("text")).toString(), QStringLiteral("说，旧时的航"));
        QCOMPARE(sel.value(QStringLiteral("prefix")).toString().right(2), QStringLiteral("书上"));
        QVERIFY(sel.value(QStringLiteral("suffix")).toString().startsWith(QStringLiteral("海人")));
        const QString session = sel.value(QStringLiteral("sessionId")).toString();
        QVERIFY(!session.isEmpty());
        const QJsonObject start = sel.value(QStringLiteral("startPoint")).toObject();
        const QJsonObject end = sel.value(QStringLiteral("endPoint")).toObject();
        QVERIFY(start.value(QStringLiteral("visible")).toBool());
        // Both ends of this short selection are taken to lie on one line, so the end handle must
        // be to the right of the start handle.
        QVERIFY(end.value(QStringLiteral("x")).toDouble() > start.value(QStringLiteral("x")).toDouble());
        const double lh = end.value(QStringLiteral("lineHeight")).toDouble();
        QVERIFY(lh > 10);

        // Drag the end handle to the end of the paragraph's text: its anchor is the top of that line.
        const QVariantList target
            = k->run(QStringLiteral("(() => { const v = VK.state.rendition.manager.views.first(); const d = "
                                    "v.contents.document; const t = d.getElementById('p2').lastChild;"
                                    " const r = d.createRange(); r.setStart(t, t.length - 1); r.setEnd(t, t.length); "
                                    "const b = r.getBoundingClientRect();"
                                    " const off = v.iframe.getBoundingClientRect(); return [b.right + off.left, b.top "
                                    "+ off.top]; })()"))
                  .toList();
        QCOMPARE(target.size(), 2);
        // A drag has three parts: start names the handle, update moves it, and end sets its final
        // place. The update stops 30 pixels short of the target, so the final text must come from
        // the end call and not from the last move.
        k->call(QStringLiteral("startHandleDrag"), { QStringLiteral("end") });
        k->call(QStringLiteral("updateHandleDrag"), { target[0].toDouble() - 30, target[1].toDouble() });
        k->call(QStringLiteral("endHandleDrag"), { target[0].toDouble(), target[1].toDouble() });
        // The move in between may report a selection of its own, so the wait asks for the one that
        // reaches the paragraph's last characters.
        const QJsonObject longer = k->waitFor(QStringLiteral("selection"), [](const QJsonObject& m) {
            return m.value(QStringLiteral("text")).toString().endsWith(QStringLiteral("东西。"));
        });
        QVERIFY2(!longer.isEmpty(), qPrintable(QJsonDocument(k->messages.last()).toJson()));
        QCOMPARE(longer.value(QStringLiteral("sessionId")).toString(), session);
        // The session stays while the revision grows, so a host can tell a newer state of the same
        // selection from an older one.
        QVERIFY(longer.value(QStringLiteral("revision")).toInt() > sel.value(QStringLiteral("revision")).toInt());
        QVERIFY(longer.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("说，旧时的航")));

        // The start handle moved back to the paragraph's first character; its anchor is the line's bottom.
        const QVariantList head
            = k->run(QStringLiteral("(() => { const v = VK.state.rendition.manager.views.first(); const d = "
                                    "v.contents.document; const t = d.getElementById('p2').firstChild;"
                                    " const r = d.createRange(); r.setStart(t, 0); r.setEnd(t, 1); const b = "
                                    "r.getBoundingClientRect();"
                                    " const off = v.iframe.getBoundingClientRect(); return [b.left + off.left + 1, "
                                    "b.bottom + off.top]; })()"))
                  .toList();
        // This drag has no update between start and end. The end call alone must be enough to move
        // the handle.
        k->call(QStringLiteral("startHandleDrag"), { QStringLiteral("start") });
        k->call(QStringLiteral("endHandleDrag"), { head[0].toDouble(), head[1].toDouble() });
        const QJsonObject whole = k->waitFor(QStringLiteral("selection"), [](const QJsonObject& m) {
            return m.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("书上说"));
        });
        QVERIFY(!whole.isEmpty());
        QCOMPARE(whole.value(QStringLiteral("sessionId")).toString(), session);

        // A cancelled drag puts the ends back.
        k->call(QStringLiteral("startHandleDrag"), { QStringLiteral("end") });
        // Pulls the end handle back to 20 pixels after the old start, which would leave a much
        // shorter selection if the drag were kept.
        k->call(QStringLiteral("updateHandleDrag"),
            { start.value(QStringLiteral("x")).toDouble() + 20, start.value(QStringLiteral("y")).toDouble() });
        k->call(QStringLiteral("cancelHandleDrag"));
        // The shortened selection may be reported before the cancel takes effect, so the wait
        // looks for the full text from before the drag.
        const QJsonObject restored = k->waitFor(QStringLiteral("selection"), [&](const QJsonObject& m) {
            return m.value(QStringLiteral("text")).toString() == whole.value(QStringLiteral("text")).toString();
        });
        QVERIFY(!restored.isEmpty());

        // Cleared by the host: no cancel message; a fresh selection then gets a new session.
        const int cancels = k->ofType(QStringLiteral("selectionCancel")).size();
        // The count was taken just before this call, because the collapse test below expects a
        // cancel message and this clearing must not send one.
        k->call(QStringLiteral("clearSelection"));
        k->mark();
        // A different paragraph, selected the way a reader would cause it: through the document's
        // own selection, without a call to the kernel.
        k->run(QStringLiteral(
            "(() => { const d = VK.state.rendition.manager.views.first().contents.document;"
            " const t = d.getElementById('p1').firstChild; const r = d.createRange(); r.setStart(t, 0); r.setEnd(t, 2);"
            " const s = d.getSelection(); s.removeAllRanges(); s.addRange(r); })()"));
        const QJsonObject fresh = k->waitFor(QStringLiteral("selection"));
        QVERIFY(fresh.value(QStringLiteral("sessionId")).toString() != session);
        // Page events come in order: a cancel for the host's clearing would have come before this.
        QCOMPARE(k->ofType(QStringLiteral("selectionCancel")).size(), cancels);
        // Collapsing it in the page is reported as a cancel.
        k->run(QStringLiteral(
            "VK.state.rendition.manager.views.first().contents.document.getSelection().removeAllRanges()"));
        QVERIFY(!k->waitFor(QStringLiteral("selectionCancel")).isEmpty());
    }

    void tapZones_data()
    {
        // The tap's place is given as a share of the view's width, so the rows hold for whatever
        // size the harness uses. In a view 800 wide they click at 80, 400 and 720.
        QTest::addColumn<double>("xShare");
        QTest::addColumn<QString>("action");
        QTest::newRow("left") << 0.1 << "prev";
        QTest::newRow("middle") << 0.5 << "menu";
        QTest::newRow("right") << 0.9 << "next";
    }

    void tapZones()
    {
        QFETCH(double, xShare);
        QFETCH(QString, action);
        backToStart();
        k->mark();
        // Low on the page, clear of links and pictures.
        k->clickAt(QPointF(k->view()->width() * xShare, k->view()->height() - 12));
        const QJsonObject tap = k->waitFor(QStringLiteral("tap"));
        QCOMPARE(tap.value(QStringLiteral("action")).toString(), action);
        QVERIFY(k->ofType(QStringLiteral("location"), k->cursor).isEmpty()); // a tap alone never turns
    }

    // Clicks the three kinds of link in the fixture. A note opens a preview without leaving the
    // page, an outside address is handed to the host, and a link to a missing chapter ends in a
    // log line without a script error.
    void linksPreviewOpenOrFailQuietly()
    {
        backToStart();
        k->mark();
        k->clickAt(centreOf(QStringLiteral("#ref1")));
        const QJsonObject preview = k->waitFor(QStringLiteral("linkPreview"));
        // The link in the chapter reads "notes.xhtml#fn1". The target comes back resolved to the
        // package path, so that the host can hand it to jumpToTarget, as is done at the end of
        // this test.
        QCOMPARE(preview.value(QStringLiteral("target")).toString(), QStringLiteral("text/notes.xhtml#fn1"));
        const QString html = preview.value(QStringLiteral("html")).toString();
        QVERIFY2(html.contains(QStringLiteral("<em>北极星</em>"))
                && html.contains(QStringLiteral("<strong>最为可靠</strong>")),
            qPrintable(html));
        // The link back to the reference makes no sense in a preview, so its text must not be part
        // of it.
        QVERIFY(!html.contains(QStringLiteral("[1]")));
        QCOMPARE(preview.value(QStringLiteral("truncated")).toBool(), false);
        // The preview must not move the reader: no location message may have followed it.
        QVERIFY(k->ofType(QStringLiteral("location"), k->cursor).isEmpty());

        k->clickAt(centreOf(QStringLiteral("#ext")));
        QCOMPARE(k->waitFor(QStringLiteral("externalLink")).value(QStringLiteral("url")).toString(),
            QStringLiteral("https://example.org/lighthouse"));

        k->clickAt(centreOf(QStringLiteral("#broken")));
        // Other log messages may come first, so the wait looks for the one that names the broken
        // link.
        QVERIFY(!k->waitFor(QStringLiteral("log"), [](const QJsonObject& m) {
                      return m.value(QStringLiteral("message")).toString().contains(QLatin1String("broken link"));
                  }).isEmpty());
        QVERIFY2(k->ofType(QStringLiteral("jsError")).isEmpty(), qPrintable(errors()));

        k->mark();
        // Uses the target exactly as the preview gave it, which checks that the host can follow a
        // note with nothing but that message.
        k->call(QStringLiteral("jumpToTarget"), { preview.value(QStringLiteral("target")).toString() });
        QCOMPARE(k->waitFor(QStringLiteral("location")).value(QStringLiteral("chapterTitle")).toString(),
            QStringLiteral("注释"));
        backToStart();
    }

    void pictureTapSendsTheImage()
    {
        backToStart();
        const QPointF at = centreOf(QStringLiteral("#pic"));
        // Makes sure the picture really is on the first page before clicking. A missing element
        // would give (-1, -1), and one pushed down by a layout change would lie below the view.
        QVERIFY(at.x() > 0 && at.y() > 0 && at.y() < k->view()->height());
        k->mark();
        k->clickAt(at);
        const QString url = k->waitFor(QStringLiteral("imageTap")).value(QStringLiteral("dataUrl")).toString();
        QVERIFY(url.startsWith(QLatin1String("data:image/png;base64,")));
        QImage img;
        // Takes what follows the first comma as Base64. In "data:image/png;base64,…" the comma has
        // index 21, so the data starts at 22.
        QVERIFY(img.loadFromData(QByteArray::fromBase64(url.mid(url.indexOf(QLatin1Char(',')) + 1).toLatin1())));
        // The size of the file in the book, not the size at which it was shown, so the host gets
        // the picture at full detail.
        QCOMPARE(img.size(), QSize(480, 320));
    }

    void chapterThoughtMarker()
    {
        // The marker closes the chapter; before any thought it offers to write one.
        QJsonObject loc = goTo(QStringLiteral("text/ch2.xhtml#c2end"));
        QVERIFY(!loc.isEmpty());
        QCOMPARE(k->run(QStringLiteral("VK.state.rendition.manager.views.first().contents.document.querySelector('.vk-"
                                       "chapter-note span').textContent"))
                     .toString(),
            QStringLiteral("写本章想法"));
        k->mark();
        k->clickAt(centreOf(QStringLiteral(".vk-chapter-note span")));
        const QJsonObject tap = k->waitFor(QStringLiteral("chapterNoteTap"));
        const QString cfi = tap.value(QStringLiteral("cfi")).toString();
        // Spine step 4 is the second item, so the thought is tied to chapter two.
        QVERIFY(cfi.startsWith(QLatin1String("epubcfi(/6/4!")));
        QCOMPARE(tap.value(QStringLiteral("chapterTitle")).toString(), QStringLiteral("Chapter Two"));

        // The entry is keyed by the CFI the tap just gave. With a count of 2 the label has to
        // change in place, without the chapter being opened again.
        k->call(QStringLiteral("updateChapterEntries"),
            { QJsonValue(
                QJsonArray { QJsonObject { { QStringLiteral("cfi"), cfi }, { QStringLiteral("count"), 2 } } }) });
        QCOMPARE(k->run(QStringLiteral("VK.state.rendition.manager.views.first().contents.document.querySelector('.vk-"
                                       "chapter-note span').textContent"))
                     .toString(),
            QStringLiteral("本章想法 · 2"));
        k->mark();
        k->clickAt(centreOf(QStringLiteral(".vk-chapter-note span")));
        // The marker must keep reporting the same CFI once there are thoughts, or new ones would
        // be stored apart from the earlier ones.
        QCOMPARE(k->waitFor(QStringLiteral("chapterNoteTap")).value(QStringLiteral("cfi")).toString(), cfi);
        // An empty list takes the thoughts away again before the shared page is used further.
        k->call(QStringLiteral("updateChapterEntries"), { QJsonValue(QJsonArray {}) });
        backToStart();
    }

    // Opens the shared book twice more. The first time it gets the caches from the original
    // opening and must show the same place with the same numbers and no new counting. The second
    // time it gets a cache that names another book and must count afresh.
    void reopensFastFromItsCaches()
    {
        // The first open handed back both caches.
        k->cursor = 0;
        // The search starts from the very first message, since the cache was posted during the
        // original opening. The cursor is set back again before the page table is looked for,
        // because the two may have come in either order.
        const QJsonObject saved = k->waitFor(QStringLiteral("locationsSaved"), {}, 60000);
        k->cursor = 0;
        const QJsonObject table = k->waitFor(QStringLiteral("pageTable"), {}, 60000);
        QVERIFY(!saved.isEmpty());
        QVERIFY(!table.isEmpty());
        const QString locations = saved.value(QStringLiteral("locations")).toString();
        // The page table is kept as the text of the whole message, while the locations are already
        // a string inside theirs.
        const QString tableText = QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact));

        const QJsonObject at = goTo(QStringLiteral("text/ch2.xhtml"));
        QVERIFY(at.value(QStringLiteral("globalTotal")).toInt() > 0);
        // The global page counts on through the book: if chapter one has 30 pages, chapter two
        // starts at 31 or later.
        QVERIFY(
            at.value(QStringLiteral("globalPage")).toInt() > first.value(QStringLiteral("chapterTotalPages")).toInt());

        k->mark();
        // Marks where the messages of this reopening begin, so the checks below do not count the
        // caches posted by the first opening.
        const int from = k->messages.size();
        k->openBook(book, KernelHarness::options(), at.value(QStringLiteral("cfi")), locations, tableText);
        const QJsonObject again = k->waitFor(QStringLiteral("location"));
        QCOMPARE(again.value(QStringLiteral("cfi")).toString(), at.value(QStringLiteral("cfi")).toString());
        // Compared for equality on purpose. Without the cached locations the first report would
        // carry an estimate, which need not match the settled value.
        QCOMPARE(
            again.value(QStringLiteral("percentage")).toDouble(), at.value(QStringLiteral("percentage")).toDouble());
        QCOMPARE(again.value(QStringLiteral("globalPage")).toInt(), at.value(QStringLiteral("globalPage")).toInt());
        QCOMPARE(again.value(QStringLiteral("globalTotal")).toInt(), at.value(QStringLiteral("globalTotal")).toInt());
        // With both caches taken, the locations are ready and the page table holds this layout, so
        // the background work has nothing to measure or post.
        QVERIFY(veskly::test::waitUntil(
            [&] {
                return k->run(QStringLiteral("VK.state.opened && VK.state.locationsReady && !!VK.pages.currentPages()"))
                    .toBool();
            },
            30000));
        QVERIFY(k->ofType(QStringLiteral("locationsSaved"), from).isEmpty());
        QVERIFY(k->ofType(QStringLiteral("pageTable"), from).isEmpty());

        // A cache of another book is ignored rather than trusted.
        k->mark();
        // Puts an "x" in front of the stored book identity, so "book":"abc" becomes "book":"xabc".
        // The rest of the cache stays well formed, which means it can be refused for the identity
        // alone.
        k->openBook(book, KernelHarness::options(), QJsonValue::Null,
            QString(locations).replace(QStringLiteral("\"book\":\""), QStringLiteral("\"book\":\"x")),
            QJsonValue::Null);
        QCOMPARE(k->waitFor(QStringLiteral("location")).value(QStringLiteral("chapterCurrentPage")).toInt(), 1);
        // Posting new locations shows that the cache was not used: with a matching one nothing is
        // posted, as checked above.
        QVERIFY(!k->waitFor(QStringLiteral("locationsSaved"), {}, 60000).isEmpty());
        // The shared book has been opened anew, so the baseline for the tests that follow is taken
        // from the last location it reported.
        first = k->ofType(QStringLiteral("location"), from).last();
        backToStart();
    }

    // A book of one long chapter: its page table is the reader's own count of that chapter, at
    // once, and a turn pressed while its locations are still being counted moves before they are.
    void aLongChapterTurnsWhileItsLocationsBuild()
    {
        QString body;
        // The number of paragraphs has to keep the location count busy long enough for a page turn
        // to be pressed in the middle of it.
        for (int i = 0; i < 15000; ++i)
            body += QStringLiteral("<p>第%1段。春水初生，春林初盛，春风十里，不如你。山川异域，风月同天。</p>").arg(i);
        const QByteArray longBook = EpubBuilder(QStringLiteral("长章"))
                                        .chapter(QStringLiteral("c1.xhtml"), QStringLiteral("长章"), body)
                                        .build();
        auto h = std::make_unique<KernelHarness>();
        QVERIFY(h->load());
        h->openBook(longBook, KernelHarness::options());
        const QJsonObject first = h->waitFor(QStringLiteral("location"));
        QVERIFY(first.value(QStringLiteral("chapterTotalPages")).toInt() > 20);
        // Remembers the place right after the first location. The page table may arrive before or
        // after the turn, so it is searched for from here later on.
        const int from = h->cursor;
        // The turn counts as a test only while the counting is under way, so the test waits until
        // the kernel says it has begun.
        QVERIFY(veskly::test::waitUntil(
            [&] { return h->run(QStringLiteral("!!VK.state.locationsCounting")).toBool(); }, 60000));
        h->mark();
        h->call(QStringLiteral("nextPage"));
        const QJsonObject turned = h->waitFor(QStringLiteral("location"));
        QCOMPARE(turned.value(QStringLiteral("chapterCurrentPage")).toInt(), 2);
        // The count was still going when the turn was reported.
        const QList<QJsonObject> saved = h->ofType(QStringLiteral("locationsSaved"), from);
        // Either no locations have come yet, or they came after the turn in the message list. Both
        // mean that the turn did not have to wait for them.
        QVERIFY(saved.isEmpty() || h->messages.indexOf(saved.first()) > h->messages.indexOf(turned));

        h->cursor = from;
        const QJsonObject table = h->waitFor(QStringLiteral("pageTable"));
        const QJsonArray layouts = table.value(QStringLiteral("layouts")).toArray();
        QVERIFY(!layouts.isEmpty());
        // One chapter gives one entry, and it must equal the total the reader first showed. If the
        // opening said 120 pages, the table has to read [120].
        QCOMPARE(layouts.first().toObject().value(QStringLiteral("pages")).toArray(),
            QJsonArray { first.value(QStringLiteral("chapterTotalPages")).toInt() });
        // Waits for the count to finish as well, so the turn in the middle has not brought it to a
        // halt.
        QVERIFY(!h->waitFor(QStringLiteral("locationsSaved"), {}, 120000).isEmpty());
    }

    // Uses a harness of its own, so the failed opening does not touch the shared page. The second
    // half matters as much as the first: the same page must still be able to open a good book.
    void brokenInputIsReportedNotFatal()
    {
        auto h = std::make_unique<KernelHarness>();
        QVERIFY(h->load());
        h->openBook(QByteArrayLiteral("this is not a zip file at all"), KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("jsError")).isEmpty());
        h->mark();
        h->openBook(book, KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("location")).isEmpty());
    }

    // A book of a few pages: the locations are few and the last one starts well before the end, yet
    // no page but the last reads as the whole book (which would count it as finished).
    void aShortBookIsWholeOnlyOnItsLastPage()
    {
        // Long enough for several pages, short enough for few locations. This local book takes the
        // place of the member of the same name within the test.
        const QByteArray book = EpubBuilder(QStringLiteral("短书"))
                                    .chapter(QStringLiteral("only.xhtml"), QStringLiteral("独章"),
                                        EpubBuilder::paragraphs(30,
                                            QStringLiteral("第%1段。山间的小路弯弯曲曲，走了很久才看见一户人家，"
                                                           "炊烟从屋顶升起，狗在门前懒懒地趴着。")))
                                    .build();
        auto h = std::make_unique<KernelHarness>();
        QVERIFY(h->load());
        h->openBook(book, KernelHarness::options());
        QVERIFY(!h->waitFor(QStringLiteral("locationsSaved"), {}, 60000).isEmpty());
        // The position is told again once the locations are known.
        QJsonObject loc = h->waitFor(QStringLiteral("location"));
        const int pages = loc.value(QStringLiteral("chapterTotalPages")).toInt();
        // Checks the fixture rather than the kernel. With fewer than three pages there would be no
        // middle to test, and many more pages would no longer be a short book.
        QVERIFY2(pages >= 3 && pages <= 8, qPrintable(QString::number(pages)));
        // Starts below zero so that a first page at 0 passes the check that progress does not go
        // back.
        double last = -1;
        for (int page = 1; page <= pages; ++page) {
            // The first page is already on show, and its report is in hand from above, so turning
            // begins with page 2.
            if (page > 1) {
                h->mark();
                h->call(QStringLiteral("nextPage"));
                loc = h->waitFor(QStringLiteral("location"), [&](const QJsonObject& m) {
                    return m.value(QStringLiteral("chapterCurrentPage")).toInt() == page;
                });
                QVERIFY2(!loc.isEmpty(), qPrintable(QStringLiteral("no turn to page %1").arg(page)));
            }
            const double percentage = loc.value(QStringLiteral("percentage")).toDouble();
            QVERIFY2(percentage >= last, qPrintable(QStringLiteral("page %1: %2").arg(page).arg(percentage)));
            // With 5 pages, pages 1 to 4 must stay below 0.99 and page 5 must be exactly 1.
            if (page < pages)
                QVERIFY2(percentage < 0.99,
                    qPrintable(QStringLiteral("page %1 of %2: %3").arg(page).arg(pages).arg(percentage)));
            else
                QCOMPARE(percentage, 1.0);
            last = percentage;
        }
    }

    void starterBooksOpenAndTurn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("caigentan") << QStringLiteral("caigentan");
        QTest::newRow("yujian_weizhi_de_ziji") << QStringLiteral("yujian_weizhi_de_ziji");
    }

    void starterBooksOpenAndTurn()
    {
        QFETCH(QString, name);
        // The books are read from the build tree, at a path that starts from an environment
        // variable the test run has to set. If it is wrong, the check below shows the full file
        // name.
        QFile file(qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets/books/") + name
            + QStringLiteral(".epub"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        auto h = std::make_unique<KernelHarness>();
        QVERIFY(h->load());
        h->openBook(file.readAll(), KernelHarness::options());
        // A loose lower bound, as these are real books whose contents may be edited. The test asks
        // whether they open and turn, not what is in them.
        QVERIFY(h->waitFor(QStringLiteral("toc")).value(QStringLiteral("toc")).toArray().size() >= 3);
        const QJsonObject opened = h->waitFor(QStringLiteral("location"));
        QVERIFY(!opened.isEmpty());
        h->mark();
        h->call(QStringLiteral("nextPage"));
        // The opening may report its place again (once its locations are counted): the turn is the
        // report of another place.
        const QString first = opened.value(QStringLiteral("cfi")).toString();
        const QJsonObject next = h->waitFor(QStringLiteral("location"),
            [&](const QJsonObject& m) { return m.value(QStringLiteral("cfi")).toString() != first; });
        QVERIFY2(!next.isEmpty(), "the page did not turn");
        QVERIFY(h->ofType(QStringLiteral("jsError")).isEmpty());
    }

    // Two separate limits on the shared page: it may not navigate away from the kernel, and it may
    // not fetch files outside the reader folder. Both are tried from inside the page, as a script
    // there could do, and both are checked through what the host recorded as refused.
    void pageStaysOnTheKernelAndReadsOnlyItsFolder()
    {
        const QUrl kernel = k->page()->url();
        const QUrl away(QStringLiteral("https://example.org/"));
        k->run(QStringLiteral("location.href = '%1'").arg(away.toString()));
        QVERIFY(veskly::test::waitUntil([&] { return k->page()->refusedNavigations().contains(away); }, 5000));
        // Refusing the navigation must also leave the page where it was, so the URL is compared
        // with the one noted at the start.
        QCOMPARE(k->page()->url(), kernel);
        // Outside the reader folder nothing loads, even where the page's own policy would allow it.
        k->run(QStringLiteral("(() => { const s = document.createElement('img'); s.src = 'file:///etc/hostname'; "
                              "document.body.appendChild(s); })()"));
        QVERIFY(veskly::test::waitUntil(
            [&] { return k->interceptor()->refusedUrls().contains(QUrl(QStringLiteral("file:///etc/hostname"))); },
            5000));
        // The counterpart to the check above: a script from the reader folder itself must not be
        // among the refused ones, or the rule would be blocking the kernel too.
        QVERIFY(!k->interceptor()->refusedUrls().contains(
            QUrl::fromLocalFile(k->readerDir() + QStringLiteral("/epub.min.js"))));
    }

    void messagesFromAnotherPageAreRejected()
    {
        auto h = std::make_unique<KernelHarness>(QSize(400, 300), false);
        QVERIFY(h->load());
        // The foreign page is written into the harness's own reader folder, so it is allowed to
        // load. What has to be refused is its message, not the file.
        QFile other(h->readerDir() + QStringLiteral("/other.html"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        // The page connects to the web channel just as the kernel does and posts a well-formed
        // location message. Nothing in the message gives it away, so the host has to judge by the
        // page it comes from.
        other.write("<!DOCTYPE html><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
                    "new QWebChannel(qt.webChannelTransport, c => "
                    "c.objects.readerHost.postMessage(JSON.stringify({type: 'location', cfi: 'forged'})));"
                    "</script>");
        other.close();
        const int before = h->messages.size();
        h->page()->load(QUrl::fromLocalFile(other.fileName()));
        // Waiting for the rejection shows that the message did reach the host. Without it, an
        // unchanged message count could simply mean that the page had not loaded yet.
        QVERIFY(veskly::test::waitUntil([&] { return h->channelObject()->rejectedCount() > 0; }, 10000));
        QCOMPARE(h->messages.size(), before);
    }

#ifdef VESKLY_SCREENSHOT_TOOL
    // Pictures of a page in both skins (the kernel_screenshots tool).
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("VESKLY_SCREENSHOT_DIR");
        QDir().mkpath(dir);
        // Each skin is paired with one of the two reading faces, so two pictures show both skins
        // and both faces.
        for (const QString& skin : { QStringLiteral("day"), QStringLiteral("night") }) {
            QJsonObject o = KernelHarness::options(skin);
            o.insert(QStringLiteral("fontFamily"),
                skin == QLatin1String("day") ? QStringLiteral("serif") : QStringLiteral("kai"));
            k->mark();
            k->call(QStringLiteral("applyReaderOptions"), { o });
            k->waitFor(QStringLiteral("location"));
            // The location is reported before the page is sure to be painted with its new face, so
            // a short wait comes before the grab.
            QTest::qWait(1500);
            k->view()->grab().save(dir + QStringLiteral("/kernel-%1.png").arg(skin));
        }
    }
#endif
};

#ifdef VESKLY_SCREENSHOT_TOOL
VESKLY_SCREENSHOT_MAIN(KernelTest, QStringLiteral("screenshots"))
#else
QTEST_MAIN(KernelTest)
#endif
#include "KernelTest.moc"
