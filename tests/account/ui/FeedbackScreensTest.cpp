#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "../FeedbackServerFixture.h"
#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/FeedbackHistoryScreen.h"
#include "account/ui/FeedbackScreen.h"
#include "account/ui/NetworkImage.h"
#include "kit/ShareService.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/ImagePicker.h"

using namespace veskly;
using namespace veskly::test;

namespace {

// Answers with prepared files and remembers what it was asked for.
class ScriptedImagePicker : public ImagePicker {
public:
    // File paths handed out as the picked images. The single-image request takes the first one, or
    // a null string when the list is empty.
    QStringList answer;
    // Makes just the request for several images throw, so the page's fallback to a single image
    // can be seen working. failAll makes both requests throw.
    bool failMulti = false;
    bool failAll = false;
    QList<int> multiLimits; // the limit of each request for several images
    int singleRequests = 0;
    ImagePickOptions lastOptions;

    // Records the request before it may throw, so a failed attempt still counts in multiLimits.
    // The limit is noted but not applied: the whole answer goes back, and cutting off the surplus
    // is left to the page.
    QStringList pickMultiImage(QWidget*, int limit, ImagePickOptions options) override
    {
        lastOptions = options;
        multiLimits << limit;
        if (failMulti || failAll)
            throw std::runtime_error("no multiple choice here");
        return answer;
    }
    // Counts the request before a possible throw, like the method above, so singleRequests
    // includes failed attempts.
    QString pickImage(QWidget*, ImagePickOptions options) override
    {
        lastOptions = options;
        ++singleRequests;
        if (failAll)
            throw std::runtime_error("no picker");
        return answer.value(0);
    }
};

// Keeps what it was asked to share.
class RecordingShareService : public ShareService {
public:
    QList<ShareFileRequest> shared;
    QString content;
    // Reads the file while the call runs, so the test can check its text later without depending
    // on the file still being there.
    QCoro::Task<> shareFile(QWidget*, ShareFileRequest request) override
    {
        QFile f(request.filePath);
        if (f.open(QIODevice::ReadOnly))
            content = QString::fromUtf8(f.readAll());
        shared << request;
        co_return;
    }
};

} // namespace

// The feedback pages end to end against the loopback account server: writing, screenshots, the log
// excerpt, sending, and the history with replies.
class FeedbackScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void aReportWithScreenshotsAndLogsReachesTheServer();
    void titleAndContentAreRequired_data();
    void titleAndContentAreRequired();
    void aFailedUploadKeepsTheDraft();
    void screenshotPicking();
    void kindAndLogOption();
    void fieldsStopAtTheirLimits();
    void historyShowsReportsAndReplies();
    void historyEmptyAndFailed();
    void picturesLoadOnlyFromSafeAddresses_data();
    void picturesLoadOnlyFromSafeAddresses();
    void footerLinks();

private:
    FeedbackScreen* openFeedback();
    QString pngFile(const QString& name, int bytesAtLeast = 0);
    void waitIdle(FeedbackScreen* page);

    // The fixtures are built with a reference to this server, so it has to be created before them
    // and destroyed after them.
    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<AccountServerFixture> m_accounts;
    std::unique_ptr<FeedbackServerFixture> m_feedback;
    std::unique_ptr<TestWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_files;
    // This object and the two below are registered by address in initTestCase. They are members,
    // not per-test objects, so the registered pointers stay valid through the run; init() only
    // empties their records.
    ScriptedImagePicker m_picker;
    RecordingShareService m_share;
    RecordingUrlLauncher m_links;
};

void FeedbackScreensTest::initTestCase()
{
    ImagePicker::setCurrent(&m_picker);
    ShareService::setCurrent(&m_share);
    UrlLauncher::setCurrent(&m_links);
}

