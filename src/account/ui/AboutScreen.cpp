/*
 * Builds the about page as a column of cards, from app information to account deletion, and runs
 * the sheets those cards open. The constructor sets up the frame, the dimming layer and the signal
 * links, then rebuild makes the cards. A change of theme, server configuration, expanded apps or
 * update check later discards them and builds them again from the members and the current
 * configuration. Taps open an address through launchUrl, show a sheet, push the feedback page or
 * change the page itself. Coroutines that touch the page after a wait hold a QPointer to it,
 * because it can be closed meanwhile.
 */
#include "account/ui/AboutScreen.h"

#include <QClipboard>
#include <QGridLayout>
#include <QPainterPath>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cstdio>

#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/models/AppServerConfig.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/AppConfigNotifier.h"
#include "account/providers/SessionNotifier.h"
#include "account/services/AccountDeletion.h"
#include "account/services/AppUpdateService.h"
#include "account/services/ChangelogService.h"
#include "account/services/ConfigService.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/ChangelogSheet.h"
#include "account/ui/FeedbackScreen.h"
#include "account/ui/NetworkImage.h"
#include "account/ui/ShareAppSheet.h"
#include "account/utils/OrvellBrowser.h"
#include "kit/BoomSheet.h"
#include "kit/ElidedLabel.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/AppPaths.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

// Four seconds. The social account's copy notice passes no time and gets the default of
// showSnackBar.
constexpr int kSnackMs = 4000;
// QColor::fromRgba reads 0xAARRGGBB, so the leading FF makes these two colours fully opaque.
const QColor kWechatGreen = QColor::fromRgba(0xFF07C160);
const QColor kSocialRed = QColor::fromRgba(0xFFFF2442);

// Gives a copy, so a coroutine can keep it across a wait. Click handlers call this at the click
// instead of capturing a configuration, and so use the values of that moment.
OrvellAccountConfig currentConfig()
{
    return accountContainer().accountConfigProvider();
}

QColor greyText(bool dark)
{
    return accountTheme().textSecondary(dark);
}

// The pixmap is drawn for the parent's pixel ratio. Without a parent the ratio is 1.0, because
// there is no widget yet to ask.
QLabel* iconLabel(IconName icon, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(Icons::pixmap(icon, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    return label;
}

// The line sits in a holder whose left margin is the indent, so it starts that many pixels in and
// still runs to the right edge.
QFrame* divider(QWidget* parent, int indent = 0)
{
    auto* holder = new QFrame(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(indent, 0, 0, 0);
    auto* line = new QFrame(holder);
    line->setProperty("role", QStringLiteral("divider"));
    line->setFixedHeight(1);
    row->addWidget(line);
    return holder;
}

// A card of the page: white on a light theme, 0xFF1C1D21 on a dark one, with a thin border.
RoundedCard* pageCard(bool dark, QWidget* parent = nullptr)
{
    const OrvellAccountTheme theme = accountTheme();
    auto* card = new RoundedCard(parent);
    card->setColors(theme.cardColor(dark), theme.softBorder(dark), 16);
    return card;
}

// A section card: a header row (icon, bold title, control at the right end), a divider, then the body.
struct SectionCard {
    // Neither member is complete when sectionCard returns: the builders add their rows to body,
    // which already belongs to the card's layout, and the card gets its parent when rebuild adds
    // it to the column.
    RoundedCard* card;
    QVBoxLayout* body;
};
// Control may be null, and then the header ends in empty space. The stretch after the title is
// what pushes a given control to the right end.
SectionCard sectionCard(IconName icon, const QString& title, QWidget* control, bool dark)
{
    RoundedCard* card = pageCard(dark);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 14, 18, 16);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(icon, accountTheme().primary, 20, card));
    QLabel* caption = accountText(title, 16, QFont::Bold, card);
    caption->setWordWrap(false);
    header->addWidget(caption);
    header->addStretch(1);
    if (control) {
        // The builders make their control before the card exists, so it arrives without a parent
        // and is given to the card here.
        control->setParent(card);
        header->addWidget(control);
    }
    column->addLayout(header);
    column->addWidget(divider(card));
    auto* body = new QVBoxLayout;
    body->setSpacing(10);
    column->addLayout(body);
    return { card, body };
}

// A round link button with an icon and a tooltip.
QToolButton* roundLinkButton(IconName icon, const QString& tooltip, bool dark, QWidget* parent)
{
    const OrvellAccountTheme theme = accountTheme();
    auto* button = new QToolButton(parent);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(Icons::icon(icon, theme.primary, 18));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(36, 36);
    // The radius is half of the 36 px side, which makes the square button a circle. The fill is
    // the primary colour at low opacity, stronger on a dark theme and stronger again under the
    // pointer: 0.10 to 0.18 on light, 0.18 to 0.28 on dark.
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 18px; border: none; }"
                                         "QToolButton:hover { background: %2; }")
                              .arg(cssColor(withOpacity(theme.primary, dark ? 0.18 : 0.10)),
                                  cssColor(withOpacity(theme.primary, dark ? 0.28 : 0.18))));
    return button;
}

// The neutral tile that stands for an app icon that has not loaded.
QLabel* appIconTile(int size, bool dark, QWidget* parent = nullptr)
{
    auto* tile = new QLabel(parent);
    tile->setFixedSize(size, size);
    tile->setAlignment(Qt::AlignCenter);
    // The glyph takes half the tile: a 44 px tile gets a 22 px icon and, below, a corner radius of
    // 11. The pixel ratio is fixed at 2.0, as the tile may have no parent to ask.
    tile->setPixmap(Icons::pixmap(IconName::apps, greyText(dark), size / 2, 2.0));
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                            .arg(cssColor(accountTheme().subtleFill(dark)))
                            .arg(size / 4));
    return tile;
}

// An app's icon: the picture at the address when it is a web address, else the neutral tile.
QWidget* appIcon(const QString& address, int size, bool dark)
{
    const QString trimmed = address.trimmed();
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://")))
        return new NetworkImage(trimmed, QSize(size, size), size / 4.0, appIconTile(size, dark));
    return appIconTile(size, dark);
}

