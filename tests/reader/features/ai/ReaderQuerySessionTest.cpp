/*
 * Plays scripted HTTP answers from a local server to ReaderQuerySession and checks the lines it
 * shows, the threads it hands over for saving and the requests it sends. A test queues responses
 * in script, the server's POST route takes one per request, and the callback built by inputs()
 * records each saved thread in saved. Sessions work asynchronously, so a test queues its answers
 * first, starts a round, then waits for a state before reading results. Settings are written
 * before the round that should use them.
 */
#include <QtTest>

#include <nlohmann/json.hpp>

#include "account/log/UnifiedLog.h"
#include "reader/features/ai/ReaderQuerySession.h"
#include "reader/features/settings/SettingsController.h"
#include "support/FixtureHttpServer.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::FixtureHttpServer;
using veskly::test::FixtureResponse;

namespace {

// Wraps one piece of answer text as a streamed chat event, with the text at
// choices[0].delta.content.
QByteArray sse(const QString& content)
{
    nlohmann::ordered_json json;
    json["choices"] = nlohmann::ordered_json::array();
    // In nlohmann's brace syntax a list of pairs with string keys becomes an object, so "答" is
    // appended as {"delta":{"content":"答"}}.
    json["choices"].push_back({ { "delta", { { "content", content.toStdString() } } } });
    // The empty line is what ends an event in the event-stream format.
    return "data: " + QByteArray::fromStdString(json.dump()) + "\n\n";
}

// Builds one streamed response, with each part as its own piece so that tests can split text
// across arrivals. Passing done = false leaves out the end marker, which a session treats as an
// unfinished answer.
FixtureResponse answer(const QList<QByteArray>& parts, bool done = true, int gapMs = 0)
{
    QList<FixtureResponse::Piece> pieces;
    for (const QByteArray& part : parts)
        pieces.append({ gapMs, part });
    if (done)
        pieces.append({ 0, "data: [DONE]\n\n" });
    return FixtureResponse::stream(pieces, 200, "text/event-stream");
}

} // namespace

// Qt Test runs all the test slots on one object, so whatever a test leaves in these members would
// reach the next one without init().
class ReaderQuerySessionTest : public QObject {
    Q_OBJECT

private:
    FixtureHttpServer* server = nullptr;
    SettingsController* settings = nullptr;
    // Responses in the order they will be served; each POST removes the first.
    QList<FixtureResponse> script;
    // A copy of the thread for every successful save, oldest first, so last() is the newest state.
    QList<AiThread> saved;
    // Makes the persist callback throw instead of recording the thread.
    bool failSaves = false;

    // Builds the inputs of a session, with or without a stored thread. The callback captures the
    // fixture, so a session must not outlive it.
    ReaderQueryInputs inputs(std::optional<AiThread> thread = std::nullopt)
    {
        ReaderQueryInputs in;
        in.text = QStringLiteral("满纸荒唐言");
        in.bookTitle = QStringLiteral("红楼梦");
        in.chapterTitle = QStringLiteral("第一回");
        in.contextPrefix = QStringLiteral("前");
        in.existingThread = thread;
        // The body has no suspension point, so a thread is already in saved when the call returns.
        // Tests rely on this when they look at saved right after sendFollowUp() or retry().
        in.onPersistThread = [this](AiThread t) -> QCoro::Task<> {
            // Thrown inside a coroutine, the exception is kept in the task and comes out where the
            // task is awaited. The text is later looked for in the log.
            if (failSaves)
                throw std::runtime_error("disk full");
            saved.append(t);
            co_return;
        };
        return in;
    }
    // Points the settings at the local server and waits for the write. The spaces around the
    // default model are deliberate: the saved thread is expected to carry "chat-model".
    void configure(const QString& key, const QString& model = QStringLiteral(" chat-model "))
    {
        veskly::test::await(settings->setAiConfig(key, server->baseUrl(), model));
    }
    static bool idle(const ReaderQuerySession& s) { return !s.isBusy(); }
    bool waitIdle(ReaderQuerySession& s)
    {
        return veskly::test::waitUntil([&] { return !s.isBusy(); });
    }
    // Parsing throws on a body that is not JSON, so call this after a chat request has arrived.
    nlohmann::ordered_json lastBody() const
    {
        return nlohmann::ordered_json::parse(server->lastRequest().body.toStdString());
    }

private Q_SLOTS:
    void init()
    {
        server = new FixtureHttpServer(this);
        server->route("POST", "/chat/completions", [this](const veskly::test::RecordedRequest&) {
            // A request beyond the script gets a 500, so an unexpected extra round shows up as an
            // error.
            return script.isEmpty() ? FixtureResponse::text("", 500) : script.takeFirst();
        });
        settings = new SettingsController(settingsRepositoryProvider(), this);
        veskly::test::await(settings->ready());
        // One test switches to explore, so the mode is set explicitly here rather than taken from
        // what the repository holds.
        veskly::test::await(settings->setAiQueryMode(AiQueryModePreference::explain));
        saved.clear();
        script.clear();
        failSaves = false;
    }
    void cleanup()
    {
        // Both objects also have the fixture as parent, which would keep them until the whole run
        // ends; deleting them here gives each test its own pair.
        delete settings;
        delete server;
    }

