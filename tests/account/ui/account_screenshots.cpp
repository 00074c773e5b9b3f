// Not a test: renders every account screen, day and night, to PNG files for a look by eye.
//   account_screenshots <output folder>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QBuffer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include "../FeedbackServerFixture.h"
#include "AccountServerFixture.h"
#include "AccountUiSupport.h"
#include "ScreenshotSupport.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/ChangelogService.h"
#include "account/ui/AboutScreen.h"
#include "account/ui/AccountInfoScreen.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/AccountStartupGate.h"
#include "account/ui/ChangelogSheet.h"
#include "account/ui/FeedbackHistoryScreen.h"
#include "account/ui/FeedbackScreen.h"
#include "account/ui/ForgotPasswordScreen.h"
#include "account/ui/LoginScreen.h"
#include "account/ui/PrivacyConsentGate.h"
#include "account/ui/UpdatePrompt.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/ImagePicker.h"
#include "reader/core/AppTheme.h"

using namespace veskly;

namespace {

using test::shots::applyTheme;
using test::shots::closeSheets;
using test::shots::settle;
using test::shots::shoot;

// Hands out prepared pictures.
class PreparedPictures : public ImagePicker {
public:
    QStringList files;
    // A limit above the number of files is harmless: with two files and a limit of 3, mid()
    // returns both.
    QStringList pickMultiImage(QWidget*, int limit, ImagePickOptions) override { return files.mid(0, limit); }
    // value(0) gives an empty string when the list is empty, where an index would fail an
    // assertion or read out of bounds.
    QString pickImage(QWidget*, ImagePickOptions) override { return files.value(0); }
};

// Draws a simple picture, a coloured ground with one white bar and two lighter ones, and returns
// the path it was written to. The folder must exist, and the suffix in name chooses the image
// format.
QString pictureFile(const QString& folder, const QString& name, QColor color)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.fillRect(QRect(20, 20, 180, 24), Qt::white);
    p.fillRect(QRect(20, 60, 260, 12), color.lighter(150));
    p.fillRect(QRect(20, 84, 220, 12), color.lighter(150));
    // The painter has to let go of the image before it is saved.
    p.end();
    const QString path = folder + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

// Moves the first scroll area in the page to a share of its range: with a maximum of 900, 0.5 goes
// to 450. The maximum comes from the laid-out content, so callers let the page settle first. A
// page without a scroll area is left alone.
void scrollTo(QWidget* page, double fraction)
{
    if (auto* scroll = page->findChild<QScrollArea*>()) {
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(int(bar->maximum() * fraction));
    }
}

// Takes the complete set of pictures for one theme. The blocks run in a fixed order, because later
// ones build on server answers, stored preferences and the signed-in state left by earlier ones.
// Each block has its own window, which is gone before the next block begins.
void shootAll(test::FixtureHttpServer& server, bool dark)
{
    // Comes before any widget is built, so that all of them start in the right colours; it also
    // sets the suffix that keeps the day and night files apart.
    applyTheme(dark);
    // The passes share one preference store. Without this the night pass would begin with what the
    // day pass had stored.
    test::await(PreferenceStore::instance().clear());
    test::launchAccountLayer(server, [] {
        OrvellAccountConfig c = test::readerConfig();
        c.requestVersion = 56;
        c.changelogUrlTemplate = QStringLiteral("https://pages.example/{app}/changelog.html");
        return c;
    }());
    // Used up to the second launch further down; from there the code works with aboutContainer.
    AccountContainer& container = *OrvellAccount::container();
    const QSize desktop(1280, 820);
    const QSize sheetHost(1000, 760);

    {
        // The consent page and its leave confirmation.
        auto* gate = new PrivacyConsentGate([] { return new QWidget; });
        test::TestWindow w(gate, desktop);
        shoot(w.root.get(), QStringLiteral("01-consent"));
        // Started without awaiting, because the picture has to be taken while the question is
        // still open. The other sheets photographed this way follow the same pattern, and
        // closeSheets() then ends them.
        runUnawaited(gate->showDisagreeConfirm());
        shoot(w.root.get(), QStringLiteral("02-consent-leave"));
        closeSheets(w);
    }
    {
        // The update sheets and the bar.
        AppVersionConfig version;
        version.name = QStringLiteral("1.2.0");
        version.code = 57;
        // Three notes with three kinds of marker, which the sheet strips before showing them.
        version.changelog
            = QStringLiteral("- 书架支持按最近阅读排序\n2、修复少数 EPUB 目录错位\n* 夜间模式对比度更舒适");
        version.marketUrl = QStringLiteral("https://www.example/veskly");
        test::TestWindow w(new QWidget, sheetHost);
        for (bool forced : { true, false }) {
            BoomSheetOptions options;
            options.closable = forced ? BoomClosable::forced : BoomClosable::gated;
            options.maxHeightRatio = 0.72;
            options.showClose = false;
            options.contentScrolls = false;
            // Captures copies, not references, so the builder doesn't depend on the loop variable
            // still being there when it is called.
            BoomContentBuilder body = [version, forced](BoomSheet&) -> QWidget* {
                return new UpdatePromptSheet(version, OrvellAccountTheme {}, forced);
            };
            // The coroutine takes everything as parameters and captures nothing. Parameters are
            // kept in the coroutine's own frame, while captures would live in this temporary
            // lambda, which is gone as soon as the statement ends, with the sheet still open.
            runUnawaited([](QWidget* c, BoomContentBuilder b, BoomSheetOptions o) -> QCoro::Task<> {
                co_await showBoomSheet(c, std::move(b), std::move(o));
            }(w.root.get(), body, options));
            shoot(w.root.get(), forced ? QStringLiteral("03-update-forced") : QStringLiteral("04-update-optional"));
            // The forced sheet is closed from code here, so that the optional one is photographed
            // alone.
            closeSheets(w);
        }
    }
    {
        // Marks build 56 as already shown. Otherwise its changelog could take the place of the
        // bar, since the gate shows only one prompt.
        test::await(PreferenceStore::instance().setInt(QString::fromLatin1(ChangelogService::shownBuildKey), 56));
        server.route("POST", QStringLiteral("/api/app/config"),
            test::envelope(600, {},
                { { "version", { { "name", "1.2.0" }, { "code", 57 }, { "marketUrl", "https://www.example/v" } } } }));
        auto* gate = new AccountStartupGate(
            [] {
                auto* home = new QLabel(QStringLiteral("（书架）"));
                home->setAlignment(Qt::AlignCenter);
                return home;
            },
            AccountStartupGate::Switches {});
        test::TestWindow w(gate, desktop);
        // The result isn't checked: if no bar appears within five seconds, the picture is taken
        // anyway and shows the home view without it.
        test::waitUntil([&] { return gate->isBarVisible(); }, 5000);
        // Gives the bar's entrance time to finish. shoot() adds its own 450 ms, so about 1.45
        // seconds pass before the picture.
        settle(1000);
        shoot(w.root.get(), QStringLiteral("05-update-bar"));
    }
    {
        // The changelog of this build, and its copy notice.
        const std::optional<Changelog> changelog = ChangelogService().load(QStringLiteral("1.0.0"));
        test::TestWindow w(new QWidget, sheetHost);
        if (changelog) {
            runUnawaited(showChangelogSheet(w.root.get(), *changelog, container.accountConfigProvider()));
            shoot(w.root.get(), QStringLiteral("06-changelog"));
            if (BoomSheet* sheet = w.topSheet()) {
                // Awaited, so the copying is over when the picture of its notice is taken.
                test::await(sheet->findChild<ChangelogDialog*>()->copyShareText());
                shoot(w.root.get(), QStringLiteral("07-changelog-copied"));
            }
        }
        closeSheets(w);
    }

    // The account pages against a small account server.
    test::AccountServerFixture accounts(server);
    accounts.accounts[QStringLiteral("reader@example.com")]
        = { QStringLiteral("secret1"), QStringLiteral("夜读人"), QStringLiteral("u-1") };
    {
        auto* account = new AccountScreen;
        test::TestWindow w(account, desktop);
        // Waits for the stored session to be looked up, so that the picture shows the signed-out
        // page and not a loading state.
        test::waitUntil([&] { return !container.sessionProvider().value().isLoading(); });
        shoot(w.root.get(), QStringLiteral("08-account-signed-out"));

        auto* login = new LoginScreen;
        w.pages->push(login);
        shoot(w.root.get(), QStringLiteral("09-login-email"));
        test::typeInto(login->emailField()->edit(), QStringLiteral("reader@example.com"));
        // The agreement box is still unchecked, so submitting brings up the agreement sheet.
        // Awaiting it here would hold up the picture.
        runUnawaited(login->onSubmitTapped());
        shoot(w.root.get(), QStringLiteral("10-login-agreement"));
        closeSheets(w);
        // With the box checked, the first submit leads on to the password step; only then is the
        // password typed and the second submit sent. The known address with a wrong password gives
        // the failed login.
        login->agreementBox()->setChecked(true);
        test::await(login->onSubmitTapped());
        test::typeInto(login->passwordField()->edit(), QStringLiteral("wrong-pw"));
        test::await(login->onSubmitTapped());
        shoot(w.root.get(), QStringLiteral("11-login-failed"));
        // Going back shows how the account page itself presents the failed login; retry() then
        // clears the way for the next steps.
        w.pages->pop();
        settle();
        shoot(w.root.get(), QStringLiteral("12-account-error"));
        test::await(account->retry());

        auto* signup = new LoginScreen;
        w.pages->push(signup);
        signup->agreementBox()->setChecked(true);
        // This address is not among the fixture's accounts, so the same screen goes on to
        // registration, where the three-character password is turned down.
        test::typeInto(signup->emailField()->edit(), QStringLiteral("new@example.com"));
        test::await(signup->onSubmitTapped());
        test::typeInto(signup->passwordField()->edit(), QStringLiteral("123"));
        test::await(signup->onSubmitTapped());
        shoot(w.root.get(), QStringLiteral("13-register-errors"));
        w.pages->pop();

        auto* forgot = new ForgotPasswordScreen(QStringLiteral("reader@example.com"));
        w.pages->push(forgot);
        shoot(w.root.get(), QStringLiteral("14-reset-send"));
        // The code is requested first, which opens the second step of the page. Submitting with a
        // short password and no code then brings out the error texts.
        test::await(forgot->sendCaptcha());
        test::typeInto(forgot->newPasswordField()->edit(), QStringLiteral("abc"));
        test::await(forgot->resetPassword());
        shoot(w.root.get(), QStringLiteral("15-reset-code"));
        w.pages->pop();

        // Signs in through the provider and not through the form; the account page under the
        // window has to follow the session by itself.
        test::await(container.sessionProvider().login(QStringLiteral("reader@example.com"), QStringLiteral("secret1")));
        shoot(w.root.get(), QStringLiteral("16-account-signed-in"));
        auto* info = new AccountInfoScreen;
        w.pages->push(info);
        shoot(w.root.get(), QStringLiteral("17-account-info"));
        runUnawaited(info->showEditNicknameSheet());
        shoot(w.root.get(), QStringLiteral("18-nickname-sheet"));
        closeSheets(w);
        runUnawaited(info->confirmLogout());
        shoot(w.root.get(), QStringLiteral("19-logout-sheet"));
        closeSheets(w);
        // Leaves the session signed out, so that the about page further down starts without a
        // user.
        test::await(container.sessionProvider().logout());
    }

    // The about page, account deletion and the feedback pages.
    test::FeedbackServerFixture feedback(server);
    server.route("POST", QStringLiteral("/api/account/logout"), test::envelope(600));
    // Replaces the earlier configuration answer. One of the four apps has no description, so the
    // list is also seen with a shorter entry; version 57 against build 56 gives the update check
    // something to find.
    server.route("POST", QStringLiteral("/api/app/config"),
        test::envelope(600, {},
            { { "otherApps",
                  { { "data",
                      Json::array({ { { "name", "番茄时钟" }, { "link", "https://apps.example/tomato" },
                                        { "desc", "专注二十五分钟，休息五分钟" } },
                          { { "name", "极简记账" }, { "link", "https://apps.example/ledger" },
                              { "desc", "一笔一笔记清楚" } },
                          { { "name", "单词卡" }, { "link", "https://apps.example/words" } },
                          { { "name", "读书打卡" }, { "link", "https://apps.example/check" },
                              { "desc", "每天读一点，记下读了多少页和用了多长时间" } } }) } } },
                { "version",
                    { { "name", "1.2.0" }, { "code", 57 },
                        { "changelog", "书架支持按最近阅读排序\n修复少数 EPUB 目录错位" },
                        { "marketUrl", "https://www.example/v" } } } }));
    // A fresh launch, so the configuration with the other apps is fetched now.
    AccountContainer& aboutContainer = test::launchAccountLayer(server, [] {
        OrvellAccountConfig c = test::readerConfig();
        c.requestVersion = 56;
        c.philosophyLines
            = { QStringLiteral("一字一句读书，少整花里胡哨"), QStringLiteral("关掉推荐流，安静读完这一本"),
                  QStringLiteral("数据存在你自己的手机里，云同步只进你自己的网盘") };
        return c;
    }());
    {
        auto* about = new AboutScreen;
        test::TestWindow w(about, desktop);
        settle(800);
        shoot(w.root.get(), QStringLiteral("20-about-top"));
        scrollTo(about, 0.5);
        shoot(w.root.get(), QStringLiteral("21-about-middle"));
        scrollTo(about, 1.0);
        shoot(w.root.get(), QStringLiteral("22-about-bottom"));
        // Expanding the list makes the page longer. The pause lets the layout catch up, so that
        // 0.55 is taken from the new scroll range and not the old one.
        about->toggleApps();
        settle();
        scrollTo(about, 0.55);
        shoot(w.root.get(), QStringLiteral("23-about-apps-expanded"));
        test::click(about->findChild<QWidget*>(QStringLiteral("AboutOfficialAccount")));
        shoot(w.root.get(), QStringLiteral("24-about-official-account"));
        closeSheets(w);
        test::click(about->findChild<QWidget*>(QStringLiteral("AboutWechatGroup")));
        shoot(w.root.get(), QStringLiteral("25-about-wechat"));
        closeSheets(w);
        test::await(about->checkUpdate());
        shoot(w.root.get(), QStringLiteral("26-about-update"));
        closeSheets(w);
        // Deleting an account needs somebody signed in, and the earlier block ended with a logout.
        test::await(
            aboutContainer.sessionProvider().login(QStringLiteral("reader@example.com"), QStringLiteral("secret1")));
        runUnawaited(about->showDeleteAccountConfirm());
        settle();
        // Only the first half of the confirmation phrase is typed, so picture 27 shows the sheet
        // with unfinished input.
        if (BoomSheet* sheet = w.topSheet())
            sheet->findChild<QLineEdit*>(QStringLiteral("DeleteAccountInput"))->insert(QStringLiteral("注销"));
        shoot(w.root.get(), QStringLiteral("27-delete-confirm"));
        if (BoomSheet* sheet = w.topSheet()) {
            // insert() adds at the cursor, so the field now holds the whole phrase, 注销账号, before
            // the confirm button is clicked.
            sheet->findChild<QLineEdit*>(QStringLiteral("DeleteAccountInput"))->insert(QStringLiteral("账号"));
            test::click(sheet->findChild<QWidget*>(QStringLiteral("DeleteAccountConfirm")));
        }
        // The click only starts the deletion. The signed-out state marks its end, with five
        // seconds as the limit.
        test::waitUntil([&] { return !aboutContainer.isLoggedInProvider(); }, 5000);
        shoot(w.root.get(), QStringLiteral("28-delete-done"));
        closeSheets(w);
    }
    {
        // The pictures are deleted together with this object, so it has to last until the reports
        // that use them have been sent.
        QTemporaryDir pictures;
        PreparedPictures picker;
        picker.files = { pictureFile(pictures.path(), QStringLiteral("shelf.png"), QColor(0x4A, 0x6F, 0xA5)),
            pictureFile(pictures.path(), QStringLiteral("reader.png"), QColor(0xB0, 0x6A, 0x4C)) };
        // The global pointer now refers to a local object. It is set back to null below, before
        // the picker goes out of scope.
        ImagePicker::setCurrent(&picker);
        test::TestWindow w(new QWidget, desktop);
        auto* page = new FeedbackScreen;
        w.pages->push(page);
        settle();
        shoot(w.root.get(), QStringLiteral("29-feedback-empty"));
        test::await(page->pickImages());
        test::typeInto(page->titleField()->edit(), QStringLiteral("打开书时偶尔闪退"));
        page->contentEdit()->setPlainText(
            QStringLiteral("从书架点开《雪国》，翻到第三章时程序直接退出。重新打开后进度还在，但再翻几页又会退出。"));
        test::typeInto(page->contactField()->edit(), QStringLiteral("reader@example.com"));
        shoot(w.root.get(), QStringLiteral("30-feedback-filled"));
        test::await(page->submit());
        settle(200);
        shoot(w.root.get(), QStringLiteral("31-feedback-sent"));
        page->chooseKind(1);
        shoot(w.root.get(), QStringLiteral("32-feedback-suggestion"));
        // The report exists on the server side because submit() was awaited. Changing its status
        // and adding a reply here makes the history show an answered report.
        feedback.reports[0].status = 2;
        feedback.reports[0].reply = QStringLiteral("谢谢反馈！已在 1.2.0 修复，更新后再试试。");
        test::typeInto(page->titleField()->edit(), QStringLiteral("希望支持按作者分组"));
        page->contentEdit()->setPlainText(QStringLiteral("书多了以后找起来不方便，想按作者或者系列分组查看。"));
        test::await(page->submit());
        // Reports are indexed in the order they were sent, so 1 is the second one. The third keeps
        // the status it was created with, which gives the history three different entries.
        feedback.reports[1].status = 1;
        test::typeInto(page->titleField()->edit(), QStringLiteral("夜间模式下目录颜色太淡"));
        page->contentEdit()->setPlainText(QStringLiteral("看不清"));
        test::await(page->submit());
        ImagePicker::setCurrent(nullptr);
        page->openHistory();
        // The history page is pushed by the feedback page itself, so it has to be picked up from
        // the page stack once it is on top.
        test::waitUntil([&] { return qobject_cast<FeedbackHistoryScreen*>(w.pages->topPage()) != nullptr; });
        auto* history = qobject_cast<FeedbackHistoryScreen*>(w.pages->topPage());
        test::waitUntil([&] { return history && !history->isLoading(); }, 5000);
        settle(800);
        shoot(w.root.get(), QStringLiteral("33-feedback-history"));
        // From here the list request is answered with an error code and message, so loading again
        // turns the filled page into its error state.
        server.route(
            "POST", QStringLiteral("/api/feedback/list"), test::envelope(4003, QStringLiteral("网络开小差了")));
        test::await(history->loadHistory());
        shoot(w.root.get(), QStringLiteral("34-feedback-history-error"));
    }
    // All windows are gone by now. The layer is taken down while the server in main() is still
    // there, and the next pass launches its own.
    OrvellAccount::resetForTests();
}

} // namespace

// Runs the whole set twice on one server, day first and then night. No event loop is started here;
// the waits inside the helpers keep the windows going. The exit code is 0 whether or not a picture
// could be written, so the files themselves have to be looked at.
int main(int argc, char** argv)
{
    // Has to exist before anything else, since the font, the style sheet and every widget depend
    // on it.
    QApplication app(argc, argv);
    test::FixtureHttpServer server;
    // Sets the output folder and the assets folder that the pictures below rely on, so it comes
    // before the first pass.
    test::shots::start(argc, argv, server);
    for (bool dark : { false, true })
        shootAll(server, dark);
    return 0;
}
