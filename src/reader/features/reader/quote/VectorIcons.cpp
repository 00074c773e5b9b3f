/*
 * Turns SVG path strings into painter paths and fills the two share icons with them. The data is
 * first split into command and number tokens; the reader then walks these while keeping the
 * current point, the subpath's start and the last curve control, and hands arcs to a helper that
 * draws them as cubic curves. The icon types read their constant strings through this reader once,
 * keep the result in a function-local static, and leave scaling and filling to the shared painter.
 */
#include "VectorIcons.h"

#include <QPainter>
#include <QRegularExpression>
#include <QtMath>

#include <cmath>
#include <optional>
#include <vector>

namespace veskly {

namespace {

// A command letter is never the null character, so command.isNull() alone tells a number from a
// command, even when the number is 0.
struct Token {
    QChar command; // null for a number
    double number = 0;
};

std::vector<Token> tokenize(QStringView data)
{
    // Numbers need no separator where a sign or a second point starts a new one: "10-5" gives 10
    // and -5, "1.5.5" gives 1.5 and .5. Arc flags do need one, since "01" reads as the single
    // number 1. Commas and spaces match nothing and drop out.
    static const QRegularExpression token(QStringLiteral("[MmLlHhVvCcSsAaZz]|[+-]?(?:\\d*\\.)?\\d+(?:[eE][+-]?\\d+)?"));
    std::vector<Token> tokens;
    for (auto it = token.globalMatch(data); it.hasNext();) {
        const QStringView text = it.next().capturedView();
        // The length alone is not enough: a one-digit number such as "5" is also a single
        // character.
        if (text.size() == 1 && text.front().isLetter())
            tokens.push_back({ text.front() });
        else
            tokens.push_back({ {}, text.toDouble() });
    }
    return tokens;
}

// How many numbers one use of a command takes. Z gives 0, which the reader takes as a sign to stop
// when numbers follow a close.
int numbersOf(QChar command)
{
    switch (command.toUpper().unicode()) {
    case 'M':
    case 'L':
        return 2;
    case 'H':
    case 'V':
        return 1;
    case 'C':
        return 6;
    case 'S':
        return 4;
    case 'A':
        return 7;
    default:
        return 0;
    }
}

// The signed angle from u to v, within half a turn either way, from their cross and dot products.
// The vectors need not have unit length.
double angleBetween(double ux, double uy, double vx, double vy)
{
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An elliptical arc from the current point to `to`, turned into its centre form and drawn as cubic
// curves of at most a quarter turn each.
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
    QPointF to)
{
    // An arc that ends where it starts draws nothing, so a full circle has to be written as two
    // arcs, as the icon data does.
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = qDegreesToRadians(rotationDegrees);
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // Half the chord, turned into the ellipse's own axes; the centre is worked out there and
    // turned back afterwards.
    const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;

    // Radii too small for the two points grow until the arc just fits.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // From (0,0) to (10,0) with radii of 3, x1 is -5 and lambda 25/9, so both radii grow by 5/3 to
    // 5, half the chord.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii have grown, num is zero up to rounding; the clamp keeps a tiny negative
    // value from becoming NaN.
    double coef = std::sqrt(std::max(0.0, num / den));
    // Two ellipses of these radii pass through both points; the sign picks the centre that fits
    // the two flags.
    if (largeArc == sweep)
        coef = -coef;
    const double cx1 = coef * rx * y1 / ry;
    const double cy1 = -coef * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;

    const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
    const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
    const double theta1 = angleBetween(1, 0, ux, uy);
    double delta = angleBetween(ux, uy, vx, vy);
    // The angle comes back as the shorter way round, so a full turn is added or taken off when the
    // sweep flag asks for the other direction: -90° with sweep set becomes 270°.
    if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    else if (sweep && delta < 0)
        delta += 2 * M_PI;

    auto onEllipse = [&](double x, double y) {
        return QPointF(cx + rx * x * cosPhi - ry * y * sinPhi, cy + rx * x * sinPhi + ry * y * cosPhi);
    };
    // 270° gives three curves. The small subtraction keeps rounding just above a quarter turn from
    // adding another curve, and the lower bound of 1 keeps the division below from dividing by
    // zero.
    const int segments = std::max(1, int(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9)));
    const double step = delta / segments;
    // Length of the control handles relative to the radius; for a quarter turn it is about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = theta1;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // The last curve ends on the given point itself, so rounding cannot shift the start of the
        // next command.
        const QPointF end = i == segments - 1 ? to : onEllipse(cb, sb);
        path.cubicTo(onEllipse(ca - k * sa, sa + k * ca), onEllipse(cb + k * sb, sb - k * cb), end);
        a = b;
    }
}

} // namespace

