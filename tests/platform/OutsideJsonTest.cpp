/*
 * Checks the guards that stand before the JSON parser: a limit on nesting depth and a test for
 * well-formed UTF-8. Each slot whose name ends in _data fills a table, and Qt Test runs the slot
 * of the same name once per row. A row goes both to the single guard and to parseOutsideJson, so
 * the two cannot drift apart unnoticed.
 */
#include "support/TestSupport.h"

#include "platform/OutsideJson.h"

#include <QTest>

#include <string>

using veskly::isWellFormedUtf8;
using veskly::jsonDepthWithinLimit;
using veskly::kMaxJsonDepth;
using veskly::parseOutsideJson;

namespace {

// nested(2) gives "[[]]"; a depth of 0 gives an empty text.
std::string nested(int depth, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

} // namespace

class OutsideJsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void depthIsCountedOutsideStrings_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("within");
        const auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
        QTest::newRow("at the limit") << bytes(nested(kMaxJsonDepth)) << true;
        QTest::newRow("one past the limit") << bytes(nested(kMaxJsonDepth + 1)) << false;
        // The object is one level around kMaxJsonDepth lists, which makes kMaxJsonDepth + 1 and so
        // too deep.
        QTest::newRow("objects count like lists") << bytes("{\"a\":" + nested(kMaxJsonDepth, "[", "]") + "}") << false;
        // The depth falls back to zero between the two runs. A comma at the top level is not JSON,
        // so the parser still refuses this text although the depth passes.
        QTest::newRow("side by side is not deeper") << bytes(nested(60) + "," + nested(60)) << true;
        QTest::newRow("brackets in a string") << bytes("[\"" + std::string(500, '[') + "\"]") << true;
        QTest::newRow("escaped quote keeps the string open")
            << bytes("[\"\\\"" + std::string(500, '{') + "\"]") << true;
        // The two backslashes are one escaped character, so the quote after them closes the string
        // and the 500 braces count.
        QTest::newRow("escaped backslash ends the string") << bytes("[\"\\\\\"" + std::string(500, '{') + "]") << false;
        QTest::newRow("unterminated string") << bytes("[\"" + std::string(500, '[')) << true;
        // A count allowed to fall to -500 here would not climb past the limit afterwards, and the
        // text would pass.
        QTest::newRow("closers first do not buy depth")
            << bytes(std::string(500, ']') + nested(kMaxJsonDepth + 1)) << false;
        QTest::newRow("a million openers") << QByteArray(1000000, '[') << false;
    }
    void depthIsCountedOutsideStrings()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, within);
        QCOMPARE(jsonDepthWithinLimit(std::string_view(text.constData(), size_t(text.size()))), within);
        QCOMPARE(jsonDepthWithinLimit(QString::fromLatin1(text)), within);
        // Too deep reads as unreadable JSON; within the limit the parser has its usual say.
        const auto parsed = parseOutsideJson(text);
        if (!within)
            QVERIFY(parsed.is_discarded());
        else
            QCOMPARE(parsed.is_discarded(),
                nlohmann::ordered_json::parse(text.toStdString(), nullptr, false).is_discarded());
    }

    // The check agrees with the JSON parser's verdict on the bytes of a string.
    void utf8IsCheckedAsTheParserChecksIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wellFormed");
        QTest::newRow("ascii with DEL") << QByteArray("abc\x7f") << true;
        QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe4\xb9\xa6\xf0\x9f\x98\x80") << true;
        // U+0080, U+0800 and U+10000 are the first code points that take two, three and four
        // bytes; U+10FFFF is the last of all.
        QTest::newRow("lowest and highest code points")
            << QByteArray("\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("around the surrogates") << QByteArray("\xed\x9f\xbf\xee\x80\x80") << true;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("overlong two bytes") << QByteArray("\xc0\x80") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80") << false;
        QTest::newRow("cut at the end") << QByteArray("ok\xe4\xb9") << false;
        // The literal is split because an "a" straight after \xe4 would be read as another hex
        // digit.
        QTest::newRow("ascii in place of a continuation") << QByteArray("\xe4"
                                                                        "a\xa6")
                                                          << false;
        QTest::newRow("latin-1 text") << QByteArray("caf\xe9") << false;
    }
    void utf8IsCheckedAsTheParserChecksIt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wellFormed);
        QCOMPARE(isWellFormedUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))), wellFormed);
        // Quotes make the bytes a whole JSON string. This works while no row contains a quote, a
        // backslash or a control character below 0x20, which JSON refuses for other reasons.
        const QByteArray asString = '"' + bytes + '"';
        QCOMPARE(!parseOutsideJson(asString).is_discarded(), wellFormed);
    }
};

QTEST_GUILESS_MAIN(OutsideJsonTest)
#include "OutsideJsonTest.moc"
