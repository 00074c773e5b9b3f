/*
 * Drives the AI query sheet against a local HTTP server and checks what the user would see and
 * what the server receives. Each test stores a key and its server's address before it builds the
 * sheet, which works from the settings controller it is given. Answers arrive as server-sent
 * events, and tests poll the session until it is no longer busy before they compare lines or
 * texts. Sheets and windows are local to a test, so they are gone before cleanup deletes the
 * controller.
 */
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "reader/features/ai/ui/AiSettingsBottomSheet.h"
#include "reader/features/ai/ui/ReaderQuerySheet.h"
#include "reader/features/settings/SettingsController.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

namespace {

// Builds one streamed chunk: the text sits in choices[0].delta.content, and the blank line closes
// the event. For 释义 the line is data: {"choices":[{"delta":{"content":"释义"}}]}.
QByteArray sse(const QString &content)
{
    nlohmann::ordered_json json;
    json["choices"] = nlohmann::ordered_json::array();
    json["choices"].push_back({{"delta", {{"content", content.toStdString()}}}});
    return "data: " + QByteArray::fromStdString(json.dump()) + "\n\n";
}

// Labels come first and push buttons after them, so the order is not that on screen and callers
// test for membership. isVisibleTo(root) asks whether a widget would show if root were shown, so
// this also works on a sheet that was never shown.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root))
            out << label->text();
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->isVisibleTo(root))
            out << button->text();
    return out;
}

// Pending events are handled before the grab so that queued updates are in the picture. The result
// of save is ignored: a picture that cannot be written does not fail the test.
void shoot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    widget->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
}

} // namespace

class TestReaderQuerySheet : public QObject
{
    Q_OBJECT

private:
    FixtureHttpServer *server = nullptr;
    SettingsController *settings = nullptr;

    ReaderQueryInputs inputs()
    {
        ReaderQueryInputs in;
        in.text = QStringLiteral("满纸荒唐言，一把辛酸泪");
        in.bookTitle = QStringLiteral("红楼梦");
        in.chapterTitle = QStringLiteral("第一回 甄士隐梦幻识通灵");
        // Completes at once and stores nothing. The lambda captures nothing, which matters for a
        // coroutine: captures would live in the lambda object and not in the coroutine frame.
        in.onPersistThread = [](AiThread) -> QCoro::Task<> { co_return; };
        return in;
    }

private Q_SLOTS:
    // Runs before each test function and again for each data row, so no server or request count
    // carries over.
    void init()
    {
        server = new FixtureHttpServer(this);
        settings = new SettingsController(settingsRepositoryProvider(), this);
        veskly::test::await(settings->ready());
    }
    void cleanup()
    {
        // A click may have started a save that is still running; saves run in call order, so one
        // more, awaited, means every earlier one has landed before the controller goes.
        veskly::test::await(settings->setAiQueryMode(settings->value().aiQueryMode));
        delete settings;
        delete server;
    }

    void guidesWithoutKeyAndFollowsTheSettings()
    {
        veskly::test::await(settings->setAiConfig(QString(), server->baseUrl(), QString()));
        ReaderQuerySheet sheet(inputs(), {}, ReaderSkin::night(), *settings);
        sheet.resize(720, 560);
        QTest::qWait(20);
        QVERIFY(texts(&sheet).contains(QStringLiteral("尚未配置 AI 密钥")));
        QVERIFY(!sheet.inputBar()->isVisibleTo(&sheet));
        // A key saved elsewhere switches to the conversation but starts nothing.
        veskly::test::await(settings->setAiConfig(QStringLiteral("k"), server->baseUrl(), QString()));
        // A request that must not happen cannot be polled for, so a fixed wait gives one time to
        // reach the server before the count is checked.
        QTest::qWait(50);
        QVERIFY(!texts(&sheet).contains(QStringLiteral("尚未配置 AI 密钥")));
        QCOMPARE(server->requestCount(), 0);
    }

    // Follows the path from missing key to answer. In the test above, a key saved elsewhere starts
    // nothing; here, a key entered through the sheet's own button must start the query, with that
    // key in the request header.
    void noKeyButtonOpensSettingsAndAsks()
    {
        SettingsController &shared = settingsControllerProvider();
        veskly::test::await(shared.ready());
        veskly::test::await(shared.setAiConfig(QString(), server->baseUrl(), QString()));
        server->route("POST", "/chat/completions",
                      FixtureResponse::stream({{0, sse(QStringLiteral("释义"))}, {0, "data: [DONE]\n\n"}}, 200,
                                              "text/event-stream"));
        QWidget window;
        window.resize(900, 700);
        auto *sheet = new ReaderQuerySheet(inputs(), {}, ReaderSkin::night(), shared, &window);
        sheet->resize(720, 560);
        window.show();
        QTest::qWait(20);
        QPushButton *configure = sheet->findChild<QPushButton *>(QStringLiteral("configureAiKey"));
        QVERIFY(configure);
        configure->click();
        AiSettingsBottomSheet *settingsSheet = nullptr;
        QVERIFY(veskly::test::waitUntil([&] { return (settingsSheet = window.findChild<AiSettingsBottomSheet *>()); }));
        settingsSheet->keyField()->setText(QStringLiteral("sk-new"));
        settingsSheet->saveButton()->click();
        // Being idle is not enough, because the session can also be idle before the request
        // starts; the count of 1 rules that out.
        QVERIFY(veskly::test::waitUntil([&] { return server->requestCount() == 1 && !sheet->session().isBusy(); }));
        QCOMPARE(sheet->session().lines().value(0).content, QStringLiteral("释义"));
        QCOMPARE(server->lastRequest().header("authorization"), QByteArray("Bearer sk-new"));
    }

