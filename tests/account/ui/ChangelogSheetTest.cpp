/*
 * Shows changelog sheets in a test window and checks their content, the link they open and the
 * text they put on the clipboard. Unlike the server, clock and link recorder, which serve the
 * whole run, the account layer, preferences and window are renewed for each test. Sheets are
 * started without waiting and then looked up in the window. Press, notice and timeout lengths
 * follow the fake clock, while server replies and closing sheets are waited for in real time.
 */
#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

#include "AccountUiSupport.h"
#include "account/services/ChangelogService.h"
#include "account/ui/ChangelogSheet.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

using namespace veskly;

namespace {
// Goes through the same fromJson as real data, so tests can leave out "date" or "changes" to see
// how the sheet copes.
Changelog changelogOf(const char* json)
{
    return Changelog::fromJson(Json::parse(json));
}
} // namespace

// The changelog sheet: what it shows, its buttons, and the hidden copy of the announcement.
class ChangelogSheetTest : public QObject {
    Q_OBJECT

    test::FixtureHttpServer m_server;
    test::RecordingUrlLauncher m_links;
    FakeClock m_clock;
    // Stands in for the assets folder in the upgrade test; the directory is deleted together with
    // this object.
    QTemporaryDir m_assets;
    std::unique_ptr<test::TestWindow> m_window;

    // Shows the sheet as the about page would and gives its content.
    ChangelogDialog* show(
        const Changelog& changelog, OrvellAccountConfig config, BoomClosable closable = BoomClosable::prompted)
    {
        // Not awaited, because the sheet has to stay open while the test works on it.
        runUnawaited(showChangelogSheet(m_window->root.get(), changelog, std::move(config), closable));
        test::waitUntil([&] { return m_window->topSheet() != nullptr; });
        // Null when no sheet came up in time, so callers verify the pointer before using it.
        return m_window->topSheet() ? m_window->topSheet()->findChild<ChangelogDialog*>() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_assets.isValid());
        Clock::setCurrent(&m_clock);
        UrlLauncher::setCurrent(&m_links);
        // The download address in this reply is what the copied announcement must end with.
        m_server.route("POST", QStringLiteral("/api/app/config"),
            test::envelope(
                600, {}, { { "version", { { "code", 9 }, { "apkUrl", "https://dl.example/veskly.deb" } } } }));
    }
    void init()
    {
        // Cleared before the launch, so that a changelog already marked as shown by an earlier
        // test cannot suppress the sheet.
        test::await(PreferenceStore::instance().clear());
        test::launchAccountLayer(m_server);
        m_window = std::make_unique<test::TestWindow>();
        m_links.opened.clear();
    }
    void cleanup()
    {
        // The window goes first, while the account layer its sheets use still exists.
        m_window.reset();
        OrvellAccount::resetForTests();
    }
    void cleanupTestCase()
    {
        Clock::setCurrent(nullptr);
        UrlLauncher::setCurrent(nullptr);
    }

    void showsSectionsInTheirColours();
    void emptyChangelogAndNoPageLink();
    void fullChangelogOpensTheConfiguredPage();
    void longPressCopiesTheAnnouncementWithTheDownloadLink();
    void copyWithoutAnswerWithinFiveSeconds();
    void upgradeSheetIsGatedAndShownOnce();
};

void ChangelogSheetTest::showsSectionsInTheirColours()
{
    // The second section has no "type", so it must fall back to the neutral grey, while "feature"
    // gets green.
    ChangelogDialog* dialog = show(changelogOf(R"({"version":"1.4.0","date":"2025-03-01","changes":[
        {"type":"feature","title":"新功能","items":["导入"]},{"title":"其他","items":["杂项"]}]})"),
        test::readerConfig());
    QVERIFY(dialog);
    QCOMPARE(dialog->versionLabel()->text(), QStringLiteral("v1.4.0"));
    QCOMPARE(test::find<QLabel>(dialog, QStringLiteral("ChangelogDate"))->text(), QStringLiteral("2025-03-01"));
    const QList<QFrame*> squares = dialog->findChildren<QFrame*>(QStringLiteral("ChangelogSquare"));
    QCOMPARE(squares.size(), 2);
    QCOMPARE(squares[0]->property("sectionColor").value<QColor>(), QColor::fromRgba(0xFF22C55E));
    QCOMPARE(squares[1]->property("sectionColor").value<QColor>(), QColor::fromRgba(0xFF9CA0A8));
    // Prompted (the about page's form): Esc closes it.
    QTest::keyClick(m_window->topSheet(), Qt::Key_Escape);
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
}

void ChangelogSheetTest::emptyChangelogAndNoPageLink()
{
    OrvellAccountConfig config = test::readerConfig();
    // Without a page template there is nothing to open, so the sheet leaves out that button
    // altogether.
    config.changelogUrlTemplate.clear();
    ChangelogDialog* dialog = show(changelogOf(R"({"version":"1.4.1","changes":[]})"), config);
    QVERIFY(dialog);
    QCOMPARE(test::find<QLabel>(dialog, QStringLiteral("ChangelogEmpty"))->text(),
        QStringLiteral("本次更新包含稳定性与体验优化。"));
    QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("ChangelogDate")));
    QVERIFY(!dialog->fullChangelogButton());
    // "知道了" alone spans the sheet's content.
    QCOMPARE(dialog->gotItButton()->width(), dialog->gotItButton()->parentWidget()->width());
    // Return answers it.
    QTest::keyClick(dialog, Qt::Key_Return);
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));
}

