#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace veskly {

// The signed-in user's round avatar: the picture stored for the app when there is one that can be
// read, else the initial on a coloured disc. It follows AvatarStore's change counter and ignores taps.
class OrvellAvatar : public QWidget {
    Q_OBJECT
public:
    OrvellAvatar(
        QString appId, double radius, QString initial, QColor foreground, QColor background, QWidget* parent = nullptr);

    QString picturePath() const { return m_path; }
    bool showsPicture() const { return !m_picture.isNull(); }
    QString initial() const { return m_initial; }
    void setInitial(const QString& initial);

    // Reads the stored path again.
    void reload();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_appId;
    double m_radius;
    QString m_initial;
    QColor m_foreground;
    QColor m_background;
    QString m_path;
    QImage m_picture;
};

// The product icon of the account pages: the icon asset cut to rounded corners, or, when it cannot be
// loaded, a tinted box with a generic apps icon.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    AppIconView(const QString& iconAsset, QColor primary, double radius, int size, QWidget* parent = nullptr);
    bool showsAsset() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QColor m_primary;
    double m_radius;
};

// The file of an asset named the way the configuration names it ("assets/…").
QString assetFile(const QString& assetPath);

} // namespace veskly
