// Where the kernel puts text and pictures on its pages: clear of the running title, a picture page
// on one page of its own, code in one size, and a reopened book on the page it was left on.
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTest>
#include <QWebEngineView>

#include "support/EpubBuilder.h"
#include "KernelHarness.h"
#include "reader/ui/reader/ReaderPageOverlay.h"
#include "support/TestSupport.h"

using veskly::ReaderPageOverlay;
using veskly::test::EpubBuilder;
using veskly::test::KernelHarness;

namespace {

QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(0x4A, 0x90, 0xE2));
    QPainter(&img).fillRect(QRect(w / 4, h / 4, w / 2, h / 2), QColor(0xEC, 0xA5, 0x42));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

const QString kText = QStringLiteral("第%1段。山中无历日，寒尽不知年。松下问童子，言师采药去。只在此山中，云深不知处。"
                                     "Latin words keep their rhythm beside the characters of the page.");

// Two covers as books write them (a picture in a section, a picture in an SVG that asks for a
// page break), a chapter that opens with a tall picture, a long chapter and a chapter of code,
// with a book style sheet that tries to shrink code and drop the body's padding.
QByteArray layoutBook()
{
    const QString cover = QStringLiteral(
        "<section epub:type=\"cover\" class=\"cover\"><img src=\"../images/cover.png\" alt=\"封面\"/></section>");
    const QString svgCover = QStringLiteral(
        "<div style=\"text-align: center; page-break-after: always;\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"100%\" height=\"100%\" viewBox=\"0 0 600 "
        "900\" "
        "preserveAspectRatio=\"xMidYMid meet\"><image width=\"600\" height=\"900\" "
        "xlink:href=\"../images/cover.png\"/></svg></div>");
    const QString plate
        = QStringLiteral("<p class=\"plate\"><img id=\"plate\" src=\"../images/plate.png\" alt=\"插图\"/></p>\n")
        + EpubBuilder::paragraphs(12, kText);
    const QString code
        = QStringLiteral("<h2>代码</h2>\n<p id=\"inline\">调用 <code id=\"ic\">render(<span "
                         "id=\"ics\">page</span>)</code> 即可。</p>\n"
                         "<pre id=\"block\"><code class=\"language-js\"><span class=\"k\">const</span> <span "
                         "class=\"n\">page</span> = 1;\n"
                         "<span class=\"c\">// 第二行</span>\n<div id=\"codeLine\">return page;</div></code></pre>\n")
        + EpubBuilder::paragraphs(3, kText);
    // A table whose book asks for equal fixed columns and no padding.
    const QString table = QStringLiteral(
        "<h2>表格</h2>\n<table id=\"t\" style=\"width: 100%; table-layout: fixed;\"><thead><tr>"
        "<th id=\"narrow\">序</th><th id=\"wide\">说明</th><th>年</th></tr></thead><tbody>"
        "<tr><td id=\"cell\">1</td><td>山中无历日，寒尽不知年。松下问童子，言师采药去。只在此山中，云深不知处。</td>"
        "<td>804</td></tr><tr><td>2</td><td>白日依山尽，黄河入海流。</td><td>716</td></tr></tbody></table>\n");
    // An inline formula in a sentence and a displayed one.
    const QString math = QStringLiteral(
        "<h2>公式</h2>\n<p id=\"inline\">勾股定理：<math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
        "alttext=\"a^2+b^2=c^2\"><msup><mi>a</mi><mn>2</mn></msup><mo>+</mo><msup><mi>b</mi><mn>2</mn></msup>"
        "<mo>=</mo><msup><mi>c</mi><mn>2</mn></msup></math>。</p>\n"
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"block\"><mfrac><mn>1</mn>"
        "<msqrt><mn>2</mn></msqrt></mfrac></math>\n");
    return EpubBuilder(QStringLiteral("版式之书"))
        .styleSheet(QStringLiteral(
            "body { padding: 0 !important; margin: 0 5%; } section.cover img { max-width: 100%; max-height: 100vh; }"
            " pre { font-size: 0.7em; line-height: 1; } code { font-size: 0.8em; } .k { font-size: 11px; }"
            " .c { font-size: 0.6em; line-height: 3; } td, th { padding: 0; border: none; }"))
        .chapter(QStringLiteral("cover.xhtml"), QStringLiteral("封面"), cover)
        .chapter(QStringLiteral("cover2.xhtml"), QStringLiteral("扉页"), svgCover)
        .chapter(QStringLiteral("plate.xhtml"), QStringLiteral("插图"), plate)
        .chapter(QStringLiteral("long.xhtml"), QStringLiteral("长章"), EpubBuilder::paragraphs(60, kText))
        .chapter(QStringLiteral("code.xhtml"), QStringLiteral("代码"), code)
        .chapter(QStringLiteral("table.xhtml"), QStringLiteral("表格"), table)
        .chapter(QStringLiteral("math.xhtml"), QStringLiteral("公式"), math)
        .resource(QStringLiteral("images/cover.png"), png(600, 900), QStringLiteral("image/png"))
        .resource(QStringLiteral("images/plate.png"), png(500, 1400), QStringLiteral("image/png"))
        .build();
}