    void noKeyStartsNothing()
    {
        // A key of nothing but spaces counts as no key, so neither a first round nor a follow-up
        // may add a line.
        configure(QStringLiteral("   "));
        ReaderQuerySession session(inputs(), *settings);
        session.startQueryIfConfigured();
        session.sendFollowUp(QStringLiteral("问"));
        QVERIFY(!session.hasKey());
        QVERIFY(session.lines().isEmpty());

        // Once a key is set the first answer goes out, and it is the only request the server saw.
        configure(QStringLiteral("sk"));
        script << answer({ sse(QStringLiteral("答")) });
        // The session was built while the key was blank, so this passes only if the key is looked
        // up when the round starts.
        session.startQueryIfConfigured();
        QVERIFY(waitIdle(session));
        QCOMPARE(session.lines().size(), 1);
        QCOMPARE(server->requestCount(), 1);
    }

    // A base URL stored before https was required still never carries the key in clear.
    void plainHttpBaseUrlIsRefusedWithoutSending()
    {
        // The key is filled in, so the refusal can come only from the address.
        veskly::test::await(settings->setAiConfig(
            QStringLiteral("sk"), QStringLiteral("http://api.example.com/v1"), QStringLiteral("m")));
        ReaderQuerySession session(inputs(), *settings);
        session.startQueryIfConfigured();
        QVERIFY(waitIdle(session));
        QVERIFY(session.errorText());
        QVERIFY2(session.errorText()->contains(AiService::insecureBaseUrlMessage), qPrintable(*session.errorText()));
        QCOMPARE(server->requestCount(), 0);
        // A refused first round has no answer, so there is no thread to save.
        QVERIFY(saved.isEmpty());

        // Plain http to this machine is fine: the loopback server answers.
        configure(QStringLiteral("sk"));
        QVERIFY(server->baseUrl().startsWith(QStringLiteral("http://127.0.0.1")));
        script << answer({ sse(QStringLiteral("答")) });
        // Asks again on the same session; the earlier error must be gone after a round that
        // succeeds.
        session.executeFirstRound();
        QVERIFY(waitIdle(session));
        QVERIFY(!session.errorText());
        QCOMPARE(server->requestCount(), 1);
    }

