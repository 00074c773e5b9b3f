/*
 * Drives the AI settings sheet through its widgets and checks what it shows, what it sends and
 * what it stores, with a local fixture server standing in for the AI provider. Every slot and data
 * row gets its own server and settings controller from init(), and cleanup() deletes them. Tests
 * of single behaviours build the sheet directly on that controller. The save and dismiss tests
 * open it through show() in a window and therefore look at the shared controller from
 * settingsControllerProvider(). Stored values can outlast a slot, so tests that depend on them set
 * or read them first.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "kit/ModalHost.h"
#include "platform/SecureStore.h"
#include "reader/features/ai/AiService.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/ai/AiSettingsBottomSheet.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

class AiSettingsSheetTest : public QObject {
    Q_OBJECT

private:
    // Both are created anew in init() and are valid only until cleanup().
    FixtureHttpServer* server = nullptr;
    SettingsController* settings = nullptr;

private Q_SLOTS:
    void init()
    {
        server = new FixtureHttpServer(this);
        settings = new SettingsController(settingsRepositoryProvider(), this);
        // Waits until loading has finished, so that a test starts from settled values.
        veskly::test::await(settings->ready());
    }
    void cleanup()
    {
        delete settings;
        delete server;
    }

    void advancedPartFollowsStoredValues_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("open");
        QTest::newRow("defaults") << AppSettings::defaultAiBaseUrl << AppSettings::defaultAiModel << false;
        // An empty URL counts as different from the default, so the advanced part opens. One
        // differing value is enough, as the next row shows for the model.
        QTest::newRow("empty url") << QString() << AppSettings::defaultAiModel << true;
        QTest::newRow("other model") << AppSettings::defaultAiBaseUrl << "gpt" << true;
    }
    void advancedPartFollowsStoredValues()
    {
        QFETCH(QString, url);
        QFETCH(QString, model);
        QFETCH(bool, open);
        // Stored before the sheet is built, since the sheet decides on construction whether the
        // advanced part starts open.
        veskly::test::await(settings->setAiConfig(QStringLiteral("k"), url, model));
        AiSettingsBottomSheet sheet(*settings, AiService::instance());
        QCOMPARE(sheet.isAdvancedOpen(), open);
        QCOMPARE(sheet.keyField()->echoMode(), QLineEdit::Password);
        // The tooltip names what the next click will do, not the present state: it offers to show
        // the text while the key is masked. One click must flip both.
        QCOMPARE(sheet.eyeButton()->toolTip(), QStringLiteral("显示明文"));
        sheet.eyeButton()->click();
        QCOMPARE(sheet.keyField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(sheet.eyeButton()->toolTip(), QStringLiteral("隐藏密文"));
    }

    void testsTheFieldsNotTheSettings()
    {
        // The stored key is empty and the stored URL is the default, so a success below can come
        // only from what is typed in the fields.
        veskly::test::await(
            settings->setAiConfig(QString(), AppSettings::defaultAiBaseUrl, AppSettings::defaultAiModel));
        // Only the exact header "Bearer good" gets a 200. The key typed below as " good " passes
        // only if its spaces are trimmed.
        server->route("POST", "/v1/chat/completions", [](const veskly::test::RecordedRequest& r) {
            return FixtureResponse::json("{}", r.header("authorization") == "Bearer good" ? 200 : 401);
        });
        AiSettingsBottomSheet sheet(*settings, AiService::instance());
        // A key of spaces counts as missing: the sheet asks for one and sends no request.
        sheet.keyField()->setText(QStringLiteral("   "));
        veskly::test::await(sheet.testConnection());
        QCOMPARE(sheet.resultLabel()->text(), QStringLiteral("请先输入 API Key"));
        QCOMPARE(server->requestCount(), 0);

        sheet.keyField()->setText(QStringLiteral(" good "));
        // The trailing slash and space must both be handled for the request to reach
        // /v1/chat/completions.
        sheet.urlField()->setText(server->baseUrl() + QStringLiteral("/v1/ "));
        // The task is kept instead of awaited at once. It runs up to its first suspension, which
        // lets the busy state be checked while the request is open; saving stays possible
        // meanwhile.
        auto running = sheet.testConnection();
        QVERIFY(sheet.isTesting());
        QVERIFY(!sheet.testButton()->isEnabled());
        QVERIFY(sheet.saveButton()->isEnabled());
        veskly::test::await(std::move(running));
        QVERIFY(sheet.testPassed());
        QCOMPARE(sheet.resultLabel()->text(), QStringLiteral("连接成功，模型响应正常！"));

        // This key gets a 401, which is reported as a failed connection.
        sheet.keyField()->setText(QStringLiteral("bad"));
        veskly::test::await(sheet.testConnection());
        QVERIFY(!sheet.testPassed());
        QCOMPARE(sheet.resultLabel()->text(), QStringLiteral("连接失败，请检查 Key 或网络"));

        // An unusable address gives a different message from a rejected key, and the busy state
        // must end on this path too.
        sheet.urlField()->setText(QStringLiteral("::nonsense"));
        veskly::test::await(sheet.testConnection());
        QVERIFY(sheet.resultLabel()->text().startsWith(QStringLiteral("连接异常：")));
        QVERIFY(!sheet.isTesting());
    }

    // The key rides in a header: only https, or plain http to this machine itself, may carry it.
    void refusesBaseUrlsThatSendTheKeyInClear_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain http to a server") << "http://api.example.com/v1" << true;
        // The scheme is compared without regard to case.
        QTest::newRow("upper-case scheme") << "HTTP://api.example.com" << true;
        // A private address is still another machine, so the key would cross the network.
        QTest::newRow("http to a private address") << "http://192.168.1.20:8080" << true;
        QTest::newRow("loopback look-alike host") << "http://127.0.0.1.example.com" << true;
        QTest::newRow("other scheme") << "ftp://api.example.com" << true;
        QTest::newRow("https") << "https://api.example.com/v1" << false;
        QTest::newRow("http to localhost") << "http://localhost:11434/v1" << false;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << false;
        QTest::newRow("http to ::1") << "http://[::1]:8080" << false;
        QTest::newRow("empty: the default provider") << "" << false;
    }
    void refusesBaseUrlsThatSendTheKeyInClear()
    {
        QFETCH(QString, url);
        QFETCH(bool, refused);
        QCOMPARE(AiService::insecureBaseUrlProblem(url).has_value(), refused);
        // The rest expects a refusal. Going on with an accepted row would try to contact the
        // address in it.
        if (!refused)
            return;
        // A known key and URL are stored first, so that the end of the test can show that the
        // refused save left them alone.
        veskly::test::await(settings->setAiConfig(
            QStringLiteral("old-key"), AppSettings::defaultAiBaseUrl, AppSettings::defaultAiModel));
        // Even a running server on the other end hears nothing.
        server->route("POST", "/chat/completions",
            [](const veskly::test::RecordedRequest&) { return FixtureResponse::json("{}", 200); });
        AiSettingsBottomSheet sheet(*settings, AiService::instance());
        sheet.keyField()->setText(QStringLiteral("sk-secret"));
        sheet.urlField()->setText(url);
        veskly::test::await(sheet.testConnection());
        QVERIFY(!sheet.testPassed());
        QCOMPARE(sheet.resultLabel()->text(), AiService::insecureBaseUrlMessage);
        // A direct call refuses too, before anything is sent.
        QVERIFY_THROWS_EXCEPTION(AiError,
            veskly::test::await(AiService::instance().testConnection(QStringLiteral("sk-secret"), url, QString())));

        // Saving applies the same rule as testing and shows the same message.
        veskly::test::await(sheet.saveConfig());
        QCOMPARE(sheet.resultLabel()->text(), AiService::insecureBaseUrlMessage);
        // The sheet itself is never shown here, so isVisible() would be false; isVisibleTo() asks
        // whether the label would appear along with the sheet.
        QVERIFY(sheet.resultLabel()->isVisibleTo(&sheet));
        QVERIFY(sheet.isAdvancedOpen()); // the field at fault is shown
        QCOMPARE(settings->value().aiApiKey, QStringLiteral("old-key"));
        QCOMPARE(settings->value().aiBaseUrl, AppSettings::defaultAiBaseUrl);
        QCOMPARE(server->requestCount(), 0);
    }

    void pasteTakesTrimmedClipboard()
    {
        AiSettingsBottomSheet sheet(*settings, AiService::instance());
        sheet.keyField()->setText(QStringLiteral("old"));
        // A clipboard holding only spaces must not wipe the key already in the field.
        QApplication::clipboard()->setText(QStringLiteral("   "));
        sheet.pasteButton()->click();
        QCOMPARE(sheet.keyField()->text(), QStringLiteral("old"));
        QApplication::clipboard()->setText(QStringLiteral("  sk-new \n"));
        sheet.pasteButton()->click();
        QCOMPARE(sheet.keyField()->text(), QStringLiteral("sk-new"));
    }

    void savesTrimmedValuesKeyOnlyInSecureStore()
    {
        QWidget window;
        window.resize(900, 700);
        // Gives the window a modal host before show() opens the sheet in it.
        ModalHost::install(&window);
        window.show();
        bool closed = false;
        // The coroutine takes its pointers as parameters, which are copied into its frame.
        // Captures would live in the temporary lambda, which is gone by the time the coroutine
        // resumes.
        [](QWidget* w, bool* done) -> QCoro::Task<> {
            co_await AiSettingsBottomSheet::show(w);
            *done = true;
        }(&window, &closed);
        AiSettingsBottomSheet* sheet = window.findChild<AiSettingsBottomSheet*>();
        QVERIFY(sheet);
        sheet->keyField()->setText(QStringLiteral("  sk-secret  "));
        // Whether the advanced part starts open depends on the stored values, so it is toggled
        // only when closed.
        if (!sheet->isAdvancedOpen())
            sheet->toggleAdvanced();
        // Blank fields are stored as empty strings; the defaults are not written in their place.
        sheet->urlField()->setText(QStringLiteral("  "));
        sheet->modelField()->setText(QString());
        sheet->saveButton()->click();
        // The flag is set once show() has finished, so the values are read only after the sheet
        // has closed.
        QVERIFY(veskly::test::waitUntil([&] { return closed; }));

        SettingsController& shared = settingsControllerProvider();
        QCOMPARE(shared.value().aiApiKey, QStringLiteral("sk-secret"));
        QCOMPARE(shared.value().aiBaseUrl, QString());
        QCOMPARE(shared.value().aiModel, QString());
        // A fresh load reads the key back from the secure store, never from the settings JSON.
        const AppSettings reloaded = veskly::test::await(settingsRepositoryProvider().loadSettings());
        QCOMPARE(reloaded.aiApiKey, QStringLiteral("sk-secret"));
        QVERIFY(!QString::fromStdString(reloaded.toJson().dump()).contains(QStringLiteral("sk-secret")));
    }

    void dismissingChangesNothing()
    {
        SettingsController& shared = settingsControllerProvider();
        // The snapshot is taken after loading, or a late load could look like a change made by the
        // sheet.
        veskly::test::await(shared.ready());
        const AppSettings before = shared.value();
        QWidget window;
        window.resize(900, 700);
        ModalHost::install(&window);
        window.show();
        bool closed = false;
        [](QWidget* w, bool* done) -> QCoro::Task<> {
            co_await AiSettingsBottomSheet::show(w);
            *done = true;
        }(&window, &closed);
        AiSettingsBottomSheet* sheet = window.findChild<AiSettingsBottomSheet*>();
        QVERIFY(sheet);
        // Gives the dismissal an unsaved edit to drop.
        sheet->keyField()->setText(QStringLiteral("typed-but-dropped"));
        ModalRoute* route = ModalHost::of(&window)->top();
        QVERIFY(route);
        // Escape goes to the field being edited and must still close the whole sheet, which lets
        // show() finish.
        QTest::keyClick(sheet->keyField(), Qt::Key_Escape);
        QVERIFY(veskly::test::waitUntil([&] { return closed; }));
        // Compares the complete settings, not just the key that was typed.
        QVERIFY(shared.value() == before);
    }
};

QTEST_MAIN(AiSettingsSheetTest)
#include "AiSettingsSheetTest.moc"