void FeedbackScreensTest::init()
{
    // Stored preferences are wiped before the account layer starts, so a login or setting left by
    // an earlier test cannot leak into this one.
    await(PreferenceStore::instance().clear());
    m_server = std::make_unique<FixtureHttpServer>();
    m_accounts = std::make_unique<AccountServerFixture>(*m_server);
    m_feedback = std::make_unique<FeedbackServerFixture>(*m_server);
    // Replacing the pointer destroys the previous QTemporaryDir, which also removes the picture
    // files of the test before.
    m_files = std::make_unique<QTemporaryDir>();
    m_picker.answer.clear();
    m_picker.failMulti = m_picker.failAll = false;
    m_picker.multiLimits.clear();
    m_picker.singleRequests = 0;
    m_share.shared.clear();
    m_links.opened.clear();
    // Launched once both fixtures exist, so requests made during the launch already meet them. The
    // window comes last because its pages work on the launched layer.
    launchAccountLayer(*m_server);
    m_window = std::make_unique<TestWindow>();
}

void FeedbackScreensTest::cleanup()
{
    // Teardown runs from user to used: the widgets go first, then the account layer, then the
    // fixtures, and last the server that the fixtures refer to.
    m_window.reset();
    OrvellAccount::resetForTests();
    m_feedback.reset();
    m_accounts.reset();
    m_server.reset();
}

FeedbackScreen* FeedbackScreensTest::openFeedback()
{
    auto* page = new FeedbackScreen;
    m_window->pages->push(page);
    // Gives the event loop one turn, so events posted by pushing the page are handled before the
    // test touches its fields.
    QTest::qWait(0);
    return page;
}

// Writes a 40 by 30 PNG under the given name and returns its path. If the encoded picture is
// smaller than bytesAtLeast, zero bytes are added up to that size, so a size limit can be tested
// without a huge picture. The name is used as it is, which allows a PNG without an extension.
QString FeedbackScreensTest::pngFile(const QString& name, int bytesAtLeast)
{
    const QString path = m_files->filePath(name);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x88, 0xcc));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The padding follows the finished PNG data, so the header and the picture chunks stay intact.
    if (png.size() < bytesAtLeast)
        png.append(QByteArray(bytesAtLeast - png.size(), '\0'));
    // The write may still sit in QFile's buffer here. The destructor of f closes the file on
    // return, so the caller gets a path to complete contents.
    f.write(png);
    return path;
}

// QVERIFY returns just from this helper. On a timeout the test is marked as failed, but the
// calling test function still runs on to its next line.
void FeedbackScreensTest::waitIdle(FeedbackScreen* page)
{
    QVERIFY(waitUntil([page] { return !page->isSubmitting(); }, 10000));
}

