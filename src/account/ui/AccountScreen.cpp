/*
 * Shows a top bar that stays and, below it, one body that rebuild() swaps on each session change
 * or switch between light and dark: a progress ring while the session loads, an error view after a
 * failure, otherwise a header card for a signed-in or signed-out user. The refresh button reloads
 * the server configuration and keeps its own busy state, apart from the session's. From the header
 * the user goes on to the login page or the details page, both pushed on the surrounding stack.
 */
#include "account/ui/AccountScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/providers/AccountContainer.h"
#include "account/providers/AppConfigNotifier.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AccountInfoScreen.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/LoginScreen.h"
#include "account/ui/OrvellAvatar.h"
#include "kit/ElidedLabel.h"
#include "kit/PageStack.h"
#include "platform/StyleColor.h"

namespace veskly {

AccountScreen::AccountScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AccountScreen"));
    const AccountPageFrame frame = buildAccountPage(this, QStringLiteral("我的账号"), 560, QMargins(20, 8, 20, 24));
    m_bar = frame.bar;
    connect(m_bar, &PageBar::backPressed, this, [this] { popPage(this); });

    const OrvellAccountTheme theme = accountTheme();
    // The button and the ring lie on top of each other in a box of fixed size, so swapping one for
    // the other does not move anything in the bar.
    auto* refreshBox = new QWidget(m_bar);
    refreshBox->setFixedSize(36, 36);
    m_refresh = new QToolButton(refreshBox);
    m_refresh->setObjectName(QStringLiteral("AccountRefresh"));
    m_refresh->setToolTip(QStringLiteral("刷新"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setIcon(Icons::icon(IconName::refresh, theme.primary, 20));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setFixedSize(36, 36);
    m_refreshRing = new ProgressRing(18, theme.primary, refreshBox);
    // Centres the ring in the box: (36 - 18) / 2 = 9 on each axis.
    m_refreshRing->move(9, 9);
    m_refreshRing->hide();
    connect(m_refresh, &QToolButton::clicked, this, [this] { runUnawaited(pressRefresh()); });
    m_bar->addTrailing(refreshBox);
    m_column = frame.column;
    // This stretch stays at the end of the column; rebuild() inserts each body in front of it,
    // which keeps the content at the top.
    m_column->addStretch(1);

    SessionNotifier& session = accountContainer().sessionProvider();
    connect(&session, &SessionNotifier::changed, this, [this] { rebuild(); });
    // Has to come after m_column is set, since it inserts the first body there.
    rebuild();
}

// Decided on each show and not in the constructor, because at construction the page has not been
// put into a stack yet.
void AccountScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first page of a stack (the hub's account tab) has nowhere to go back to.
    PageStack* stack = PageStack::of(this);
    // The button is also hidden when the page is in no stack at all.
    if (m_bar->backButton())
        m_bar->backButton()->setVisible(stack && stack->rootPage() != this);
}

// Reloads only the configuration. The body changes only if the session reports a change.
QCoro::Task<> AccountScreen::refresh()
{
    co_await accountContainer().appConfigProvider().refresh();
}

QCoro::Task<> AccountScreen::pressRefresh()
{
    // A second press during a reload ends here, and so does a direct call from outside, which the
    // disabled button alone would not stop.
    if (m_refreshing)
        co_return;
    QPointer<AccountScreen> self(this);
    m_refreshing = true;
    m_refresh->setEnabled(false);
    // The icon is taken off because the ring is drawn over the button and the two would show
    // through each other.
    m_refresh->setIcon(QIcon());
    m_refreshRing->show();
    co_await refresh();
    // The page may have been closed during the reload; the members below exist only if it is still
    // there.
    if (!self)
        co_return;
    m_refreshing = false;
    m_refreshRing->hide();
    // The colour is read again instead of being kept from before the wait, as the theme may have
    // changed meanwhile.
    m_refresh->setIcon(Icons::icon(IconName::refresh, accountTheme().primary, 20));
    m_refresh->setEnabled(true);
}

QCoro::Task<> AccountScreen::retry()
{
    // A failed login leaves the session in its error state; without leaving it the page would never
    // show the login button again.
    co_await accountContainer().sessionProvider().clearError();
    co_await refresh();
}

// Without a stack around the page nothing happens, as there is no place to show the login page.
void AccountScreen::goLogin()
{
    if (PageStack* stack = PageStack::of(this))
        stack->push(new LoginScreen());
}

void AccountScreen::openDetails()
{
    if (PageStack* stack = PageStack::of(this))
        stack->push(new AccountInfoScreen());
}

// Compares with the mode of the last build, so a palette change within the same mode costs no
// rebuild, and events before the first body are passed over.
void AccountScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Drawn in the theme's colours: a change of theme draws the page again.
    if (event->type() == QEvent::PaletteChange && m_body && isDarkTheme(this) != m_builtDark)
        rebuild();
}

void AccountScreen::rebuild()
{
    m_builtDark = isDarkTheme(this);
    if (m_body) {
        // The old body is hidden now but deleted later, since a button in it may be the one whose
        // click led here.
        m_body->hide();
        m_body->deleteLater();
    }
    const AsyncValue<AccountSession>& value = accountContainer().sessionProvider().value();
    // Loading is asked before the error, so a value that reports both shows the ring and not the
    // old failure.
    if (value.isLoading()) {
        m_body = new QWidget;
        auto* center = new QVBoxLayout(m_body);
        center->addStretch(1);
        center->addWidget(new ProgressRing(28, accountTheme().primary, m_body), 0, Qt::AlignHCenter);
        center->addStretch(1);
        m_body->setMinimumHeight(240);
    } else if (value.hasError()) {
        m_body = buildError();
    } else {
        m_body = buildHeader();
    }
    // Index 0 puts the new body above the closing stretch. The old one, hidden and waiting for
    // deletion, moves down one place and takes no room.
    m_column->insertWidget(0, m_body);
    Q_EMIT rebuilt();
}

QWidget* AccountScreen::buildError()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("AccountError"));
    auto* center = new QVBoxLayout(view);
    center->setSpacing(10);
    center->addStretch(1);
    // Colours and pixel ratio are taken from the page, because the new view has no parent yet and
    // would not know them.
    const QColor grey = palette().color(QPalette::PlaceholderText);
    auto* icon = new QLabel(view);
    icon->setPixmap(Icons::pixmap(IconName::errorOutline, grey, 56, devicePixelRatioF()));
    center->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* text = accountText(QStringLiteral("加载失败"), 15, QFont::Normal, view);
    text->setAlignment(Qt::AlignCenter);
    setTextColor(text, withOpacity(palette().color(QPalette::WindowText), 0.38));
    center->addWidget(text);
    auto* retryButton = new QPushButton(QStringLiteral("重试"), view);
    retryButton->setObjectName(QStringLiteral("AccountRetry"));
    retryButton->setProperty("variant", QStringLiteral("text"));
    retryButton->setCursor(Qt::PointingHandCursor);
    // Bound to the page and not to the view: clearing the error can make rebuild() replace this
    // view, button included, while retry() is still waiting for the reload.
    connect(retryButton, &QPushButton::clicked, this, [this] { runUnawaited(retry()); });
    center->addWidget(retryButton, 0, Qt::AlignHCenter);
    center->addStretch(1);
    view->setMinimumHeight(300);
    return view;
}