// The arrow of the apps card's pill: down when collapsed, turning half a turn over 250 ms.
class TurningArrow : public QWidget {
public:
    // Each toggle rebuilds the page and with it this widget, so the arrow cannot keep turning an
    // existing one. It starts at the angle of the former state and runs to that of the new one: 0
    // to 180 degrees when expanded, 180 to 0 when collapsed.
    TurningArrow(bool expanded, QColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
        , m_turn(new QVariantAnimation(this))
    {
        setFixedSize(16, 16);
        // The arrow lies on top of the pill button. Without this attribute it would take the
        // clicks made on it and the pill would not toggle there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_turn->setDuration(250);
        m_turn->setStartValue(expanded ? 0.0 : 180.0);
        m_turn->setEndValue(expanded ? 180.0 : 0.0);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
        m_turn->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Rotation works around the origin, so the origin is moved to the middle of the widget,
        // turned, and moved back before drawing.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_turn->currentValue().toDouble());
        p.translate(-width() / 2.0, -height() / 2.0);
        QPen pen(m_color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // A V pointing down around the centre (8, 8) of the 16 px square. At 180 degrees its tip
        // (8, 10) lands on (8, 6), so it points up.
        const QPointF points[] = { { 4, 6 }, { 8, 10 }, { 12, 6 } };
        p.drawPolyline(points, 3);
    }

private:
    QColor m_color;
    QVariantAnimation* m_turn;
};

// A tappable area that runs a callback.
class TapArea : public RoundedCard {
public:
    // The callback is moved into a connection on this widget's own clicked signal and therefore
    // goes away together with the area.
    explicit TapArea(std::function<void()> onTap, QWidget* parent = nullptr)
        : RoundedCard(parent)
    {
        setCursor(Qt::PointingHandCursor);
        connect(this, &RoundedCard::clicked, this, std::move(onTap));
    }
};

} // namespace

// AboutScreen -----------------------------------------------------------------------------------------

AboutScreen::AboutScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutScreen"));
    const OrvellAccountConfig config = currentConfig();
    // Computed once and kept, as the version shown does not depend on theme or server; each
    // rebuild reads the member.
    m_version = versionText(config.appVersion, config.requestVersion);
    const AccountPageFrame frame
        = buildAccountPage(this, QStringLiteral("关于 ") + config.appName, 640, QMargins(20, 8, 20, 24));
    m_bar = frame.bar;
    connect(m_bar, &PageBar::backPressed, this, [this] { popPage(this); });
    m_column = frame.column;
    // The stretch stays the last item because rebuild inserts the cards at index 0. It takes the
    // spare height and keeps the cards at the top of a tall window.
    m_column->addStretch(1);

    // The layer is a child of the page and not of the card body, so a rebuild while an account is
    // being deleted does not take it away. No layout manages it; resizeEvent and setDeleting size
    // it.
    m_dim = new QWidget(this);
    m_dim->setObjectName(QStringLiteral("AboutDeleting"));
    // A plain QWidget paints a style sheet background only with this attribute set; without it the
    // dimming would be invisible.
    m_dim->setAttribute(Qt::WA_StyledBackground);
    // Alpha 138 of 255 is about 54 per cent black, so the page stays visible beneath. The object
    // name in the selector keeps the background off the progress ring inside.
    m_dim->setStyleSheet(QStringLiteral("#AboutDeleting { background: rgba(0,0,0,138); }"));
    auto* dimLayout = new QVBoxLayout(m_dim);
    dimLayout->addWidget(new ProgressRing(36, config.theme.primary, m_dim), 0, Qt::AlignCenter);
    m_dim->hide();

    AccountContainer& container = accountContainer();
    // The other apps follow the server configuration, whose notifier is made anew with each session.
    const auto follow = [this, &container] {
        connect(&container.appConfigProvider(), &AppConfigNotifier::changed, this, [this] { rebuild(); });
    };
    // Connects to the notifier that exists now. When the container announces a new one, the same
    // closure connects to that, and a rebuild shows its value at once, without waiting for its
    // first change.
    follow();
    connect(&container, &AccountContainer::appConfigProviderChanged, this, [this, follow] {
        follow();
        rebuild();
    });
    // Comes last, since the builders need m_column and m_version to be set.
    rebuild();
}

// Build numbers below 1 count as absent. ("1.2.0", 45) gives "Version 1.2.0 (45)", ("1.2.0", 0)
// gives "Version 1.2.0", ("", 45) gives "Version 45", and ("", 0) gives an empty text, for which
// the first card leaves the line out.
QString AboutScreen::versionText(const QString& version, int buildNumber)
{
    if (!version.isEmpty())
        return buildNumber >= 1 ? QStringLiteral("Version %1 (%2)").arg(version).arg(buildNumber)
                                : QStringLiteral("Version ") + version;
    return buildNumber >= 1 ? QStringLiteral("Version %1").arg(buildNumber) : QString();
}

// Looks up the page stack from the given widget and uses nothing of an existing about page. Before
// the launch it writes a line to stderr and returns; without a stack around the widget nothing
// happens.
void AboutScreen::showFeedback(QWidget* context)
{
    if (!OrvellAccount::isLaunched()) {
        std::fprintf(stderr, "[AboutScreen.showFeedback] config 未初始化（需先 runOrvellApp）\n");
        return;
    }
    if (PageStack* stack = PageStack::of(context))
        stack->push(new FeedbackScreen());
}

void AboutScreen::openFeedback()
{
    if (PageStack* stack = PageStack::of(this))
        stack->push(new FeedbackScreen());
}

void AboutScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette can change without switching between light and dark, and then the cards are kept.
    // The m_body test skips events that arrive before the first cards exist, as the constructor
    // builds them in the right theme anyway.
    if (event->type() == QEvent::PaletteChange && m_body && isDarkTheme(this) != m_builtDark)
        rebuild();
}

void AboutScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first page of a stack (the hub's about tab) has nowhere to go back to.
    PageStack* stack = PageStack::of(this);
    // Decided at each show, because the page's place in a stack is not settled while it is being
    // constructed. A page outside any stack has its back button hidden as well.
    if (m_bar->backButton())
        m_bar->backButton()->setVisible(stack && stack->rootPage() != this);
}

void AboutScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_dim->setGeometry(rect());
}

// Covers or uncovers the page during account deletion. The size is set here by hand as no layout
// does it, and raise puts the layer above cards that were created after it, so that they cannot be
// clicked.
void AboutScreen::setDeleting(bool deleting)
{
    m_deleting = deleting;
    m_dim->setGeometry(rect());
    m_dim->setVisible(deleting);
    if (deleting)
        m_dim->raise();
}