void FeedbackScreensTest::aReportWithScreenshotsAndLogsReachesTheServer()
{
    // A real login first: its password, token and session id pass through the program.
    m_accounts->accounts[QStringLiteral("reader.one@example.com")]
        = { QStringLiteral("Pw-secret-4242"), QStringLiteral("读者"), QStringLiteral("u-7") };
    SessionNotifier& session = OrvellAccount::container()->sessionProvider();
    const AccountSession signedIn
        = await(session.login(QStringLiteral("reader.one@example.com"), QStringLiteral("Pw-secret-4242")));
    // A careless line of our own kind: the excerpt must mask it anyway.
    UnifiedLog::warn(
        QStringLiteral("Test"), QStringLiteral("retry login password=Pw-secret-4242 token=") + signedIn.token);

    // Opened after the login, because the contact field is expected to be filled with the address
    // of the signed-in account. The test waits for that text instead of reading it at once.
    FeedbackScreen* page = openFeedback();
    QVERIFY(waitUntil([page] { return page->contactField()->text() == QLatin1String("reader.one@example.com"); }));

    // Three cases in one pick: an upper-case extension, no extension, and a file of 2097153 bytes,
    // which is one more than 2 * 1024 * 1024 = 2097152 and so just over the limit.
    m_picker.answer = { pngFile(QStringLiteral("A.PNG")), pngFile(QStringLiteral("noext")),
        pngFile(QStringLiteral("big.png"), 2097153) };
    await(page->pickImages());
    // A fresh page holds no screenshots, so all three places are free and the picker is asked for
    // up to 3.
    QCOMPARE(m_picker.multiLimits, QList<int>({ 3 }));
    QCOMPARE(m_picker.lastOptions.maxWidth, 1600);
    QCOMPARE(m_picker.lastOptions.maxHeight, 1600);
    QCOMPARE(m_picker.lastOptions.quality, 80);
    QCOMPARE(m_window->snackText(), QStringLiteral("单张图片不能超过 2MB，已跳过 big.png"));
    // Three files picked minus the oversized one leaves two. One file that is too big does not
    // discard the rest of the pick.
    QCOMPARE(page->screenshots().size(), 2);
    QCOMPARE(page->findChildren<QWidget*>(QStringLiteral("FeedbackThumb")).size(), 2);

    // The blanks around the title are deliberate: the report must arrive without them, as the
    // comparison with the received title below shows.
    typeInto(page->titleField()->edit(), QStringLiteral(" 打开书时闪退 "));
    page->contentEdit()->setPlainText(QStringLiteral("点开书架第一本书就退出了"));
    click(page->submitButton());
    // Checked straight after the click, before waiting: the page has to count as submitting from
    // the start, not just once the first upload is under way.
    QVERIFY(page->isSubmitting());
    waitIdle(page);

    QCOMPARE(m_feedback->files.size(), size_t(2));
    QCOMPARE(m_feedback->reports.size(), 1);
    const FeedbackServerFixture::Report& report = m_feedback->reports.first();
    QCOMPARE(report.value("title"), QStringLiteral("打开书时闪退"));
    QCOMPARE(report.value("contact"), QStringLiteral("reader.one@example.com"));
    QCOMPARE(report.value("kind"), QStringLiteral("0"));
    QCOMPARE(report.value("token"), signedIn.token);
    // The name decides the type, not the bytes. "A.PNG" gives image/png in spite of its capitals,
    // while "noext" is sent as screenshot.jpg with image/jpeg although its contents are PNG.
    QCOMPARE(report.value("attachments[0][name]"), QStringLiteral("A.PNG"));
    QCOMPARE(report.value("attachments[0][mime]"), QStringLiteral("image/png"));
    QCOMPARE(report.value("attachments[1][name]"), QStringLiteral("screenshot.jpg"));
    QCOMPARE(report.value("attachments[1][mime]"), QStringLiteral("image/jpeg"));

    // The excerpt starts with a JSON object whose first key is ts and holds an entry tagged
    // device. Finding "retry login" matters for the loop below: it proves that the line with the
    // secrets was included, so their absence means masking and not a missing line.
    const QString logs = report.value("logs");
    QVERIFY(logs.startsWith(QLatin1String("{\"ts\":")));
    QVERIFY(logs.contains(QStringLiteral("\"tag\":\"device\"")));
    QVERIFY(logs.contains(QStringLiteral("retry login")));
    // An empty token or id would fail here as well, since contains() is true for an empty string.
    // The check therefore cannot pass by searching for nothing.
    for (const QString& secret : { QStringLiteral("Pw-secret-4242"), signedIn.token, signedIn.objectId,
             QStringLiteral("reader.one@example.com") })
        QVERIFY2(!logs.contains(secret), qPrintable(secret + QStringLiteral(" in ") + logs));

    QCOMPARE(m_window->snackText(), QStringLiteral("已收到你的反馈，右上角「我的反馈」可看处理进展"));
    // A successful send empties the whole form, including the contact text that the page had
    // filled in by itself.
    QVERIFY(page->titleField()->text().isEmpty());
    QVERIFY(page->contentEdit()->toPlainText().isEmpty());
    QVERIFY(page->contactField()->text().isEmpty());
    QVERIFY(page->screenshots().isEmpty());
    QCOMPARE(page->kind(), 0);
}

void FeedbackScreensTest::titleAndContentAreRequired_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    QTest::newRow("no title") << QString() << QStringLiteral("内容");
    // Blanks and a line break count as no content, so a plain isEmpty() test on the raw text would
    // let this row through.
    QTest::newRow("blank content") << QStringLiteral("标题") << QStringLiteral("   \n ");
}

