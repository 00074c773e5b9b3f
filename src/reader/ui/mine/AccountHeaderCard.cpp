/*
 * Paints an account row by hand: a lettered square, two lines of text and a chevron. Both texts
 * are read from the session at each paint, so a session change needs just a repaint and a new
 * accessible name. A click goes through openAccount, which pushes the account page on the
 * enclosing stack.
 */
#include "reader/ui/mine/AccountHeaderCard.h"

#include <QPainter>
#include <QPainterPath>

#include "account/lifecycle/OrvellAccount.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "platform/AppFonts.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

const QString kProductName = QStringLiteral("Veskly");

} // namespace

AccountHeaderCard::AccountHeaderCard(QWidget* parent)
    : CardButton(QStringLiteral("AccountHeaderCard"), parent)
{
    // Without a container m_session stays null, and both text methods then give their signed-out
    // wording.
    if (AccountContainer* container = OrvellAccount::container()) {
        m_session = &container->sessionProvider();
        connect(m_session, &SessionNotifier::changed, this, [this] {
            // The text is painted rather than held in a label, so assistive tools learn of it
            // through this name.
            setAccessibleName(titleText());
            update();
        });
    }
    setAccessibleName(titleText());
    connect(this, &QAbstractButton::clicked, this, &AccountHeaderCard::openAccount);
}

QString AccountHeaderCard::titleText() const
{
    const std::optional<AccountSession> session = m_session ? m_session->session() : std::nullopt;
    return session ? session->email : QStringLiteral("登录 / 注册");
}

QString AccountHeaderCard::subtitleText() const
{
    const std::optional<AccountSession> session = m_session ? m_session->session() : std::nullopt;
    if (!session)
        return QStringLiteral("登录后，云盘配置随账号走，换台设备也能接着读");
    // With an empty email the title has nothing to show, so this line is what tells the user they
    // are signed in.
    return session->email.isEmpty() ? QStringLiteral("已登录") : QStringLiteral("书籍与数据存在你自己的设备里");
}

void AccountHeaderCard::openAccount()
{
    // Asked again at click time rather than remembered from construction.
    if (!OrvellAccount::container())
        return;
    if (PageStack* stack = PageStack::of(this))
        stack->push(buildAccountScreen());
}

QSize AccountHeaderCard::sizeHint() const
{
    return QSize(360, 76);
}

QSize AccountHeaderCard::minimumSizeHint() const
{
    return QSize(200, 76);
}

void AccountHeaderCard::paintEvent(QPaintEvent*)
{
    const AppColorScheme& c = ActiveTheme::colors();
    QPainter p(this);
    paintCard(p);
    p.setRenderHint(QPainter::TextAntialiasing);

    // At the hinted height of 76 the top is (76 - 44) / 2 = 16, equal to the left inset.
    const QRectF mark(16, (height() - 44) / 2.0, 44, 44);
    QPainterPath square;
    square.addRoundedRect(mark, 12, 12);
    p.fillPath(square, accentColor());
    QFont serif(AppFonts::familyOf(AppFonts::kSourceHanSerif));
    serif.setPixelSize(22);
    serif.setWeight(QFont::DemiBold);
    p.setFont(serif);
    p.setPen(Qt::white);
    p.drawText(mark, Qt::AlignCenter, kProductName.left(1));

    const int textLeft = int(mark.right()) + 14;
    // The 44 keeps text clear of the chevron, which starts 36 from the right edge. At width 360
    // the text starts at 74 and gets 242, ending at 316, 8 short of the chevron.
    const int textWidth = width() - textLeft - 44;
    QFont title = AppTextStyles::sized(16, QFont::Bold);
    p.setFont(title);
    p.setPen(c.onSurface);
    // Both lines are placed from the middle: at height 76 the title spans 14 to 38 and the
    // subtitle 40 to 60. Long text, such as an email, is elided.
    p.drawText(QRect(textLeft, height() / 2 - 24, textWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(title).elidedText(titleText(), Qt::ElideRight, textWidth));
    QFont sub = AppTextStyles::sized(12);
    p.setFont(sub);
    p.setPen(c.onSurfaceVariant);
    p.drawText(QRect(textLeft, height() / 2 + 2, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(sub).elidedText(subtitleText(), Qt::ElideRight, textWidth));
    Icons::paint(p, IconName::chevronRight, QRectF(width() - 36, (height() - 20) / 2.0, 20, 20), c.onSurfaceVariant);
}

} // namespace veskly
