/*
 * Turns a glyph and a colour into an icon by writing a small SVG and rasterising it. shapeOf
 * supplies the path data, and readerGlyph wraps it in markup with the colour and draws it at two
 * pixel densities. Nothing is cached, so a repeated call does the work again.
 */
#include "ReaderGlyphs.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace veskly {

namespace {

struct GlyphShape {
    QString strokes;
    QString fills;
};

GlyphShape shapeOf(ReaderGlyph glyph)
{
    // A glyph here is either stroked or filled; the other string stays empty and readerGlyph
    // leaves out its path element.
    switch (glyph) {
    case ReaderGlyph::arrowBack:
        return { QStringLiteral("M19 12H5.5M11 6l-6 6 6 6"), {} };
    case ReaderGlyph::bookmark:
        return { QStringLiteral("M7 4h10a1 1 0 0 1 1 1v15l-6-4-6 4V5a1 1 0 0 1 1-1z"), {} };
    case ReaderGlyph::bookmarkFilled:
        return { {}, QStringLiteral("M7 3.5h10A1.5 1.5 0 0 1 18.5 5v16l-6.5-4.3L5.5 21V5A1.5 1.5 0 0 1 7 3.5z") };
    case ReaderGlyph::fullscreen:
        return { QStringLiteral("M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"), {} };
    case ReaderGlyph::fullscreenExit:
        return { QStringLiteral("M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5"), {} };
    case ReaderGlyph::textFields:
        return { QStringLiteral("M3.5 6.5V5h10v1.5M8.5 5v14M6.5 19h4M13.5 11.5V10.5h7v1M17 10.5V19M15.5 19h3"), {} };
    case ReaderGlyph::undo:
        return { QStringLiteral("M9 14L4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11"), {} };
    case ReaderGlyph::cloudSync:
        return { QStringLiteral(
                     "M7 19h10.5a4.5 4.5 0 0 0 .6-8.96A6 6 0 0 0 6.4 9.1 5 5 0 0 0 7 19zM10 12.5l2-2 2 2M12 10.5v5"),
            {} };
    case ReaderGlyph::share:
        return { QStringLiteral("M12 15V4M8 8l4-4 4 4M5 13v6a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-6"), {} };
    }
    return {};
}

} // namespace

QIcon readerGlyph(ReaderGlyph glyph, const QColor& color, int size)
{
    const GlyphShape shape = shapeOf(glyph);
    // The hex form drops the alpha, which is applied as the opacity of the whole svg element
    // instead.
    const QString c = color.name(QColor::HexRgb);
    QString body;
    if (!shape.strokes.isEmpty())
        body += QStringLiteral("<path d='%1' fill='none' stroke='%2' stroke-width='1.8' stroke-linecap='round' "
                               "stroke-linejoin='round'/>")
                    .arg(shape.strokes, c);
    if (!shape.fills.isEmpty())
        body += QStringLiteral("<path d='%1' fill='%2'/>").arg(shape.fills, c);
    const QByteArray svg
        = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' opacity='%1'>%2</svg>")
              .arg(color.alphaF())
              .arg(body)
              .toUtf8();
    QIcon icon;
    for (qreal dpr : { 1.0, 2.0 }) {
        // Size 24 gives pixmaps of 24 and 48 pixels, so a screen of ratio 2 need not enlarge the
        // small one.
        QPixmap pm(int(size * dpr), int(size * dpr));
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(svg);
        renderer.render(&p, QRectF(0, 0, pm.width(), pm.height()));
        p.end();
        // Set after painting: with a ratio of 2 already in place the painter would work in logical
        // units, and a rect 48 wide would cover twice the pixmap.
        pm.setDevicePixelRatio(dpr);
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace veskly
