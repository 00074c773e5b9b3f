#include <QPushButton>
#include <QTest>

#include "../../account/ui/AccountUiSupport.h"
#include "ShellTestSupport.h"
#include "account/ui/AboutScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/CloudSyncEntryTile.h"
#include "account/ui/CloudSyncSettingsScreen.h"
#include "account/ui/FeedbackScreen.h"
#include "reader/features/desktop/ui/DesktopModal.h"
#include "reader/features/desktop/ui/DesktopSettingsHub.h"

using namespace veskly;

// The settings hub: a tab list, each tab on a page stack of its own, the about tab holding the
// about page with the pages it opens.
class SettingsHubTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        m_server = std::make_unique<test::FixtureHttpServer>();
        m_server->route(
            "POST", QStringLiteral("/api/app/config"), test::envelope(600, {}, nlohmann::ordered_json::object()));
        test::launchAccountLayer(*m_server);
    }

    void tabsKeepTheirPagesInsideTheHub()
    {
        test::TestWindow window(nullptr, QSize(1280, 820));
        runUnawaited(showDesktopSettingsHub(window.root.get(), DesktopSettingsTab::about));
        QVERIFY(test::waitUntil([&] { return window.topRoute() != nullptr; }));
        ModalRoute* route = window.topRoute();
        auto* frame = qobject_cast<DesktopModalFrame*>(route->panel());
        QVERIFY(frame);
        QCOMPARE(frame->titleLabel()->text(), QStringLiteral("设置中心"));
        QCOMPARE(frame->size(), QSize(880, 640));

        auto* aboutTab = route->findChild<QPushButton*>(QStringLiteral("HubTabAbout"));
        QCOMPARE(aboutTab->text(), QStringLiteral("关于Veskly"));
        QVERIFY(aboutTab->isChecked());
        const auto pages = [&] { return route->findChild<PageStack*>(QStringLiteral("SettingsHubPages")); };
        auto* about = qobject_cast<AboutScreen*>(pages()->topPage());
        QVERIFY(about);
        QVERIFY(!about->pageBar()->backButton()->isVisible()); // the tab's first page

        // The feedback page opens inside the tab; selecting the tab again goes back to its first page.
        about->openFeedback();
        QVERIFY(qobject_cast<FeedbackScreen*>(pages()->topPage()));
        test::click(aboutTab);
        QCOMPARE(pages()->depth(), 1);
        QCOMPARE(pages()->topPage(), about);

        // Another tab starts afresh; coming back shows the about page again, not what was open.
        about->openFeedback();
        auto* accountTab = route->findChild<QPushButton*>(QStringLiteral("HubTabAccount"));
        test::click(accountTab);
        QTRY_COMPARE(pages()->topPage()->objectName(), QStringLiteral("AccountAndCloudPane"));
        QVERIFY(accountTab->isChecked());
        QVERIFY(!aboutTab->isChecked());

        // The drive row opens the drive settings inside the hub; the tab again returns to the pane.
        test::click(pages()->topPage()->findChild<CloudSyncEntryTile*>());
        QTRY_VERIFY(qobject_cast<CloudSyncSettingsScreen*>(pages()->topPage()));
        test::click(accountTab);
        QCOMPARE(pages()->depth(), 1);
        QCOMPARE(pages()->topPage()->objectName(), QStringLiteral("AccountAndCloudPane"));
        // The account page opens from the pane's account row.
        test::click(pages()->topPage()->findChild<QWidget*>(QStringLiteral("HubAccountEntry")));
        QTRY_VERIFY(qobject_cast<AccountScreen*>(pages()->topPage()));
        test::click(aboutTab);
        QTRY_VERIFY(qobject_cast<AboutScreen*>(pages()->topPage()));
        QCOMPARE(pages()->depth(), 1);
        route->close();
    }

    void cleanupTestCase()
    {
        OrvellAccount::resetForTests();
        m_server.reset();
    }

private:
    std::unique_ptr<test::FixtureHttpServer> m_server;
};

QTEST_MAIN(SettingsHubTest)
#include "test_settings_hub.moc"
