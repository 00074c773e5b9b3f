/*
 * Draws the account details page as a fixed frame around one throwaway body: the constructor makes
 * the frame once, and each session change or switch between light and dark runs rebuild(), which
 * retires the old body and has buildBody() make a new one from the current session. Nothing in a
 * body is patched in place, so a new field only needs to be read in buildBody(). Work that waits,
 * such as saving a nickname or signing out, runs in coroutines that hold QPointers, because the
 * page or the sheet can be deleted while they are suspended. Code after a co_await therefore
 * checks its pointer before it touches a widget again.
 */
#include "account/ui/AccountInfoScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/ForgotPasswordScreen.h"
#include "account/ui/OrvellAvatar.h"
#include "account/utils/OrvellBrowser.h"
#include "kit/BoomSheet.h"
#include "kit/ConfirmSheet.h"
#include "kit/ElidedLabel.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

constexpr int kCopiedMs = 1000;
constexpr int kResultMs = 4000;
// Counted in UTF-16 units, as both QLineEdit's limit and QString::length() count, so the input and
// its counter agree; an emoji that needs a surrogate pair uses up 2 of the 20.
constexpr int kNicknameMax = 20;

// The colour is written into the style sheet when the line is made and does not follow the
// palette; a change of theme reaches it only because the whole body is built again.
QFrame* thinLine(const QColor& color, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(color)));
    return line;
}

QLabel* sectionLabel(const QString& caption, const QColor& color, QWidget* parent)
{
    QLabel* label = accountText(caption, 13, QFont::Medium, parent);
    label->setObjectName(QStringLiteral("AccountSectionLabel"));
    label->setContentsMargins(4, 0, 0, 0);
    setTextColor(label, color);
    return label;
}

// A line of text cut with an ellipsis, with a copy mark after it when it is not empty.
QWidget* copyableText(
    const QString& text, int pixelSize, const QColor& color, std::function<void()> onCopy, QWidget* parent)
{
    // The card is the click target, so a press anywhere on the row copies, not just one on the
    // small mark.
    auto* row = new RoundedCard(parent);
    row->setObjectName(QStringLiteral("CopyableText"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The dash is only shown, never copied: the test below looks at the text itself, so an empty
    // one gets no mark, no hand cursor and no click handler.
    auto* label = new ElidedLabel(text.isEmpty() ? QStringLiteral("—") : text, row);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    setTextColor(label, color);
    // As wide as its text, narrower (cut) only when the card is.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(label, 0);
    if (!text.isEmpty()) {
        row->setCursor(Qt::PointingHandCursor);
        row->setToolTip(QStringLiteral("复制"));
        auto* mark = new QLabel(row);
        mark->setPixmap(Icons::pixmap(IconName::copy, color, 14, row->devicePixelRatioF()));
        layout->addWidget(mark);
        // With the row as context the callback is dropped together with the row, when a rebuild
        // deletes the body.
        QObject::connect(row, &RoundedCard::clicked, row, std::move(onCopy));
    }
    // Takes the spare width, so that the mark stays right behind the last letter instead of
    // drifting to the card's far edge.
    layout->addStretch(1);
    return row;
}

// The nickname sheet's save: the sheet may close meanwhile; then nothing is shown.
QCoro::Task<> saveNickname(QString nickname, SessionNotifier* notifier, QPointer<QWidget> sheetBody,
    QPointer<QWidget> page, BusyButton* save, std::shared_ptr<bool> saving, std::function<void()> refresh)
{
    // The button and the widgets that refresh() captured are children of sheetBody and may be
    // deleted during this wait. The one check on sheetBody below covers them all, so it has to
    // come before any use of them. The arguments are taken by value because the coroutine needs
    // its own copies after the caller has returned.
    const std::optional<AccountSession> updated = co_await notifier->updateNickname(nickname);
    if (!sheetBody)
        co_return;
    *saving = false;
    // The saving flag is cleared before refresh() runs, since refresh() reads it to decide whether
    // the input and the button are enabled; the other way round the sheet would stay locked after
    // a failure.
    save->setBusy(false);
    refresh();
    // The page is preferred for the message because the sheet closes on success; the sheet's body
    // stands in when the page has gone first.
    QWidget* context = page ? page.data() : sheetBody.data();
    // On failure the sheet stays open with the typed name still in it, ready for another press of
    // the button.
    if (!updated) {
        showSnackBar(context, QStringLiteral("修改失败，请重试"), kResultMs);
        co_return;
    }
    showSnackBar(context, QStringLiteral("昵称已更新"), kResultMs);
    if (BoomSheet* sheet = BoomSheet::of(sheetBody))
        sheet->close();
}

} // namespace

QString AccountInfoScreen::initialOf(const AccountSession& session)
{
    // The nickname wins even when both are set: "mia" gives "M" whatever the e-mail is. The
    // account page calls this too, so both avatars show the same letter.
    const QString source = !session.nickname.isEmpty() ? session.nickname : session.email;
    return source.isEmpty() ? QStringLiteral("O") : source.left(1).toUpper();
}

QString AccountInfoScreen::formatDate(qint64 createdAtMs)
{
    // Zero counts as no date; without this test it would be shown as a day around 1 January 1970.
    if (createdAtMs <= 0)
        return QStringLiteral("-");
    // Converted in the computer's own time zone, so the day can differ between users:
    // 1700000000000 is 2023-11-14 in UTC but 2023-11-15 at UTC+8.
    const QDate date = QDateTime::fromMSecsSinceEpoch(createdAtMs).date();
    // Month and day are padded to two digits with zeros, so 5 March 2024 becomes "2024-03-05". Put
    // together by hand, the result does not depend on the locale.
    return QString::number(date.year()) + QLatin1Char('-')
        + QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-')
        + QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}

AccountInfoScreen::AccountInfoScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AccountInfoScreen"));
    const AccountPageFrame frame = buildAccountPage(this, QStringLiteral("账号信息"), 560, QMargins(20, 8, 20, 24));
    connect(frame.bar, &PageBar::backPressed, this, [this] { popPage(this); });
    // The column belongs to the frame and outlives the bodies that rebuild() puts into it; it must
    // be set before the first rebuild().
    m_column = frame.column;

    SessionNotifier& session = accountContainer().sessionProvider();
    connect(&session, &SessionNotifier::changed, this, [this] { rebuild(); });
    // The connection reports later changes only, so the first body is made here. The rebuilt()
    // signal of this call reaches nobody, as no one can have connected yet.
    rebuild();
}

