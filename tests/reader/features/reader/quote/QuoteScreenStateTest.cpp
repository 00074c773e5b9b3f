/*
 * Drives the state behind the quote page without a real page: FakePage supplies the callbacks for
 * the card, the share sheet, the save dialog and the snack bar, and records what they were asked.
 * A test calls a handler on the state, which fetches the card, writes a PNG and goes on to the
 * sheet or the dialog; the test then looks at the fake, the files and the activity records. A held
 * sheet keeps a share unfinished, so that what happens in between can be checked. The clock is
 * shared by all tests, while page, state and database are new for each.
 */
#include "reader/support/DataTestSupport.h"
#include "support/TestSupport.h"

#include "platform/AppPaths.h"
#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/features/reader/quote/QuoteScreenState.h"
#include "reader/features/reader/quote/QuoteShareCard.h"

#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace veskly;
using namespace veskly::test;

// Lets the channel be a column of the data-driven share tests.
Q_DECLARE_METATYPE(QuoteShareChannel)

namespace {

constexpr qint64 kNow = 1741182000000;

// The blanks around the text are deliberate: the recorded quote is expected without them. One
// thought is present by default, which makes the thought toggle available; pass an empty list to
// take it away.
QuoteShareRequest passage(QStringList thoughts = { QStringLiteral("想到了杜牧。") })
{
    QuoteShareRequest r;
    r.text = QStringLiteral("  一骑红尘妃子笑，无人知是荔枝来。  ");
    r.bookTitle = QStringLiteral("长安的荔枝（典藏版）");
    r.author = QStringLiteral("马伯庸");
    r.chapterTitle = QStringLiteral("第三章");
    r.time = QDateTime(QDate(2025, 3, 5), QTime(9, 0));
    r.thoughts = std::move(thoughts);
    return r;
}

// What the page would be around the state: the card it shows, the share layer, the save dialog
// and the snack bar, each answering as the test says.
struct FakePage {
    // Replaced on each request for the card, so it is the one drawn last, and a pointer handed out
    // earlier is no longer valid after the next request.
    std::unique_ptr<QuoteShareCard> card;
    bool cardShown = true;
    QList<ShareFileRequest> shared;
    // The overlay state at the moment each sheet was opened, since by the end of the action it
    // could have changed.
    QList<bool> overlayDuringSheet;
    std::optional<QString> shareError;
    // When set, the sheet stays open until the test sets the event; when null, the sheet ends at
    // once.
    std::shared_ptr<AsyncEvent> holdSheet;
    int savesAsked = 0;
    QString proposedName;
    // No value stands for a dialog closed without a choice.
    std::optional<QString> saveAnswer;
    QList<std::pair<QString, int>> snacks;
    // Filled in only after the state is built, because the state needs the host first. The card
    // callback reads it, so it must not run before then.
    QuoteScreenState* state = nullptr;

    // The callbacks capture this page's address, so the page has to stay where it is for as long
    // as the state may call them.
    QuoteScreenHost host()
    {
        QuoteScreenHost h;
        h.renderedCard = [this]() -> const QuoteShareCard* {
            if (!cardShown)
                return nullptr;
            card = std::make_unique<QuoteShareCard>(state->cardContent(), state->cardStyle());
            return card.get();
        };
        h.openShareSheet = [this](ShareFileRequest request) { return sheet(std::move(request)); };
        h.chooseSavePath = [this](QString proposed) -> QCoro::Task<std::optional<QString>> {
            ++savesAsked;
            proposedName = proposed;
            return answer(saveAnswer);
        };
        h.showSnackBar = [this](const QString& text, int ms) { snacks.append({ text, ms }); };
        return h;
    }

    // Records the request before it waits, so a test can inspect it while the sheet is open. The
    // error is thrown after the wait, as a panel that opens and then fails.
    QCoro::Task<> sheet(ShareFileRequest request)
    {
        shared << request;
        overlayDuringSheet << state->showsBusyOverlay();
        if (holdSheet)
            co_await holdSheet->wait();
        if (shareError)
            throw ShareError(*shareError);
    }

    static QCoro::Task<std::optional<QString>> answer(std::optional<QString> path) { co_return path; }
};

QList<UserActivity> activities(AppDatabase& db)
{
    UserActivityRepository repo(db);
    return await(repo.getAllActivities());
}

// A key absent from the payload comes back as an empty string, so the comparison in the test fails
// instead of throwing.
std::string payloadField(const UserActivity& a, const char* key)
{
    return nlohmann::json::parse(a.payloadJson.value_or(QString()).toStdString()).value(key, std::string());
}

} // namespace

class QuoteScreenStateTest : public QObject {
    Q_OBJECT

