#pragma once

#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace veskly {

// A picture from an address that the configuration or a server named, drawn into a fixed box with
// rounded corners. It is fetched only over https (or from this machine), at most kMaxBytes, without
// following redirects; while it loads and when it fails, the fallback view shows instead.
class NetworkImage : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, loaded, failed };
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

    // The views are taken over; loading may be none (the fallback shows while loading too).
    NetworkImage(const QString& url, QSize size, double radius, QWidget* fallback, QWidget* loading = nullptr,
        QWidget* parent = nullptr);

    State state() const { return m_state; }
    QUrl url() const { return m_url; }

    // Whether an address may be fetched at all.
    static bool isFetchable(const QUrl& url);

Q_SIGNALS:
    void stateChanged(veskly::NetworkImage::State state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> load(QPointer<NetworkImage> self, QUrl url);
    void setState(State state);

    QUrl m_url;
    double m_radius;
    State m_state = State::loading;
    QPixmap m_pixmap;
    QWidget* m_fallback;
    QWidget* m_loading;
};

} // namespace veskly
