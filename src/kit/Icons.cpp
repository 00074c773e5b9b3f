/*
 * Turns an icon name and a colour into pictures. Each icon is a set of SVG pieces on a 24 by 24
 * grid, which svg() wraps into a document and QSvgRenderer draws. paint() draws with a given
 * painter, going through a cached picture on raster devices, while pixmap() and icon() return
 * finished pictures. Both kinds of picture live in the application-wide QPixmapCache under
 * different key prefixes, and one that has been evicted is simply rendered again.
 */
#include "Icons.h"

#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>

namespace veskly {

namespace {

// A gear outline: eight teeth round a ring, with a hole in the middle.
QString gearPath()
{
    const double cx = 12, cy = 12, outer = 9.2, inner = 7.0;
    const int teeth = 8;
    QString d;
    // Four points make a tooth, so 32 points lie 11.25 degrees apart. Of each four, the second and
    // third sit on the outer radius and form the tooth's flat top; the first and fourth sit on the
    // inner radius.
    for (int i = 0; i < teeth * 4; ++i) {
        // Subtracting a quarter turn starts the outline near the top, since y grows downwards in
        // SVG. For i = 0 the angle is -95.625 degrees on the inner radius, which gives the point
        // 11.31 5.03.
        const double angle = (i * 2 * M_PI) / (teeth * 4) - M_PI / 2 - M_PI / (teeth * 4);
        const bool top = (i % 4) == 1 || (i % 4) == 2;
        const double r = top ? outer : inner;
        // Plain markers, without an L, format numbers with a decimal point whatever the locale, as
        // SVG path data needs.
        d += QStringLiteral("%1%2 %3 ")
                 .arg(i == 0 ? QStringLiteral("M") : QStringLiteral("L"))
                 .arg(cx + r * std::cos(angle), 0, 'f', 2)
                 .arg(cy + r * std::sin(angle), 0, 'f', 2);
    }
    d += QStringLiteral("Z");
    return d;
}

// The outline is closed, so an icon can append more path data to it as long as that begins with an
// absolute M.
const QString kBubble = QStringLiteral("M5.5 4.5h13a1.5 1.5 0 0 1 1.5 1.5v9.5a1.5 1.5 0 0 1-1.5 1.5H12l-4.5 "
                                       "3.5V17H5.5A1.5 1.5 0 0 1 4 15.5V6a1.5 1.5 0 0 1 1.5-1.5z");
// The %1 stays in the text here; svg() fills in the colour.
const QString kLens
    = QStringLiteral("<circle cx='10.8' cy='10.8' r='6.3' fill='none' stroke='%1' stroke-width='1.7'/>");

// Shared by the cloud icons, which append their mark to it. A change here moves the cloud under
// all of those marks.
const QString kCloud = QStringLiteral("M7 19h10.5a4.5 4.5 0 0 0 .6-8.96A6 6 0 0 0 6.4 9.1 5 5 0 0 0 7 19z");

// Stroke paths (fill none) and fill paths for each icon.
struct IconShape {
    // Path data drawn as one path with round caps and joins. An empty string leaves this part out
    // of the document.
    QString strokes;
    // Path data filled with the icon's colour and drawn above the strokes.
    QString fills;
    // Drawn last, on top of the other two. Each %1 is replaced by the colour and no other marker
    // is filled in, so the elements carry their own stroke widths.
    QString extra; // raw SVG elements
};

// Maps a name to its pieces, with coordinates running from 0 to 24. Strokes spread half their
// width to either side, so shapes keep some distance from the edge to avoid being clipped.
IconShape shapeOf(IconName name)
{
    switch (name) {
    case IconName::add:
        return { QStringLiteral("M12 5v14M5 12h14"), {}, {} };
    case IconName::addPhoto:
        return { QStringLiteral("M13 4.5H5.5a1 1 0 0 0-1 1v13a1 1 0 0 0 1 1h13a1 1 0 0 0 1-1V11M4.5 16l4.5-4.5 3.5 3.5 "
                                "2.5-2.5 4.5 4.5M18 2.5v6M15 5.5h6"),
            {}, {} };
    case IconName::addComment:
        return { kBubble + QStringLiteral("M12 7.8v5.4M9.3 10.5h5.4"), {}, {} };
    case IconName::apps:
        return { QStringLiteral("M5 5h3v3H5zM10.5 5h3v3h-3zM16 5h3v3h-3zM5 10.5h3v3H5zM10.5 10.5h3v3h-3zM16 "
                                "10.5h3v3h-3zM5 16h3v3H5zM10.5 16h3v3h-3zM16 16h3v3h-3z"),
            {}, {} };
    case IconName::atSign:
        // The tail starts at x = 15.5, the right edge of the ring of radius 3.5 around 12, so the
        // two join.
        return { QStringLiteral("M15.5 9v4.2a2.4 2.4 0 0 0 4.8 0V12a8.3 8.3 0 1 0-3.3 6.6"), {},
            QStringLiteral("<circle cx='12' cy='12' r='3.5' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::book:
        return { QStringLiteral("M6.5 3.5H18a1 1 0 0 1 1 1v15.5H7a2 2 0 0 1-2-2v-12.5a2 2 0 0 1 1.5-2z"
                                "M5 18a2 2 0 0 1 2-2h12M9 7.5h6"),
            {}, {} };
    case IconName::bookOpen:
        return { QStringLiteral(
                     "M12 7C10.2 5.6 7.5 5 3.5 5v13c4 0 6.7.6 8.5 2 1.8-1.4 4.5-2 8.5-2V5c-4 0-6.7.6-8.5 2zM12 7v13"),
            {}, {} };
    case IconName::bookOpenFilled:
        // Filled variants leave the strokes empty and outline the full shape in the fill path,
        // since a fill gets no extra width from a stroke.
        return { {},
            QStringLiteral("M11.2 6.6C9.3 5.3 6.6 4.5 3.5 4.5a1 1 0 0 0-1 1V18a1 1 0 0 0 1 1c3.2 0 5.8.6 7.7 1.9zM12.8 "
                           "6.6c1.9-1.3 4.6-2.1 7.7-2.1a1 1 0 0 1 1 1V18a1 1 0 0 1-1 1c-3.2 0-5.8.6-7.7 1.9z"),
            {} };
    case IconName::chatBubble:
        return { kBubble, {}, {} };
    case IconName::chatBubbleFilled:
        return { {},
            QStringLiteral("M5.5 4h13A2 2 0 0 1 20.5 6v9.5a2 2 0 0 1-2 2h-6.3L7.6 21a.6.6 0 0 1-1-.5v-3H5.5a2 2 0 0 "
                           "1-2-2V6a2 2 0 0 1 2-2z"),
            {} };
    case IconName::checkCircle:
        return { QStringLiteral("M8.3 12.3l2.5 2.5 4.9-5"), {},
            QStringLiteral("<circle cx='12' cy='12' r='8.5' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::bookmarks:
        return { QStringLiteral(
                     "M5.5 7.5h9a1 1 0 0 1 1 1v12l-5.5-3.6-5.5 3.6v-12a1 1 0 0 1 1-1zM9 4.5h9.5a1 1 0 0 1 1 1v12"),
            {}, {} };
    case IconName::bubbleChart:
        return { {}, {},
            QStringLiteral("<circle cx='8' cy='14.5' r='4.3' fill='none' stroke='%1' stroke-width='1.7'/>"
                           "<circle cx='16.5' cy='7.5' r='3.2' fill='none' stroke='%1' stroke-width='1.7'/>"
                           "<circle cx='17' cy='17' r='2.2' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::chevronLeft:
        return { QStringLiteral("M14.5 6l-6 6 6 6"), {}, {} };
    case IconName::chevronRight:
        return { QStringLiteral("M9.5 6l6 6-6 6"), {}, {} };
    case IconName::close:
        return { QStringLiteral("M6.5 6.5l11 11M17.5 6.5l-11 11"), {}, {} };
    case IconName::cloud:
        return { kCloud, {}, {} };
    case IconName::cloudDone:
        return { kCloud + QStringLiteral("M9.3 13.6l2 2 3.6-3.6"), {}, {} };
    case IconName::cloudOff:
        return { kCloud + QStringLiteral("M4 4l16 16"), {}, {} };
    case IconName::cloudDownload:
        return { kCloud + QStringLiteral("M12 10.5v6M9.5 14l2.5 2.5 2.5-2.5"), {}, {} };
    case IconName::delete_:
        return { QStringLiteral("M4.5 6.5h15M9.5 6.5V4.5h5v2M6.5 6.5l1 13h9l1-13M10.2 10v6M13.8 10v6"), {}, {} };
    case IconName::copy:
        return { QStringLiteral("M9 8.5h9.5a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1v-10a1 1 0 0 1 1-1zM16 "
                                "8.5V5a1 1 0 0 0-1-1H5.5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1H8"),
            {}, {} };
    case IconName::download:
        return { QStringLiteral("M12 4v10.5M7.5 10l4.5 4.5 4.5-4.5M5 19.5h14"), {}, {} };
    case IconName::edit:
        return { QStringLiteral(
                     "M4.5 19.5l.8-3.8L15.6 5.4a1.9 1.9 0 0 1 2.7 0l.3.3a1.9 1.9 0 0 1 0 2.7L8.3 18.7zM13.8 7.2l3 3"),
            {}, {} };
    case IconName::editNote:
        return { QStringLiteral("M4.5 6h11M4.5 10h11M4.5 14h6M13 20l.6-2.6 5.6-5.6a1.3 1.3 0 0 1 1.9 0l.1.1a1.3 1.3 0 "
                                "0 1 0 1.9l-5.6 5.6z"),
            {}, {} };
    case IconName::errorOutline:
        // The second piece is a line only 0.2 long. Its round caps make it a dot about as wide as
        // the stroke; a butt cap would leave a thin sliver.
        return { QStringLiteral("M12 7.5v5.5M12 16.2v.2"), {},
            QStringLiteral("<circle cx='12' cy='12' r='8.5' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::eye:
        return { QStringLiteral("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"), {},
            QStringLiteral("<circle cx='12' cy='12' r='3' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::eyeOff:
        // The eye's outline is left open between (6.6, 7.4) and (9.9, 5.8) and again between
        // (18.9, 15.4) and (16.6, 17.2). The diagonal slash passes through these gaps, so the
        // lines do not run into each other.
        return { QStringLiteral("M9.9 5.8A9.4 9.4 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.6 3.4M6.6 7.4C4 9.1 "
                                "2.5 12 2.5 12S6 18.5 12 18.5a9 9 0 0 0 4.6-1.3"
                                "M9.9 9.9a3 3 0 0 0 4.2 4.2M4 4l16 16"),
            {}, {} };
    case IconName::file:
        return { QStringLiteral("M6.5 3.5h7.5l4.5 4.5v12.5h-12zM13.5 3.5V8.5h5M9 13h6M9 16.5h6"), {}, {} };
    case IconName::globe:
        return {
            QStringLiteral(
                "M3.5 12h17M12 3.5c2.3 2.3 3.5 5.1 3.5 8.5s-1.2 6.2-3.5 8.5c-2.3-2.3-3.5-5.1-3.5-8.5S9.7 5.8 12 3.5z"),
            {}, QStringLiteral("<circle cx='12' cy='12' r='8.5' fill='none' stroke='%1' stroke-width='1.7'/>")
        };
    case IconName::gridView:
        return { QStringLiteral("M4.5 4.5h6v6h-6zM13.5 4.5h6v6h-6zM4.5 13.5h6v6h-6zM13.5 13.5h6v6h-6z"), {}, {} };
    case IconName::image:
        return { QStringLiteral("M5.5 4.5h13a1 1 0 0 1 1 1v13a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1zM4.5 "
                                "16l4.5-4.5 3.5 3.5 2.5-2.5 4.5 4.5"),
            {}, QStringLiteral("<circle cx='15.5' cy='8.8' r='1.5' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::imageBroken:
        return { QStringLiteral("M19.5 11.5v-6a1 1 0 0 0-1-1h-13a1 1 0 0 0-1 1v7.5l3-3 3 3 3-3 3 3zM4.5 16.5v2a1 1 0 0 "
                                "0 1 1h13a1 1 0 0 0 1-1v-3l-3 3-3-3-3 3-3-3z"),
            {}, {} };
    case IconName::info:
        return { QStringLiteral("M12 11v5.5M12 7.6v.2"), {},
            QStringLiteral("<circle cx='12' cy='12' r='8.5' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::lightbulb:
        return { QStringLiteral("M9.5 18h5M10.5 21h3M12 3a6 6 0 0 0-3.6 10.8c.7.5 1.1 1.3 1.1 2.1v.1h5v-.1c0-.8.4-1.6 "
                                "1.1-2.1A6 6 0 0 0 12 3z"),
            {}, {} };
    case IconName::listView:
        return { QStringLiteral("M9 6.5h11M9 12h11M9 17.5h11M4.5 6.5h.5M4.5 12h.5M4.5 17.5h.5"), {}, {} };
    case IconName::lock:
        return { QStringLiteral("M6.5 10.5h11a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1v-8a1 1 0 0 1 1-1zM8.5 "
                                "10.5V7.5a3.5 3.5 0 0 1 7 0v3M12 14.5v2.5"),
            {}, {} };
    case IconName::mail:
        return { QStringLiteral(
                     "M4.5 5.5h15a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1h-15a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1zM4 6.5l8 6 8-6"),
            {}, {} };
    case IconName::moon:
        return { QStringLiteral("M19.5 14.6A8 8 0 0 1 9.4 4.5a8 8 0 1 0 10.1 10.1z"), {}, {} };
    case IconName::moreHoriz:
        return { {}, {},
            QStringLiteral("<circle cx='6' cy='12' r='1.7' fill='%1'/><circle cx='12' cy='12' r='1.7' "
                           "fill='%1'/><circle cx='18' cy='12' r='1.7' fill='%1'/>") };
    case IconName::notes:
        return { QStringLiteral("M6 3.5h12a1 1 0 0 1 1 1v15a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-15a1 1 0 0 1 1-1zM8.5 "
                                "8h7M8.5 12h7M8.5 16h4"),
            {}, {} };
    case IconName::openInNew:
        return { QStringLiteral(
                     "M13.5 4.5h6v6M19.5 4.5l-8 8M17.5 14v4.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1H10"),
            {}, {} };
    case IconName::person:
        return { QStringLiteral("M4.5 20c0-3.6 3.4-6 7.5-6s7.5 2.4 7.5 6"), {},
            QStringLiteral("<circle cx='12' cy='8' r='4' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::personFilled:
        return { {}, QStringLiteral("M4 20.5c0-4 3.6-6.8 8-6.8s8 2.8 8 6.8z"),
            QStringLiteral("<circle cx='12' cy='7.8' r='4.3' fill='%1'/>") };
    case IconName::privacy:
        return { QStringLiteral("M12 3l7.5 3v5.5c0 4.5-3.2 8.2-7.5 9.5-4.3-1.3-7.5-5-7.5-9.5V6zM10 11.5a2 2 0 1 1 4 "
                                "0v1M9.5 12.5h5v3.5h-5z"),
            {}, {} };
    case IconName::qrCode:
        // Strokes and fills work together here: an outlined corner square runs from 4 to 10 and
        // its filled centre from 6 to 8, leaving an even gap around it.
        return {
            QStringLiteral(
                "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2.5v2.5H14zM17.5 17.5H20V20h-2.5zM17.5 14H20M14 20h.5"),
            QStringLiteral("M6 6h2v2H6zM16 6h2v2h-2zM6 16h2v2H6z"), {}
        };
    case IconName::refresh:
        return { QStringLiteral("M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4.5v4.5H15"), {}, {} };
    case IconName::search:
        // The handle ends at (15.4, 15.4), about 6.5 from the lens centre. That is just past the
        // radius of 6.3, so its round cap meets the ring.
        return { QStringLiteral("M20 20l-4.6-4.6"), {}, kLens };
    case IconName::searchOff:
        // The cross runs from 8.6 to 13 both ways, which centres it on the lens at 10.8. Moving
        // the lens means moving the cross and the handle too.
        return { QStringLiteral("M20 20l-4.6-4.6M8.6 8.6l4.4 4.4M13 8.6l-4.4 4.4"), {}, kLens };
    case IconName::settings:
        // The outline is computed anew on each call, and the hole comes from the circle, not from
        // the path.
        return { gearPath(), {},
            QStringLiteral("<circle cx='12' cy='12' r='2.8' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::share:
        return { QStringLiteral("M8.2 10.8l7.6-4.2M8.2 13.2l7.6 4.2"), {},
            QStringLiteral("<circle cx='17.8' cy='5.6' r='2.4' fill='none' stroke='%1' stroke-width='1.7'/><circle "
                           "cx='6.2' cy='12' r='2.4' fill='none' stroke='%1' stroke-width='1.7'/><circle cx='17.8' "
                           "cy='18.4' r='2.4' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::sparkle:
        return { {},
            QStringLiteral("M12 3l1.9 5.6L19.5 10.5l-5.6 1.9L12 18l-1.9-5.6L4.5 10.5l5.6-1.9zM18.5 15l.8 2.2 "
                           "2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z"),
            {} };
    case IconName::sun:
        return { QStringLiteral("M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 "
                                "18.7l1.4-1.4M17.3 6.7l1.4-1.4"),
            {}, QStringLiteral("<circle cx='12' cy='12' r='4' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::systemUpdate:
        return { QStringLiteral("M7.5 2.5h9a1 1 0 0 1 1 1v17a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1v-17a1 1 0 0 1 1-1zM12 "
                                "7.5v7M9 11.5l3 3 3-3M10.5 18.5h3"),
            {}, {} };
    case IconName::trendingUp:
        return { QStringLiteral("M3.5 17l5.5-5.5 4 4 7.5-7.5M15 8h5.5v5.5"), {}, {} };
    case IconName::trendingUpFilled:
        // The same path as trendingUp; only the heavier stroke from strokeWidthOf() tells the two
        // apart.
        return { QStringLiteral("M3.5 17l5.5-5.5 4 4 7.5-7.5M15 8h5.5v5.5"), {}, {} };
    case IconName::verifiedUser:
        return { QStringLiteral(
                     "M12 3l7.5 3v5.5c0 4.5-3.2 8.2-7.5 9.5-4.3-1.3-7.5-5-7.5-9.5V6zM8.8 12l2.2 2.2 4.2-4.4"),
            {}, {} };
    case IconName::warning:
        return { QStringLiteral("M12 4l9 16H3zM12 10v4.5M12 17v.2"), {}, {} };
    case IconName::tune:
        // Each line is broken where its ring sits, so it does not show through the unfilled
        // middle. The top line stops at 13 and resumes at 17, the edges of a ring of radius 2
        // around 15.
        return { QStringLiteral("M4 7h9M17 7h3M4 17h3M11 17h9M4 12h4M12 12h8"), {},
            QStringLiteral("<circle cx='15' cy='7' r='2' fill='none' stroke='%1' stroke-width='1.7'/>"
                           "<circle cx='9' cy='17' r='2' fill='none' stroke='%1' stroke-width='1.7'/>"
                           "<circle cx='10' cy='12' r='2' fill='none' stroke='%1' stroke-width='1.7'/>") };
    case IconName::cloudSync:
        return { kCloud
                + QStringLiteral("M9.2 12.6a2.9 2.9 0 0 1 5.1-1.3M14.8 14a2.9 2.9 0 0 1-5.1 1.3M14.6 9.9v1.6h-1.6M9.4 "
                                 "16.7v-1.6h1.6"),
            {}, {} };
    case IconName::robot:
        return { QStringLiteral("M6.5 8.5h11a1.5 1.5 0 0 1 1.5 1.5v7.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 "
                                "17.5V10a1.5 1.5 0 0 1 1.5-1.5zM12 8.5V5.5M3 12.5v3M21 12.5v3M10 16h4"),
            {},
            QStringLiteral(
                "<circle cx='12' cy='4.6' r='1.1' fill='none' stroke='%1' stroke-width='1.5'/>"
                "<circle cx='9.3' cy='12.4' r='1.1' fill='%1'/><circle cx='14.7' cy='12.4' r='1.1' fill='%1'/>") };
    case IconName::storage:
        return { QStringLiteral(
                     "M4.5 5h15v4.5h-15zM4.5 9.5h15V14h-15zM4.5 14h15v4.5h-15zM7.5 7.3h.2M7.5 11.8h.2M7.5 16.3h.2"),
            {}, {} };
    case IconName::unfoldMore:
        return { QStringLiteral("M8 9.5l4-4 4 4M8 14.5l4 4 4-4"), {}, {} };
    case IconName::swapVert:
        return { QStringLiteral("M8.5 18.5V5.5M5 9l3.5-3.5L12 9M15.5 5.5v13M12 15l3.5 3.5L19 15"), {}, {} };
    case IconName::palette:
        return { QStringLiteral("M12 3.5a8.5 8.5 0 0 0 0 17c1.1 0 1.7-.8 1.7-1.6 0-.5-.2-.8-.4-1.1-.3-.3-.4-.7-.4-1.1 "
                                "0-.9.7-1.6 1.6-1.6h2a4 4 0 0 0 4-4c0-4.2-3.8-7.6-8.5-7.6z"),
            {},
            QStringLiteral(
                "<circle cx='7.8' cy='11.5' r='1.2' fill='%1'/><circle cx='10.2' cy='7.6' r='1.2' fill='%1'/>"
                "<circle cx='14.6' cy='7.8' r='1.2' fill='%1'/><circle cx='17' cy='11.4' r='1.2' fill='%1'/>") };
    case IconName::cloudUpload:
        return { kCloud + QStringLiteral("M12 16.5v-5M9.8 13.4l2.2-2.2 2.2 2.2"), {}, {} };
    case IconName::screen:
        return { QStringLiteral("M8 3.5h8a1.5 1.5 0 0 1 1.5 1.5v14a1.5 1.5 0 0 1-1.5 1.5H8A1.5 1.5 0 0 1 6.5 19V5A1.5 "
                                "1.5 0 0 1 8 3.5zM10.5 17.5h3M12 8v1M12 14v1M9 11.5h1M14 11.5h1"),
            {}, {} };
    }
    // Reached only by a value without a case above. All three parts are then empty, and svg()
    // returns a document that draws nothing.
    return {};
}

double strokeWidthOf(IconName name)
{
    // In grid units, so the stroke scales with the icon: 1.7 pixels at size 24 and 3.4 at size 48.
    // It applies to the strokes part only.
    return name == IconName::trendingUpFilled ? 2.4 : 1.7;
}

} // namespace

QByteArray Icons::svg(IconName name, const QColor& color)
{
    const IconShape shape = shapeOf(name);
    // This form of the name drops the alpha, so the alpha goes separately into the document's
    // opacity. An alpha of 128 out of 255 becomes 0.502.
    const QString c = color.name(QColor::HexRgb);
    const QString opacity = QString::number(color.alphaF(), 'f', 3);
    QString body;
    // Passing all the values to one arg() call replaces the markers in a single pass, so nothing
    // inside a value is taken for a marker.
    if (!shape.strokes.isEmpty())
        body += QStringLiteral(
            "<path d='%1' fill='none' stroke='%2' stroke-width='%3' stroke-linecap='round' stroke-linejoin='round'/>")
                    .arg(shape.strokes, c, QString::number(strokeWidthOf(name)));
    if (!shape.fills.isEmpty())
        body += QStringLiteral("<path d='%1' fill='%2'/>").arg(shape.fills, c);
    if (!shape.extra.isEmpty())
        body += shape.extra.arg(c);
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' opacity='%1'>%2</svg>")
        .arg(opacity, body)
        .toUtf8();
}

namespace {

void renderSvg(QPainter& painter, IconName name, const QRectF& square, const QColor& color)
{
    // The SVG is built and parsed on every call, which is why the callers keep the result in a
    // cache where they can. The 24 by 24 view box is scaled to fill the square.
    QSvgRenderer renderer(Icons::svg(name, color));
    renderer.render(&painter, square);
}

// Where a square falls in device pixels, to 1/64 of a pixel: the whole pixel it starts in, its
// offset within that pixel and its size. Icons drawn at the same such place look the same.
struct DevicePlace {
    // Left out of the cache key, so the same icon at another whole pixel reuses the picture.
    QPoint origin;
    // From 0 to 64 inclusive: a fraction of 0.995 rounds up to 64.
    QPoint offset64;
    // A side of 20 device pixels is stored as 1280.
    QSize size64;
};

} // namespace

void Icons::paint(QPainter& painter, IconName name, const QRectF& rect, const QColor& color)
{
    // The icon gets the largest square that fits, centred in the rectangle. A 30 by 20 rectangle
    // gives a square of 20 that starts 5 from the left.
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Pictures stand for drawing on raster devices only, under a transform that only moves and
    // scales; anything else (a vector device, a rotation) gets the SVG itself.
    const QTransform toDevice = painter.deviceTransform();
    const QPaintEngine* engine = painter.paintEngine();
    // Transform types are ordered by complexity, so this comparison lets through none, translation
    // and scaling, and sends rotation, shear and projection to the direct path.
    if (side <= 0 || !engine || engine->type() != QPaintEngine::Raster || toDevice.type() > QTransform::TxScale) {
        renderSvg(painter, name, square, color);
        return;
    }
    // Drawn from a picture kept per icon, colour, device size and place within a device pixel, so
    // a repaint is a copy instead of parsing and rendering the SVG again.
    const QRectF onDevice = toDevice.mapRect(square);
    // Under a scale of 1.25, a square of 16 at (10, 10) falls at 12.5 with a side of 20. The
    // origin is then 12, the offset 32 and the size 1280.
    DevicePlace place;
    place.origin = QPoint(qFloor(onDevice.x()), qFloor(onDevice.y()));
    place.offset64 = ((onDevice.topLeft() - QPointF(place.origin)) * 64).toPoint();
    place.size64 = (onDevice.size() * 64).toSize();
    // A side under 1/128 of a device pixel rounds to 0, and there is nothing to draw.
    if (place.size64.isEmpty())
        return;
    // Whole numbers make the key repeat exactly from one repaint to the next, where raw
    // floating-point positions could differ by tiny amounts. The colour includes its alpha, so
    // translucent variants get their own pictures.
    const QString key = QStringLiteral("viconp:%1:%2:%3:%4:%5:%6")
                            .arg(int(name))
                            .arg(color.rgba())
                            .arg(place.size64.width())
                            .arg(place.size64.height())
                            .arg(place.offset64.x())
                            .arg(place.offset64.y());
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        // The square keeps its fractional offset inside the picture, so edges are smoothed as they
        // would be on the device. An offset of 0.5 and a side of 20 end at 20.5, hence a picture
        // 21 pixels wide.
        const QRectF within(QPointF(place.offset64) / 64, QSizeF(place.size64) / 64);
        pm = QPixmap(qCeil(within.right()), qCeil(within.bottom()));
        // A new pixmap starts with undefined contents, so it has to be cleared before drawing on
        // it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        renderSvg(p, name, within, color);
        // The painter must finish before the picture is handed to the cache.
        p.end();
        // The drawing below uses the local copy, so it does not matter whether the cache keeps the
        // entry.
        QPixmapCache::insert(key, pm);
    }
    // The picture's pixels land on whole device pixels, one to one.
    const QRectF target = toDevice.inverted().mapRect(QRectF(QPointF(place.origin), QSizeF(pm.size())));
    // The target is in the painter's own units, so its transform brings it back to the device
    // pixels chosen above. At a scale of 1.25, a picture of 21 pixels gets a target 16.8 wide.
    painter.drawPixmap(target, pm, QRectF(pm.rect()));
}

// The size is in logical pixels and the picture holds size times dpr real ones, rounded up: 20 at
// 1.5 gives 30, and 18 at 1.25 gives 23.
QPixmap Icons::pixmap(IconName name, const QColor& color, int size, qreal dpr)
{
    // The ratio is part of the key, because the same size on another screen needs a different
    // number of pixels. The prefix differs from the one in paint(), so the two sets of keys cannot
    // meet.
    const QString key = QStringLiteral("vicon:%1:%2:%3:%4").arg(int(name)).arg(color.rgba()).arg(size).arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    pm = QPixmap(qCeil(size * dpr), qCeil(size * dpr));
    pm.fill(Qt::transparent);
    {
        // The painter lives in its own scope, so it has ended before the pixmap is changed and
        // shared below.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderSvg(p, name, QRectF(0, 0, pm.width(), pm.height()), color);
    }
    // Set only after drawing. Were it set earlier, the painter would work in logical units, and a
    // rectangle of pm.width() would reach past the picture on a dense screen.
    pm.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon Icons::icon(IconName name, const QColor& color, int size)
{
    QIcon icon;
    // Holds one picture for normal and one for double density, between which QIcon chooses when it
    // draws. A size of 20 gives pictures of 20 and 40 pixels.
    icon.addPixmap(pixmap(name, color, size, 1.0));
    icon.addPixmap(pixmap(name, color, size, 2.0));
    return icon;
}

} // namespace veskly
