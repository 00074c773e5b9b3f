/*
 * Runs ChangelogService and Changelog against JSON files that the tests write themselves. Each
 * test starts with the assets directory pointed at one temporary directory and with no shown build
 * stored, then writes the asset it needs and loads it through the service. Delivery once per build
 * keeps its state in PreferenceStore, so a result depends on what earlier calls in the same test
 * stored. The last test leaves the temporary files and reads the assets that the build put beside
 * the program.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "account/services/ChangelogService.h"
#include "platform/AppPaths.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "support/TestSupport.h"

using namespace veskly;

// The changelog assets: reading them, delivering a new build's once, and the announcement text.
class ChangelogServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // QtTest runs this before each test function and each data row, so none of them sees the shown
    // build or the assets directory left by another.
    void init();
    void readsAnAsset_data();
    void readsAnAsset();
    void unreadableAssetGivesNoneAndIsLogged();
    void newBuildDeliversItsChangelogOnce();
    void buildWithoutNumberOrAssetDeliversNothing();
    void shareText_data();
    void shareText();
    void theProgramShipsTheChangelogOfItsVersion();

private:
    void writeAsset(const QString& version, const QByteArray& content);
    // One directory serves the whole run and is not emptied between tests. Tests therefore use
    // versions of their own, and 7.7.7 and 3.1.0 must stay unwritten because tests count on their
    // absence.
    QTemporaryDir m_assets;
};

void ChangelogServiceTest::initTestCase()
{
    QVERIFY(m_assets.isValid());
    test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
}

void ChangelogServiceTest::init()
{
    AppPaths::setAssetsDirOverride(m_assets.path());
    test::await(PreferenceStore::instance().remove(QString::fromLatin1(ChangelogService::shownBuildKey)));
}

// The path comes from the service, so it follows the directory override and init must have run
// first. Writing the same version again replaces the file whole, which lets data rows and loops
// reuse one version. The QFile closes on leaving, so the content is on disk once this returns.
void ChangelogServiceTest::writeAsset(const QString& version, const QByteArray& content)
{
    QDir().mkpath(m_assets.filePath(QStringLiteral("set")));
    QFile file(ChangelogService::assetPath(version));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void ChangelogServiceTest::readsAnAsset_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QStringList>("sections"); // "type|title|item;item"

    QTest::newRow("complete") << QByteArray(R"({"version":"1.4.0","date":"2025-03-01","changes":[
        {"type":"feature","title":"新功能","items":["导入","导出"]},{"type":"fix","title":"修复","items":["崩溃"]}]})")
                              << "1.4.0"
                              << "2025-03-01" << QStringList { "feature|新功能|导入;导出", "fix|修复|崩溃" };
    // The number 2 is read as the text "2", and a null date as an empty string.
    QTest::newRow("version written as a number") << QByteArray(R"({"version":2,"date":null})") << "2"
                                                 << "" << QStringList {};
    QTest::newRow("nothing but an object") << QByteArray("{}") << ""
                                           << "" << QStringList {};
    // The number 1 and the text "x" are dropped without failing the load. One section remains, and
    // having no items it ends in a bare bar.
    QTest::newRow("non-object sections skipped, missing type is other")
        << QByteArray(R"({"changes":[1,"x",{"title":"其他"}]})") << ""
        << "" << QStringList { "other|其他|" };
    QTest::newRow("null and number items in text form")
        << QByteArray(R"({"changes":[{"type":"improvement","items":[null,3,"好"]}]})") << ""
        << "" << QStringList { "improvement||null;3;好" };
}

void ChangelogServiceTest::readsAnAsset()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, version);
    QFETCH(QString, date);
    QFETCH(QStringList, sections);
    writeAsset(QStringLiteral("9.9.9"), content);
    const std::optional<Changelog> changelog = ChangelogService().load(QStringLiteral("9.9.9"));
    QVERIFY(changelog);
    QCOMPARE(changelog->version, version);
    QCOMPARE(changelog->date, date);
    // Flattening each section to one string lets a single comparison check order, type, title and
    // items together.
    QStringList actual;
    for (const ChangeSection& s : changelog->changes)
        actual << s.type + QLatin1Char('|') + s.title + QLatin1Char('|') + s.items.join(QLatin1Char(';'));
    QCOMPARE(actual, sections);
}

void ChangelogServiceTest::unreadableAssetGivesNoneAndIsLogged()
{
    // An object where the list of changes belongs, a string where the items belong, a list at the
    // top, and text that is not JSON. Unlike a stray element inside changes, each of these makes
    // the whole load give none.
    const QList<QByteArray> unreadable {
        R"({"changes":{"a":1}})",
        R"({"changes":[{"items":"x"}]})",
        "[]",
        "{not json",
    };
    for (const QByteArray& content : unreadable) {
        writeAsset(QStringLiteral("8.0.0"), content);
        // All entries share one version and one line, so the content serves as the failure
        // message.
        QVERIFY2(!ChangelogService().load(QStringLiteral("8.0.0")), content.constData());
    }
    QVERIFY(!ChangelogService().load(QStringLiteral("7.7.7"))); // no such asset
    QVERIFY(!ChangelogService().load(QString()));
    QVERIFY(!ChangelogService().load(QStringLiteral("../../etc/passwd")));
    const QStringList lines = test::loggedMessages(QStringLiteral("ChangelogService"));
    // Other loads may have logged as well, so the line for 7.7.7 is searched for instead of
    // expected at a fixed place.
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("load failed: path=")) && line.contains(QStringLiteral("v7.7.7.json"))
            && line.contains(QStringLiteral(", error="));
    }));
}

// Delivery hangs on the build number, not on the version text: appVersion stays 2.0.0 while
// requestVersion goes from 20 to 21, and the changelog comes again.
void ChangelogServiceTest::newBuildDeliversItsChangelogOnce()
{
    writeAsset(QStringLiteral("2.0.0"), R"({"version":"2.0.0","changes":[]})");
    OrvellAccountConfig config = test::readerConfig();
    config.appVersion = QStringLiteral("2.0.0");
    config.requestVersion = 20;
    ChangelogService service;
    // A fresh installation (nothing stored) shows it; the build number is stored with it.
    QVERIFY(test::await(service.loadOnUpgrade(config)));
    QCOMPARE(PreferenceStore::instance().getInt(QString::fromLatin1(ChangelogService::shownBuildKey)), 20);
    // The second asker of the same start (or any later start of this build) gets nothing.
    QVERIFY(!test::await(service.loadOnUpgrade(config)));
    // A second service object gives nothing either, as the shown build is kept in the preferences
    // and not in the object.
    QVERIFY(!test::await(ChangelogService().loadOnUpgrade(config)));
    // An upgrade shows the next one.
    config.requestVersion = 21;
    QVERIFY(test::await(service.loadOnUpgrade(config)));
}

void ChangelogServiceTest::buildWithoutNumberOrAssetDeliversNothing()
{
    writeAsset(QStringLiteral("3.0.0"), R"({"version":"3.0.0"})");
    OrvellAccountConfig config = test::readerConfig();
    config.appVersion = QStringLiteral("3.0.0");
    config.requestVersion = 0;
    // The asset exists, so the build number 0 is what stops the delivery.
    QVERIFY(!test::await(ChangelogService().loadOnUpgrade(config)));
    QVERIFY(!PreferenceStore::instance().containsKey(QString::fromLatin1(ChangelogService::shownBuildKey)));

    // No asset: nothing, and the stored number stays for the next start to try again.
    test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 29));
    config.appVersion = QStringLiteral("3.1.0");
    config.requestVersion = 30;
    // Build 30 is newer than the stored 29, so only the missing asset holds it back. Storing 30
    // here would lose the changelog if the asset turned up later.
    QVERIFY(!test::await(ChangelogService().loadOnUpgrade(config)));
    QCOMPARE(PreferenceStore::instance().getInt(QString::fromLatin1(ChangelogService::shownBuildKey)), 29);
}

void ChangelogServiceTest::shareText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sections, date and link")
        << QByteArray(R"({"version":"1.4.0","date":"2025-03-01","changes":[
        {"type":"feature","title":"新功能","items":["导入书籍","导出笔记"]}]})")
        << "https://dl.example/v1.4.0"
        << "【Veskly v1.4.0 更新日志】2025-03-01\n\n· 新功能\n- 导入书籍\n- 导出笔记"
           "\n\n下载地址：https://dl.example/v1.4.0";
    // An empty list of changes gets a general line, and a missing date or link leaves no trailing
    // text or blank lines.
    QTest::newRow("no sections, no date, no link") << QByteArray(R"({"version":"1.4.1","changes":[]})") << ""
                                                   << "【Veskly v1.4.1 更新日志】\n\n- 本次更新包含稳定性与体验优化";
}

void ChangelogServiceTest::shareText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, link);
    QFETCH(QString, expected);
    const Changelog changelog = Changelog::fromJson(Json::parse(content.toStdString()));
    const QString text = changelog.toShareText(QStringLiteral("Veskly"), link);
    QCOMPARE(text, expected);
    // Six line breaks make seven lines: heading, blank, section title, two items, blank, link. A
    // further row with a link has to come to seven lines too.
    if (!link.isEmpty())
        QCOMPARE(text.count(QLatin1Char('\n')) + 1, 7);
}

// Needs VESKLY_BINARY_DIR in the environment; unset, it reads as empty and the path becomes
// /bin/assets. The override needs no undoing here, as init sets its own before each test.
void ChangelogServiceTest::theProgramShipsTheChangelogOfItsVersion()
{
    // The build copies the changelog assets next to the program.
    AppPaths::setAssetsDirOverride(qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets"));
    const std::optional<Changelog> changelog = ChangelogService().load(PackageInfo::version());
    // Raising the program's version without adding a readable changelog for it fails here.
    QVERIFY2(changelog, qPrintable(QStringLiteral("no readable changelog for version ") + PackageInfo::version()));
    QCOMPARE(changelog->version, PackageInfo::version());
    QVERIFY(!changelog->changes.isEmpty());
    for (const ChangeSection& section : changelog->changes) {
        QVERIFY(!section.title.isEmpty());
        QVERIFY(!section.items.isEmpty());
    }
}

QTEST_GUILESS_MAIN(ChangelogServiceTest)
#include "ChangelogServiceTest.moc"
