/*
 * Draws the round account avatar and the rounded app icon, each with a drawn replacement when
 * there is no picture. The avatar reloads whenever AvatarStore reports a change, while the app
 * icon reads its file once, in the constructor.
 */
#include "account/ui/OrvellAvatar.h"

#include <QPainter>
#include <QPainterPath>

#include "account/services/AvatarStore.h"
#include "kit/Icons.h"
#include "platform/AppPaths.h"
#include "platform/StyleColor.h"

namespace veskly {

OrvellAvatar::OrvellAvatar(
    QString appId, double radius, QString initial, QColor foreground, QColor background, QWidget* parent)
    : QWidget(parent)
    , m_appId(std::move(appId))
    , m_radius(radius)
    , m_initial(std::move(initial))
    , m_foreground(foreground)
    , m_background(background)
{
    setObjectName(QStringLiteral("OrvellAvatar"));
    // Rounded up so that a fractional circle fits: radius 17.3 needs 34.6 px and gets a side of
    // 35.
    const int side = int(std::ceil(radius * 2));
    setFixedSize(side, side);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&AvatarStore::version(), &AvatarStore::changed, this, [this] { reload(); });
    reload();
}

void OrvellAvatar::setInitial(const QString& initial)
{
    m_initial = initial;
    update();
}

void OrvellAvatar::reload()
{
    const QString path = AvatarStore::path(m_appId);
    // A picture already loaded from this path is not read again, so a replaced file shows only
    // under a new path. An earlier failed read is retried.
    if (path == m_path && (path.isEmpty() || !m_picture.isNull()))
        return;
    m_path = path;
    // A missing or unreadable file leaves the letter disc.
    m_picture = path.isEmpty() ? QImage() : QImage(path);
    update();
}

void OrvellAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, m_radius * 2, m_radius * 2);
    if (!m_picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        p.setClipPath(clip);
        p.drawImage(circle, m_picture);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawEllipse(circle);
    QFont f = font();
    // The letter scales with the disc: radius 20 gives 16.2, so 16 px. The minimum of 1 is there
    // because Qt rejects a pixel size of zero.
    f.setPixelSize(qMax(1, int(std::round(m_radius * 0.81))));
    f.setBold(true);
    p.setFont(f);
    p.setPen(m_foreground);
    p.drawText(circle, Qt::AlignCenter, m_initial);
}

// Drops one leading "assets/", since assetsDir() stands for that folder: "assets/icons/a.png"
// becomes "icons/a.png" below it. Other paths are appended whole.
QString assetFile(const QString& assetPath)
{
    const QString prefix = QStringLiteral("assets/");
    return AppPaths::assetsDir() + QLatin1Char('/')
        + (assetPath.startsWith(prefix) ? assetPath.mid(prefix.size()) : assetPath);
}

AppIconView::AppIconView(const QString& iconAsset, QColor primary, double radius, int size, QWidget* parent)
    : QWidget(parent)
    , m_image(iconAsset.isEmpty() ? QImage() : QImage(assetFile(iconAsset)))
    , m_primary(primary)
    , m_radius(radius)
{
    setObjectName(QStringLiteral("AppIconView"));
    setFixedSize(size, size);
}

void AppIconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    if (!m_image.isNull()) {
        p.setClipPath(clip);
        p.drawImage(box, m_image);
        return;
    }
    p.fillPath(clip, withOpacity(m_primary, 0.12));
    // The symbol takes half the width, centred: a 48 px view gets a 24 px symbol at offset 12.
    const double icon = width() / 2.0;
    Icons::paint(p, IconName::apps, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), m_primary);
}

} // namespace veskly