void ChangelogSheetTest::fullChangelogOpensTheConfiguredPage()
{
    OrvellAccountConfig config = test::readerConfig();
    // {app} is a placeholder; with the reader's configuration it becomes "reader" in the opened
    // address.
    config.changelogUrlTemplate = QStringLiteral("https://pages.example/{app}/changelog.html");
    ChangelogDialog* dialog = show(changelogOf(R"({"version":"1.0.0"})"), config);
    QVERIFY(dialog && dialog->fullChangelogButton());
    test::click(dialog->fullChangelogButton());
    QVERIFY(test::waitUntil([&] { return !m_links.opened.isEmpty(); }));
    QCOMPARE(m_links.opened, QList<QUrl> { QUrl(QStringLiteral("https://pages.example/reader/changelog.html")) });
    QCOMPARE(m_window->topSheet()->findChild<ChangelogDialog*>(), dialog); // the sheet stays
}

void ChangelogSheetTest::longPressCopiesTheAnnouncementWithTheDownloadLink()
{
    ChangelogDialog* dialog = show(changelogOf(R"({"version":"1.4.0","date":"2025-03-01","changes":[
        {"type":"fix","title":"修复","items":["崩溃"]}]})"),
        test::readerConfig());
    QVERIFY(dialog);
    // A press held for half a second.
    QTest::mousePress(dialog->versionLabel(), Qt::LeftButton);
    m_clock.advance(500);
    // The press is timed by the fake clock, but the download link comes from the server, so the
    // notice takes real time to appear.
    QVERIFY(test::waitUntil([&] { return !dialog->notice().isEmpty(); }));
    QTest::mouseRelease(dialog->versionLabel(), Qt::LeftButton);
    QCOMPARE(dialog->notice(), QStringLiteral("已复制更新日志与下载链接，可直接粘贴进群"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QStringLiteral(
            "【Veskly v1.4.0 更新日志】2025-03-01\n\n· 修复\n- 崩溃\n\n下载地址：https://dl.example/veskly.deb"));

    // A second copy a second later: the notice goes 2 s after the second one.
    m_clock.advance(1000);
    test::await(dialog->copyShareText());
    // Now 2.5 s after the first copy: a timer left over from it would already have removed the
    // notice. The next half second completes the 2 s of the second copy.
    m_clock.advance(1500);
    QVERIFY(!dialog->notice().isEmpty());
    m_clock.advance(500);
    QVERIFY(dialog->notice().isEmpty());

    // On the desktop a plain click copies too.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(dialog->versionLabel(), Qt::LeftButton);
    // The clipboard was emptied just before, so any text in it comes from this click.
    QVERIFY(test::waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
}

void ChangelogSheetTest::copyWithoutAnswerWithinFiveSeconds()
{
    // The server takes the request but does not answer, which leaves the time limit as the only
    // way for the copy to finish.
    m_server.route("POST", QStringLiteral("/api/app/config"), test::FixtureResponse::stall());
    ChangelogDialog* dialog = show(changelogOf(R"({"version":"1.4.0"})"), test::readerConfig());
    runUnawaited(dialog->copyShareText());
    // The request must be under way before the clock moves, or the wait might not have begun yet.
    QVERIFY(m_server.waitForRequests(1));
    m_clock.advance(ChangelogDialog::kConfigWaitMs);
    QVERIFY(test::waitUntil([&] { return !dialog->notice().isEmpty(); }));
    QCOMPARE(dialog->notice(), QStringLiteral("已复制更新日志（下载链接未获取）"));
    // With no link, date or changes those parts are dropped, and one general line takes the place
    // of the list.
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QStringLiteral("【Veskly v1.4.0 更新日志】\n\n- 本次更新包含稳定性与体验优化"));
    // The late request ends before the layer goes.
    m_server.closeAllConnections();
    test::waitUntil([] { return false; }, 200);
    // Puts back the normal reply: it is set only once in initTestCase, and the server is shared
    // with the tests that follow.
    m_server.route("POST", QStringLiteral("/api/app/config"),
        test::envelope(600, {}, { { "version", { { "code", 9 }, { "apkUrl", "https://dl.example/veskly.deb" } } } }));
}

void ChangelogSheetTest::upgradeSheetIsGatedAndShownOnce()
{
    AppPaths::setAssetsDirOverride(m_assets.path());
    QDir().mkpath(m_assets.filePath(QStringLiteral("set")));
    // The file is named after the version, "set/v1.0.0.json", to match the 1.0.0 of the
    // configuration below.
    QFile file(m_assets.filePath(QStringLiteral("set/v1.0.0.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"version":"1.0.0","changes":[]})");
    file.close();
    OrvellAccountConfig config = test::readerConfig(); // build 5 of 1.0.0

    runUnawaited(showChangelogOnUpgrade(m_window->root.get(), config));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() != nullptr; }));
    BoomSheet* sheet = m_window->topSheet();
    // A gated sheet ignores Esc and is closed by its button, unlike the prompted form.
    QCOMPARE(sheet->closable(), BoomClosable::gated);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QCOMPARE(m_window->topSheet(), sheet);
    test::click(sheet->findChild<QToolButton*>(QStringLiteral("SheetCloseButton")));
    QVERIFY(test::waitUntil([&] { return m_window->topSheet() == nullptr; }));

    // Same version, same preferences: the second call must find that this changelog has been
    // shown.
    runUnawaited(showChangelogOnUpgrade(m_window->root.get(), config));
    // Absence cannot be waited for, so the sheet gets 200 ms in which it could wrongly appear.
    test::waitUntil([] { return false; }, 200);
    QVERIFY(!m_window->topSheet());
}

QTEST_MAIN(ChangelogSheetTest)
#include "ChangelogSheetTest.moc"