void FeedbackScreensTest::titleAndContentAreRequired()
{
    QFETCH(QString, title);
    QFETCH(QString, content);
    FeedbackScreen* page = openFeedback();
    typeInto(page->titleField()->edit(), title);
    page->contentEdit()->setPlainText(content);
    // Opening the page and launching the layer may already have made requests, so the comparison
    // below uses this count as its base instead of zero.
    const int before = m_server->requestCount();
    // Calls the coroutine directly, so the refusal has been completed when await returns and no
    // polling is needed.
    await(page->submit());
    QCOMPARE(m_window->snackText(), QStringLiteral("标题和内容必须填写"));
    QCOMPARE(m_server->requestsTo(QStringLiteral("/api/feedback/submit")).size(), 0);
    QVERIFY(m_server->requestCount() - before <= 0);
    QVERIFY(!page->isSubmitting());
}

// Lets the second of two uploads fail, so the first has already gone through when the page gives
// up. Texts and screenshots have to survive that half-finished send.
void FeedbackScreensTest::aFailedUploadKeepsTheDraft()
{
    FeedbackScreen* page = openFeedback();
    m_picker.answer = { pngFile(QStringLiteral("one.png")), pngFile(QStringLiteral("two.png")) };
    await(page->pickImages());
    typeInto(page->titleField()->edit(), QStringLiteral("同步失败"));
    page->contentEdit()->setPlainText(QStringLiteral("云盘同步一直转圈"));
    typeInto(page->contactField()->edit(), QStringLiteral("wx: reader"));
    // The number picks the upload that fails; 0, set further down, turns the failure off again.
    m_feedback->failUploadNumber = 2;
    await(page->submit());

    QCOMPARE(m_window->snackText(), QStringLiteral("附件上传网络异常，请稍后再试"));
    // The uploads come before the report, so a failed upload means that no report is posted, not
    // even one with fewer attachments.
    QVERIFY(m_feedback->reports.isEmpty());
    QCOMPARE(page->titleField()->text(), QStringLiteral("同步失败"));
    QCOMPARE(page->contentEdit()->toPlainText(), QStringLiteral("云盘同步一直转圈"));
    QCOMPARE(page->contactField()->text(), QStringLiteral("wx: reader"));
    QCOMPARE(page->screenshots().size(), 2);
    QVERIFY(!page->isSubmitting());

    // The next try sends the whole draft.
    m_feedback->failUploadNumber = 0;
    await(page->submit());
    QCOMPARE(m_feedback->reports.size(), 1);
    // Index 1 is the second attachment, so finding two.png there shows that both screenshots are
    // in the report and still in the order they were picked.
    QCOMPARE(m_feedback->reports.first().value("attachments[1][name]"), QStringLiteral("two.png"));
}