// Replaces all cards in one go; no builder updates an existing widget. State that must outlive
// this, such as m_appsExpanded and m_checking, is therefore kept in members of the page and not in
// the widgets.
void AboutScreen::rebuild()
{
    // Set before any builder runs: they choose their colours by it, and changeEvent compares the
    // live theme with it.
    m_builtDark = isDarkTheme(this);
    if (m_body) {
        // A rebuild can start from a click on a widget inside this body, such as the apps pill, so
        // deleting it at once would destroy the sender while its signal is still running. Hiding
        // it first takes it out of the layout until the event loop deletes it.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget;
    auto* cards = new QVBoxLayout(m_body);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(14);
    cards->addWidget(buildAppInfoCard());
    cards->addWidget(buildDevCard());
    cards->addWidget(buildContactCard());
    cards->addWidget(buildMoreAppsCard());
    cards->addWidget(buildPhilosophyCard());
    cards->addWidget(buildOtherCard());
    const OrvellAccountConfig config = currentConfig();
    QLabel* footer
        = accountText(config.branding.footerLine + QLatin1Char(' ') + config.appName, 12, QFont::Normal, m_body);
    footer->setObjectName(QStringLiteral("AboutFooter"));
    footer->setAlignment(Qt::AlignCenter);
    setTextColor(footer, accountTheme().textTertiary(m_builtDark));
    cards->addSpacing(6);
    cards->addWidget(footer);
    // Index 0 puts the cards before the stretch added in the constructor.
    m_column->insertWidget(0, m_body);
    // Emitted once the new widgets are in place. Pointers a listener took from the former body
    // must be looked up again, as those widgets are about to be deleted.
    Q_EMIT rebuilt();
}

QWidget* AboutScreen::buildAppInfoCard()
{
    const bool dark = m_builtDark;
    const OrvellAccountConfig config = currentConfig();
    const OrvellAccountTheme theme = config.theme;
    RoundedCard* card = pageCard(dark);
    card->setObjectName(QStringLiteral("AboutAppInfo"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 24, 20, 22);
    column->setSpacing(8);

    // The asset names start with the asset folder's own name.
    QString iconPath = config.iconAsset;
    if (iconPath.startsWith(QLatin1String("assets/")))
        iconPath.remove(0, 7);
    // A missing or unreadable picture gives a null pixmap and no error, which leads to the shield
    // tile in the else branch.
    const QPixmap icon(AppPaths::assetsDir() + QLatin1Char('/') + iconPath);
    if (!icon.isNull()) {
        auto* image = new QLabel(card);
        image->setObjectName(QStringLiteral("AboutAppIcon"));
        image->setFixedSize(96, 96);
        const qreal dpr = devicePixelRatioF();
        // The canvas has real screen pixels while the painter counts in logical ones: at a ratio
        // of 1.5 it is 144 pixels wide, yet the clip and the target rectangle still say 96. This
        // keeps the icon sharp on scaled screens.
        QPixmap rounded(QSize(96, 96) * dpr);
        rounded.setDevicePixelRatio(dpr);
        rounded.fill(Qt::transparent);
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 96, 96), 22, 22);
        // The clip must be set before the picture is drawn; it cuts the corners to a 22 px radius,
        // the same as that of the fallback tile.
        p.setClipPath(clip);
        p.drawPixmap(QRectF(0, 0, 96, 96), icon, QRectF(icon.rect()));
        // Painting has to end before the label takes the pixmap, since a pixmap must not be shared
        // while a painter is active on it.
        p.end();
        image->setPixmap(rounded);
        column->addWidget(image, 0, Qt::AlignHCenter);
    } else {
        auto* fallback = new QLabel(card);
        fallback->setObjectName(QStringLiteral("AboutAppIconFallback"));
        fallback->setFixedSize(96, 96);
        fallback->setAlignment(Qt::AlignCenter);
        fallback->setPixmap(Icons::pixmap(IconName::verifiedUser, theme.primary, 44, devicePixelRatioF()));
        fallback->setStyleSheet(QStringLiteral("background: %1; border-radius: 22px;")
                                    .arg(cssColor(withOpacity(theme.primary, dark ? 0.2 : 0.1))));
        column->addWidget(fallback, 0, Qt::AlignHCenter);
    }
    column->addSpacing(6);
    QLabel* name = accountText(config.appName, 26, QFont::ExtraBold, card);
    QFont mono = name->font();
    // Families are tried in order, so the generic monospace serves where neither named font is
    // installed. The version line reuses this list.
    mono.setFamilies(
        { QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace") });
    name->setFont(mono);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    QLabel* slogan = accountText(config.slogan, 14, QFont::Normal, card);
    slogan->setAlignment(Qt::AlignCenter);
    setTextColor(slogan, greyText(dark));
    column->addWidget(slogan);
    // No version and no build number give an empty text. Skipping the label then also avoids an
    // extra gap, as the column adds its spacing for each widget.
    if (!m_version.isEmpty()) {
        QLabel* version = accountText(m_version, 12, QFont::Normal, card);
        version->setObjectName(QStringLiteral("AboutVersion"));
        QFont vf = version->font();
        vf.setFamilies(mono.families());
        version->setFont(vf);
        version->setAlignment(Qt::AlignCenter);
        setTextColor(version, accountTheme().textTertiary(dark));
        column->addWidget(version);
    }
    column->addSpacing(4);
    auto* pill = new QFrame(card);
    pill->setObjectName(QStringLiteral("AboutTagline"));
    pill->setStyleSheet(QStringLiteral("#AboutTagline { background: %1; border-radius: 14px; }")
                            .arg(cssColor(withOpacity(theme.primary, dark ? 0.18 : 0.08))));
    // The right margin is 2 px wider than the left, which balances the text against the lock icon
    // at the other end.
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(12, 5, 14, 5);
    pillRow->setSpacing(6);
    pillRow->addWidget(iconLabel(IconName::lock, theme.primary, 14, pill));
    auto* tagline = new ElidedLabel(config.tagline, pill);
    QFont tf = tagline->font();
    tf.setPixelSize(12);
    tagline->setFont(tf);
    tagline->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setTextColor(tagline, theme.primary);
    pillRow->addWidget(tagline);
    column->addWidget(pill, 0, Qt::AlignHCenter);
    return card;
}

QWidget* AboutScreen::buildDevCard()
{
    const bool dark = m_builtDark;
    const OrvellAccountConfig config = currentConfig();
    const OrvellAccountTheme theme = config.theme;
    RoundedCard* card = pageCard(dark);
    card->setObjectName(QStringLiteral("AboutDeveloper"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 14, 18, 16);
    column->setSpacing(12);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(6);
    brand->addWidget(iconLabel(IconName::sparkle, theme.primary, 16, card));
    QLabel* brandLine = accountText(config.branding.brandLine, 13, QFont::DemiBold, card);
    setTextColor(brandLine, theme.primary);
    brand->addWidget(brandLine, 1);
    column->addLayout(brand);

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    // The developer's initial on the gradient, under the picture until (and unless) it loads.
    auto* initial = new QLabel(config.developerName.left(1));
    initial->setAlignment(Qt::AlignCenter);
    QFont inf = initial->font();
    inf.setPixelSize(24);
    inf.setBold(true);
    initial->setFont(inf);
    initial->setStyleSheet(QStringLiteral("color: white; border-radius: 14px; background: qlineargradient(x1:0, y1:0, "
                                          "x2:1, y2:1, stop:0 %1, stop:1 %2);")
                               .arg(cssColor(theme.primary), cssColor(theme.secondary)));
    auto* avatar = new NetworkImage(config.developerAvatarUrl, QSize(56, 56), 14, initial, nullptr, card);
    avatar->setObjectName(QStringLiteral("AboutDeveloperAvatar"));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(accountText(config.developerName, 16, QFont::Bold, card));
    QLabel* role = accountText(config.branding.roleLine, 13, QFont::Normal, card);
    setTextColor(role, greyText(dark));
    texts->addWidget(role);
    QLabel* company = accountText(QStringLiteral("出品：") + config.branding.companyName, 13, QFont::Normal, card);
    setTextColor(company, greyText(dark));
    texts->addWidget(company);
    row->addLayout(texts, 1);
    QToolButton* home = roundLinkButton(IconName::book, QStringLiteral("作者主页"), dark, card);
    home->setObjectName(QStringLiteral("AboutDeveloperHome"));
    // The page opens an address from the program's own configuration, hence false; the value is
    // read at the click.
    connect(home, &QToolButton::clicked, this, [this] { launchUrl(currentConfig().developerHomepageUrl, false); });
    row->addWidget(home, 0, Qt::AlignVCenter);
    column->addLayout(row);
    QLabel* bio = accountText(config.developerBio, 14, QFont::Normal, card);
    setTextColor(bio, greyText(dark));
    column->addWidget(bio);
    return card;
}

QWidget* AboutScreen::buildContactCard()
{
    const bool dark = m_builtDark;
    const OrvellAccountConfig config = currentConfig();
    SectionCard section = sectionCard(IconName::atSign, QStringLiteral("关注我"), nullptr, dark);
    section.card->setObjectName(QStringLiteral("AboutContact"));
    // One tile of the grid. The name becomes the widget's object name, and badge is the single
    // character shown in the coloured circle.
    struct Cell {
        const char* name;
        QString label;
        QString badge;
        QColor color;
        QString subtitle;
        std::function<void()> tap;
    };
    // The array ends with this method, but each tile copies its tap callback, so the callbacks
    // live as long as their tiles. They capture the page, which owns the tiles.
    const Cell cells[] = {
        { "AboutOfficialAccount", QStringLiteral("公众号"), QStringLiteral("微"), kWechatGreen,
            config.officialAccountName, [this] { runUnawaited(showOfficialAccountDialog()); } },
        { "AboutSocial", QStringLiteral("小红书"), QStringLiteral("红"), kSocialRed, config.socialAccountName,
            [this] {
                // This tile opens no sheet: the account name goes straight to the clipboard and a
                // snack bar confirms it.
                QGuiApplication::clipboard()->setText(currentConfig().socialAccountName);
                showSnackBar(this, QStringLiteral("小红书账号已复制"));
            } },
        { "AboutWechatGroup", QStringLiteral("微信交流群"), QStringLiteral("群"), kWechatGreen,
            QStringLiteral("备注 ") + config.resolvedWechatGroupRemark(),
            [this] { runUnawaited(showWechatDialog()); } },
        { "AboutFeedback", QStringLiteral("意见反馈"), QStringLiteral("邮"), config.theme.primary,
            QStringLiteral("问题与建议"), [this] { openFeedback(); } },
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    int i = 0;
    for (const Cell& cell : cells) {
        auto* area = new TapArea(cell.tap, section.card);
        area->setObjectName(QString::fromLatin1(cell.name));
        area->setColors(accountTheme().subtleFill(dark), Qt::transparent, 12);
        auto* row = new QHBoxLayout(area);
        row->setContentsMargins(12, 10, 10, 10);
        row->setSpacing(10);
        auto* badge = new QLabel(cell.badge, area);
        badge->setFixedSize(34, 34);
        badge->setAlignment(Qt::AlignCenter);
        QFont bf = badge->font();
        bf.setPixelSize(15);
        bf.setBold(true);
        badge->setFont(bf);
        badge->setStyleSheet(
            QStringLiteral("color: white; background: %1; border-radius: 17px;").arg(cssColor(cell.color)));
        row->addWidget(badge);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        QLabel* label = accountText(cell.label, 14, QFont::Bold, area);
        label->setWordWrap(false);
        texts->addWidget(label);
        auto* subtitle = new ElidedLabel(cell.subtitle, area);
        QFont sf = subtitle->font();
        sf.setPixelSize(12);
        subtitle->setFont(sf);
        setTextColor(subtitle, greyText(dark));
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        // Fills the two columns row by row: tile 0 goes to (0, 0), 1 to (0, 1), 2 to (1, 0) and 3
        // to (1, 1).
        grid->addWidget(area, i / 2, i % 2);
        ++i;
    }
    section.body->addLayout(grid);
    return section.card;
}

// Shows the server's recommended apps in one of three forms: a short notice when there are none, a
// sideways strip of chips when collapsed, or full rows when expanded. Which one is settled anew at
// each rebuild, from m_appsExpanded and the value the configuration notifier holds at that time.
QWidget* AboutScreen::buildMoreAppsCard()
{
    const bool dark = m_builtDark;
    const OrvellAccountTheme theme = accountTheme();
    auto* pill = new QPushButton;
    pill->setObjectName(QStringLiteral("AboutAppsToggle"));
    pill->setCursor(Qt::PointingHandCursor);
    pill->setText(m_appsExpanded ? QStringLiteral("收起") : QStringLiteral("展开"));
    // The 28 px padding on the right keeps the text clear of the arrow, which is placed by hand
    // and not by a layout.
    pill->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 13px;"
                                       " padding: 0 28px 0 12px; min-height: 26px; font-size: 12px; }")
                            .arg(cssColor(theme.primary), cssColor(withOpacity(theme.primary, dark ? 0.18 : 0.1))));
    auto* arrow = new TurningArrow(m_appsExpanded, theme.primary, pill);
    // The 16 px arrow starts 24 px before the right edge, so it ends 8 px short of it and leaves 4
    // px to the text. A top of 5 centres it in the pill's 26 px height: (26 - 16) / 2. This must
    // follow setText and the style sheet, since both change the size hint.
    arrow->move(pill->sizeHint().width() - 24, 5);
    connect(pill, &QPushButton::clicked, this, [this] { toggleApps(); });
    SectionCard section = sectionCard(IconName::apps, QStringLiteral("Orvell的作品"), pill, dark);
    section.card->setObjectName(QStringLiteral("AboutMoreApps"));

    QList<AppRecommend> apps;
    // Only the value held at present is read; nothing is requested here. Without one the list
    // stays empty and the notice appears, until the changed signal brings a rebuild.
    const AsyncValue<AppServerConfig>& value = accountContainer().appConfigProvider().value();
    if (value.hasData() && value.value)
        apps = value.value->otherApps;
    if (apps.isEmpty()) {
        QLabel* none = accountText(QStringLiteral("更多作品在路上"), 13, QFont::Normal, section.card);
        none->setObjectName(QStringLiteral("AboutNoApps"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(48);
        setTextColor(none, greyText(dark));
        section.body->addWidget(none);
        return section.card;
    }
    if (!m_appsExpanded) {
        auto* strip = new QWidget;
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        for (const AppRecommend& app : apps) {
            // The link is copied because the closure outlives the local list that app refers to.
            const QString link = app.link;
            auto* chip = new TapArea([this, link] { launchUrl(link, true); }, strip);
            chip->setObjectName(QStringLiteral("AboutAppChip"));
            chip->setColors(theme.subtleFill(dark), Qt::transparent, 14);
            // All chips have the same size whether or not they have a description; the stretch at
            // the end of the column takes up what a missing description leaves.
            chip->setFixedSize(116, 144);
            auto* column = new QVBoxLayout(chip);
            column->setContentsMargins(10, 14, 10, 10);
            column->setSpacing(6);
            QWidget* icon = appIcon(app.icon, 44, dark);
            // appIcon returns a widget without a parent, as it may be either a picture or a tile;
            // it joins the chip here.
            icon->setParent(chip);
            column->addWidget(icon, 0, Qt::AlignHCenter);
            auto* name = new ElidedLabel(app.name, chip);
            QFont nf = name->font();
            nf.setPixelSize(13);
            nf.setBold(true);
            name->setFont(nf);
            name->setAlignment(Qt::AlignHCenter);
            column->addWidget(name);
            if (!app.desc.isEmpty()) {
                auto* desc = new ElidedLabel(app.desc, chip);
                QFont df = desc->font();
                df.setPixelSize(11);
                desc->setFont(df);
                desc->setMaxLines(2);
                desc->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
                setTextColor(desc, greyText(dark));
                column->addWidget(desc);
            }
            column->addStretch(1);
            row->addWidget(chip);
        }
        row->addStretch(1);
        auto* scroll = new QScrollArea(section.card);
        scroll->setObjectName(QStringLiteral("AboutAppsStrip"));
        scroll->setFrameShape(QFrame::NoFrame);
        // The strip is widened to the visible area when the chips need less, and the stretch after
        // them then keeps them at the left.
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        strip->setStyleSheet(QStringLiteral("background: transparent;"));
        scroll->setWidget(strip);
        // The chips are 144 px high; the 12 px more make room for the horizontal bar, which
        // appears only when the chips do not fit. Vertical scrolling is off, so a lower value
        // would cut the chips.
        scroll->setFixedHeight(144 + 12);
        section.body->addWidget(scroll);
        return section.card;
    }
    for (int i = 0; i < apps.size(); ++i) {
        const AppRecommend& app = apps[i];
        // Dividers go between rows, so none precedes the first. The indent of 58 is the 46 px icon
        // plus the 12 px gap, which lines the divider up with the names.
        if (i > 0)
            section.body->addWidget(divider(section.card, 58));
        const QString link = app.link;
        // These links come from the server configuration, so they are opened with the server
        // origin, as are those of the chips.
        auto* row = new TapArea([this, link] { launchUrl(link, true); }, section.card);
        row->setObjectName(QStringLiteral("AboutAppRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(12);
        QWidget* icon = appIcon(app.icon, 46, dark);
        icon->setParent(row);
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new ElidedLabel(app.name, row);
        QFont nf = name->font();
        nf.setPixelSize(14);
        nf.setBold(true);
        name->setFont(nf);
        texts->addWidget(name);
        if (!app.desc.isEmpty()) {
            auto* desc = new ElidedLabel(app.desc, row);
            QFont df = desc->font();
            df.setPixelSize(12);
            desc->setFont(df);
            setTextColor(desc, greyText(dark));
            texts->addWidget(desc);
        }
        line->addLayout(texts, 1);
        line->addWidget(iconLabel(IconName::chevronRight, greyText(dark), 18, row));
        section.body->addWidget(row);
    }
    return section.card;
}

QWidget* AboutScreen::buildPhilosophyCard()
{
    const bool dark = m_builtDark;
    const OrvellAccountConfig config = currentConfig();
    // Made without a parent: sectionCard creates the card and hands the button over to it.
    QToolButton* site = roundLinkButton(IconName::globe, QStringLiteral("官网"), dark, nullptr);
    site->setObjectName(QStringLiteral("AboutWebsite"));
    connect(site, &QToolButton::clicked, this, [this] { launchUrl(currentConfig().docsUrl(), false); });
    SectionCard section = sectionCard(IconName::verifiedUser, QStringLiteral("核心理念"), site, dark);
    section.card->setObjectName(QStringLiteral("AboutPhilosophy"));
    // Each configured line becomes its own wrapping label, so an empty list leaves just the header
    // and its divider.
    for (const QString& line : config.philosophyLines) {
        QLabel* text = accountText(QStringLiteral("• ") + line, 14, QFont::Normal, section.card);
        setTextColor(text, greyText(dark));
        section.body->addWidget(text);
    }
    return section.card;
}

QWidget* AboutScreen::buildOtherCard()
{
    const bool dark = m_builtDark;
    const OrvellAccountTheme theme = accountTheme();
    SectionCard section = sectionCard(IconName::moreHoriz, QStringLiteral("版本与账号"), nullptr, dark);
    section.card->setObjectName(QStringLiteral("AboutActions"));
    // The dividers alone part the rows here, so the section's usual 10 px spacing is taken out.
    section.body->setSpacing(0);
    // One entry of the list. Tap receives the row widget it was called from, because the share
    // sheet is presented from that row; the other callbacks ignore it.
    struct Row {
        const char* name;
        IconName icon;
        QString title;
        QString subtitle;
        std::function<void(QWidget* row)> tap;
    };
    const Row rows[] = {
        { "AboutShare", IconName::share, QStringLiteral("推荐给朋友"), QStringLiteral("觉得好用？分享给需要的人"),
            [](QWidget* row) { runUnawaited(presentShareAppSheet(row, currentConfig())); } },
        { "AboutCheckUpdate", IconName::systemUpdate, QStringLiteral("检查更新"), QStringLiteral("检查是否有新版本"),
            [this](QWidget*) { runUnawaited(checkUpdate()); } },
        { "AboutDocs", IconName::book, QStringLiteral("在线文档"), QStringLiteral("查看使用教程与帮助"),
            [this](QWidget*) { launchUrl(currentConfig().docsUrl(), false); } },
        { "AboutChangelog", IconName::notes, QStringLiteral("更新日志"), QStringLiteral("查看版本更新记录"),
            [this](QWidget*) { runUnawaited(showChangelog()); } },
        { "AboutAgreement", IconName::file, QStringLiteral("用户协议"), QStringLiteral("查看详细协议内容"),
            [this](QWidget*) { launchUrl(currentConfig().agreementUrl(), false); } },
        { "AboutPrivacy", IconName::privacy, QStringLiteral("隐私政策"), QStringLiteral("了解我们如何保护您的隐私"),
            [this](QWidget*) { launchUrl(currentConfig().privacyUrl(), false); } },
        { "AboutDeleteAccount", IconName::delete_, QStringLiteral("注销账号"), QStringLiteral("永久删除账号及所有数据"),
            [this](QWidget*) { runUnawaited(showDeleteAccountConfirm()); } },
    };
    bool first = true;
    for (const Row& spec : rows) {
        if (!first)
            section.body->addWidget(divider(section.card, 44));
        first = false;
        // Compared as a QByteArray because name is a plain char pointer, and == on pointers would
        // compare addresses instead of text.
        const bool checkRow = QByteArray(spec.name) == "AboutCheckUpdate";
        // Exactly one trailing widget is made for each row: a ring on the update row while a check
        // runs, otherwise an arrow.
        QWidget* trailing = nullptr;
        if (checkRow && m_checking)
            trailing = new ProgressRing(18, theme.primary);
        else
            trailing = iconLabel(IconName::chevronRight, greyText(dark), 18, nullptr);
        auto* row = new BoomMenuRow(spec.icon, spec.title, spec.subtitle, false, trailing, section.card);
        row->setObjectName(QString::fromLatin1(spec.name));
        // Marks the row that destroys data with the warning colour; the title is left as in the
        // other rows.
        if (QByteArray(spec.name) == "AboutDeleteAccount")
            row->setIconColor(theme.warning);
        // Together with the m_checking test in checkUpdate this keeps a second check from
        // starting. The row comes back enabled with the rebuild at the end of the check.
        if (checkRow && m_checking) {
            row->setEnabled(false);
            row->setCursor(Qt::ArrowCursor);
        }
        // The callback is copied out of the array, which is gone by the time a row is tapped.
        const auto tap = spec.tap;
        connect(row, &BoomMenuRow::tapped, this, [row, tap] {
            // Tested again at the tap, so a signal that still comes from a disabled row does
            // nothing.
            if (row->isEnabled())
                tap(row);
        });
        section.body->addWidget(row);
    }
    return section.card;
}

// The flag changes before the rebuild, which picks the pill's text, the arrow's direction and the
// form of the list from it.
void AboutScreen::toggleApps()
{
    m_appsExpanded = !m_appsExpanded;
    rebuild();
}

// The way out for this page's links. Blank addresses are dropped without a message, so a card may
// link to something that is not configured. fromServer must be true for addresses taken from the
// server configuration, because the browser helper is told the origin along with the address.
void AboutScreen::launchUrl(const QString& url, bool fromServer)
{
    if (url.trimmed().isEmpty())
        return;
    runUnawaited(OrvellBrowser::open(url, fromServer ? LinkOrigin::server : LinkOrigin::program));
}

// Asks the server for a fresh configuration and shows one of three results: a warning, an update
// sheet or the notice that the version is current. m_checking is true from before the request
// until the result is on screen, and calls made in between return at once.
QCoro::Task<> AboutScreen::checkUpdate()
{
    if (m_checking)
        co_return;
    QPointer<AboutScreen> self(this);
    m_checking = true;
    // Shows the ring before the wait begins; the same call at the end brings the arrow back.
    rebuild();
    // Read before the wait and compared with the server's answer afterwards, so the check refers
    // to the build that started it.
    const qint64 build = currentConfig().requestVersion;
    std::optional<AppVersionConfig> offer;
    bool failed = false;
    try {
        const AppServerConfig answer = co_await accountContainer().configServiceProvider().refresh();
        // An answer without a version entry, or with one that needs no prompt for this build,
        // leaves offer empty and ends in the "current" message.
        if (answer.version && answer.version->shouldPrompt(build))
            offer = answer.version;
    } catch (...) {
        // Any failure is just noted here. The page may have been closed during the request, so no
        // message is shown until self has been tested.
        failed = true;
    }
    // Must come before any member is touched: once the page is gone, even resetting m_checking
    // would write to freed memory.
    if (!self)
        co_return;
    const OrvellAccountTheme theme = accountTheme();
    if (failed)
        showSnackBar(this, QStringLiteral("检查更新失败，请稍后重试"), kSnackMs, std::nullopt, theme.warning);
    else if (offer)
        runUnawaited(showUpdateDialog(*offer));
    else
        showSnackBar(this, QStringLiteral("当前已是最新版本"), kSnackMs, std::nullopt, theme.success);
    // The sheet is started without being awaited, so the row is released now and not only after
    // the user has closed the sheet.
    m_checking = false;
    rebuild();
}

// The version is taken by value because checkUpdate does not wait for this coroutine; a reference
// to its local offer would dangle.
QCoro::Task<> AboutScreen::showUpdateDialog(AppVersionConfig version)
{
    QPointer<AboutScreen> self(this);
    BoomSheetOptions options;
    options.title = QStringLiteral("发现新版本 ") + version.name;
    options.titleIcon = IconName::systemUpdate;
    options.closable = BoomClosable::prompted;
    // "Later" closes the sheet without a value and "download" closes it with true, which the test
    // after the wait relies on.
    options.actions = { BoomAction::closing(QStringLiteral("稍后"), BoomActionStyle::secondary, std::nullopt),
        BoomAction::closing(QStringLiteral("去下载"), BoomActionStyle::primary, true, IconName::download) };
    // Notes made of nothing but white space would give an empty sheet, so a general sentence
    // stands in for them.
    const QString notes = version.changelog.trimmed().isEmpty() ? QStringLiteral("新版本已经可用，建议更新后体验。")
                                                                : version.changelog;
    BoomContentBuilder body = [notes](BoomSheet&) -> QWidget* {
        QLabel* text = accountText(notes, 14, QFont::Normal, nullptr);
        text->setObjectName(QStringLiteral("AboutUpdateNotes"));
        return text;
    };
    const std::optional<QVariant> choice = co_await showBoomSheet(this, std::move(body), std::move(options));
    // Goes on for the value true alone. Dismissing the sheet and choosing "later" both end here.
    if (!choice || !choice->toBool())
        co_return;
    try {
        co_await startUpdateFlow(AppUpdateService(), version);
    } catch (...) {
        // The sheet is already closed and nobody awaits this coroutine, so a failed start of the
        // update is logged and goes no further.
        UnifiedLog::warn(QStringLiteral("AboutScreen"), QStringLiteral("update link not opened"));
    }
}

// Prefers the changelog that ChangelogService loads and shows it in a sheet. If there is none, a
// line with the version goes to stderr and the online changelog is opened in its place.
QCoro::Task<> AboutScreen::showChangelog()
{
    QPointer<AboutScreen> self(this);
    const OrvellAccountConfig config = currentConfig();
    const std::optional<Changelog> changelog = ChangelogService().loadCurrent(config);
    if (changelog) {
        // The sheet gets the configuration read above, so the changelog and its presentation rest
        // on the same values even if the configuration changes while loading.
        co_await showChangelogSheet(this, *changelog, config);
        co_return;
    }
    std::fprintf(stderr, "[orvell_account][AboutScreen] 本地更新日志缺失，回退线上: version=%s\n",
        qPrintable(config.appVersion));
    launchUrl(config.changelogUrl(), false);
}

// Common options of the two contact sheets: one button that just closes and one that copies text,
// confirms with notice and closes. The caller adds the body.
BoomSheetOptions AboutScreen::copySheetOptions(const QString& title, const QString& closeLabel,
    const QString& copyLabel, const QString& text, const QString& notice)
{
    QPointer<AboutScreen> self(this);
    BoomSheetOptions options;
    options.title = title;
    options.titleIcon = IconName::chatBubble;
    options.closable = BoomClosable::prompted;
    // Copying and closing happen together; the snack bar stays on the page afterwards.
    options.actions = { BoomAction::closing(closeLabel, BoomActionStyle::secondary, std::nullopt),
        BoomAction { copyLabel,
            [self, text, notice](BoomSheet& sheet) {
                // Copying does not need the page and happens in every case. The snack bar does, so
                // it is left out when the page has gone while the sheet was open.
                QGuiApplication::clipboard()->setText(text);
                if (self)
                    showSnackBar(self, notice, kSnackMs);
                // Closes without a value; neither caller looks at the result of the sheet.
                sheet.close();
            },
            BoomActionStyle::primary } };
    return options;
}

// Shows the QR picture and the account name. Name, address and theme are copied into the body
// builder, so it does not depend on this page's members when it runs.
QCoro::Task<> AboutScreen::showOfficialAccountDialog()
{
    const OrvellAccountConfig config = currentConfig();
    const QString name = config.officialAccountName;
    const QString qr = config.officialAccountQrUrl;
    BoomSheetOptions options = copySheetOptions(QStringLiteral("关注公众号"), QStringLiteral("关闭"),
        QStringLiteral("复制公众号名"), name, QStringLiteral("公众号名已复制"));
    // The theme is the one the cards were built with, so the sheet's border matches the page it is
    // opened from.
    const bool dark = m_builtDark;
    BoomContentBuilder body = [name, qr, dark](BoomSheet&) -> QWidget* {
        const OrvellAccountTheme theme = accountTheme();
        auto* view = new QWidget;
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        column->addWidget(accountText(QStringLiteral("微信扫码关注「") + name
                + QStringLiteral("」，我会在这里分享独立开发、移动开发和产品更新。"),
            14, QFont::Normal, view));
        auto* frame = new QFrame(view);
        frame->setObjectName(QStringLiteral("AboutQrFrame"));
        frame->setFixedSize(220, 220);
        frame->setStyleSheet(QStringLiteral("#AboutQrFrame { border: 1px solid %1; border-radius: 14px; }")
                                 .arg(cssColor(theme.softBorder(dark))));
        auto* inFrame = new QVBoxLayout(frame);
        inFrame->setContentsMargins(10, 10, 10, 10);
        auto* failed = new QLabel;
        failed->setAlignment(Qt::AlignCenter);
        failed->setPixmap(Icons::pixmap(IconName::qrCode, theme.primary, 72, 2.0));
        auto* loading = new QWidget;
        auto* ringBox = new QVBoxLayout(loading);
        ringBox->addWidget(new ProgressRing(28, theme.primary, loading), 0, Qt::AlignCenter);
        // 198 is what the 220 px frame leaves inside its 1 px border and 10 px margins on both
        // sides: 220 - 2 - 20. A larger picture would not fit.
        auto* image = new NetworkImage(qr, QSize(198, 198), 8, failed, loading, frame);
        image->setObjectName(QStringLiteral("AboutQrImage"));
        inFrame->addWidget(image, 0, Qt::AlignCenter);
        column->addWidget(frame, 0, Qt::AlignHCenter);
        QLabel* nameLabel = accountText(name, 14, QFont::DemiBold, view);
        nameLabel->setAlignment(Qt::AlignCenter);
        // Lets the user select the name by hand as well as through the copy button.
        nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(nameLabel);
        return view;
    };
    co_await showBoomSheet(this, std::move(body), std::move(options));
}

// Shows the contact id to add and the remark to write with it. The copy button takes the id alone,
// so the remark appears twice in the sheet: in the green pill and in the closing hint.
QCoro::Task<> AboutScreen::showWechatDialog()
{
    const OrvellAccountConfig config = currentConfig();
    // Plain copies of the needed texts go into the body builder in place of the whole
    // configuration.
    const QString wechat = config.wechatId;
    const QString remark = config.resolvedWechatGroupRemark();
    const QString product = config.appName;
    BoomSheetOptions options = copySheetOptions(QStringLiteral("微信交流群"), QStringLiteral("取消"),
        QStringLiteral("复制微信号"), wechat, QStringLiteral("微信号已复制到剪贴板"));
    const bool dark = m_builtDark;
    BoomContentBuilder body = [wechat, remark, product, dark](BoomSheet&) -> QWidget* {
        const OrvellAccountTheme theme = accountTheme();
        auto* view = new QWidget;
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        column->addWidget(accountText(QStringLiteral("添加作者微信后拉你进 ") + product
                + QStringLiteral(" 交流群，日常问题、建议和更新反馈都可以在群里聊。"),
            14, QFont::Normal, view));
        auto* box = new QFrame(view);
        box->setObjectName(QStringLiteral("AboutWechatBox"));
        box->setStyleSheet(QStringLiteral("#AboutWechatBox { border: 1px solid %1; border-radius: 14px; }")
                               .arg(cssColor(theme.softBorder(dark))));
        auto* inBox = new QVBoxLayout(box);
        inBox->setContentsMargins(16, 14, 16, 14);
        inBox->setSpacing(8);
        QLabel* caption = accountText(QStringLiteral("微信号"), 12, QFont::Normal, box);
        setTextColor(caption, theme.textSecondary(dark));
        inBox->addWidget(caption);
        QLabel* id = accountText(wechat, 22, QFont::Bold, box);
        id->setObjectName(QStringLiteral("AboutWechatId"));
        QFont idf = id->font();
        idf.setFamilies(
            { QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace") });
        id->setFont(idf);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextColor(id, theme.primary);
        inBox->addWidget(id);
        auto* pill = new QFrame(box);
        pill->setObjectName(QStringLiteral("AboutRemark"));
        pill->setStyleSheet(QStringLiteral("#AboutRemark { background: %1; border-radius: 12px; }")
                                .arg(cssColor(withOpacity(kWechatGreen, dark ? 0.22 : 0.12))));
        // The remark keeps to one line, and adding the pill with left alignment holds it to the
        // width of its text instead of the full box.
        auto* pillRow = new QHBoxLayout(pill);
        pillRow->setContentsMargins(10, 4, 12, 4);
        pillRow->setSpacing(6);
        pillRow->addWidget(iconLabel(IconName::edit, kWechatGreen, 14, pill));
        QLabel* remarkLabel = accountText(QStringLiteral("备注：") + remark, 12, QFont::DemiBold, pill);
        remarkLabel->setWordWrap(false);
        setTextColor(remarkLabel, kWechatGreen);
        pillRow->addWidget(remarkLabel);
        inBox->addWidget(pill, 0, Qt::AlignLeft);
        column->addWidget(box);
        QLabel* hint = accountText(
            QStringLiteral("建议复制微信号后手动添加，备注写 ") + remark + QStringLiteral("，我看到后会尽快处理。"), 13,
            QFont::Normal, view);
        setTextColor(hint, theme.textSecondary(dark));
        column->addWidget(hint);
        return view;
    };
    co_await showBoomSheet(this, std::move(body), std::move(options));
}

// Account deletion ------------------------------------------------------------------------------------

QCoro::Task<> AboutScreen::showDeleteAccountConfirm()
{
    const OrvellAccountTheme theme = accountTheme();
    // Tested before the sheet opens, so someone without a session is told at once and does not
    // have to type the confirmation first.
    if (!accountContainer().isLoggedInProvider()) {
        showSnackBar(this, QStringLiteral("你还没有登录，用不了"), kSnackMs, std::nullopt, theme.warning);
        co_return;
    }
    QPointer<AboutScreen> self(this);
    BoomSheetOptions options;
    options.title = QStringLiteral("确定要注销吗");
    options.titleIcon = IconName::warning;
    options.closable = BoomClosable::prompted;
    const QColor danger = theme.warning;
    BoomContentBuilder body = [danger](BoomSheet& sheet) -> QWidget* {
        // The confirm callback is stored inside the dialog, which itself lives in the sheet; the
        // QPointer turns a call after the sheet's end into nothing.
        QPointer<BoomSheet> frame(&sheet);
        return new DeleteAccountDialog(danger, [frame] {
            if (frame)
                frame->close(true);
        });
    };
    const std::optional<QVariant> confirmed = co_await showBoomSheet(this, std::move(body), std::move(options));
    // Deletion needs the value true, which comes from the dialog's confirm button alone. The test
    // of self comes first, as performDeleteAccount is a member call on the page.
    if (!self || !confirmed || !confirmed->toBool())
        co_return;
    co_await performDeleteAccount();
}

// Runs the deletion that the user has confirmed; it asks nothing itself, so call it only after
// showDeleteAccountConfirm has its answer. The page stays dimmed until the outcome is shown.
QCoro::Task<> AboutScreen::performDeleteAccount()
{
    QPointer<AboutScreen> self(this);
    setDeleting(true);
    std::optional<bool> deleted;
    // The exception is kept and handled after the try block, so that the test of self comes before
    // any message on the page.
    std::exception_ptr failure;
    try {
        deleted = co_await accountContainer().sessionProvider().deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    // The page can be closed while the server works. The outcome is then not shown, and the
    // dimming layer has gone with the page.
    if (!self)
        co_return;
    const QColor warning = accountTheme().warning;
    // Without a failure the await has returned, so deleted holds a value and may be read in the
    // next branch. False there means that there was no session to delete.
    if (failure)
        showSnackBar(this, AccountDeletion::failureText(failure), kSnackMs, std::nullopt, warning);
    else if (*deleted)
        runUnawaited(showDeleteResultDialog());
    else
        showSnackBar(this, QStringLiteral("未登录，无需注销"), kSnackMs, std::nullopt, warning);
    // The result sheet is not awaited, so the dimming ends as soon as it has been started and does
    // not last until the user closes it.
    setDeleting(false);
}

// Has a single closing button, and the sheet's result is ignored because the deletion is already
// done.
QCoro::Task<> AboutScreen::showDeleteResultDialog()
{
    BoomSheetOptions options;
    options.title = QStringLiteral("注销完成");
    options.titleIcon = IconName::checkCircle;
    options.closable = BoomClosable::prompted;
    options.actions = { BoomAction::closing(QStringLiteral("知道了"), BoomActionStyle::primary, std::nullopt) };
    BoomContentBuilder body = [](BoomSheet&) -> QWidget* {
        QLabel* text
            = accountText(QStringLiteral("已完成注销操作，账号及关联数据已删除。\n\n如有需要，可重新注册使用。"), 14,
                QFont::Normal, nullptr);
        text->setObjectName(QStringLiteral("AboutDeletedText"));
        return text;
    };
    co_await showBoomSheet(this, std::move(body), std::move(options));
}

// DeleteAccountDialog ---------------------------------------------------------------------------------

DeleteAccountDialog::DeleteAccountDialog(QColor danger, std::function<void()> onConfirm, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DeleteAccountDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* warning = accountText(
        QStringLiteral("注销将永久删除你的账号及所有关联数据，此操作不可恢复。如有需要，之后可重新注册使用。"), 14,
        QFont::Normal, this);
    setTextColor(warning, danger);
    column->addWidget(warning);
    QLabel* prompt = accountText(QStringLiteral("请输入「注销账号」以确认："), 13, QFont::Normal, this);
    // Taken from the widget's palette while it is being built, so the muted colour belongs to the
    // theme in force when the sheet opens.
    setTextColor(prompt, palette().color(QPalette::PlaceholderText));
    column->addWidget(prompt);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("DeleteAccountInput"));
    // The placeholder shows the word to type. It is not the field's text, so the field starts
    // empty and the button stays off until the user has typed.
    m_input->setPlaceholderText(AccountDeletion::confirmationWord());
    m_input->addAction(
        Icons::icon(IconName::lock, palette().color(QPalette::PlaceholderText), 18), QLineEdit::LeadingPosition);
    m_input->setMinimumHeight(44);
    column->addWidget(m_input);
    auto* confirm = new BusyButton(QStringLiteral("确认注销"), this);
    confirm->setObjectName(QStringLiteral("DeleteAccountConfirm"));
    confirm->setColor(danger);
    // Starts disabled, and the text handler below is what enables it. Together with m_confirmed
    // this makes typing the word a condition for the click.
    confirm->setEnabled(false);
    m_confirm = confirm;
    column->addWidget(m_confirm);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("DeleteAccountCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);

    connect(m_input, &QLineEdit::textChanged, this, [this](const QString& text) {
        const bool confirmed = AccountDeletion::isConfirmed(text);
        // Acts only when the answer flips, so typing further letters that leave it unchanged does
        // not touch the button. Deleting a letter of a correct word disables it again.
        if (confirmed == m_confirmed)
            return;
        m_confirmed = confirmed;
        m_confirm->setEnabled(confirmed);
    });
    // The dialog does not close itself on confirming; the given callback does, by closing the
    // sheet with true.
    connect(m_confirm, &QPushButton::clicked, this, [onConfirm] { onConfirm(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // The sheet is looked up at the click, since the dialog is constructed before it is placed
        // in one. Closing without true counts as not confirmed for the waiting page.
        if (BoomSheet* sheet = BoomSheet::of(this))
            sheet->close();
    });
}

// The focus call is delayed by one turn of the event loop. Its timer is bound to m_input, so it is
// dropped if the field is deleted before the turn comes.
void DeleteAccountDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the sheet has given the focus to its first control.
    QTimer::singleShot(0, m_input, [input = m_input] { input->setFocus(Qt::PopupFocusReason); });
}

} // namespace veskly