int pageOf(const QJsonObject& m)
{
    return m.value(QStringLiteral("chapterCurrentPage")).toInt();
}

} // namespace

class KernelPageLayoutTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<KernelHarness> k;
    QByteArray book;
    int m_errorsFrom = 0;

    QString errors() const
    {
        QStringList out;
        for (const QJsonObject& e : k->ofType(QStringLiteral("jsError")))
            out << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return out.join(QLatin1Char('\n'));
    }

    QJsonObject open(const QJsonObject& options, const QJsonValue& start = QJsonValue::Null)
    {
        k->mark();
        k->openBook(book, options, start);
        return k->waitFor(QStringLiteral("location"));
    }

    // Goes to a chapter and gives the report from there (background work may still report the
    // page before).
    QJsonObject goTo(const QString& target, const QString& title)
    {
        k->mark();
        k->call(QStringLiteral("goToLocation"), { target });
        return k->waitFor(QStringLiteral("location"),
            [&](const QJsonObject& m) { return m.value(QStringLiteral("chapterTitle")).toString() == title; });
    }

    QJsonObject next(const std::function<bool(const QJsonObject&)>& arrived)
    {
        k->mark();
        k->call(QStringLiteral("nextPage"));
        return k->waitFor(QStringLiteral("location"), arrived);
    }

    // The top of the highest line of text or picture shown on the page, in view coordinates (the
    // stage clips what lies above it).
    double contentTop()
    {
        static const QString script = QStringLiteral(R"((() => {
            const stage = document.getElementById('stage').getBoundingClientRect();
            let top = Infinity;
            for (const v of VK.state.rendition.manager.views.all()) {
                if (!v.iframe || !v.contents) continue;
                const off = v.iframe.getBoundingClientRect();
                const doc = v.contents.document;
                const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
                for (let n = walk.nextNode(); n; n = walk.nextNode()) {
                    let rects = [];
                    if (n.nodeType === 3) {
                        if (!n.nodeValue.trim()) continue;
                        const r = doc.createRange();
                        r.selectNodeContents(n);
                        rects = Array.from(r.getClientRects());
                    } else if (/^(img|svg)$/i.test(n.localName)) {
                        rects = Array.from(n.getClientRects());
                    }
                    for (const b of rects) {
                        const x = b.left + off.left, y = b.top + off.top;
                        if (b.width > 0 && b.height > 0 && x + b.width > stage.left + 1 && x < stage.right - 1
                            && y + b.height > stage.top + 1 && y < stage.bottom - 1)
                            top = Math.min(top, Math.max(y, stage.top));
                    }
                }
            }
            return Number.isFinite(top) ? top : -1;
        })())");
        return k->run(script).toDouble();
    }

    QString style(const QString& selector, const QString& property)
    {
        return k
            ->run(QStringLiteral("(() => { for (const v of VK.state.rendition.manager.views.all()) {"
                                 " const el = v.contents.document.querySelector('%1'); if (el) return "
                                 "v.contents.window.getComputedStyle(el)['%2']; }"
                                 " return ''; })()")
                      .arg(selector, property))
            .toString();
    }