QPainterPath _parseSvgPathData(QStringView data)
{
    const std::vector<Token> tokens = tokenize(data);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    QChar command;
    QPointF current(0, 0);
    QPointF subpathStart(0, 0);
    // Second control point of the curve just drawn, kept only while the previous command was C or
    // S.
    std::optional<QPointF> lastControl;

    std::size_t i = 0;
    while (i < tokens.size()) {
        if (!tokens[i].command.isNull()) {
            command = tokens[i].command;
            ++i;
            if (command == u'Z' || command == u'z') {
                path.closeSubpath();
                current = subpathStart;
                lastControl.reset();
            }
            // The letter stays in force, so "L10 10 20 20" draws two lines.
            continue;
        }
        if (command.isNull())
            throw SvgPathFormatError(QStringLiteral("unsupported SVG path command: "));
        const int count = numbersOf(command);
        if (count == 0 || i + count > tokens.size())
            break;
        double n[7] = {};
        for (int k = 0; k < count; ++k) {
            // The numbers are gathered before anything is drawn, so a command cut short, as in
            // "L10 M5 5", leaves no trace and the path read so far is returned.
            if (!tokens[i + k].command.isNull())
                return path;
            n[k] = tokens[i + k].number;
        }
        i += count;

        const bool relative = command.isLower();
        // A copy, not a reference: the C and S cases move the current point while other points of
        // the same command are still measured from the old one.
        const QPointF origin = relative ? current : QPointF(0, 0);
        auto point = [&](double x, double y) { return QPointF(origin.x() + x, origin.y() + y); };
        std::optional<QPointF> control;
        switch (command.toUpper().unicode()) {
        case 'M':
            current = subpathStart = point(n[0], n[1]);
            path.moveTo(current);
            // Further pairs after a move are lines, so "M0 0 10 0 10 10" moves once and draws two
            // lines.
            command = relative ? QChar(u'l') : QChar(u'L');
            break;
        case 'L':
            current = point(n[0], n[1]);
            path.lineTo(current);
            break;
        case 'H':
            current.setX(origin.x() + n[0]);
            path.lineTo(current);
            break;
        case 'V':
            current.setY(origin.y() + n[0]);
            path.lineTo(current);
            break;
        case 'C':
            control = point(n[2], n[3]);
            current = point(n[4], n[5]);
            path.cubicTo(point(n[0], n[1]), *control, current);
            break;
        case 'S': {
            // The first control mirrors the previous one about the current point: at (10,10) with
            // the last control at (8,6) it is (12,14). Without a curve before it, it is the
            // current point.
            const QPointF first = lastControl ? 2 * current - *lastControl : current;
            control = point(n[0], n[1]);
            current = point(n[2], n[3]);
            path.cubicTo(first, *control, current);
            break;
        }
        case 'A': {
            const QPointF to = point(n[5], n[6]);
            arcTo(path, current, n[0], n[1], n[2], n[3] != 0, n[4] != 0, to);
            current = to;
            break;
        }
        }
        lastControl = control;
    }
    return path;
}

// Width alone sets the scale, so the icon keeps its proportions and the height has no effect.
// Saving and restoring keeps the scale and the antialiasing hint from leaking into the caller's
// painter.
void VectorIconPainter::paint(QPainter& painter, const QSizeF& size) const
{
    painter.save();
    const double scale = size.width() / kViewBox;
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(m_path, m_color);
    painter.restore();
}

