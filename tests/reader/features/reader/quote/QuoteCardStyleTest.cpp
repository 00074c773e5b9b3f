/*
 * Pins the values behind the look of a quote card: the colour set of each background, the labels
 * and order of the choices, and the copying of a style with some fields changed. The colour test
 * runs once per data row and goes from a style to its config. The other tests compare whole lists
 * and whole styles, so a reordered choice, a changed label or a field lost in copying fails here.
 */
#include "reader/features/reader/quote/QuoteCardStyle.h"

#include <QTest>

using namespace veskly;

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH pass their
// values. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QuoteCardBgColor)

class QuoteCardStyleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backgroundsHaveTheirColourSets_data()
    {
        QTest::addColumn<QuoteCardBgColor>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("colours"); // background, text, secondary, divider, accent
        QTest::addColumn<bool>("dark");
        // Turns the plain literals into the column types. The values must be streamed in the order
        // in which the columns were added above, and the label goes through fromUtf8 because it is
        // not ASCII.
        auto row = [](const char* name, QuoteCardBgColor id, const char* label, QStringList colours, bool dark) {
            QTest::newRow(name) << id << QString::fromUtf8(label) << colours << dark;
        };
        row("paperWhite", QuoteCardBgColor::paperWhite, "素纸白",
            { "#fcfaf6", "#1e1e1e", "#757069", "#e8e2d5", "#bc513b" }, false);
        row("warmRice", QuoteCardBgColor::warmRice, "暖米黄", { "#f6f1e5", "#2c2822", "#787265", "#e2dac8", "#9e4b37" },
            false);
        row("lightGrey", QuoteCardBgColor::lightGrey, "浅灰", { "#f0f1f2", "#212529", "#79818b", "#dce0e5", "#4a5568" },
            false);
        row("pureWhite", QuoteCardBgColor::pureWhite, "纯白", { "#ffffff", "#111111", "#888888", "#eaeaea", "#bc513b" },
            false);
        row("deepInk", QuoteCardBgColor::deepInk, "玄墨黑", { "#151618", "#ededed", "#8f9399", "#2e3035", "#d9735e" },
            true);
        row("softGreen", QuoteCardBgColor::softGreen, "豆绿", { "#eaf2e8", "#1e3321", "#677e6a", "#cee0cc", "#388e3c" },
            false);
        row("mistBlue", QuoteCardBgColor::mistBlue, "烟蓝", { "#e6eef4", "#1d2c3a", "#6a7e91", "#cadae7", "#2c6d9e" },
            false);
        row("softPink", QuoteCardBgColor::softPink, "淡粉", { "#f9ebeb", "#3a1f24", "#8e6a70", "#e8d0d3", "#bc513b" },
            false);
    }
    void backgroundsHaveTheirColourSets()
    {
        QFETCH(QuoteCardBgColor, id);
        QFETCH(QString, label);
        QFETCH(QStringList, colours);
        QFETCH(bool, dark);
        const QuoteCardStyle style { .bgColor = id };
        const QuoteBgConfig& config = style.bgConfig();
        QCOMPARE(config.id, id);
        QCOMPARE(config.label, label);
        QCOMPARE(labelOf(id), label);
        // Same order as the colours column: background, text, secondary, divider, accent.
        // QColor::name() gives lower case "#rrggbb", so the rows have to be written in lower case
        // too.
        const QStringList actual { config.background.name(), config.text.name(), config.secondary.name(),
            config.divider.name(), config.accent.name() };
        QCOMPARE(actual, colours);
        // name() leaves the alpha out, so a translucent colour would pass the comparison above;
        // opacity needs its own check.
        for (const QColor& c : { config.background, config.text, config.secondary, config.divider, config.accent })
            QCOMPARE(c.alpha(), 255);
        QCOMPARE(config.dark, dark);
        // One constant set per value, handed out again and again.
        const QuoteCardStyle pure { .layout = QuoteCardLayout::pure, .bgColor = id };
        // Compares addresses, not contents: two styles that differ in layout must refer to the
        // same config object, so the reference can't point into either style.
        QCOMPARE(&pure.bgConfig(), &config);
    }

    void vocabulariesInPanelOrder()
    {
        QCOMPARE(quoteCardLayouts(),
            (QList<QuoteCardLayout> { QuoteCardLayout::classic, QuoteCardLayout::inkWhite, QuoteCardLayout::pure }));
        QStringList labels;
        for (QuoteCardLayout l : quoteCardLayouts())
            labels << labelOf(l);
        // Appended after the layouts, so the expected list below reads as three layouts followed
        // by three fonts.
        for (QuoteCardFont f : quoteCardFonts())
            labels << labelOf(f);
        QCOMPARE(labels, (QStringList { "经典", "墨白", "留白", "系统默认", "思源宋体", "霞鹜文楷" }));
        QCOMPARE(quoteCardBgColors().size(), 8);
        QCOMPARE(quoteCardBgColors().first(), QuoteCardBgColor::paperWhite);
        QCOMPARE(quoteCardBgColors().last(), QuoteCardBgColor::softPink);

        // The text form carries the enum's name before the value, unlike the label, which is meant
        // for display.
        QCOMPARE(textOf(QuoteCardLayout::inkWhite), QStringLiteral("QuoteCardLayout.inkWhite"));
        QCOMPARE(textOf(QuoteCardFont::kai), QStringLiteral("QuoteCardFont.kai"));
        QCOMPARE(textOf(QuoteCardBgColor::deepInk), QStringLiteral("QuoteCardBgColor.deepInk"));
        // The system font has no family name at all, so callers must handle the empty optional
        // rather than expect a default name.
        QCOMPARE(fontFamilyOf(QuoteCardFont::system), std::nullopt);
        QCOMPARE(fontFamilyOf(QuoteCardFont::serif), QStringLiteral("SourceHanSerif"));
        QCOMPARE(fontFamilyOf(QuoteCardFont::kai), QStringLiteral("LXGWWenKai"));
    }

    void copyWithReplacesOnlyWhatIsGiven()
    {
        // The defaults matter beyond this test: a new quote page starts from such a style.
        const QuoteCardStyle start;
        QCOMPARE(start.layout, QuoteCardLayout::classic);
        QCOMPARE(start.font, QuoteCardFont::system);
        QCOMPARE(start.bgColor, QuoteCardBgColor::paperWhite);

        // Positional initialisation relies on the fields being declared as layout, font,
        // background. None of these values is a default, so a copy that fell back to one would be
        // noticed.
        const QuoteCardStyle other { QuoteCardLayout::pure, QuoteCardFont::serif, QuoteCardBgColor::mistBlue };
        QCOMPARE(other.copyWith(), other);
        // Only the font is named; layout and background must come from the source style, here pure
        // and mistBlue.
        const QuoteCardStyle kai = other.copyWith({ .font = QuoteCardFont::kai });
        QCOMPARE(kai, (QuoteCardStyle { QuoteCardLayout::pure, QuoteCardFont::kai, QuoteCardBgColor::mistBlue }));
        const QuoteCardStyle all = start.copyWith({ .layout = QuoteCardLayout::inkWhite,
            .font = QuoteCardFont::serif,
            .bgColor = QuoteCardBgColor::deepInk });
        QCOMPARE(all, (QuoteCardStyle { QuoteCardLayout::inkWhite, QuoteCardFont::serif, QuoteCardBgColor::deepInk }));
    }
};

QTEST_MAIN(QuoteCardStyleTest)
#include "QuoteCardStyleTest.moc"