// Follows one list of at most three screenshots through its states: a; then a, b, c; then b, c
// after a removal; then b, c, a; then b alone; then b, c by way of the fallback; and finally b
// alone again when the picker fails.
void FeedbackScreensTest::screenshotPicking()
{
    FeedbackScreen* page = openFeedback();
    const QString a = pngFile(QStringLiteral("a.png"));
    const QString b = pngFile(QStringLiteral("b.png"));
    const QString c = pngFile(QStringLiteral("c.png"));
    m_picker.answer = { a };
    await(page->pickImages());
    // Two free places: several asked for, no more than two taken.
    m_picker.answer = { b, c, a };
    await(page->pickImages());
    // The limit is 3 minus the screenshots already held: 3 - 0 = 3 for the first request and 3 - 1
    // = 2 for the second.
    QCOMPARE(m_picker.multiLimits, QList<int>({ 3, 2 }));
    QCOMPARE(page->screenshots().size(), 3);
    // Of the answer b, c, a the first two fill the free places, so c lands at index 2 and the
    // surplus a is dropped.
    QCOMPARE(page->screenshots()[2].name, QStringLiteral("c.png"));
    // Retried for a while, because the widget for adding a screenshot may disappear just after the
    // event loop has run.
    QTRY_VERIFY(!page->findChild<QWidget*>(QStringLiteral("FeedbackAddShot")));
    await(page->pickImages());
    QCOMPARE(m_picker.multiLimits.size(), 2); // no free place: no request

    // A badge removes its screenshot; one free place asks for one image.
    page->removeScreenshot(0);
    QCOMPARE(page->screenshots().size(), 2);
    // Removal closes the gap, so b moves from index 1 to 0. Later removals have to count with the
    // shifted indexes.
    QCOMPARE(page->screenshots()[0].name, QStringLiteral("b.png"));
    m_picker.answer = { a };
    await(page->pickImages());
    QCOMPARE(m_picker.singleRequests, 1);
    // Still 2: with one free place the page went straight to the single-image request and did not
    // try the multiple one first.
    QCOMPARE(m_picker.multiLimits.size(), 2);

    // A picker without multiple choice falls back to one image; a failing picker says so.
    page->removeScreenshot(2);
    // Removing from the back keeps the remaining index valid: after index 2 is gone, 1 is the last
    // one. That leaves b, and with two free places the next pick asks for several images first.
    page->removeScreenshot(1);
    m_picker.failMulti = true;
    m_picker.answer = { c };
    await(page->pickImages());
    QCOMPARE(page->screenshots().size(), 2);
    // One request came from the single free place above, the second from the fallback after the
    // multiple request threw.
    QCOMPARE(m_picker.singleRequests, 2);
    m_picker.failAll = true;
    // Frees a second place again, so the page tries the multiple request and then the single one,
    // and both throw.
    page->removeScreenshot(1);
    await(page->pickImages());
    QCOMPARE(m_window->snackText(), QStringLiteral("选择图片失败，请重试"));
    // A failing picker changes nothing in the list: b is still there.
    QCOMPARE(page->screenshots().size(), 1);
}

void FeedbackScreensTest::kindAndLogOption()
{
    FeedbackScreen* page = openFeedback();
    QVERIFY(page->logOption()->isVisible());
    // A problem report, kind 0, starts with the log option visible and ticked, so logs are sent
    // unless the user unticks it.
    QVERIFY(page->logOption()->isChecked());
    click(page->logOption());
    QVERIFY(!page->attachLogs());

    click(page->findChild<QWidget*>(QStringLiteral("FeedbackKindSuggestion")));
    QCOMPARE(page->kind(), 1);
    // Logs belong to problem reports, so the option is hidden for kind 1, and the report sent
    // below must arrive with an empty logs value.
    QVERIFY(!page->logOption()->isVisible());
    typeInto(page->titleField()->edit(), QStringLiteral("加个夜间模式定时"));
    page->contentEdit()->setPlainText(QStringLiteral("晚上十点自动切换"));
    await(page->submit());
    QCOMPARE(m_feedback->reports.size(), 1);
    QCOMPARE(m_feedback->reports.first().value("kind"), QStringLiteral("1"));
    QVERIFY(m_feedback->reports.first().value("logs").isEmpty());
    QCOMPARE(page->kind(), 1); // kept after sending

    // Back to a problem report: the option shows, ticked again.
    click(page->findChild<QWidget*>(QStringLiteral("FeedbackKindProblem")));
    QCOMPARE(page->kind(), 0);
    QVERIFY(page->logOption()->isVisible());
    // The option was unticked at the start of this test. Switching the kind away and back does not
    // remember that choice.
    QVERIFY(page->logOption()->isChecked());
    // A problem report with the option off carries no logs.
    click(page->logOption());
    // The earlier send cleared the texts, so they have to be filled in again for the second
    // report.
    typeInto(page->titleField()->edit(), QStringLiteral("标题"));
    page->contentEdit()->setPlainText(QStringLiteral("内容"));
    await(page->submit());
    // The fixture now holds two reports; last() is the one just sent.
    QVERIFY(m_feedback->reports.last().value("logs").isEmpty());
    QCOMPARE(m_feedback->reports.last().value("kind"), QStringLiteral("0"));
}