// The eyes run the same way as the outer outline, so the non-zero rule fills them inside the
// hollow bubbles; flipping the sweep flags of an inner outline would fill its bubble solid.
const QPainterPath& WeChatLineIcon::path()
{
    // The joint outline of both bubbles with their tails, each bubble's inner outline running the
    // other way, and the two eyes of each.
    static const QPainterPath path
        = _parseSvgPathData(u"M146.6 559.7A336 292 0 1 1 737.9 404.7A262 218 0 0 1 884.7 758.1L918 876L782.1 820.1"
                            u"A262 218 0 0 1 427.7 663.3A336 292 0 0 1 278.1 642.7L112 712Z"
                            u"M680 400A278 234 0 1 0 422.4 605.5A262 218 0 0 1 680 400Z"
                            u"M888 618A204 160 0 0 0 480 618A204 160 0 1 0 888 618Z"
                            u"M352 339A48 48 0 1 1 256 339A48 48 0 1 1 352 339Z"
                            u"M544 339A48 48 0 1 1 448 339A48 48 0 1 1 544 339Z"
                            u"M632 556A44 44 0 1 1 544 556A44 44 0 1 1 632 556Z"
                            u"M800 556A44 44 0 1 1 712 556A44 44 0 1 1 800 556Z");
    return path;
}

void WeChatLineIcon::paint(QPainter& painter, const QSizeF& size)
{
    VectorIconPainter(path(), QColor::fromRgba(kColor)).paint(painter, size);
}

const QPainterPath& MomentsApertureIcon::path()
{
    static const QPainterPath path = [] {
        // Outer ring, inner ring, the four straight blades, the four diagonal blades.
        const QStringView pieces[] = {
            u"M1024 512A512 512 0 1 1 0 512A512 512 0 1 1 1024 512Z"
            u"M962 512A450 450 0 1 0 62 512A450 450 0 1 0 962 512Z",
            u"M702 512A190 190 0 1 1 322 512A190 190 0 1 1 702 512Z"
            u"M642 512A130 130 0 1 0 382 512A130 130 0 1 0 642 512Z",
            u"M512 644L956.1 644A28 28 0 0 1 956.1 700L512 700A28 28 0 0 1 512 644Z"
            u"M380 512L380 956.1A28 28 0 0 1 324 956.1L324 512A28 28 0 0 1 380 512Z"
            u"M512 380L67.9 380A28 28 0 0 1 67.9 324L512 324A28 28 0 0 1 512 380Z"
            u"M644 512L644 67.9A28 28 0 0 1 700 67.9L700 512A28 28 0 0 1 644 512Z",
            u"M418.7 605.3L732.7 919.3A28 28 0 0 1 693.1 958.9L379.1 644.9A28 28 0 0 1 418.7 605.3Z"
            u"M418.7 418.7L104.7 732.7A28 28 0 0 1 65.1 693.1L379.1 379.1A28 28 0 0 1 418.7 418.7Z"
            u"M605.3 418.7L291.3 104.7A28 28 0 0 1 330.9 65.1L644.9 379.1A28 28 0 0 1 605.3 418.7Z"
            u"M605.3 605.3L919.3 291.3A28 28 0 0 1 958.9 330.9L644.9 644.9A28 28 0 0 1 605.3 605.3Z",
        };
        QPainterPath joined;
        // addPath does not bring over a piece's fill rule, and a new path starts with odd-even,
        // under which places where a blade overlaps a ring would turn into holes.
        joined.setFillRule(Qt::WindingFill);
        for (QStringView piece : pieces)
            joined.addPath(_parseSvgPathData(piece));
        return joined;
    }();
    return path;
}

void MomentsApertureIcon::paint(QPainter& painter, const QSizeF& size)
{
    VectorIconPainter(path(), QColor::fromRgba(kColor)).paint(painter, size);
}

} // namespace veskly
