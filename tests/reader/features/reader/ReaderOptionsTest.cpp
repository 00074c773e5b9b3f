/*
 * Checks how reader options pass between the preference store, the option value itself and the
 * JSON object made for the kernel. The load tests put raw values into the store, or none, and look
 * at what comes out after old or unknown values are replaced. The reload test goes the whole way:
 * save, drop the store instance, load again. The other tests work in memory and compare the
 * serialized text, a changed copy or the list of skins.
 */
#include <QTest>

#include "platform/PreferenceStore.h"
#include "reader/features/reader/ReaderOptions.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;

class ReaderOptionsTest : public QObject {
    Q_OBJECT

private slots:
    // The store is one shared instance and this runs before each test and each data row, so a
    // value left by an earlier one cannot pass for a stored choice.
    void init() { QVERIFY(await(PreferenceStore::instance().clear())); }

    void nothingStoredGivesDefaults()
    {
        const ReaderOptions o = await(ReaderOptions::loadFromPrefs());
        QCOMPARE(o.skin.id, QStringLiteral("night"));
        QCOMPARE(o.fontSize, 18.0);
        QCOMPARE(o.lineHeight, 2.0);
        QCOMPARE(o.fontFamily, QStringLiteral("system"));
        QCOMPARE(o.pagePadding, 24.0);
        QCOMPARE(o.indent, QStringLiteral("book"));
        QCOMPARE(o.turnMode, QStringLiteral("slide"));
        QCOMPARE(o.safeTop, 0.0);
        QCOMPARE(o.safeBottom, 0.0);
    }

    // Each row gives the raw stored pair and the pair a load must yield. Only the old default
    // margin of 20 becomes 24; 16 and 22 lie on either side of it and come back as they were, so a
    // rule for a range reaching either of them would fail.
    void storedValuesAreRead_data()
    {
        QTest::addColumn<QString>("storedSkin");
        QTest::addColumn<double>("storedPadding");
        QTest::addColumn<QString>("skin");
        QTest::addColumn<double>("padding");
        QTest::newRow("old default margin reads as today's") << "day" << 20.0 << "day" << 24.0;
        QTest::newRow("margin 16 kept") << "tea" << 16.0 << "tea" << 16.0;
        QTest::newRow("margin 22 kept") << "black" << 22.0 << "black" << 22.0;
        QTest::newRow("old pink is rice") << "pink" << 24.0 << "rice" << 24.0;
        QTest::newRow("unknown skin is night") << "sepia" << 24.0 << "night" << 24.0;
        QTest::newRow("empty skin is night") << "" << 24.0 << "night" << 24.0;
    }
    void storedValuesAreRead()
    {
        QFETCH(QString, storedSkin);
        QFETCH(double, storedPadding);
        QFETCH(QString, skin);
        QFETCH(double, padding);
        auto& prefs = PreferenceStore::instance();
        QVERIFY(await(prefs.setString(ReaderOptions::skinKey, storedSkin)));
        QVERIFY(await(prefs.setDouble(ReaderOptions::pagePaddingKey, storedPadding)));
        const ReaderOptions o = await(ReaderOptions::loadFromPrefs());
        QCOMPARE(o.skin.id, skin);
        QCOMPARE(o.pagePadding, padding);
    }

    void savedOptionsSurviveAReload()
    {
        ReaderOptions o;
        o.skin = ReaderSkin::byId(QStringLiteral("parchment"));
        // Each value set on this object differs from its default, so a field that is not written,
        // or not read back, shows up in the comparison as its default.
        o.fontSize = 17.5;
        o.lineHeight = 2.4;
        o.fontFamily = QStringLiteral("kai");
        o.pagePadding = 16;
        o.indent = QStringLiteral("none");
        o.turnMode = QStringLiteral("scroll");
        o.safeTop = 12;
        await(o.saveToPrefs());

        auto& prefs = PreferenceStore::instance();
        // The skin is stored by id; the turn mode and insets are not stored at all.
        QCOMPARE(prefs.getString(ReaderOptions::skinKey), std::optional<QString>(QStringLiteral("parchment")));
        // Of the nine option fields, the turn mode and the two insets are left out, which leaves
        // six keys. Storing another option changes this count.
        QCOMPARE(prefs.keys().filter(QStringLiteral("reader_vesk.options.")).size(), 6);

        PreferenceStore::resetInstance();
        const ReaderOptions back = await(ReaderOptions::loadFromPrefs());
        // What is not stored comes back as the default: the turn mode goes from scroll to slide
        // and the top inset from 12 to 0.
        ReaderOptions expected = o.copyWith({ .turnMode = QStringLiteral("slide"), .safeTop = 0.0 });
        QCOMPARE(back, expected);
    }

    void kernelObject_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("dark");
        QTest::newRow("day") << "day"
                             << "#FFFFFF"
                             << "#171717" << false;
        QTest::newRow("night") << "night"
                               << "#1C1C1E"
                               << "#B8B8B8" << true;
        // Black is the number 0, so a hex form without padding would not give the six digits.
        QTest::newRow("black pads with zeros") << "black"
                                               << "#000000"
                                               << "#A6A6A6" << true;
        QTest::newRow("tea") << "tea"
                             << "#E8E0D2"
                             << "#2C251F" << false;
    }
    void kernelObject()
    {
        QFETCH(QString, skin);
        QFETCH(QString, background);
        QFETCH(QString, color);
        QFETCH(bool, dark);
        ReaderOptions o;
        o.skin = ReaderSkin::byId(skin);
        o.safeBottom = 20;
        const auto j = o.toJsObject();
        // The whole text is compared, so the order of the keys and the form of the numbers count
        // too: 20 held as a double is written 20.0.
        QCOMPARE(QString::fromStdString(j.dump()),
            QStringLiteral("{\"background\":\"%1\",\"color\":\"%2\",\"fontSize\":18.0,\"lineHeight\":2.0,"
                           "\"fontFamily\":\"system\",\"pagePadding\":24.0,\"indent\":\"book\",\"turnMode\":\"slide\","
                           "\"safeTop\":0.0,\"safeBottom\":20.0,\"isDark\":%3}")
                .arg(background, color, dark ? QStringLiteral("true") : QStringLiteral("false")));
    }

    void copyWithKeepsMarginAndIndent()
    {
        ReaderOptions o;
        o.pagePadding = 16;
        o.indent = QStringLiteral("none");
        // Fields not named here are unset in the change set, and unset must mean "keep": the
        // margin stays 16 and does not return to 24.
        const ReaderOptions c = o.copyWith({ .skin = ReaderSkin::byId(QStringLiteral("green")), .fontSize = 22.0 });
        QCOMPARE(c.skin.id, QStringLiteral("green"));
        QCOMPARE(c.fontSize, 22.0);
        QCOMPARE(c.pagePadding, 16.0);
        QCOMPARE(c.indent, QStringLiteral("none"));
    }

    void skinsInPickerOrder()
    {
        QStringList ids;
        // A star marks a dark skin, so one string fixes the ids, their order and which of them are
        // dark.
        for (const ReaderSkin& s : ReaderSkin::all())
            ids << s.id + (s.isDark ? QStringLiteral("*") : QString());
        QCOMPARE(ids.join(QLatin1Char(' ')), QStringLiteral("day rice green parchment gray tea night* black*"));
    }
};

QTEST_GUILESS_MAIN(ReaderOptionsTest)
#include "ReaderOptionsTest.moc"