    void firstAnswerStreamsAndMakesThread()
    {
        configure(QStringLiteral("sk"));
        // The suggestion block is split across two pieces. Joined, the text is 【释义】荒唐, a newline,
        // then 作者|何意 between the markers: the part before the marker is shown without its newline,
        // and the rest splits at the bar into two suggestions. The 150 ms gaps leave time to see
        // the first piece alone.
        script << answer({ sse(QStringLiteral("【释义】")), sse(QStringLiteral("荒唐\n<<<SUGGESTIONS>>>作者|")),
                             sse(QStringLiteral("何意<<<END>>>")) },
            true, 150);
        ReaderQuerySession session(inputs(), *settings);
        session.startQueryIfConfigured();
        // No event loop has run since the start, so the busy state must be set within the call
        // itself.
        QVERIFY(session.isBusy());
        QVERIFY(!session.canSend());
        // value(0) gives a default line while the list is empty, so the poll may run before the
        // line exists.
        QVERIFY(veskly::test::waitUntil([&] { return !session.lines().value(0).content.isEmpty(); }));
        QVERIFY(session.isBusy()); // mid-stream: text shows while more is coming
        QCOMPARE(session.lines().first().content, QStringLiteral("【释义】"));
        QVERIFY(waitIdle(session));

        QCOMPARE(session.lines().size(), 1);
        QCOMPARE(session.lines().first().content, QStringLiteral("【释义】荒唐"));
        QCOMPARE(session.suggestions(), (QStringList { QStringLiteral("作者"), QStringLiteral("何意") }));
        QVERIFY(session.showsSuggestions());
        QVERIFY(session.canSend());
        QVERIFY(session.barShown());
        QCOMPARE(saved.size(), 1);
        const AiThread thread = saved.last();
        QVERIFY(thread.id.startsWith(QStringLiteral("ait-")));
        QCOMPARE(thread.model, std::optional<QString>(QStringLiteral("chat-model")));
        // Complete because the stream reached its end marker; without the marker the same kind of
        // answer is saved as partial.
        QCOMPARE(thread.status, AiThreadStatus(AiThreadStatus::complete));
        QCOMPARE(thread.messages.size(), 1);
        QCOMPARE(thread.messages.first().mode, std::optional<QString>(QStringLiteral("explain")));

        // Asking the first answer again keeps the thread's identity and holds only the new answer.
        script << answer({ sse(QStringLiteral("新答")) });
        session.retry(0);
        QVERIFY(waitIdle(session));
        QCOMPARE(saved.last().id, thread.id);
        QCOMPARE(saved.last().createdAt, thread.createdAt);
        QCOMPARE(saved.last().messages.size(), 1);
        QCOMPARE(saved.last().messages.first().content, QStringLiteral("新答"));
    }

    void followUpsCarryTheConversationAndTheirMode()
    {
        // An empty model name is saved as no model at all, not as an empty string.
        configure(QStringLiteral("sk"), QStringLiteral(""));
        script << answer({ sse(QStringLiteral("初答")) }) << answer({ sse(QStringLiteral("再答")) });
        ReaderQuerySession session(inputs(), *settings);
        int sentSignals = 0;
        connect(&session, &ReaderQuerySession::followUpSent, this, [&] { ++sentSignals; });
        session.startQueryIfConfigured();
        QVERIFY(waitIdle(session));
        QCOMPARE(saved.last().model, std::nullopt);

        // A blank question is dropped before the signal is sent.
        session.sendFollowUp(QStringLiteral("   "));
        QCOMPARE(sentSignals, 0);
        // Changed between the rounds, so the first answer must keep explain while the follow-up
        // takes explore.
        veskly::test::await(settings->setAiQueryMode(AiQueryModePreference::explore));
        session.sendFollowUp(QStringLiteral("  为何？ "));
        QCOMPARE(sentSignals, 1);
        // Read without waiting: the trimmed question is saved before its answer arrives, and the
        // thread stays partial until then.
        QCOMPARE(saved.last().status, AiThreadStatus(AiThreadStatus::partial));
        QCOMPARE(saved.last().messages.last().content, QStringLiteral("为何？"));
        QVERIFY(waitIdle(session));

        const auto body = lastBody();
        const auto& messages = body["messages"];
        // Four messages are sent: the mode's prompt, the initial content, the first answer and the
        // new question. The prompt and the initial content are not stored, so the thread ends with
        // three: 初答, 为何？ and 再答.
        QCOMPARE(messages.size(), size_t(4));
        QCOMPARE(QString::fromStdString(messages[0]["content"].get<std::string>()), AiService::explorePrompt());
        QCOMPARE(QString::fromStdString(messages[1]["content"].get<std::string>()), session.buildInitialUserContent());
        QCOMPARE(messages[2]["role"].get<std::string>(), std::string("assistant"));
        QCOMPARE(messages[2]["content"].get<std::string>(), std::string("初答"));
        QCOMPARE(messages[3]["role"].get<std::string>(), std::string("user"));
        QCOMPARE(messages[3]["content"].get<std::string>(), std::string("为何？"));

        const AiThread thread = saved.last();
        QCOMPARE(thread.status, AiThreadStatus(AiThreadStatus::complete));
        QCOMPARE(thread.messages.size(), 3);
        QCOMPARE(thread.messages[0].mode, std::optional<QString>(QStringLiteral("explain")));
        QCOMPARE(thread.messages[2].mode, std::optional<QString>(QStringLiteral("explore")));
        QCOMPARE(session.lines()[2].mode, std::optional<QString>(QStringLiteral("explore")));
    }