    FakeClock m_clock { kNow };
    // Declared before the state, which holds a raw pointer to the database and callbacks into the
    // page: members are destroyed in reverse order, so the state goes first.
    std::unique_ptr<TempDatabase> m_db;
    FakePage m_page;
    std::unique_ptr<QuoteScreenState> m_state;

    // Starts a page afresh. The fake is reset before its host() is taken, and assigning to the
    // member keeps its address, which the callbacks hold. The database is kept, so init() has to
    // create it before the first call.
    void open(QuoteShareRequest input = passage())
    {
        m_page = FakePage();
        m_state = std::make_unique<QuoteScreenState>(std::move(input), m_page.host(), m_db->db.get());
        m_page.state = m_state.get();
    }

private Q_SLOTS:
    void initTestCase() { Clock::setCurrent(&m_clock); }
    // Takes the clock back before the test object, which owns it, is destroyed.
    void cleanupTestCase() { Clock::setCurrent(nullptr); }
    // Runs before each test and each data row, so the counts of activity records start from zero.
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        open();
    }
    void cleanup()
    {
        // The state uses the database, so it has to go first.
        m_state.reset();
        m_db.reset();
    }

    // The three channels differ in their texts: moments leaves out the "来自Veskly" ending, and only
    // the system share carries a subject, equal to its text.
    void shareHandsTheImageAndItsTextsToTheShareLayer_data()
    {
        QTest::addColumn<QuoteShareChannel>("channel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("分享给朋友") << QuoteShareChannel::wechat << "《长安的荔枝（典藏版）》书摘 · 来自Veskly"
                                    << ""
                                    << "wechat";
        QTest::newRow("分享到朋友圈") << QuoteShareChannel::moments << "《长安的荔枝（典藏版）》书摘"
                                      << ""
                                      << "moments";
        QTest::newRow("更多") << QuoteShareChannel::systemShare << "《长安的荔枝（典藏版）》书摘 · 来自Veskly"
                              << "《长安的荔枝（典藏版）》书摘 · 来自Veskly"
                              << "system_share";
    }
    void shareHandsTheImageAndItsTextsToTheShareLayer()
    {
        QFETCH(QuoteShareChannel, channel);
        QFETCH(QString, text);
        QFETCH(QString, subject);
        QFETCH(QString, recorded);
        // The reader closes the panel without choosing: the share is recorded all the same.
        m_page.holdSheet = std::make_shared<AsyncEvent>();
        // The handler runs up to the held sheet before it returns its task, which is why the
        // request can be checked on the next line without waiting.
        auto run = channel == QuoteShareChannel::wechat ? m_state->_handleShareWeChat()
            : channel == QuoteShareChannel::moments     ? m_state->_handleShareMoments()
                                                        : m_state->_handleShareOther();
        QCOMPARE(m_page.shared.size(), 1);
        // The record appears while the sheet is still open, so it can't depend on how the sheet
        // ends. The write finishes through the event loop, hence the wait.
        QVERIFY(waitUntil([&] { return activities(**m_db).size() == 1; }));
        QVERIFY(m_state->busy());
        // The state is busy during the sheet, yet the overlay was already off when the sheet
        // opened.
        QCOMPARE(m_page.overlayDuringSheet, QList<bool> { false });

        const ShareFileRequest& request = m_page.shared.first();
        QCOMPARE(request.mimeType, QStringLiteral("image/png"));
        QCOMPARE(request.title, text);
        QCOMPARE(request.subject, subject);
        QCOMPARE(QFileInfo(request.filePath).absolutePath(), QFileInfo(AppPaths::temporaryDir()).absoluteFilePath());
        QVERIFY(QFileInfo(request.filePath).fileName().startsWith(QStringLiteral("vesklyapp_quote_")));
        const QImage image(request.filePath, "PNG");
        // The image has three pixels per card unit, so 1020 means a card 340 wide. Height is
        // rounded up: a card 200.5 high would give 601.5 and so 602 rows.
        QCOMPARE(image.width(), 1020);
        QCOMPARE(image.height(), int(std::ceil(m_page.card->size().height() * 3)));

        // Lets the sheet end; awaiting the task before this would never return.
        m_page.holdSheet->set();
        await(std::move(run));
        QVERIFY(!m_state->busy());
        QVERIFY(m_page.snacks.isEmpty());
        const UserActivity a = activities(**m_db).first();
        QCOMPARE(a.type, QStringLiteral("quote_shared"));
        QCOMPARE(a.bookTitle, QStringLiteral("长安的荔枝（典藏版）"));
        QCOMPARE(a.bookId, std::nullopt);
        QCOMPARE(QString::fromStdString(payloadField(a, "channel")), recorded);
        // passage() has two blanks on either side of this text; the record holds it trimmed.
        QCOMPARE(
            QString::fromStdString(payloadField(a, "quoteText")), QStringLiteral("一骑红尘妃子笑，无人知是荔枝来。"));
        QCOMPARE(QString::fromStdString(payloadField(a, "chapterTitle")), QStringLiteral("第三章"));
        QFile::remove(request.filePath);
    }

    // Only the moments channel shows the reason carried by the ShareError; the other two give a
    // general message.
    void shareFailureTellsTheReader_data()
    {
        QTest::addColumn<QuoteShareChannel>("channel");
        QTest::addColumn<QString>("message");
        QTest::newRow("分享给朋友") << QuoteShareChannel::wechat << "分享遇到问题，请重试";
        QTest::newRow("分享到朋友圈") << QuoteShareChannel::moments << "分享失败：无法用默认程序打开文件";
        QTest::newRow("更多") << QuoteShareChannel::systemShare << "分享遇到问题，请重试";
    }
    void shareFailureTellsTheReader()
    {
        QFETCH(QuoteShareChannel, channel);
        QFETCH(QString, message);
        m_page.shareError = QStringLiteral("无法用默认程序打开文件");
        await(channel == QuoteShareChannel::wechat      ? m_state->_handleShareWeChat()
                : channel == QuoteShareChannel::moments ? m_state->_handleShareMoments()
                                                        : m_state->_handleShareOther());
        QCOMPARE(m_page.snacks, (QList<std::pair<QString, int>> { { message, 4000 } }));
        QVERIFY(!m_state->busy());
        QVERIFY(!m_state->shareSheetShown());
        // The share was recorded before the panel failed.
        QVERIFY(waitUntil([&] { return activities(**m_db).size() == 1; }));
    }

    // With no card to draw, each action ends in its own message. Neither the sheet nor the save
    // dialog is reached, so the card must be obtained before the reader is asked for a path.
    void noCardMeansNoImageAndNoRecord()
    {
        m_page.cardShown = false;
        await(m_state->_handleShareMoments());
        await(m_state->_handleShareWeChat());
        await(m_state->_handleSaveLocal());
        QCOMPARE(m_page.snacks,
            (QList<std::pair<QString, int>> { { QStringLiteral("分享失败：无法截取书摘卡片画面"), 4000 },
                { QStringLiteral("分享遇到问题，请重试"), 4000 },
                { QStringLiteral("保存遇到问题，请检查相册权限"), 4000 } }));
        QVERIFY(m_page.shared.isEmpty());
        QCOMPARE(m_page.savesAsked, 0);
        // An absence can't be waited for, so a late record gets a moment to arrive before the
        // check.
        QTest::qWait(50);
        QVERIFY(activities(**m_db).isEmpty());
    }

    // While the first share is held, further actions return at once and without effect. Had the
    // second share reached the sheet, its await would hang on the same event.
    void oneActionAtATime()
    {
        m_page.holdSheet = std::make_shared<AsyncEvent>();
        auto first = m_state->_handleShareOther();
        await(m_state->_handleShareWeChat());
        await(m_state->_handleSaveLocal());
        m_state->_openTemplatePanel();
        m_state->_closeTemplatePanel(false);
        QCOMPARE(m_page.shared.size(), 1);
        QCOMPARE(m_page.savesAsked, 0);
        m_page.holdSheet->set();
        await(std::move(first));
        QVERIFY(!m_state->busy());
        QVERIFY(waitUntil([&] { return activities(**m_db).size() == 1; }));
    }

    // The task outlives the state it was started from. When the sheet then fails, the handler must
    // notice that the state is gone and show nothing, although a failed share normally brings a
    // message.
    void pageClosedWhileTheSheetIsOpen()
    {
        m_page.holdSheet = std::make_shared<AsyncEvent>();
        m_page.shareError = QStringLiteral("坏了");
        auto run = m_state->_handleShareMoments();
        m_state.reset();
        m_page.holdSheet->set();
        await(std::move(run));
        QVERIFY(m_page.snacks.isEmpty());
    }

    void saveWritesThePngWhereTheReaderChooses()
    {
        QTemporaryDir target;
        const QString chosen = target.filePath(QStringLiteral("我的书摘.png"));
        m_page.saveAnswer = chosen;
        // Moved on after the page was opened, so the proposed name shows that the time is read
        // when saving: it ends in 007, not 000.
        m_clock.setNowMs(kNow + 7);
        await(m_state->_handleSaveLocal());
        QCOMPARE(m_page.proposedName, QStringLiteral("书摘_%1.png").arg(kNow + 7));
        const QImage saved(chosen, "PNG");
        QCOMPARE(saved.width(), 1020);
        // Success names the full path and stays for 2000 ms, half as long as the failure messages.
        QCOMPARE(
            m_page.snacks, (QList<std::pair<QString, int>> { { QStringLiteral("已保存书摘图片到 ") + chosen, 2000 } }));
        QVERIFY(!m_state->busy());
        QVERIFY(waitUntil([&] { return activities(**m_db).size() == 1; }));
        QCOMPARE(
            QString::fromStdString(payloadField(activities(**m_db).first(), "channel")), QStringLiteral("save_image"));
        // The clock is not renewed by init(), so the next test would otherwise start 7 ms late.
        m_clock.setNowMs(kNow);
    }

    // Closing the dialog is no error and passes silently; a path that can't be written brings the
    // message. Neither leaves a record, unlike a share, which is recorded before its outcome is
    // known.
    void saveCancelledOrFailed()
    {
        m_page.saveAnswer.reset();
        await(m_state->_handleSaveLocal());
        QCOMPARE(m_page.savesAsked, 1);
        QVERIFY(m_page.snacks.isEmpty());
        QVERIFY(!m_state->busy());

        QTemporaryDir target;
        m_page.saveAnswer = target.filePath(QStringLiteral("no/such/folder/书摘.png"));
        await(m_state->_handleSaveLocal());
        QCOMPARE(m_page.snacks,
            (QList<std::pair<QString, int>> { { QStringLiteral("保存遇到问题，请检查相册权限"), 4000 } }));
        QVERIFY(!m_state->busy());
        QTest::qWait(50);
        QVERIFY(activities(**m_db).isEmpty());
    }

    // While the panel is open the card shows the draft, and the committed style stays as it was
    // until the panel is closed with true.
    void templatePanelEditsADraft()
    {
        const QuoteCardStyle start = m_state->committedStyle();
        QCOMPARE(start, QuoteCardStyle());
        m_state->_openTemplatePanel();
        // This page has a thought, so it is the open panel that hides the toggle.
        QVERIFY(!m_state->showsThoughtToggle());
        m_state->chooseLayout(QuoteCardLayout::inkWhite);
        m_state->chooseFont(QuoteCardFont::kai);
        m_state->chooseBackground(QuoteCardBgColor::deepInk);
        const QuoteCardStyle edited { QuoteCardLayout::inkWhite, QuoteCardFont::kai, QuoteCardBgColor::deepInk };
        QCOMPARE(m_state->cardStyle(), edited);
        QCOMPARE(m_state->committedStyle(), start);

        // A backdrop tap or a back request drops the draft and keeps the page.
        QVERIFY(!m_state->dismiss());
        QVERIFY(!m_state->panelOpen());
        QCOMPARE(m_state->cardStyle(), start);

        // "确定" keeps it for every later image.
        m_state->_openTemplatePanel();
        // The new draft comes from the committed style; nothing of the dropped one returns.
        QCOMPARE(m_state->_draftStyle(), start);
        m_state->chooseBackground(QuoteCardBgColor::mistBlue);
        m_state->_closeTemplatePanel(true);
        QCOMPARE(m_state->committedStyle(), start.copyWith({ .bgColor = QuoteCardBgColor::mistBlue }));
        // With no panel left to close, dismiss() returns true, which lets the page itself go.
        QVERIFY(m_state->dismiss());

        // A new page starts from the default again.
        open();
        QCOMPARE(m_state->cardStyle(), QuoteCardStyle());
        QVERIFY(m_state->includeThoughts());
    }

    void thoughtsToggleDecidesWhatTheImageShows()
    {
        QVERIFY(m_state->showsThoughtToggle());
        m_page.holdSheet.reset();
        await(m_state->_handleShareOther());
        // Taken now, because the next share replaces the card.
        const double withThoughts = m_page.card->size().height();
        QCOMPARE(m_page.card->textsOf(QStringLiteral("thoughts")), QStringList { QStringLiteral("想到了杜牧。") });
        m_state->toggleThoughts();
        QVERIFY(m_state->cardContent().thoughts.isEmpty());
        await(m_state->_handleShareOther());
        QVERIFY(m_page.card->textsOf(QStringLiteral("thoughts")).isEmpty());
        QVERIFY(m_page.card->size().height() < withThoughts);
        // The height is that of the card without thoughts, so the image was drawn anew and not
        // reused. The file is still there after the share has ended.
        QCOMPARE(QImage(m_page.shared.last().filePath).height(), int(std::ceil(m_page.card->size().height() * 3)));

        // Without thoughts there is nothing to switch, so the toggle is hidden even with the panel
        // closed.
        open(passage({}));
        QVERIFY(!m_state->showsThoughtToggle());
    }
};

QTEST_MAIN(QuoteScreenStateTest)
#include "QuoteScreenStateTest.moc"
