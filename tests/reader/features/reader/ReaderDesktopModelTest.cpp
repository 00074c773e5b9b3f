/*
 * Checks the logic of the desktop reading page that needs no window: wheel turns, column widths,
 * the contents tree, the jump-back pill, search and the parsing of preview HTML. Many tests come
 * in pairs, where a _data function fills a table of inputs and expected values and the function of
 * the same name runs once per row. Objects with state are built inside the test function, so no
 * row sees what another left behind. Nested results are flattened to short strings first, which
 * keeps a mismatch readable.
 */
#include <QTest>

#include <nlohmann/json.hpp>

#include "reader/features/reader/ReaderDesktopModel.h"
#include "reader/features/reader/WheelPageTurns.h"

using namespace veskly;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// "p:plain|*bold|/italic|*/both" per block, blocks joined by " ; ".
QString describe(const QList<PreviewBlock>& blocks)
{
    QStringList out;
    for (const PreviewBlock& b : blocks) {
        // Spans are kept apart in the output, so a test also sees where the text was split: "二三
        // <em>四</em>" reads "二三 |/四", with the space belonging to the first span.
        QStringList spans;
        for (const PreviewInlineSpan& s : b.spans)
            spans << QString(s.bold ? QStringLiteral("*") : QString()) + (s.italic ? QStringLiteral("/") : QString())
                    + s.text;
        out << b.kind + QLatin1Char(':') + spans.join(QLatin1Char('|'));
    }
    return out.join(QStringLiteral(" ; "));
}

TocItem node(const QString& label, QList<TocItem> children = {})
{
    return TocItem { QStringLiteral("#") + label, label, children };
}

} // namespace

class ReaderDesktopModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The wheel turns one page per notch, a touchpad's small steps add up to one, and nothing
    // turns faster than one page per interval however fast the wheel spins.
    void wheelTurnsPages_data()
    {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QList<int>>("at");
        QTest::addColumn<QList<int>>("turns");
        QTest::newRow("a notch down, later a notch up")
            << QList<int> { -120, 120 } << QList<int> { 0, 400 } << QList<int> { 1, -1 };
        // The notches at 50 and 100 are dropped, not queued: at 300 there is one turn, not three.
        QTest::newRow("a fast spin turns once per interval")
            << QList<int> { -120, -120, -120, -120 } << QList<int> { 0, 50, 100, 300 } << QList<int> { 1, 0, 0, 1 };
        // Three steps of -40 make -120, a full notch, so the third one turns the page. The fourth
        // starts a new sum and is too small by itself.
        QTest::newRow("touchpad steps add up")
            << QList<int> { -40, -40, -40, -40 } << QList<int> { 0, 10, 20, 30 } << QList<int> { 0, 0, 1, 0 };
        // The 80 upwards discards the 80 downwards, and 80 + 60 = 140 then passes a notch. Had the
        // steps been summed across the change, -80 + 80 + 60 = 60 would turn nothing.
        QTest::newRow("a change of direction starts over")
            << QList<int> { -80, 80, 60 } << QList<int> { 0, 10, 20 } << QList<int> { 0, 0, -1 };
    }
    void wheelTurnsPages()
    {
        QFETCH(QList<int>, deltas);
        QFETCH(QList<int>, at);
        QFETCH(QList<int>, turns);
        // One object takes the whole row, because the partial sum and the time of the last turn
        // must carry over from one feed to the next. A negative delta (wheel down) gives +1, the
        // next page.
        WheelPageTurns wheel;
        QList<int> got;
        for (int i = 0; i < deltas.size(); ++i)
            got << wheel.feed(deltas[i], 1000000 + at[i]);
        QCOMPARE(got, turns);
    }

    void gutterBesideTheColumn_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("gutter");
        QTest::newRow("focused on 1000") << int(DesktopReaderWidthMode::focused) << 1000.0 << 120.0;
        QTest::newRow("wide on 1200") << int(DesktopReaderWidthMode::wide) << 1200.0 << 80.0;
        // An area smaller than the column must give 0, not a negative gutter.
        QTest::newRow("narrower than the column") << int(DesktopReaderWidthMode::focused) << 600.0 << 0.0;
        QTest::newRow("full has none") << int(DesktopReaderWidthMode::full) << 3000.0 << 0.0;
    }
    void gutterBesideTheColumn()
    {
        QFETCH(int, mode);
        QFETCH(double, area);
        QFETCH(double, gutter);
        QCOMPARE(desktopEdgeTurnGutter(area, desktopWidthModeMaxWidth(DesktopReaderWidthMode(mode))), gutter);
    }

    void widthSwitchCyclesThroughThreeModes()
    {
        DesktopReaderWidthMode mode = DesktopReaderWidthMode::focused;
        QStringList labels;
        // Three steps must visit three different labels and end on the mode they began with, so
        // both the order and the wrap-around are checked.
        for (int i = 0; i < 3; ++i) {
            labels << desktopWidthModeLabel(mode);
            mode = nextDesktopWidthMode(mode);
        }
        QCOMPARE(mode, DesktopReaderWidthMode::focused);
        QCOMPARE(labels, (QStringList { QStringLiteral("黄金版心"), QStringLiteral("宽版"), QStringLiteral("全宽") }));
    }

    void jumpAnchorPill_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("text");
        QTest::newRow("with page") << 12 << 0.345 << QStringLiteral("返回原处 (第 12 页 · 34%)");
        // Page 0 means that no page is known, and the text then leaves the page part out
        // altogether.
        QTest::newRow("no page") << 0 << 0.345 << QStringLiteral("返回原处 (34%)");
        QTest::newRow("fraction is cut, not rounded") << 3 << 0.999 << QStringLiteral("返回原处 (第 3 页 · 99%)");
        // In binary floating point 0.29 * 100 is 28.999999999999996, so plainly cutting off the
        // fraction would show 28%. This row and the 99% row above together require cutting that
        // still forgives such tiny errors.
        QTest::newRow("exact hundredths") << 0 << 0.29 << QStringLiteral("返回原处 (29%)");
    }
    void jumpAnchorPill()
    {
        QFETCH(int, page);
        QFETCH(double, percentage);
        QFETCH(QString, text);
        QCOMPARE(jumpAnchorPillText(ReadingJumpAnchor { QStringLiteral("cfi"), percentage, page }), text);
    }

    void contentsFlattenInReadingOrderWithDepth()
    {
        const QList<TocItem> toc {
            node(QStringLiteral("一"),
                { node(QStringLiteral("一.1"), { node(QStringLiteral("一.1.a")) }), node(QStringLiteral("一.2")) }),
            node(QStringLiteral("二"))
        };
        // A parent comes directly before its children, and a whole branch ends before the next
        // sibling starts: 一.1.a at depth 2 is followed by 一.2 at depth 1. The rows give the order
        // and the depth together.
        const QList<FlattenedTocItem> rows = flattenToc(toc);
        QStringList seen;
        for (const auto& r : rows)
            seen << QStringLiteral("%1@%2").arg(r.item.label).arg(r.depth);
        QCOMPARE(seen,
            (QStringList { QStringLiteral("一@0"), QStringLiteral("一.1@1"), QStringLiteral("一.1.a@2"),
                QStringLiteral("一.2@1"), QStringLiteral("二@0") }));
    }

    void currentChapterMarking_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("chapter");
        QTest::addColumn<bool>("marked");
        QTest::newRow("number part") << QStringLiteral("第三章") << QStringLiteral("第三章 远行") << true;
        QTest::newRow("name part") << QStringLiteral("远行") << QStringLiteral("第三章 远行") << true;
        QTest::newRow("other chapter") << QStringLiteral("第四章") << QStringLiteral("第三章 远行") << false;
        // An empty string is contained in every string, so a plain containment check would mark
        // entries without a label in every chapter.
        QTest::newRow("empty label never") << QString() << QStringLiteral("第三章 远行") << false;
    }
    void currentChapterMarking()
    {
        QFETCH(QString, label);
        QFETCH(QString, chapter);
        QFETCH(bool, marked);
        QCOMPARE(isCurrentTocEntry(TocItem { QString(), label, {} }, chapter), marked);
        // With no current chapter nothing is marked, whatever the label.
        QVERIFY(!isCurrentTocEntry(TocItem { QString(), label, {} }, std::nullopt));
    }

    void contentsNodeFromKernel()
    {
        const TocItem item = TocItem::fromJson(
            Json::parse("{\"href\":\"c1.xhtml\",\"label\":\"  第一章  "
                        "\",\"id\":\"n1\",\"subitems\":[3,{\"href\":\"c1.xhtml#a\",\"label\":\"一节\"}]}"));
        // The label loses the blanks around it, and the 3 among the subitems is skipped because it
        // is no object, which leaves one child of the two entries.
        QCOMPARE(item.label, QStringLiteral("第一章"));
        QCOMPARE(item.subitems.size(), 1);
        QCOMPARE(item.subitems[0].href, QStringLiteral("c1.xhtml#a"));
        // A null and a missing key both count as empty here. A value of the wrong type is an error
        // instead, as contentsNodeWithWrongTypesFails shows.
        const TocItem bare = TocItem::fromJson(Json::parse("{\"href\":null,\"subitems\":null}"));
        QVERIFY(bare.label.isEmpty() && bare.href.isEmpty() && bare.subitems.isEmpty());
    }

    void contentsNodeWithWrongTypesFails_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("href number") << QStringLiteral("{\"href\":1}");
        QTest::newRow("label list") << QStringLiteral("{\"label\":[]}");
        QTest::newRow("id number") << QStringLiteral("{\"id\":7}");
        QTest::newRow("subitems object") << QStringLiteral("{\"subitems\":{}}");
    }
    void contentsNodeWithWrongTypesFails()
    {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(std::exception, TocItem::fromJson(Json::parse(json.toStdString())));
    }

    void searchHitFromKernel()
    {
        const SearchMatchResult hit
            = SearchMatchResult::fromJson(Json::parse("{\"excerpt\":\"  山中  \",\"href\":\"a\"}"));
        // A missing cfi gives an empty string, while the href of the wrong type below makes the
        // whole hit fail.
        QCOMPARE(hit.cfi, QString());
        QCOMPARE(hit.excerpt, QStringLiteral("山中"));
        QVERIFY_THROWS_EXCEPTION(
            std::exception, SearchMatchResult::fromJson(Json::parse("{\"cfi\":\"x\",\"href\":2}")));
    }

    void previewHtmlParsing_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("blocks");
        QTest::newRow("two paragraphs, emphasis")
            << QStringLiteral("<p>一</p><p>二三 <em>四</em></p>") << QStringLiteral("p:一 ; p:二三 |/四");
        QTest::newRow("text before any block") << QStringLiteral("注释正文") << QStringLiteral("p:注释正文");
        QTest::newRow("unknown tag is text") << QStringLiteral("<p>见<a href=\"n.xhtml\">注</a></p>")
                                             << QStringLiteral("p:见<a href=\"n.xhtml\">注</a>");
        // Decoding &amp; first would turn "&amp;lt;" into "&lt;" and then into "<". Decoded last,
        // it stops at "&lt;", which is what the source meant to show.
        QTest::newRow("amp decoded last") << QStringLiteral("<p>&amp;lt;</p>") << QStringLiteral("p:&lt;");
        // &lt; and &gt; are decoded, but &quot; is expected to come through unchanged.
        QTest::newRow("entities") << QStringLiteral("<p>&lt;b&gt; &quot;</p>") << QStringLiteral("p:<b> &quot;");
        QTest::newRow("blank block dropped") << QStringLiteral("<p>   </p><li>项</li>") << QStringLiteral("li:项");
        QTest::newRow("self-closing break") << QStringLiteral("<p>上<br/>下</p>") << QStringLiteral("p:上\n下");
        QTest::newRow("upper case tags") << QStringLiteral("<H3>题</H3><P><B>粗</B></P>")
                                         << QStringLiteral("h3:题 ; p:*粗");
        // The inner paragraph ends the quote's block and starts one of its own, so the result is a
        // flat list.
        QTest::newRow("nesting not kept")
            << QStringLiteral("<blockquote>引<p>段</p></blockquote>") << QStringLiteral("blockquote:引 ; p:段");
        QTest::newRow("bold italic") << QStringLiteral("<pre><strong><i>码</i></strong></pre>")
                                     << QStringLiteral("pre:*/码");
        QTest::newRow("empty") << QString() << QString();
    }
    void previewHtmlParsing()
    {
        QFETCH(QString, html);
        QFETCH(QString, blocks);
        QCOMPARE(describe(parsePreviewHtml(html)), blocks);
    }

    void searchQueryRules()
    {
        SearchQueryState q;
        QVERIFY(!q.trigger(QStringLiteral("   ")));
        // The query is trimmed before it is used and remembered, so the later "山" without blanks
        // counts as the same query as " 山 ".
        QCOMPARE(q.trigger(QStringLiteral(" 山 ")), std::optional<QString>(QStringLiteral("山")));
        QVERIFY(q.isSearching());
        // The same query again starts nothing and keeps what is on show.
        q.receive({ SearchMatchResult { QStringLiteral("c1"), QStringLiteral("山中"), {} } });
        QVERIFY(!q.trigger(QStringLiteral("山")));
        QCOMPARE(q.hits().size(), 1);
        QVERIFY(!q.isSearching());
        // A different query clears the hits; clearing allows the first one again.
        QVERIFY(q.trigger(QStringLiteral("水")));
        QVERIFY(q.hits().isEmpty());
        // An empty result still counts as an answer: the query stays remembered until clear.
        q.receive({});
        QCOMPARE(q.lastQuery(), QStringLiteral("水"));
        q.clear();
        QVERIFY(q.lastQuery().isEmpty());
        QVERIFY(q.trigger(QStringLiteral("水")));
    }
};

QTEST_GUILESS_MAIN(ReaderDesktopModelTest)
#include "ReaderDesktopModelTest.moc"