    // Text that arrived before an answer broke off is kept, but the thread is marked partial. The
    // follow-up breaks on the byte 0xff, which cannot occur in UTF-8, so that event is not valid
    // JSON.
    void unfinishedAnswersStayPartial()
    {
        configure(QStringLiteral("sk"));
        // No end marker on the first answer; the follow-up breaks after some text.
        script << answer({ sse(QStringLiteral("半句")) }, false)
               << answer(
                      { sse(QStringLiteral("只说了")), "data: {\"choices\":[{\"delta\":{\"content\":\"x\xff\"}}]}\n" });
        ReaderQuerySession session(inputs(), *settings);
        session.startQueryIfConfigured();
        QVERIFY(waitIdle(session));
        QCOMPARE(saved.last().status, AiThreadStatus(AiThreadStatus::partial));
        QCOMPARE(saved.last().messages.first().content, QStringLiteral("半句"));

        session.sendFollowUp(QStringLiteral("继续"));
        QVERIFY(veskly::test::waitUntil([&] { return session.errorText().has_value(); }));
        QVERIFY(waitIdle(session));
        QCOMPARE(session.lines().last().content, QStringLiteral("只说了"));
        // After a broken follow-up the session is idle, yet it takes no new question.
        QVERIFY(!session.canSend());
        QVERIFY(!session.showsSuggestions());
        const AiThread thread = saved.last();
        QCOMPARE(thread.messages.last().content, QStringLiteral("只说了"));
        QCOMPARE(thread.status, AiThreadStatus(AiThreadStatus::partial));
    }

    void failedFirstAnswerMakesNoThread()
    {
        configure(QStringLiteral("sk"));
        script << FixtureResponse::text("", 401);
        ReaderQuerySession session(inputs(), *settings);
        session.startQueryIfConfigured();
        QVERIFY(veskly::test::waitUntil([&] { return session.errorText().has_value() && !session.isBusy(); }));
        QCOMPARE(*session.errorText(), QStringLiteral("AI 请求失败 (HTTP 401)"));
        // The line for the failed answer stays, empty, while no thread is made and nothing is
        // saved.
        QCOMPARE(session.lines().size(), 1);
        QVERIFY(session.lines().first().content.isEmpty());
        QVERIFY(!session.currentThread());
        QVERIFY(saved.isEmpty());
        QVERIFY(!session.barShown());
    }

    void retryShortensTheThread()
    {
        configure(QStringLiteral("sk"));
        script << answer({ sse(QStringLiteral("答0")) }) << answer({ sse(QStringLiteral("答1")) })
               << answer({ sse(QStringLiteral("答2")) }) << answer({ sse(QStringLiteral("答1新")) });
        ReaderQuerySession session(inputs(), *settings);
        session.startQueryIfConfigured();
        QVERIFY(waitIdle(session));
        session.sendFollowUp(QStringLiteral("问1"));
        QVERIFY(waitIdle(session));
        session.sendFollowUp(QStringLiteral("问2"));
        QVERIFY(waitIdle(session));
        // The five messages are 答0, 问1, 答1, 问2 and 答2.
        QCOMPARE(saved.last().messages.size(), 5);

        // Index of the first save that retry() will make.
        const int before = saved.size();
        session.retry(2);
        // The shortened thread goes out first, then the question again.
        QCOMPARE(saved[before].messages.size(), 1);
        QVERIFY(waitIdle(session));
        QStringList contents;
        for (const AiMessage& m : saved.last().messages)
            contents << m.content;
        QCOMPARE(contents, (QStringList { "答0", "问1", "答1新" }));
        QCOMPARE(session.lines().size(), 3);
        // A line that does not follow a question does nothing.
        session.retry(1);
        QCOMPARE(session.lines().size(), 3);
    }