    void modePickerStoresTheChoice()
    {
        veskly::test::await(settings->setAiConfig(QString(), server->baseUrl(), QString()));
        veskly::test::await(settings->setAiQueryMode(AiQueryModePreference::explain));
        QWidget window;
        window.resize(900, 700);
        auto *sheet = new ReaderQuerySheet(inputs(), {}, ReaderSkin::night(), *settings, &window);
        window.show();
        QPushButton *chip = nullptr;
        for (QPushButton *button : sheet->findChildren<QPushButton *>())
            if (button->toolTip() == QStringLiteral("切换查询模式"))
                chip = button;
        QVERIFY(chip);
        QCOMPARE(chip->text(), QStringLiteral("释义"));
        chip->click();
        QPushButton *explore = nullptr;
        // The search repeats over the whole window until the picker has appeared. It matches the
        // start of the text, so the button may carry more than the mode's name.
        QVERIFY(veskly::test::waitUntil([&] {
            for (QPushButton *button : window.findChildren<QPushButton *>())
                if (button->text().startsWith(QStringLiteral("探讨")))
                    explore = button;
            return explore != nullptr;
        }));
        explore->click();
        QVERIFY(veskly::test::waitUntil([&] { return settings->value().aiQueryMode == AiQueryModePreference::explore; }));
        QVERIFY(veskly::test::waitUntil([&] { return chip->text() == QStringLiteral("探讨"); }));
    }

    // Gives one dark row and the first skin that is not dark; without a light skin only the dark
    // row runs. Row names become part of the screenshot names, so the rows do not overwrite each
    // other's pictures.
    void streamsAnswersAndSuggestions_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::newRow("dark") << ReaderSkin::night().id;
        for (const ReaderSkin &skin : ReaderSkin::all()) {
            if (!skin.isDark) {
                QTest::newRow("light") << skin.id;
                break;
            }
        }
    }
    void streamsAnswersAndSuggestions()
    {
        QFETCH(QString, skin);
        veskly::test::await(settings->setAiConfig(QStringLiteral("k"), server->baseUrl(), QString()));
        // The third piece carries 600 where the others carry 0, which holds the reply half
        // finished for the checks made during streaming. It also brings the suggestions, split by
        // | and numbered in two styles: 2、辛酸指什么 must be shown as 辛酸指什么.
        QList<FixtureResponse::Piece> pieces{
            {0, sse(QStringLiteral("【出处】曹雪芹《红楼梦》第一回题诗。\n\n"))},
            {0, sse(QStringLiteral("【白话释义】满篇看似荒诞的言语，"))},
            {600, sse(QStringLiteral("饱含作者一把辛酸的泪水。\n<<<SUGGESTIONS>>>1. 为何说荒唐|2、辛酸指什么<<<END>>>"))},
            {0, "data: [DONE]\n\n"},
        };
        server->route("POST", "/chat/completions", FixtureResponse::stream(pieces, 200, "text/event-stream"));
        ReaderQuerySheet sheet(inputs(), {}, ReaderSkin::byId(skin), *settings);
        sheet.resize(720, 620);
        sheet.show();
        // value(0) gives an empty line while the list has none, so polling can begin before the
        // first piece arrives.
        QVERIFY(veskly::test::waitUntil([&] {
            return sheet.session().lines().value(0).content.contains(QStringLiteral("白话释义"));
        }));
        QVERIFY(sheet.session().isBusy());
        QVERIFY(!texts(&sheet).contains(QStringLiteral("复制")));
        shoot(&sheet, QStringLiteral("ai-companion-streaming-") + QTest::currentDataTag());

        QVERIFY(veskly::test::waitUntil([&] { return !sheet.session().isBusy(); }));
        QTest::qWait(20);
        const QStringList shown = texts(&sheet);
        QVERIFY(shown.contains(QStringLiteral("复制")));
        QVERIFY(shown.contains(QStringLiteral("重试")));
        QVERIFY(shown.contains(QStringLiteral("猜你想问")));
        QVERIFY(shown.contains(QStringLiteral("辛酸指什么")));
        QVERIFY(sheet.inputBar()->isVisibleTo(&sheet));
        // Sending needs more than whitespace: an empty field and two spaces keep the button off, a
        // real question turns it on.
        QVERIFY(!sheet.inputBar()->sendButton()->isEnabled());
        sheet.inputBar()->field()->setPlainText(QStringLiteral("  "));
        QVERIFY(!sheet.inputBar()->sendButton()->isEnabled());
        sheet.inputBar()->field()->setPlainText(QStringLiteral("作者是谁"));
        QVERIFY(sheet.inputBar()->sendButton()->isEnabled());
        shoot(&sheet, QStringLiteral("ai-companion-answered-") + QTest::currentDataTag());

        // A suggestion chip asks it as the next question.
        server->route("POST", "/chat/completions",
                      FixtureResponse::stream({{0, sse(QStringLiteral("指身世之悲。"))}, {0, "data: [DONE]\n\n"}}, 200,
                                              "text/event-stream"));
        QPushButton *chip = nullptr;
        for (QPushButton *button : sheet.findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("辛酸指什么"))
                chip = button;
        QVERIFY(chip);
        chip->click();
        // The lines are then the first answer at 0, the question at 1 and its answer at 2. The
        // size is part of the condition because the session was already idle before the click.
        QVERIFY(veskly::test::waitUntil([&] { return sheet.session().lines().size() == 3 && !sheet.session().isBusy(); }));
        QCOMPARE(sheet.session().lines()[1].content, QStringLiteral("辛酸指什么"));
        QCOMPARE(sheet.session().lines()[2].content, QStringLiteral("指身世之悲。"));
    }
};

QTEST_MAIN(TestReaderQuerySheet)
#include "test_reader_query_sheet.moc"
