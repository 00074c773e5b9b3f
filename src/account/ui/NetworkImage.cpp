/*
 * Shows a picture from the network in a fixed box, with other views in its place until it arrives.
 * The constructor either fails at once or starts load, which ends by calling setState with loaded
 * or failed if the widget still exists. setState switches the child views, and paintEvent draws
 * only once loaded.
 */
#include "account/ui/NetworkImage.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "account/network/TransferUrl.h"
#include "account/ui/AccountWidgets.h"
#include "platform/HttpClient.h"

namespace veskly {

NetworkImage::NetworkImage(
    const QString& url, QSize size, double radius, QWidget* fallback, QWidget* loading, QWidget* parent)
    : QWidget(parent)
    , m_url(url.trimmed(), QUrl::StrictMode)
    , m_radius(radius)
    , m_fallback(fallback)
    , m_loading(loading)
{
    setFixedSize(size);
    // setParent hides a widget, so the views are placed first and setState then shows the right
    // one. Its signal fires here before a caller can connect, so read state() after construction.
    for (QWidget* view : { m_fallback, m_loading }) {
        if (!view)
            continue;
        view->setParent(this);
        view->setGeometry(rect());
    }
    if (!isFetchable(m_url)) {
        setState(State::failed);
        return;
    }
    setState(State::loading);
    runUnawaited(load(QPointer<NetworkImage>(this), m_url));
}

bool NetworkImage::isFetchable(const QUrl& url)
{
    return isTrustedTransferUrl(url);
}

// Static and given a QPointer, because the widget may be destroyed while the request runs. A
// failed request, a body over kMaxBytes and undecodable data all leave image null.
QCoro::Task<> NetworkImage::load(QPointer<NetworkImage> self, QUrl url)
{
    QImage image;
    try {
        HttpClientOptions options;
        options.connectTimeoutMs = 15000;
        options.receiveTimeoutMs = 15000;
        options.maxRedirects = 0;
        HttpClient client(options);
        HttpRequest request;
        request.path = url.toString(QUrl::FullyEncoded);
        const HttpResponse response = co_await client.send(std::move(request));
        if (response.body.size() <= kMaxBytes)
            image.loadFromData(response.body);
    } catch (...) {
        // Falls back below.
    }
    if (!self)
        co_return;
    if (image.isNull()) {
        self->setState(State::failed);
        co_return;
    }
    // Scales in device pixels until the box is covered. For a 40x40 box at ratio 2, a 200x100
    // picture becomes 160x80, is drawn as 80x40 from x = -20, and the clip cuts both sides.
    const qreal dpr = self->devicePixelRatioF();
    self->m_pixmap = QPixmap::fromImage(
        image.scaled(self->size() * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    self->m_pixmap.setDevicePixelRatio(dpr);
    self->setState(State::loaded);
}

void NetworkImage::setState(State state)
{
    m_state = state;
    if (m_loading) {
        m_loading->setVisible(state == State::loading);
        if (m_fallback)
            m_fallback->setVisible(state == State::failed);
    } else if (m_fallback) {
        m_fallback->setVisible(state != State::loaded);
    }
    update();
    Q_EMIT stateChanged(state);
}

void NetworkImage::paintEvent(QPaintEvent*)
{
    if (m_state != State::loaded)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.setClipPath(clip);
    const QSizeF drawn = QSizeF(m_pixmap.size()) / m_pixmap.devicePixelRatio();
    const QPointF origin((width() - drawn.width()) / 2, (height() - drawn.height()) / 2);
    p.drawPixmap(origin, m_pixmap);
}

} // namespace veskly