private slots:
    void initTestCase()
    {
        book = layoutBook();
        QVERIFY(!book.isEmpty());
        k = std::make_unique<KernelHarness>(QSize(760, 900));
        QVERIFY2(k->load(), "kernel page did not load (are the assets built?)");
        QVERIFY(!open(KernelHarness::options()).isEmpty());
    }

    void init() { m_errorsFrom = int(k->messages.size()); }
    void cleanup() { QVERIFY2(k->ofType(QStringLiteral("jsError"), m_errorsFrom).isEmpty(), qPrintable(errors())); }

    // A cover is one page, and the next page is the next chapter's first: no blank page, not even
    // one holding only the chapter-thought marker.
    void picturePageIsOnePage_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("nextTitle");
        QTest::newRow("picture in a section")
            << QStringLiteral("text/cover.xhtml") << QStringLiteral("封面") << QStringLiteral("扉页");
        QTest::newRow("picture in an SVG with a page break")
            << QStringLiteral("text/cover2.xhtml") << QStringLiteral("扉页") << QStringLiteral("插图");
    }

    void picturePageIsOnePage()
    {
        QFETCH(QString, href);
        QFETCH(QString, title);
        QFETCH(QString, nextTitle);
        goTo(QStringLiteral("text/long.xhtml"), QStringLiteral("长章"));
        const QJsonObject at = goTo(href, title);
        QCOMPARE(pageOf(at), 1);
        QCOMPARE(at.value(QStringLiteral("chapterTotalPages")).toInt(), 1);
        QCOMPARE(style(QStringLiteral(".vk-chapter-note"), QStringLiteral("display")), QString());
        // The next report of another position: the next chapter's first page, not a blank one.
        const QString cover = at.value(QStringLiteral("cfi")).toString();
        const QJsonObject after
            = next([&](const QJsonObject& m) { return m.value(QStringLiteral("cfi")).toString() != cover; });
        QCOMPARE(after.value(QStringLiteral("chapterTitle")).toString(), nextTitle);
        QCOMPARE(pageOf(after), 1);
    }

    // Nothing on a page reaches up into the running title, whatever the book does to its body's
    // padding: neither a picture at the top nor the first line, paged or scrolled.
    void runningTitleStaysClear_data()
    {
        QTest::addColumn<QString>("turnMode");
        QTest::addColumn<int>("safeTop");
        QTest::newRow("paged") << QStringLiteral("slide") << 0;
        QTest::newRow("paged under an inset") << QStringLiteral("slide") << 40;
        QTest::newRow("scrolled") << QStringLiteral("scroll") << 0;
    }

    void runningTitleStaysClear()
    {
        QFETCH(QString, turnMode);
        QFETCH(int, safeTop);
        QJsonObject o = KernelHarness::options();
        o.insert(QStringLiteral("turnMode"), turnMode);
        o.insert(QStringLiteral("safeTop"), safeTop);
        open(o);
        const double clear = ReaderPageOverlay::titleBottom(safeTop);

        goTo(QStringLiteral("text/plate.xhtml"), QStringLiteral("插图"));
        const double picture = contentTop();
        QVERIFY2(
            picture >= clear, qPrintable(QStringLiteral("picture top %1, title ends at %2").arg(picture).arg(clear)));
        if (turnMode == QLatin1String("slide")) {
            // A page that begins with a line of text, in the middle of the long chapter.
            goTo(QStringLiteral("text/long.xhtml"), QStringLiteral("长章"));
            next([](const QJsonObject& m) { return pageOf(m) == 2; });
        } else {
            goTo(QStringLiteral("text/long.xhtml"), QStringLiteral("长章"));
        }
        const double text = contentTop();
        QVERIFY2(text >= clear, qPrintable(QStringLiteral("first line top %1, title ends at %2").arg(text).arg(clear)));
        open(KernelHarness::options());
    }

    // Code has one size, a fixed share of the reader's, whatever the book nests inside it, and a
    // block of code keeps ordinary line spacing instead of the reading text's.
    void codeTakesOneSize_data()
    {
        QTest::addColumn<int>("fontSize");
        QTest::newRow("18") << 18;
        QTest::newRow("26") << 26;
    }

    void codeTakesOneSize()
    {
        QFETCH(int, fontSize);
        QJsonObject o = KernelHarness::options();
        o.insert(QStringLiteral("fontSize"), fontSize);
        k->mark();
        k->call(QStringLiteral("applyReaderOptions"), { o });
        k->waitFor(QStringLiteral("location"));
        goTo(QStringLiteral("text/code.xhtml"), QStringLiteral("代码"));
        const QString size = style(QStringLiteral("#block"), QStringLiteral("fontSize"));
        QCOMPARE(size, QStringLiteral("%1px").arg(qRound(fontSize * 0.88)));
        for (const QString& selector :
            { QStringLiteral("#block code"), QStringLiteral("#block .k"), QStringLiteral("#block .c"),
                QStringLiteral("#codeLine"), QStringLiteral("#ic"), QStringLiteral("#ics") })
            QCOMPARE(style(selector, QStringLiteral("fontSize")), size);
        const double px = size.chopped(2).toDouble();
        for (const QString& selector :
            { QStringLiteral("#block"), QStringLiteral("#block .c"), QStringLiteral("#codeLine") })
            QCOMPARE(style(selector, QStringLiteral("lineHeight")), QStringLiteral("%1px").arg(px * 1.5));
        QCOMPARE(style(QStringLiteral("#block"), QStringLiteral("fontFamily")).contains(QStringLiteral("Mono")), true);
        k->mark();
        k->call(QStringLiteral("applyReaderOptions"), { KernelHarness::options() });
        k->waitFor(QStringLiteral("location"));
    }

    // Columns as wide as their content asks, cells with room around their text, and the header
    // row apart from the body.
    void tablesAreSizedByTheirContent()
    {
        goTo(QStringLiteral("text/table.xhtml"), QStringLiteral("表格"));
        const double narrow
            = k->run(QStringLiteral("(() => { for (const v of VK.state.rendition.manager.views.all()) {"
                                    " const el = v.contents.document.getElementById('narrow');"
                                    " if (el) return el.getBoundingClientRect().width; } return -1; })()"))
                  .toDouble();
        const double wide
            = k->run(QStringLiteral("(() => { for (const v of VK.state.rendition.manager.views.all()) {"
                                    " const el = v.contents.document.getElementById('wide');"
                                    " if (el) return el.getBoundingClientRect().width; } return -1; })()"))
                  .toDouble();
        QVERIFY2(narrow > 0 && wide > 3 * narrow, qPrintable(QStringLiteral("%1 / %2").arg(narrow).arg(wide)));
        QVERIFY(style(QStringLiteral("#cell"), QStringLiteral("paddingLeft")).chopped(2).toDouble() >= 6);
        QVERIFY(style(QStringLiteral("#cell"), QStringLiteral("paddingTop")).chopped(2).toDouble() >= 3);
        QCOMPARE(style(QStringLiteral("#narrow"), QStringLiteral("fontWeight")), QStringLiteral("600"));
        QVERIFY(
            style(QStringLiteral("#narrow"), QStringLiteral("backgroundColor")) != QStringLiteral("rgba(0, 0, 0, 0)"));
        QVERIFY(style(QStringLiteral("#narrow"), QStringLiteral("borderBottomWidth")).chopped(2).toDouble() >= 1.4);
    }

    // MathML is drawn: each formula becomes an SVG drawing in the text, the displayed one on a line
    // of its own, and no raw MathML is left for the engine to show as plain text.
    void formulasAreTypeset()
    {
        goTo(QStringLiteral("text/math.xhtml"), QStringLiteral("公式"));
        const QString found = k->run(QStringLiteral(R"((() => {
            for (const v of VK.state.rendition.manager.views.all()) {
                const doc = v.contents.document;
                if (!doc.getElementById('inline')) continue;
                const drawn = Array.from(doc.querySelectorAll('mjx-container svg'));
                const math = doc.getElementsByTagNameNS('http://www.w3.org/1998/Math/MathML', 'math').length;
                const sizes = drawn.map((s) => Math.round(s.getBoundingClientRect().width) > 0 && Math.round(s.getBoundingClientRect().height) > 0);
                const block = doc.querySelector('mjx-container[display="true"]');
                return drawn.length + ' drawn, ' + math + ' math, ' + sizes.join(',') + ', block ' + (block ? v.contents.window.getComputedStyle(block).display : 'none');
            }
            return 'no chapter';
        })())"))
                                  .toString();
        QCOMPARE(found, QStringLiteral("2 drawn, 0 math, true,true, block block"));
    }

    // The position saved on a page opens that page again, not the one after: a page that starts
    // inside a paragraph, one that opens with a picture, the one after it, and a spread.
    void reopensOnThePageItWasLeftOn_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("page");
        QTest::addColumn<QSize>("size");
        QTest::newRow("inside a paragraph")
            << QStringLiteral("text/long.xhtml") << QStringLiteral("长章") << 3 << QSize(760, 900);
        QTest::newRow("a picture opens the page")
            << QStringLiteral("text/plate.xhtml") << QStringLiteral("插图") << 1 << QSize(760, 900);
        QTest::newRow("after a picture") << QStringLiteral("text/plate.xhtml") << QStringLiteral("插图") << 2
                                         << QSize(760, 900);
        QTest::newRow("two pages a spread")
            << QStringLiteral("text/long.xhtml") << QStringLiteral("长章") << 3 << QSize(1240, 800);
    }

    void reopensOnThePageItWasLeftOn()
    {
        QFETCH(QString, href);
        QFETCH(QString, title);
        QFETCH(int, page);
        QFETCH(QSize, size);
        k = std::make_unique<KernelHarness>(size);
        m_errorsFrom = 0;
        QVERIFY(k->load());
        QVERIFY(!open(KernelHarness::options()).isEmpty());
        // Turn by turn (a spread turns two pages at once) to the page-th report.
        QJsonObject left = goTo(href, title);
        QVERIFY(!left.isEmpty());
        QString at = left.value(QStringLiteral("cfi")).toString();
        for (int p = 2; p <= page; ++p) {
            left = next([&](const QJsonObject& m) { return m.value(QStringLiteral("cfi")).toString() != at; });
            at = left.value(QStringLiteral("cfi")).toString();
        }
        QVERIFY(!left.isEmpty());
        page = pageOf(left);
        const QString cfi = left.value(QStringLiteral("cfi")).toString();

        const QJsonObject again = open(KernelHarness::options(), cfi);
        QCOMPARE(pageOf(again), page);
        QCOMPARE(again.value(QStringLiteral("cfi")).toString(), cfi);
    }
};

QTEST_MAIN(KernelPageLayoutTest)
#include "KernelPageLayoutTest.moc"
