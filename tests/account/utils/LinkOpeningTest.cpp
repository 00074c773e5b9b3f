/*
 * Checks which links reach the system by replacing UrlLauncher with a recorder and comparing the
 * recorded addresses and the last log lines. The recorder is installed once and emptied before
 * each test function and each data row, so a row sees only its own links. The log is not emptied
 * between rows, so the tests read its last line or compare its size before and after.
 */
#include <QtTest>

#include "../AccountTestSupport.h"
#include "account/services/AppUpdateService.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "platform/UrlLauncher.h"
#include "support/TestSupport.h"

using namespace veskly;

// Lets LinkOrigin travel in a QVariant, which addColumn and QFETCH rely on. The macro has to stand
// at global scope, hence the qualified name.
Q_DECLARE_METATYPE(veskly::LinkOrigin)

namespace {
// Reports success for each address, so callers take their normal path while no browser starts.
class RecordingLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
};
} // namespace

// Which links the account screens hand to the system, and what they log.
class LinkOpeningTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        UrlLauncher::setCurrent(&m_launcher);
        test::await(UnifiedLog::init(QStringLiteral("1.0.0"), QStringLiteral("Veskly")));
    }
    void init() { m_launcher.opened.clear(); }
    // The launcher is a member of this object, so the global pointer to it is taken back before
    // the object goes.
    void cleanupTestCase() { UrlLauncher::setCurrent(nullptr); }

    void opensOnlyWhatItsOriginMayOpen_data();
    void opensOnlyWhatItsOriginMayOpen();
    void blankLinkDoesNothing();
    void downloadLinkMustBeHttps_data();
    void downloadLinkMustBeHttps();
    void updateFlowUsesMarketUrlFirst();

private:
    RecordingLauncher m_launcher;
};

void LinkOpeningTest::opensOnlyWhatItsOriginMayOpen_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<LinkOrigin>("origin");
    QTest::addColumn<QString>("opened"); // empty: refused

    const auto program = LinkOrigin::program;
    const auto server = LinkOrigin::server;
    QTest::newRow("program https page") << "https://pages.example/reader/private.html" << program
                                        << "https://pages.example/reader/private.html";
    QTest::newRow("blanks around are trimmed") << "  https://pages.example/a  " << program << "https://pages.example/a";
    QTest::newRow("scheme in capitals") << "HTTPS://pages.example/a" << server << "https://pages.example/a";
    // Mail links depend on the origin: accepted from the program here, refused from the server
    // below.
    QTest::newRow("program mail link") << "mailto:support@example.com" << program << "mailto:support@example.com";
    QTest::newRow("server https page") << "https://apps.example/notes" << server << "https://apps.example/notes";
    // Plain http is refused for both origins, as the next row shows for the program.
    QTest::newRow("server plain http") << "http://apps.example/notes" << server << "";
    QTest::newRow("program plain http") << "http://pages.example/a" << program << "";
    QTest::newRow("server mail link") << "mailto:someone@example.com" << server << "";
    QTest::newRow("server file link") << "file:///etc/passwd" << server << "";
    QTest::newRow("program file link") << "file:///etc/passwd" << program << "";
    QTest::newRow("script link") << "javascript:alert(1)" << program << "";
    QTest::newRow("custom scheme") << "reader://oauth?ticket=x" << server << "";
    // A blank inside the host and a broken percent escape: the text is no valid address, so it is
    // refused although it starts with https.
    QTest::newRow("not a link") << "https://exa mple.com/%zz" << server << "";
}

void LinkOpeningTest::opensOnlyWhatItsOriginMayOpen()
{
    QFETCH(QString, link);
    QFETCH(LinkOrigin, origin);
    QFETCH(QString, opened);
    test::await(OrvellBrowser::open(link, origin, QStringLiteral("标题")));
    if (opened.isEmpty()) {
        QVERIFY(m_launcher.opened.isEmpty());
        // Only the start of the line is compared, which leaves open how the refused address is
        // written.
        QVERIFY(test::loggedMessages(QStringLiteral("OrvellBrowser"))
                    .last()
                    .startsWith(QStringLiteral("open external refused: url=")));
    } else {
        QCOMPARE(m_launcher.opened, QList<QUrl> { QUrl(opened) });
        QCOMPARE(test::loggedMessages(QStringLiteral("OrvellBrowser")).last(),
            QStringLiteral("open external: url=") + link.trimmed()
                + QStringLiteral(", isExternal=false, desktop=true"));
    }
}

void LinkOpeningTest::blankLinkDoesNothing()
{
    // A blank link must leave no line at all, not even a refusal, so the count is taken first and
    // compared afterwards.
    const qsizetype before = test::loggedMessages(QStringLiteral("OrvellBrowser")).size();
    test::await(OrvellBrowser::open(QStringLiteral("   "), LinkOrigin::program));
    QVERIFY(m_launcher.opened.isEmpty());
    QCOMPARE(test::loggedMessages(QStringLiteral("OrvellBrowser")).size(), before);
}

void LinkOpeningTest::downloadLinkMustBeHttps_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://dl.example/veskly.deb" << true;
    QTest::newRow("http") << "http://dl.example/veskly.deb" << false;
    QTest::newRow("file") << "file:///tmp/veskly.deb" << false;
    QTest::newRow("unparsable") << "::not a link::" << false;
}

void LinkOpeningTest::downloadLinkMustBeHttps()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    AppUpdateService service;
    if (opens) {
        test::await(service.openInBrowser(link));
        QCOMPARE(m_launcher.opened, QList<QUrl> { QUrl(link) });
        QCOMPARE(test::loggedMessages(QStringLiteral("AppUpdateService")).last(),
            QStringLiteral("open in browser: ") + link);
        return;
    }
    try {
        test::await(service.openInBrowser(link));
        // QFAIL records the failure and returns from the function without throwing, so the catch
        // below does not swallow it.
        QFAIL("opened a link that is not https");
    } catch (const StateError& e) {
        QCOMPARE(e.message(), QStringLiteral("无效的下载地址"));
    }
    // The refusal must come before the launcher is called, not after.
    QVERIFY(m_launcher.opened.isEmpty());
}

void LinkOpeningTest::updateFlowUsesMarketUrlFirst()
{
    AppVersionConfig version;
    version.apkUrl = QStringLiteral("https://dl.example/app.deb");
    test::await(startUpdateFlow(AppUpdateService {}, version));
    // apkUrl stays set here, so the second flow shows that marketUrl wins when both are present.
    // The first flow had only apkUrl and fell back to it.
    version.marketUrl = QStringLiteral("https://www.example/landing");
    test::await(startUpdateFlow(AppUpdateService {}, version));
    version = {};
    test::await(startUpdateFlow(AppUpdateService {}, version)); // no link: nothing
    // Nothing empties the recorder between the three flows, so two entries in this order also
    // prove that the third opened none. The outer parentheses keep the comma in the list from
    // splitting the macro's arguments.
    QCOMPARE(m_launcher.opened,
        (QList<QUrl> {
            QUrl(QStringLiteral("https://dl.example/app.deb")), QUrl(QStringLiteral("https://www.example/landing")) }));
    QCOMPARE(AppUpdateService::ignoreFlagKey(57, QStringLiteral("1023")),
        QStringLiteral("orvell_account_update_ignored_57_1023"));
}

QTEST_GUILESS_MAIN(LinkOpeningTest)
#include "LinkOpeningTest.moc"