void FeedbackScreensTest::fieldsStopAtTheirLimits()
{
    FeedbackScreen* page = openFeedback();
    page->titleField()->edit()->setFocus();
    // Typed key by key, since the limit concerns typing: of 35 characters the first 30 stay and
    // the other 5 are ignored.
    QTest::keyClicks(page->titleField()->edit(), QString(35, u't'));
    QCOMPARE(page->titleField()->text().size(), 30);
    QTest::keyClicks(page->contactField()->edit(), QString(55, u'c'));
    QCOMPARE(page->contactField()->text().size(), 50);
    page->contentEdit()->setPlainText(QString(495, u'x'));
    // setPlainText leaves the cursor at the start. Without this move the digits would be typed in
    // front of the x characters and the comparison below would fail.
    page->contentEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(page->contentEdit(), QStringLiteral("0123456789"));
    // 495 characters plus 5 reach the limit of 500, so "01234" is accepted and "56789" is dropped.
    QCOMPARE(page->contentEdit()->toPlainText(), QString(495, u'x') + QStringLiteral("01234"));
}

void FeedbackScreensTest::historyShowsReportsAndReplies()
{
    FeedbackScreen* page = openFeedback();
    m_picker.answer = { pngFile(QStringLiteral("shot.png")) };
    await(page->pickImages());
    typeInto(page->titleField()->edit(), QStringLiteral("书签丢了"));
    page->contentEdit()->setPlainText(QStringLiteral("昨天加的书签今天不见了"));
    await(page->submit());
    // Changed directly in the fixture, as if the report had been handled on the server. Status 2
    // shows as 已处理 in the history, and status 0, used further down, as 待处理.
    m_feedback->reports[0].status = 2;
    m_feedback->reports[0].reply = QStringLiteral("下个版本修复");
    // A report of another device never shows.
    FeedbackServerFixture::Report other;
    other.form = { { QStringLiteral("deviceId"), QStringLiteral("someone-else") },
        { QStringLiteral("title"), QStringLiteral("别人的") } };
    m_feedback->reports << other;

    click(page->findChild<QWidget*>(QStringLiteral("FeedbackHistoryButton")));
    auto* history = qobject_cast<FeedbackHistoryScreen*>(m_window->pages->topPage());
    QVERIFY(history);
    QVERIFY(waitUntil([history] { return !history->isLoading(); }));
    const QList<QWidget*> cards = history->findChildren<QWidget*>(QStringLiteral("FeedbackHistoryItem"));
    // The fixture holds two reports, but the other one carries a different deviceId, so one card
    // is left.
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards[0]->findChild<QLabel*>(QStringLiteral("FeedbackStatus"))->text(), QStringLiteral("已处理"));
    QCOMPARE(cards[0]->findChild<QLabel*>(QStringLiteral("FeedbackDevice"))->text(), QStringLiteral("💻"));
    QCOMPARE(cards[0]->findChild<QLabel*>(QStringLiteral("FeedbackReplyText"))->text(),
        QStringLiteral("回复：下个版本修复"));
    // Formatted with the page's own function, so the expected text does not depend on the time
    // zone of the machine running the test.
    QCOMPARE(cards[0]->findChild<QLabel*>(QStringLiteral("FeedbackTime"))->text(),
        FeedbackHistoryScreen::formatTime(m_feedback->reports[0].createdAt));
    auto* thumb = cards[0]->findChild<NetworkImage*>(QStringLiteral("FeedbackThumbnail"));
    QVERIFY(thumb);
    // The thumbnail is fetched from the loopback server, so the screenshot makes the full round:
    // uploaded, listed and downloaded again.
    QVERIFY(waitUntil([thumb] { return thumb->state() == NetworkImage::State::loaded; }));

    // Refreshed: a pending item without time, and one whose only attachment is a PDF.
    FeedbackServerFixture::Report pdf = m_feedback->reports[0];
    // The copy keeps the deviceId of this device and is therefore listed. Its picture attachment
    // has to go, so that the PDF added next is the sole one.
    pdf.form.removeIf([](const auto& f) { return f.first.startsWith(QLatin1String("attachments")); });
    pdf.form << QPair<QString, QString>(
        QStringLiteral("attachments[0][url]"), m_server->baseUrl() + QStringLiteral("/files/a.pdf"))
             << QPair<QString, QString>(QStringLiteral("attachments[0][mime]"), QStringLiteral("application/pdf"))
             << QPair<QString, QString>(QStringLiteral("attachments[0][kind]"), QStringLiteral("file"));
    pdf.status = 0;
    pdf.reply.clear();
    // A creation time of 0 means no time: the label must stay empty and not show the first day of
    // the epoch.
    pdf.createdAt = 0;
    m_feedback->reports << pdf;
    await(history->loadHistory());
    // Cards from before the reload may still be children for a moment, so the count is retried
    // until just the two new ones are left.
    QTRY_COMPARE(history->findChildren<QWidget*>(QStringLiteral("FeedbackHistoryItem")).size(), 2);
    QWidget* newest = nullptr;
    // Finds the card by its status text and not by its position, skipping hidden ones. The result
    // of the wait is not used; the check of newest after it decides.
    waitUntil([&] {
        for (QWidget* card : history->findChildren<QWidget*>(QStringLiteral("FeedbackHistoryItem"))) {
            if (card->isVisible()
                && card->findChild<QLabel*>(QStringLiteral("FeedbackStatus"))->text() == QStringLiteral("待处理"))
                newest = card;
        }
        return newest != nullptr;
    });
    QVERIFY(newest);
    QVERIFY(newest->findChild<QLabel*>(QStringLiteral("FeedbackTime"))->text().isEmpty());
    // A PDF cannot be shown as a thumbnail, so the card has no image widget at all, and the
    // cleared reply likewise leaves out the reply box.
    QVERIFY(!newest->findChild<NetworkImage*>(QStringLiteral("FeedbackThumbnail")));
    QVERIFY(!newest->findChild<QWidget*>(QStringLiteral("FeedbackReply")));
}

