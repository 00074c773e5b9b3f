/*
 * Shows the settings row for the cloud drive and keeps its subtitle in step with the stored
 * credential. reload() reads the credential, drops an incomplete one and puts the text from
 * subtitleFor() into the label; it runs once from the constructor and again when the settings
 * screen pushed by open() is done. Colours are applied by restyle(), at construction and on
 * palette or style changes, while hovering just repaints the background.
 */
#include "account/ui/CloudSyncEntryTile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "account/cloud/CloudBackendFactory.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/CloudSyncSettingsScreen.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "platform/StyleColor.h"

namespace veskly {

// The type decides first: baidu gets a fixed text, and a type the registry does not know shows its
// host alone. For the rest, host and masked account are joined as "host · account"; if one is
// empty the other stands alone, and if both are, so is the result.
QString cloudProviderSummary(const CloudCredential& credential)
{
    if (credential.type() == QLatin1String("baidu"))
        return QStringLiteral("已授权 · 同步到 /我的应用数据");
    if (!CloudProviderRegistry::byId(credential.type()))
        return CloudCredential::displayAddress(credential.host());
    const QString host = CloudProviderAdapter::hostOf(credential);
    const QString account = CloudProviderAdapter::maskAccount(credential.account());
    if (account.isEmpty())
        return host;
    if (host.isEmpty())
        return account;
    return host + QStringLiteral(" · ") + account;
}

CloudConnectionTest cloudConnectionTest()
{
    return [](std::shared_ptr<const CloudProviderAdapter> provider, CloudCredential credential) {
        return testCloudConnection(std::move(provider), std::move(credential));
    };
}

CloudSyncEntryTile::CloudSyncEntryTile(CloudConnectionTest test, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_test(std::move(test))
{
    setObjectName(QStringLiteral("CloudSyncEntryTile"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(64);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(36, 36);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = accountText(title, 15, QFont::Medium, this);
    m_title->setWordWrap(false);
    m_subtitle = new ElidedLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("CloudSyncEntrySubtitle"));
    QFont small = m_subtitle->font();
    small.setPixelSize(12);
    m_subtitle->setFont(small);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_chevron = new QLabel(this);
    row->addWidget(m_chevron);
    // The row starts with the invitation, so it is not blank while the first read is under way.
    m_subtitle->setFullText(subtitleFor(std::nullopt));
    restyle();
    connect(this, &QAbstractButton::clicked, this, [this] { runUnawaited(open()); });
    // Comes last because the coroutine starts running inside this call and may get to the subtitle
    // label without suspending.
    runUnawaited(reload());
}

// An incomplete credential reads like none at all. A type missing from the registry is shown by
// its raw id in place of a display name.
QString CloudSyncEntryTile::subtitleFor(const std::optional<CloudCredential>& credential)
{
    if (!credential || !credential->isComplete())
        return QStringLiteral("配置你的 WebDAV / S3 网盘，开启云同步");
    const auto provider = CloudProviderRegistry::byId(credential->type());
    const QString name = provider ? provider->displayName() : credential->type();
    return name + QStringLiteral(" · ") + cloudProviderSummary(*credential);
}

QString CloudSyncEntryTile::subtitle() const
{
    return m_subtitle->fullText();
}

QCoro::Task<> CloudSyncEntryTile::reload()
{
    // The tile may be deleted during the read; after the co_await no member may be touched before
    // this pointer is checked.
    QPointer<CloudSyncEntryTile> self(this);
    std::optional<CloudCredential> credential = co_await OrvellAccount::currentCredential();
    if (!self)
        co_return;
    // Keeps m_credential either empty or complete, so users of credential() need no check of their
    // own.
    m_credential = credential && credential->isComplete() ? credential : std::nullopt;
    m_subtitle->setFullText(subtitleFor(m_credential));
    Q_EMIT reloaded();
}

QCoro::Task<> CloudSyncEntryTile::open()
{
    QPointer<CloudSyncEntryTile> self(this);
    PageStack* stack = PageStack::of(this);
    // A tile that is not on a page stack has nowhere to open the screen, and the click does
    // nothing.
    if (!stack)
        co_return;
    auto* screen = new CloudSyncSettingsScreen(m_test);
    co_await stack->push(screen);
    // The screen can save, replace or clear the credential, so it is read afresh instead of being
    // passed back.
    if (self)
        co_await reload();
}

// The icons are pixmaps with their colour drawn in, so a new theme needs new pixmaps and not just
// a repaint.
void CloudSyncEntryTile::restyle()
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    m_icon->setPixmap(Icons::icon(IconName::refresh, theme.primary, 20).pixmap(20, 20));
    m_icon->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 10px;").arg(cssColor(withOpacity(theme.primary, 0.12))));
    setTextColor(m_subtitle, theme.textSecondary(dark));
    m_chevron->setPixmap(Icons::icon(IconName::chevronRight, theme.textTertiary(dark), 18).pixmap(18, 18));
}

void CloudSyncEntryTile::paintEvent(QPaintEvent*)
{
    // Icon, texts and chevron are child widgets that paint themselves, which leaves just the hover
    // background to draw here.
    if (!m_hover)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accountTheme().subtleFill(isDarkTheme(this)));
    painter.drawRoundedRect(rect(), 12, 12);
}

void CloudSyncEntryTile::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CloudSyncEntryTile::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CloudSyncEntryTile::changeEvent(QEvent* event)
{
    // restyle() changes the child labels and not the tile itself, so it does not bring the same
    // event back here.
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

} // namespace veskly
