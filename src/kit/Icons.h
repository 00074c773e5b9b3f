#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace veskly {

// The program's own line icons, drawn from small SVG paths on a 24-unit grid so they stay crisp at
// any size and take any colour. Outlined by default; a few have a filled form for selected states.
enum class IconName {
    add,
    addPhoto,
    addComment,
    apps,
    atSign,
    book,
    bookOpen,
    bookOpenFilled,
    bookmarks,
    bubbleChart,
    chatBubble,
    chatBubbleFilled,
    checkCircle,
    chevronLeft,
    chevronRight,
    close,
    cloud,
    cloudDone,
    cloudOff,
    cloudDownload,
    copy,
    delete_,
    download,
    edit,
    editNote,
    errorOutline,
    eye,
    eyeOff,
    file,
    globe,
    gridView,
    image,
    imageBroken,
    info,
    lightbulb,
    listView,
    lock,
    mail,
    moon,
    moreHoriz,
    notes,
    openInNew,
    person,
    personFilled,
    privacy,
    qrCode,
    refresh,
    search,
    searchOff,
    settings,
    share,
    sparkle,
    sun,
    systemUpdate,
    trendingUp,
    trendingUpFilled,
    verifiedUser,
    warning,
    // settings rows and tabs
    tune,
    cloudSync,
    robot,
    storage,
    unfoldMore,
    swapVert,
    palette,
    cloudUpload,
    screen,
};

class Icons {
public:
    // The SVG document of the icon in the given colour.
    static QByteArray svg(IconName name, const QColor& color);
    // Paints the icon into the rectangle (kept square, centred).
    static void paint(QPainter& painter, IconName name, const QRectF& rect, const QColor& color);
    // A pixmap of size × size logical pixels at the given device pixel ratio; cached.
    static QPixmap pixmap(IconName name, const QColor& color, int size, qreal dpr = 1.0);
    static QIcon icon(IconName name, const QColor& color, int size = 24);
};

} // namespace veskly