void FeedbackScreensTest::historyEmptyAndFailed()
{
    // Code 4003 stands for a refusal with a message of its own, which the page is expected to show
    // word for word. Code 600, used next, is the successful answer.
    m_server->route("POST", QStringLiteral("/api/feedback/list"), envelope(4003, QStringLiteral("设备未登记")));
    auto* history = new FeedbackHistoryScreen;
    m_window->pages->push(history);
    QVERIFY(waitUntil([history] { return !history->isLoading(); }));
    QCOMPARE(history->error().value_or(QString()), QStringLiteral("设备未登记"));
    QCOMPARE(history->findChild<QLabel*>(QStringLiteral("FeedbackHistoryError"))->text(), QStringLiteral("设备未登记"));

    m_server->route("POST", QStringLiteral("/api/feedback/list"),
        envelope(600, {}, { { "list", nlohmann::ordered_json::array() } }));
    click(history->findChild<QWidget*>(QStringLiteral("FeedbackHistoryRetry")));
    // Waiting for items() as well matters: the first load failed and gave no list, so the
    // condition cannot hold before the retry has really succeeded.
    QVERIFY(waitUntil([history] { return !history->isLoading() && history->items(); }));
    QVERIFY(!history->error());
    QTRY_VERIFY(history->findChild<QLabel*>(QStringLiteral("FeedbackHistoryEmpty")));

    // An answer that is no JSON: the general message, and the earlier (empty) list gives way to it.
    m_server->route("POST", QStringLiteral("/api/feedback/list"), FixtureResponse::text("<html>"));
    click(history->refreshButton());
    QVERIFY(waitUntil([history] { return !history->isLoading(); }));
    // The body has no server message to show, so the page falls back to its own text.
    QCOMPARE(history->error().value_or(QString()), QStringLiteral("获取反馈列表失败，请稍后再试"));
}

