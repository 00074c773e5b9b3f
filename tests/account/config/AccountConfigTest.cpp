/*
 * Checks how the account configuration turns its raw fields into usable values: page addresses
 * from templates, share text from overrides and fallbacks, and colours from the theme. The
 * configuration cases start from the shared reader fixture, change a few fields and compare what
 * the resolving methods return; nothing is kept between cases, so their order is free. The
 * table-driven cases hold one fallback or colour rule per row. The last case turns to the
 * container, which refuses to give out a configuration until it has been handed one.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "account/config/OrvellAccountConfig.h"
#include "account/providers/AccountContainer.h"
#include "account/utils/AccountErrors.h"

using namespace veskly;

class AccountConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageUrlsFillTheAppCode();
    void shareTextIsBuiltFromTheParts();
    void shareFallbacks_data();
    void shareFallbacks();
    void heroGradientOfTheUtilityToneDarkensThePrimary();
    void changelogColours_data();
    void changelogColours();
    void configProviderFailsWithoutTheLaunchedConfig();
};

void AccountConfigTest::pageUrlsFillTheAppCode()
{
    // The expected addresses rely on the fixture's app code being "reader".
    OrvellAccountConfig config = test::readerConfig();
    config.privacyUrlTemplate = QStringLiteral("https://p.example/{app}/private.html");
    config.docsUrlTemplate = QStringLiteral("https://p.example/{app}/");
    // The placeholder appears twice, in the path and in the query, so replacing just the first one
    // would fail here.
    config.agreementUrlTemplate = QStringLiteral("https://p.example/{app}/agreement.html?a={app}");
    QCOMPARE(config.privacyUrl(), QStringLiteral("https://p.example/reader/private.html"));
    QCOMPARE(config.docsUrl(), QStringLiteral("https://p.example/reader/"));
    QCOMPARE(config.agreementUrl(), QStringLiteral("https://p.example/reader/agreement.html?a=reader"));
    // The defaults come from the one settings place.
    const OrvellAccountConfig defaults = test::readerConfig();
    // Uses a fresh fixture because the templates above were overwritten. The base comes from the
    // current endpoints and not from a literal, and must end in a slash, as
    // "reader/changelog.html" is joined on directly.
    QCOMPARE(
        defaults.changelogUrl(), AccountEndpoints::current().pagesBaseUrl + QStringLiteral("reader/changelog.html"));
}

void AccountConfigTest::shareTextIsBuiltFromTheParts()
{
    OrvellAccountConfig config = test::readerConfig();
    config.makerHomepageUrl = QStringLiteral("https://maker.example/");
    // With no override set, the share address is the docs address.
    QCOMPARE(config.resolvedShareAppUrl(), config.docsUrl());
    // The whole text is compared, line breaks included: slogan, blank line, docs link, then the
    // maker's line with its homepage.
    QCOMPARE(config.resolvedShareText(),
        QStringLiteral("我在用 Veskly：一字一句安静读书的阅读器，少整花里胡哨\n\n📱 Veskly（Orvell出品）：")
            + config.docsUrl()
            + QStringLiteral("\n🧰 Orvell还做了 18 款无广告小工具：https://maker.example/"));
    QCOMPARE(config.resolvedWechatGroupRemark(), QStringLiteral("Veskly"));
}

void AccountConfigTest::shareFallbacks_data()
{
    QTest::addColumn<QString>("shareSlogan");
    QTest::addColumn<QString>("slogan");
    QTest::addColumn<QString>("textOverride");
    QTest::addColumn<QString>("urlOverride");
    QTest::addColumn<QString>("expectedSlogan");
    // "docs" is a marker and not an address. The table has no configuration at hand, so the test
    // body puts docsUrl() in its place.
    QTest::addColumn<QString>("expectedUrl");
    QTest::addColumn<bool>("textIsOverride");

    // Three spaces trim to nothing, so the general slogan is used, and it is trimmed as well: " 慢读
    // " comes out as "慢读".
    QTest::newRow("spaces fall back to the slogan") << "   "
                                                    << " 慢读 "
                                                    << ""
                                                    << ""
                                                    << "慢读"
                                                    << "docs" << false;
    // With neither slogan usable, a built-in sentence is the last resort.
    QTest::newRow("both blank") << ""
                                << "  "
                                << ""
                                << ""
                                << "一款用心打磨的小工具"
                                << "docs" << false;
    // A space or tab alone must not count as an override, or the shared message would be blank.
    QTest::newRow("blank overrides count as none") << "分享"
                                                   << ""
                                                   << "  "
                                                   << " \t"
                                                   << "分享"
                                                   << "docs" << false;
    // The slogan is still resolved by itself even though the text override keeps it out of the
    // final message.
    QTest::newRow("overrides are trimmed") << "分享"
                                           << ""
                                           << " 全文 "
                                           << " https://x.example/ "
                                           << "分享"
                                           << "https://x.example/" << true;
}

void AccountConfigTest::shareFallbacks()
{
    QFETCH(QString, shareSlogan);
    QFETCH(QString, slogan);
    QFETCH(QString, textOverride);
    QFETCH(QString, urlOverride);
    QFETCH(QString, expectedSlogan);
    QFETCH(QString, expectedUrl);
    QFETCH(bool, textIsOverride);

    OrvellAccountConfig config = test::readerConfig();
    // All four inputs are set in every row, so the fixture's own values cannot influence the
    // result.
    config.shareSlogan = shareSlogan;
    config.slogan = slogan;
    config.shareTextOverride = textOverride;
    config.shareAppUrlOverride = urlOverride;
    QCOMPARE(config.resolvedShareSlogan(), expectedSlogan);
    QCOMPARE(config.resolvedShareAppUrl(), expectedUrl == QLatin1String("docs") ? config.docsUrl() : expectedUrl);
    // An override replaces the message entirely. Otherwise comparing the beginning is enough to
    // show which slogan won, as shareTextIsBuiltFromTheParts() covers the rest.
    if (textIsOverride)
        QCOMPARE(config.resolvedShareText(), textOverride.trimmed());
    else
        QVERIFY(config.resolvedShareText().startsWith(QStringLiteral("我在用 Veskly：") + expectedSlogan));
}

void AccountConfigTest::heroGradientOfTheUtilityToneDarkensThePrimary()
{
    const OrvellAccountTheme theme;
    // Settled first because the gradient expected below belongs to this tone.
    QCOMPARE(theme.tone, OrvellAccountTone::utility);
    // The end colour is worked out per channel: 188, 81 and 59 give 154.16, 66.42 and 48.38, which
    // come to the same whole numbers rounded or cut off.
    const auto [from, to] = theme.heroGradient(false);
    QCOMPARE(from, QColor::fromRgba(0xFFBC513B));
    // 0xBC, 0x51, 0x3B each times 0.82.
    QCOMPARE(to, QColor(154, 66, 48));
    // 0.14 times 255 is 35.7, so the alpha has to be rounded; cutting it off would give 35.
    QCOMPARE(theme.subtleFill(true).alpha(), 36); // 14 % of 255
    QCOMPARE(theme.textSecondary(false), QColor::fromRgba(0xFF6B7280));
}

void AccountConfigTest::changelogColours_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("expected");
    // The number is read as alpha, red, green, blue. fromRgba() keeps the alpha, which the QColor
    // constructor taking a QRgb ignores.
    QTest::newRow("feature light") << "feature" << false << QColor::fromRgba(0xFF22C55E);
    QTest::newRow("feature dark") << "feature" << true << QColor::fromRgba(0xFF4ADE80);
    QTest::newRow("improvement") << "improvement" << false << QColor::fromRgba(0xFF3B82F6);
    QTest::newRow("fix dark") << "fix" << true << QColor::fromRgba(0xFFFB923C);
    // A type without a colour of its own gets a neutral one: solid grey on light, translucent
    // white on dark.
    QTest::newRow("other light") << "docs" << false << QColor::fromRgba(0xFF9CA0A8);
    QColor faintWhite(Qt::white);
    // Set as a fraction because QColor stores 16 bits per channel: 0.54 becomes 35389, while an
    // 8-bit alpha of 138 becomes 35466 and would not compare equal.
    faintWhite.setAlphaF(0.54f);
    QTest::newRow("other dark") << "docs" << true << faintWhite;
}

void AccountConfigTest::changelogColours()
{
    QFETCH(QString, type);
    QFETCH(bool, dark);
    QFETCH(QColor, expected);
    QCOMPARE(OrvellAccountTheme::changelogSectionColor(type, dark), expected);
}

void AccountConfigTest::configProviderFailsWithoutTheLaunchedConfig()
{
    AccountContainer container;
    try {
        container.accountConfigProvider();
        // Reached only if nothing was thrown. QFAIL records the failure and returns, so the catch
        // below cannot swallow it.
        QFAIL("expected a state error");
    } catch (const StateError& e) {
        QCOMPARE(e.message(), QStringLiteral("OrvellAccountConfig 未初始化，请先调用 OrvellAccount.init()"));
    }
    // The same container is used again, which shows that the earlier failure is not remembered.
    container.overrideAccountConfig(test::readerConfig());
    QCOMPARE(container.accountConfigProvider().appId, QStringLiteral("1023"));
}

QTEST_GUILESS_MAIN(AccountConfigTest)
#include "AccountConfigTest.moc"