QWidget* AccountScreen::buildHeader()
{
    const bool dark = isDarkTheme(this);
    AccountContainer& container = accountContainer();
    const OrvellAccountConfig config = container.accountConfigProvider();
    const OrvellAccountTheme theme = config.theme;
    // The session is read only when the container says somebody is logged in; otherwise the
    // signed-out card is built, whatever the session provider holds.
    const std::optional<AccountSession> session
        = container.isLoggedInProvider() ? container.sessionProvider().session() : std::nullopt;
    auto* card = new RoundedCard;
    card->setObjectName(QStringLiteral("AccountHeader"));
    // Lets the two kinds of card, which share one object name, be told apart from outside.
    card->setProperty("signedIn", session.has_value());
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(18, 18, 14, 18);
    row->setSpacing(14);
    if (session) {
        // The card lies on a gradient in both themes, so the text and icons on it are white
        // throughout instead of taking the theme's text colours.
        const auto [from, to] = theme.heroGradient(dark);
        card->setGradient(from, to);
        card->setCursor(Qt::PointingHandCursor);
        const QString name = session->nickname.isEmpty() ? session->email : session->nickname;
        auto* avatar = new OrvellAvatar(
            config.appId, 27, AccountInfoScreen::initialOf(*session), Qt::white, withOpacity(Qt::white, 0.18), card);
        avatar->setObjectName(QStringLiteral("AccountAvatar"));
        row->addWidget(avatar);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* nameLabel = new ElidedLabel(name, card);
        nameLabel->setObjectName(QStringLiteral("AccountName"));
        QFont f = nameLabel->font();
        f.setPixelSize(18);
        f.setBold(true);
        nameLabel->setFont(f);
        setTextColor(nameLabel, Qt::white);
        texts->addWidget(nameLabel);
        auto* email = new ElidedLabel(session->email, card);
        email->setObjectName(QStringLiteral("AccountEmail"));
        QFont ef = email->font();
        ef.setPixelSize(13);
        email->setFont(ef);
        setTextColor(email, withOpacity(Qt::white, 0.7));
        texts->addWidget(email);
        row->addLayout(texts, 1);
        auto* details = new QToolButton(card);
        details->setObjectName(QStringLiteral("AccountDetailsButton"));
        details->setToolTip(QStringLiteral("账号详情"));
        details->setCursor(Qt::PointingHandCursor);
        details->setIcon(Icons::icon(IconName::chevronRight, Qt::white, 22));
        details->setIconSize(QSize(22, 22));
        details->setFixedSize(40, 40);
        // A radius of 20 on a 40 by 40 button makes the hover patch a circle; its white has an
        // alpha of 40 out of 255, about 16 percent.
        details->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border-radius: 20px; }"
                                              "QToolButton:hover { background: rgba(255,255,255,40); }"));
        // The button and the card around it open the same page. A click on the button is taken by
        // the button and does not go on to the card, so only one page is pushed.
        connect(details, &QToolButton::clicked, this, [this] { openDetails(); });
        row->addWidget(details);
        connect(card, &RoundedCard::clicked, this, [this] { openDetails(); });
        return card;
    }
    // From here on nobody is signed in. This card gets no click handler of its own; only the login
    // button leads on.
    card->setColors(theme.cardColor(dark), theme.softBorder(dark), theme.radius);
    auto* placeholder = new QLabel(card);
    placeholder->setFixedSize(56, 56);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setPixmap(Icons::pixmap(IconName::person, QColor(0x9C, 0xA0, 0xA8), 28, devicePixelRatioF()));
    // Half of the 56 pixel side as radius makes the tile round.
    placeholder->setStyleSheet(QStringLiteral("background: %1; border-radius: 28px;")
                                   .arg(cssColor(dark ? QColor(0x2A, 0x2B, 0x30) : QColor(0xEC, 0xED, 0xF0))));
    row->addWidget(placeholder);
    QLabel* none = accountText(QStringLiteral("未登录"), 17, QFont::DemiBold, card);
    none->setObjectName(QStringLiteral("AccountSignedOut"));
    row->addWidget(none, 1);
    auto* login = new QPushButton(QStringLiteral("登录"), card);
    login->setObjectName(QStringLiteral("AccountLogin"));
    login->setCursor(Qt::PointingHandCursor);
    // A style sheet on the button itself overrides the program's one for buttons. For hovering,
    // lighter(108) makes the primary colour 8 percent brighter.
    login->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 12px; padding: 0 22px;"
                       " min-height: 38px; font-size: 14px; font-weight: 600; }"
                       "QPushButton:hover { background: %2; }")
            .arg(cssColor(theme.primary), cssColor(theme.primary.lighter(108))));
    connect(login, &QPushButton::clicked, this, [this] { goLogin(); });
    row->addWidget(login);
    return card;
}

} // namespace veskly