// Palette events also come for changes that keep the page light or dark; comparing with the mode
// of the last build skips those. The test of m_body skips events that arrive during construction,
// before there is a column to fill.
void AccountInfoScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Drawn in the theme's colours: a change of theme draws the page again.
    if (event->type() == QEvent::PaletteChange && m_body && isDarkTheme(this) != m_builtDark)
        rebuild();
}

void AccountInfoScreen::rebuild()
{
    m_builtDark = isDarkTheme(this);
    if (m_body) {
        // Hiding takes the old body out of the layout's reckoning at once, so old and new are
        // never seen together. Deletion waits for the event loop because rebuild() can be reached
        // from a handler of a widget inside that very body, which must still exist when its signal
        // returns.
        m_body->hide();
        m_body->deleteLater();
    }
    const std::optional<AccountSession> session = accountContainer().sessionProvider().session();
    if (session) {
        m_body = buildBody(*session);
    } else {
        m_body = new QWidget;
        auto* center = new QVBoxLayout(m_body);
        center->addStretch(1);
        QLabel* none = accountText(QStringLiteral("未登录"), 15, QFont::Normal, m_body);
        none->setObjectName(QStringLiteral("AccountInfoSignedOut"));
        none->setAlignment(Qt::AlignCenter);
        center->addWidget(none);
        center->addStretch(1);
        // Gives the two stretches height to share, so that the text stands clear of the top bar
        // even where the column would shrink to its content.
        m_body->setMinimumHeight(300);
    }
    // Both kinds of body are made without a parent; adding one to the layout hands it to the
    // widget the column lies on, which then owns it.
    m_column->addWidget(m_body);
    Q_EMIT rebuilt();
}

void AccountInfoScreen::copy(const QString& text)
{
    QApplication::clipboard()->setText(text);
    showSnackBar(this, QStringLiteral("已复制"), kCopiedMs);
}

