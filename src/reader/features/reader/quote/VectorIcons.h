#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QStringView>

#include <stdexcept>

class QPainter;

namespace veskly {

// Path data that the reader cannot take. message() is the text of the fault.
class SvgPathFormatError : public std::runtime_error {
public:
    explicit SvgPathFormatError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// Reads SVG path data (M L H V C S A Z, absolute and relative) into a path filled with the
// non-zero rule. Other letters are skipped; reading stops quietly where the data runs out in the
// middle of a command's numbers or puts numbers after a close. Throws SvgPathFormatError when
// numbers come before the first command.
QPainterPath _parseSvgPathData(QStringView data);

// Fills a path drawn in a 1024 × 1024 box into an icon's area, scaled by the area's width.
class VectorIconPainter {
public:
    static constexpr double kViewBox = 1024;

    VectorIconPainter(QPainterPath path, QColor color)
        : m_path(std::move(path))
        , m_color(color)
    {
    }

    void paint(QPainter& painter, const QSizeF& size) const;
    // Only a new colour needs a repaint: the paths are constants.
    bool shouldRepaint(const VectorIconPainter& old) const { return old.m_color != m_color; }

    const QPainterPath& path() const { return m_path; }
    QColor color() const { return m_color; }

private:
    QPainterPath m_path;
    QColor m_color;
};

// Two overlapping speech bubbles in outline, the icon of "分享给朋友".
struct WeChatLineIcon {
    static constexpr double kSize = 25;
    static constexpr QRgb kColor = 0xFF07C160;
    // Read once, at the first use.
    static const QPainterPath& path();
    static void paint(QPainter& painter, const QSizeF& size = { kSize, kSize });
};

// A camera aperture between two rings, the icon of "分享到朋友圈".
struct MomentsApertureIcon {
    static constexpr double kSize = 24;
    static constexpr QRgb kColor = 0xFF333333;
    static const QPainterPath& path();
    static void paint(QPainter& painter, const QSizeF& size = { kSize, kSize });
};

} // namespace veskly
