#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "reader/support/LibraryFixtures.h"
#include <QTest>
#include <QVBoxLayout>

#include "reader/support/ShellTestSupport.h"
#include "account/cloud/CloudProviderRegistry.h"
#include "account/cloud/OAuthTicketBus.h"
#include "account/config/AccountEndpoints.h"
#include "account/log/UnifiedLog.h"
#include "kit/PageStack.h"
#include "platform/DeepLinkReceiver.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/core/CrashSentinel.h"
#include "reader/data/BookRepository.h"
#include "reader/features/agent/ReaderHooks.h"
#include "reader/ui/AppLinks.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderStartup.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/library/LibraryScreen.h"
#include "support/ProgramLog.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// The program's hooks, noting what the start-up has done by the time the account layer calls in.
class RecordingHooks : public ReaderHooks {
public:
    QStringList events;
    QCoro::Task<> onAppStart() override
    {
        events << QStringLiteral("onAppStart version=%1 code=%2 root=%3")
                      .arg(version())
                      .arg(versionCode())
                      .arg(startedRootView() ? QStringLiteral("yes") : QStringLiteral("no"));
        co_await ReaderHooks::onAppStart();
    }
};

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::prepareShellTest(); }

    // The whole start-up with real storage: window, links, resume book, hooks before the UI, the
    // root view with the stored resume book, readiness last.
    void startsInOrder()
    {
        // A previous run left a book open (a PDF: its page needs no web engine here).
        QTemporaryDir files;
        const QString pdf = files.filePath(QStringLiteral("讲义.pdf"));
        QVERIFY(test::writePdf(pdf, { test::PdfPageSpec {} }));
        const Book book = test::await(BookRepository().importBook(pdf));
        test::await(BookRepository().setActiveReadingBookId(book.id));

        QStringList order;
        auto hooks = std::make_shared<RecordingHooks>();
        QWidget host;
        new QVBoxLayout(&host);
        host.resize(1280, 820);
        host.show();
        DeepLinkReceiver links;
        links.setInitialLink(QStringLiteral("reader://oauth?ticket=abc"));

        ReaderStartupContext context;
        context.host = &host;
        context.links = &links;
        context.hooks = hooks;
        context.initWindow = [&order]() -> QCoro::Task<> {
            order << QStringLiteral("window");
            co_return;
        };
        context.logReady = [&order] {
            order << QStringLiteral("ready root=") + (startedRootView() ? QStringLiteral("yes") : QStringLiteral("no"));
        };
        context.version = QStringLiteral("2.3.0");
        context.buildNumber = QStringLiteral("build-7"); // not a number
        test::await(runReaderStartup(context), 20000);

        QCOMPARE(order, (QStringList { QStringLiteral("window"), QStringLiteral("ready root=yes") }));
        QCOMPARE(hooks->events, QStringList { QStringLiteral("onAppStart version=2.3.0 code=1 root=no") });
        QCOMPARE(OAuthTicketBus::ticket()->ticket, QStringLiteral("abc"));
        // A later link is handled at once.
        links.deliver(QStringLiteral("reader://oauth?ticket=later"));
        QCOMPARE(OAuthTicketBus::ticket()->ticket, QStringLiteral("later"));
        // Baidu Netdisk is offered after WebDAV and S3, with the program's own folder.
        const auto providers = CloudProviderRegistry::all();
        QCOMPARE(providers.size(), 3);
        QCOMPARE(providers.last()->id(), QStringLiteral("baidu"));
        const auto* baidu = dynamic_cast<const BaiduPanProviderAdapter*>(providers.last().get());
        QCOMPARE(baidu->sandboxRoot(), QStringLiteral("/apps/Veskly"));
        QCOMPARE(baidu->appCode(), QStringLiteral("reader"));

        // The hooks' chores ran: crash marker written, "app_start" logged with the version.
        QVERIFY(CrashSentinel::instance());
        QVERIFY(QFileInfo::exists(CrashSentinel::instance()->markerPath()));
        const auto recent = test::recentLog();
        const bool appStart = std::any_of(recent.begin(), recent.end(), [](const auto& line) {
            return line.value("op", "") == "app_start" && line.dump().find("2.3.0") != std::string::npos;
        });
        QVERIFY(appStart);

        // The root view sits in the host, with the resume book covering the shelf until its reader
        // is closed.
        ReaderVeskApp* root = startedRootView();
        QVERIFY(root && host.isAncestorOf(root));
        QVERIFY(root->shell());
        QVERIFY(test::waitUntil([&] { return root->navigator()->depth() == 2; }, 10000));
        root->navigator()->pop();
        QVERIFY(test::waitUntil([&] { return !root->shell()->workspace()->libraryScreen()->startupCoverVisible(); }));
        test::waitUntil([] { return false; }, 300);
    }

    // A run that ended without detaching may have been ended by the book it had open: that book
    // is not reopened at the next start, nor at any later one, and the shelf shows.
    void abnormalEndKeepsTheShelf_data()
    {
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("clean end, no marker") << QByteArray() << true;
        QTest::newRow("killed in front") << QByteArray(R"({"sid":"a","ts":1,"state":"foreground","v":"1"})") << false;
        QTest::newRow("killed in the background")
            << QByteArray(R"({"sid":"a","ts":1,"state":"background","v":"1"})") << false;
        QTest::newRow("unreadable marker") << QByteArray("{not json") << false;
    }

    void abnormalEndKeepsTheShelf()
    {
        QFETCH(QByteArray, marker);
        QFETCH(bool, resumed);
        QTemporaryDir files;
        const QString pdf = files.filePath(QStringLiteral("手记.pdf"));
        QVERIFY(test::writePdf(pdf, { test::PdfPageSpec {} }));
        const Book book = test::await(BookRepository().importBook(pdf));
        test::await(BookRepository().setActiveReadingBookId(book.id));

        CrashSentinel::resetForTests();
        const QString markerPath = AppStoragePaths::resolveDataDirectory() + QStringLiteral("/crash_sentinel.json");
        QFile::remove(markerPath);
        if (!marker.isEmpty()) {
            QFile file(markerPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(marker);
        }

        const std::optional<Book> resume = test::await(BookRepository().resolveStartupResumeBook());
        QCOMPARE(resume.has_value(), resumed);
        const std::optional<QString> stored = test::await(BookRepository().getActiveReadingBookId());
        QCOMPARE(stored, resumed ? std::optional<QString>(book.id) : std::nullopt);
        // The answer holds for the whole run, also once this run's own marker is written.
        test::await(CrashSentinel::install(QStringLiteral("1")));
        QCOMPARE(CrashSentinel::previousRunEndedAbnormally(), !resumed);

        test::await(BookRepository().deleteBook(book));
        CrashSentinel::resetForTests();
    }

    // A deployment's own account server and pages host, or a test's loopback one, replace the
    // built-in ones when they are https or stay on this machine; what lives on the pages host
    // moves with it, what lives elsewhere does not.
    void accountHostsFollowTheirPreferences_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("pagesBase");
        const QString api = AccountEndpoints().apiBaseUrl;
        const QString pages = AccountEndpoints().pagesBaseUrl;
        QTest::newRow("none") << ""
                              << "" << api << pages;
        QTest::newRow("loopback server") << "http://127.0.0.1:8123/api/"
                                         << ""
                                         << "http://127.0.0.1:8123/api/" << pages;
        QTest::newRow("loopback pages, slash added")
            << ""
            << "http://127.0.0.1:8123/pages" << api << "http://127.0.0.1:8123/pages/";
        QTest::newRow("https elsewhere") << "https://acct.example.org/api"
                                         << "https://p.example.org/"
                                         << "https://acct.example.org/api/"
                                         << "https://p.example.org/";
        QTest::newRow("plain http elsewhere is ignored") << "http://acct.example.org/api/"
                                                         << "http://p.example.org/" << api << pages;
    }

    void accountHostsFollowTheirPreferences()
    {
        QFETCH(QString, server);
        QFETCH(QString, pages);
        QFETCH(QString, api);
        QFETCH(QString, pagesBase);
        const AccountEndpoints before = AccountEndpoints::current();
        AccountEndpoints::resetToDefaults();
        PreferenceStore& prefs = PreferenceStore::instance();
        for (const auto& [key, value] :
            { std::pair { kAccountServerKey, server }, std::pair { kAccountPagesKey, pages } })
            QVERIFY(test::await(value.isEmpty() ? prefs.remove(QString::fromLatin1(key))
                                                : prefs.setString(QString::fromLatin1(key), value)));

        applyAccountServerSetting();
        const AccountEndpoints now = AccountEndpoints::current();
        const OrvellAccountConfig config; // as the start builds it, after the setting
        const AccountEndpoints defaults;
        AccountEndpoints::setCurrent(before);
        QVERIFY(test::await(prefs.remove(QString::fromLatin1(kAccountServerKey))));
        QVERIFY(test::await(prefs.remove(QString::fromLatin1(kAccountPagesKey))));

        QCOMPARE(now.apiBaseUrl, api);
        QCOMPARE(now.pagesBaseUrl, pagesBase);
        for (const auto& [moved, built] : { std::pair { now.developerAvatarUrl, defaults.developerAvatarUrl },
                 std::pair { now.officialAccountQrUrl, defaults.officialAccountQrUrl },
                 std::pair { now.feedbackFormUrl, defaults.feedbackFormUrl } })
            QCOMPARE(moved, pagesBase + built.mid(defaults.pagesBaseUrl.size()));
        QCOMPARE(now.developerHomepageUrl, defaults.developerHomepageUrl);
        QCOMPARE(config.privacyUrlTemplate, pagesBase + QStringLiteral("{app}/private.html"));
        QCOMPARE(config.developerAvatarUrl, now.developerAvatarUrl);
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