    // A stored thread with messages is shown as it is, even when it ends in an unanswered
    // question. One without messages counts as no thread: the session asks a first round and saves
    // under a new id.
    void continuesAStoredThread()
    {
        configure(QStringLiteral("sk"));
        AiThread thread;
        thread.id = QStringLiteral("ait-1");
        thread.status = AiThreadStatus::partial;
        AiMessage first;
        first.content = QStringLiteral("旧答");
        first.mode = QStringLiteral("explore");
        AiMessage question;
        question.role = AiRole::user;
        question.content = QStringLiteral("旧问");
        thread.messages = { first, question };
        ReaderQuerySession session(inputs(thread), *settings);
        session.startQueryIfConfigured();
        // Checked without waiting, since the stored messages must be there as soon as the session
        // has started.
        QCOMPARE(session.lines().size(), 2);
        QCOMPARE(session.lines().first().mode, std::optional<QString>(QStringLiteral("explore")));
        QVERIFY(session.barShown());

        AiThread empty;
        empty.id = QStringLiteral("ait-2");
        script << answer({ sse(QStringLiteral("新")) });
        ReaderQuerySession fresh(inputs(empty), *settings);
        fresh.startQueryIfConfigured();
        QVERIFY(waitIdle(fresh));
        QCOMPARE(server->requestCount(), 1); // the fresh session's; the stored thread asked nothing
        QVERIFY(saved.last().id != QStringLiteral("ait-2"));
    }

    void closingMidStreamLeavesTheQuestionPartial()
    {
        configure(QStringLiteral("sk"));
        script << answer({ sse(QStringLiteral("答")) })
               << answer(
                      { sse(QStringLiteral("慢")), sse(QStringLiteral("慢")), sse(QStringLiteral("慢")) }, true, 200);
        // Held by pointer so that the session can be destroyed in the middle of an answer.
        auto session = std::make_unique<ReaderQuerySession>(inputs(), *settings);
        session->startQueryIfConfigured();
        QVERIFY(waitIdle(*session));
        session->sendFollowUp(QStringLiteral("问"));
        // The first slow piece has arrived, and at 200 ms apart more are still due.
        QVERIFY(veskly::test::waitUntil([&] { return !session->lines().last().content.isEmpty(); }));
        const int before = saved.size();
        // The first answer's connection may be counted already, so the test compares with this
        // number and not with zero.
        const int closedBefore = server->closedConnectionCount();
        session->close();
        session.reset();
        // Closing hangs up the answer: once the server has seen it, no piece can come any more.
        QVERIFY(veskly::test::waitUntil([&] { return server->closedConnectionCount() > closedBefore; }));
        // The wait above ran the event loop after the session was gone, so a late save would show
        // here. The newest save is still the one made when the question was sent; the partial text
        // 慢 is not in it.
        QCOMPARE(saved.size(), before);
        QCOMPARE(saved.last().messages.last().content, QStringLiteral("问"));
        QCOMPARE(saved.last().status, AiThreadStatus(AiThreadStatus::partial));
    }

    void failedSaveIsLoggedAndTold()
    {
        // The log must be running before the save fails, or the entry could not be read back.
        veskly::test::await(UnifiedLog::init());
        configure(QStringLiteral("sk"));
        // The request itself succeeds, so saving is the only thing that goes wrong.
        failSaves = true;
        script << answer({ sse(QStringLiteral("答")) });
        ReaderQuerySession session(inputs(), *settings);
        QStringList told;
        connect(&session, &ReaderQuerySession::persistFailed, this, [&](const QString& m) { told << m; });
        session.startQueryIfConfigured();
        // Waits for the signal rather than for the idle state, since the signal is what the test
        // is about.
        QVERIFY(veskly::test::waitUntil([&] { return !told.isEmpty(); }));
        QCOMPARE(told.first(), ReaderQuerySession::persistFailedMessage);
        QVERIFY(session.canSend()); // the conversation goes on
        // Written out first so that the new entry is among the recent ones read next.
        veskly::test::await(UnifiedLog::flush());
        const auto recent = veskly::test::await(UnifiedLog::recentReadable());
        // On failure only the last 500 characters of the log are printed.
        QVERIFY2(recent.contains(QStringLiteral("persist ai thread failed")), qPrintable(recent.right(500)));
        QVERIFY(recent.contains(QStringLiteral("disk full")));
    }
};

// Generates main() with a Qt application, whose event loop the waits depend on. The moc include
// follows because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// file.
QTEST_MAIN(ReaderQuerySessionTest)
#include "ReaderQuerySessionTest.moc"