// The session passed in is a local of rebuild() and is gone once that returns. Handlers connected
// here must therefore keep copies of the strings they need, never a reference to the session. The
// widget returned has no parent yet; the caller takes it over.
QWidget* AccountInfoScreen::buildBody(const AccountSession& session)
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountConfig config = accountContainer().accountConfigProvider();
    const OrvellAccountTheme theme = config.theme;
    const QColor secondary = theme.textSecondary(dark);
    const QColor border = theme.softBorder(dark);
    const QColor card = theme.cardColor(dark);
    QPointer<AccountInfoScreen> self(this);
    // Works in two steps: called while building, it returns the handler that runs on the click.
    // The text is copied into that handler, so what lands on the clipboard is what the row showed
    // when it was built.
    const auto copier = [self](const QString& text) {
        return [self, text] {
            if (self)
                self->copy(text);
        };
    };

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("AccountInfoBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The hero card.
    auto* hero = new RoundedCard(body);
    hero->setObjectName(QStringLiteral("AccountHero"));
    hero->setColors(card, border, theme.radius);
    auto* heroRow = new QHBoxLayout(hero);
    heroRow->setContentsMargins(18, 18, 18, 18);
    heroRow->setSpacing(14);
    auto* avatar = new OrvellAvatar(config.appId, 28, initialOf(session), theme.primary, theme.subtleFill(dark), hero);
    avatar->setObjectName(QStringLiteral("AccountInfoAvatar"));
    heroRow->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    // Without a nickname the e-mail appears twice, here as the name and again in the copyable line
    // below.
    auto* name = new ElidedLabel(session.nickname.isEmpty() ? session.email : session.nickname, hero);
    name->setObjectName(QStringLiteral("AccountInfoName"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(18);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    names->addWidget(name);
    QWidget* email = copyableText(session.email, 13, secondary, copier(session.email), hero);
    email->setObjectName(QStringLiteral("AccountInfoEmail"));
    names->addWidget(email);
    heroRow->addLayout(names, 1);
    column->addWidget(hero);

    // A captioned group of rows on one card.
    const auto group = [&](const QString& caption) {
        // Each call appends to the end of the column, so the order of the calls is the order of
        // the groups on the page.
        column->addSpacing(22);
        column->addWidget(sectionLabel(caption, secondary, body));
        column->addSpacing(8);
        auto* groupCard = new RoundedCard(body);
        groupCard->setColors(card, border, theme.radius);
        auto* lines = new QVBoxLayout(groupCard);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(0);
        column->addWidget(groupCard);
        // The card is returned as the parent for the rows and the layout as the place to add them.
        return std::pair { groupCard, lines };
    };

    // Account and security.
    const auto [island, actions] = group(QStringLiteral("账号与安全"));
    const auto actionRow
        = [&](IconName icon, const QString& title, const QString& objectName, std::function<void()> onTap) {
              auto* row = new RoundedCard(island);
              row->setObjectName(objectName);
              row->setCursor(Qt::PointingHandCursor);
              auto* layout = new QHBoxLayout(row);
              layout->setContentsMargins(16, 12, 14, 12);
              layout->setSpacing(12);
              auto* tile = new QLabel(row);
              tile->setFixedSize(32, 32);
              tile->setAlignment(Qt::AlignCenter);
              tile->setPixmap(Icons::pixmap(icon, theme.primary, 18, row->devicePixelRatioF()));
              tile->setStyleSheet(
                  QStringLiteral("background: %1; border-radius: 9px;").arg(cssColor(theme.subtleFill(dark))));
              layout->addWidget(tile);
              // The stretch of 1 lets the title fill the row and pushes the chevron to the right
              // edge.
              layout->addWidget(accountText(title, 15, QFont::Normal, row), 1);
              auto* chevron = new QLabel(row);
              chevron->setPixmap(
                  Icons::pixmap(IconName::chevronRight, theme.textTertiary(dark), 18, row->devicePixelRatioF()));
              layout->addWidget(chevron);
              connect(row, &RoundedCard::clicked, row, std::move(onTap));
              return row;
          };
    actions->addWidget(
        actionRow(IconName::edit, QStringLiteral("修改昵称"), QStringLiteral("AccountEditNickname"), [self] {
            // A slot cannot await, so the coroutine is started and left to run by itself; it goes
            // on after this handler returns.
            if (self)
                runUnawaited(self->showEditNicknameSheet());
        }));
    actions->addWidget(thinLine(border, island));
    const QString presetEmail = session.email;
    actions->addWidget(actionRow(
        IconName::lock, QStringLiteral("修改密码"), QStringLiteral("AccountChangePassword"), [self, presetEmail] {
            // A tap does nothing when the page is gone or stands in no stack, since there is
            // nowhere to push to.
            if (PageStack* stack = self ? PageStack::of(self) : nullptr)
                stack->push(new ForgotPasswordScreen(presetEmail));
        }));

    // Account credentials.
    const auto [details, rows] = group(QStringLiteral("账号凭证"));
    // The copyable flag is kept apart from the value because an empty id is shown as "-": looking
    // at the value alone, the row would offer that dash for copying. An empty user id gives the
    // value "-" and copyable false.
    struct Detail {
        QString label;
        QString value;
        bool copyable;
        QString name;
    };
    const QList<Detail> detailRows {
        { QStringLiteral("用户 ID"), session.userid.isEmpty() ? QStringLiteral("-") : session.userid,
            !session.userid.isEmpty(), QStringLiteral("AccountDetailUserId") },
        { QStringLiteral("注册时间"), formatDate(session.createdAt), false, QStringLiteral("AccountDetailCreated") },
        { QStringLiteral("设备 ID"), session.deviceId.isEmpty() ? QStringLiteral("-") : session.deviceId,
            !session.deviceId.isEmpty(), QStringLiteral("AccountDetailDeviceId") },
    };
    for (int i = 0; i < detailRows.size(); ++i) {
        const Detail& d = detailRows[i];
        // A line goes before each row but the first, so three rows get two lines and none at the
        // card's edges.
        if (i > 0)
            rows->addWidget(thinLine(border, details));
        auto* row = new RoundedCard(details);
        row->setObjectName(d.name);
        row->setProperty("copyable", d.copyable);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 13, 14, 13);
        layout->setSpacing(10);
        QLabel* label = accountText(d.label, 14, QFont::Normal, row);
        // One fixed width for the captions makes the values of all rows start at the same x.
        label->setFixedWidth(72);
        setTextColor(label, secondary);
        layout->addWidget(label);
        auto* value = new ElidedLabel(d.value, row);
        value->setObjectName(QStringLiteral("DetailValue"));
        QFont vf = value->font();
        vf.setPixelSize(14);
        value->setFont(vf);
        // Unlike the hero card's e-mail, the value takes all the spare width here, so the copy
        // marks line up at the right edge.
        layout->addWidget(value, 1);
        if (d.copyable) {
            row->setCursor(Qt::PointingHandCursor);
            auto* mark = new QLabel(row);
            mark->setPixmap(Icons::pixmap(IconName::copy, theme.textTertiary(dark), 16, row->devicePixelRatioF()));
            layout->addWidget(mark);
            connect(row, &RoundedCard::clicked, row, copier(d.value));
        }
        rows->addWidget(row);
    }

    // Sign-out.
    column->addSpacing(28);
    auto* logout = new QPushButton(QStringLiteral("退出登录"), body);
    logout->setObjectName(QStringLiteral("AccountLogout"));
    logout->setCursor(Qt::PointingHandCursor);
    logout->setProperty("variant", QStringLiteral("dangerOutlined"));
    logout->setStyleSheet(QStringLiteral("QPushButton { min-height: 50px; border-radius: 14px; font-size: 15px; }"));
    // The coroutine belongs to the page and not to the button: a session change while it runs
    // rebuilds the body and deletes this button.
    connect(logout, &QPushButton::clicked, this, [self] {
        if (self)
            runUnawaited(self->confirmLogout());
    });
    column->addWidget(logout);

    // Legal links.
    column->addSpacing(20);
    auto* legal = new QHBoxLayout;
    legal->setSpacing(8);
    legal->addStretch(1);
    const QColor linkColor = theme.textTertiary(dark);
    const auto legalLink = [&](const QString& text, const QString& url, const QString& objectName) {
        auto* link = new LinkLabel(text, linkColor, 12, body);
        link->setObjectName(objectName);
        // The url and the text are copied, because the parameters are references that end with the
        // call. With an empty url the link is still shown but a click does nothing.
        connect(link, &LinkLabel::clicked, link, [url, text] {
            if (!url.isEmpty())
                runUnawaited(OrvellBrowser::open(url, LinkOrigin::program, text));
        });
        legal->addWidget(link);
    };
    legalLink(QStringLiteral("用户协议"), config.agreementUrl(), QStringLiteral("AccountLegalAgreement"));
    QLabel* dot = accountText(QStringLiteral("·"), 12, QFont::Normal, body);
    setTextColor(dot, linkColor);
    legal->addWidget(dot);
    legalLink(QStringLiteral("隐私政策"), config.privacyUrl(), QStringLiteral("AccountLegalPrivacy"));
    legal->addStretch(1);
    column->addLayout(legal);
    // Keeps the content at the top when the page is taller than it needs.
    column->addStretch(1);
    return body;
}

// Runs until the sheet is closed. The saving is not part of this coroutine: the button inside the
// sheet starts saveNickname() on its own.
QCoro::Task<> AccountInfoScreen::showEditNicknameSheet()
{
    const std::optional<AccountSession> session = accountContainer().sessionProvider().session();
    const QString current = session ? session->nickname : QString();
    const QColor brand = accountTheme().primary;
    QPointer<AccountInfoScreen> self(this);
    BoomSheetOptions options;
    options.title = QStringLiteral("修改昵称");
    options.closable = BoomClosable::prompted;
    // The builder gets copies and a QPointer instead of this, because its handlers live as long as
    // the sheet, which may be longer than the page.
    BoomContentBuilder body = [current, brand, self](BoomSheet& sheet) -> QWidget* {
        auto* content = new QWidget(&sheet);
        content->setObjectName(QStringLiteral("NicknameSheetBody"));
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* input = new QLineEdit(current, content);
        input->setObjectName(QStringLiteral("NicknameInput"));
        input->setPlaceholderText(QStringLiteral("新昵称"));
        // Also cuts a current nickname that is already longer than the limit, before the counter
        // reads it for the first time.
        input->setMaxLength(kNicknameMax);
        input->setMinimumHeight(46);
        column->addWidget(input);
        QLabel* counter = accountText(QString(), 12, QFont::Normal, content);
        counter->setObjectName(QStringLiteral("NicknameCounter"));
        counter->setAlignment(Qt::AlignRight);
        setTextColor(counter, content->palette().color(QPalette::PlaceholderText));
        column->addWidget(counter);
        column->addSpacing(8);
        auto* save = new BusyButton(QStringLiteral("保存"), content);
        save->setObjectName(QStringLiteral("NicknameSave"));
        save->setColor(brand);
        save->setDisabledOpacity(0.45);
        column->addWidget(save);
        column->addSpacing(4);
        // Shared by refresh, the click handler and the running saveNickname(), which can outlast
        // the sheet; a plain local would be gone before the first click.
        auto saving = std::make_shared<bool>(false);
        // The one place that sets the counter and the enabled states, called after each change of
        // the text or of the saving flag. The counter takes the raw text while the button looks at
        // the trimmed one: two blanks show "2/20" and leave the button disabled.
        const auto refresh = [input, counter, save, saving] {
            counter->setText(
                QString::number(input->text().length()) + QStringLiteral("/") + QString::number(kNicknameMax));
            save->setEnabled(!input->text().trimmed().isEmpty() && !*saving);
            input->setEnabled(!*saving);
        };
        QObject::connect(input, &QLineEdit::textChanged, content, refresh);
        refresh();
        QPointer<QWidget> alive(content);
        QObject::connect(save, &QPushButton::clicked, content, [input, save, saving, refresh, alive, self]() {
            const QString nickname = input->text().trimmed();
            // Tested again at the click, so a press that arrives while a save is running cannot
            // start a second one.
            if (nickname.isEmpty() || *saving)
                return;
            *saving = true;
            save->setBusy(true);
            // Runs after the flag is set, which locks both the input and the button until
            // saveNickname() clears it.
            refresh();
            SessionNotifier& notifier = accountContainer().sessionProvider();
            runUnawaited(saveNickname(nickname, &notifier, alive, self.data(), save, saving, refresh));
        });
        input->setFocus();
        return content;
    };
    // Nothing of the page is used after this wait, so no check of self follows.
    co_await showBoomSheet(this, std::move(body), std::move(options));
}

QCoro::Task<> AccountInfoScreen::confirmLogout()
{
    QPointer<AccountInfoScreen> self(this);
    ConfirmRequest request;
    request.title = QStringLiteral("退出登录");
    request.text = QStringLiteral("退出后本地账号信息将被清除。确定退出吗？");
    request.confirmLabel = QStringLiteral("退出");
    request.textObjectName = QStringLiteral("LogoutSheetText");
    const bool confirmed = co_await askToConfirm(this, std::move(request));
    // The page is checked before the answer is acted on; if it went away while the question was
    // open, nobody is signed out, even when the answer was yes.
    if (!self || !confirmed)
        co_return;
    co_await accountContainer().sessionProvider().logout();
    // Each wait is a new chance for the page to be deleted, so the earlier check does not count
    // any more.
    if (!self)
        co_return;
    // The message comes before popPage(), while the page still stands in its window to serve as
    // context; popPage() is last because the page may not survive it.
    showSnackBar(this, QStringLiteral("已退出登录"), kResultMs);
    popPage(this);
}

} // namespace veskly
