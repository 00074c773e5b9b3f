/*
 * Passes text with tags, entities and lone angle brackets through the helpers and compares the
 * result with the input or with the exact escaped string. Tooltips make a round trip through
 * shownToolTip(), which chooses between rich and plain by Qt::mightBeRichText().
 */
#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "kit/PlainText.h"

using namespace veskly;

namespace {

// What Qt shows for a tooltip text: rich text rendered (without fetching anything), else as is.
QString shownToolTip(const QString& tip)
{
    // Answering each resource request with an invalid QVariant keeps the document from opening an
    // image the markup names, such as /dev/zero in one of the rows.
    struct Inert : QTextDocument {
        QVariant loadResource(int, const QUrl&) override { return {}; }
    } doc;
    if (!Qt::mightBeRichText(tip))
        return tip;
    doc.setHtml(tip);
    return doc.toPlainText();
}

} // namespace

class PlainTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toolTipsShowTheTextAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("第一章 山居");
        QTest::newRow("markup") << QStringLiteral("<b>粗</b> <img src=\"/dev/zero\">");
        QTest::newRow("entities") << QStringLiteral("Tom &amp; Jerry &#8212; <i>x</i>");
        QTest::newRow("a lone angle bracket") << QStringLiteral("a < b > c");
    }
    void toolTipsShowTheTextAsWritten()
    {
        QFETCH(QString, text);
        const QString tip = plainToolTip(text);
        QCOMPARE(shownToolTip(tip), text);
        // Text that does not look like markup keeps its plain tooltip.
        if (!Qt::mightBeRichText(text))
            QCOMPARE(tip, text);
    }

    void labelsAreMadePlain()
    {
        QLabel* label = plainLabel(QStringLiteral("<b>粗</b>"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("<b>粗</b>"));
        delete label;
    }

    void richTextTakesOutsideTextEscaped()
    {
        // The template's own tags stay, while those in the values are escaped. The %1 inside the
        // second value must come out as written, not be replaced by the first value.
        QCOMPARE(richTextWith(QStringLiteral("<p>%1 · <i>%2</i></p>"),
                     { QStringLiteral("<img src=x>"), QStringLiteral("%1 & more") }),
            QStringLiteral("<p>&lt;img src=x&gt; · <i>%1 &amp; more</i></p>"));
        QCOMPARE(
            richTextWith(QStringLiteral("100% sure: %1"), { QStringLiteral("a") }), QStringLiteral("100% sure: a"));
    }
};

QTEST_MAIN(PlainTextTest)
#include "PlainTextTest.moc"