void FeedbackScreensTest::picturesLoadOnlyFromSafeAddresses_data()
{
    // QtTest calls this function before init(), when no server exists yet. The rows therefore
    // carry a placeholder, which the test replaces with the real base address.
    QTest::addColumn<QString>("address"); // "<server>" stands for the loopback server
    QTest::addColumn<bool>("loads");
    QTest::newRow("this machine") << QStringLiteral("<server>/files/pic.png") << true;
    QTest::newRow("plain http elsewhere") << QStringLiteral("http://files.example/pic.png") << false;
    QTest::newRow("a local file") << QStringLiteral("file:///etc/hosts") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://files.example/pic.png") << false;
    QTest::newRow("credentials in the address") << QStringLiteral("https://u:p@files.example/pic.png") << false;
    // The address itself is accepted and the file is fetched, but its contents cannot be decoded
    // as an image, so this row fails later than the refused ones.
    QTest::newRow("not a picture") << QStringLiteral("<server>/files/notes.txt") << false;
}

void FeedbackScreensTest::picturesLoadOnlyFromSafeAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, loads);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&png, "PNG");
    m_feedback->files[QStringLiteral("pic.png")] = png.data();
    m_feedback->files[QStringLiteral("notes.txt")] = "just text";
    address.replace(QStringLiteral("<server>"), m_server->baseUrl());
    const int before = m_server->requestCount();
    auto* fallback = new QLabel(QStringLiteral("×"));
    NetworkImage image(address, QSize(56, 56), 8, fallback);
    QVERIFY(waitUntil([&] { return image.state() != NetworkImage::State::loading; }));
    QCOMPARE(image.state() == NetworkImage::State::loaded, loads);
    // The image widget is not shown in this test, so isVisible() would be false either way.
    // isVisibleTo() asks whether the label would be visible if its parent were.
    QCOMPARE(fallback->isVisibleTo(&image), !loads);
    // Nothing is fetched from an address that is refused.
    if (!address.startsWith(m_server->baseUrl()))
        QCOMPARE(m_server->requestCount(), before);
}

void FeedbackScreensTest::footerLinks()
{
    FeedbackScreen* page = openFeedback();
    click(page->findChild<QWidget*>(QStringLiteral("FeedbackMailLink")));
    // The link may be opened some time after the click, so the record is waited for.
    QVERIFY(waitUntil([this] { return !m_links.opened.isEmpty(); }));
    const QUrl mail = m_links.opened.last();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), OrvellAccount::config().contactEmail);
    // Subject and body hold Chinese text that is percent-encoded in the address, so they are read
    // fully decoded for the comparison.
    const QUrlQuery query(mail);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Veskly意见反馈"));
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
        QStringLiteral("请详细描述你的问题或建议，我会尽快回复。"));

    click(page->findChild<QWidget*>(QStringLiteral("FeedbackFormLink")));
    QVERIFY(waitUntil([this] { return m_links.opened.size() == 2; }));
    QCOMPARE(m_links.opened.last().toString(), OrvellAccount::config().feedbackFormUrl);

    UnifiedLog::info(QStringLiteral("Test"), QStringLiteral("something to export"));
    // Writes out pending log lines before the export, so the line logged just above is sure to be
    // in the shared file.
    await(UnifiedLog::flush());
    await(page->exportLog());
    QCOMPARE(m_share.shared.size(), 1);
    QCOMPARE(m_share.shared.last().subject, QStringLiteral("Veskly 日志文件"));
    // The shared file names the application and its version besides the log lines.
    QVERIFY(m_share.content.contains(QStringLiteral("应用：Veskly")));
    QVERIFY(m_share.content.contains(QStringLiteral("应用版本：1.0.0 (5)")));
    QVERIFY(m_share.content.contains(QStringLiteral("something to export")));
}

QTEST_MAIN(FeedbackScreensTest)
#include "FeedbackScreensTest.moc"
