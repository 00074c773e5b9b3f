#pragma once

#include <QColor>
#include <QString>

#include <utility>

#include "platform/StyleColor.h"

namespace veskly {

// The visual tone of the account pages; it picks the header gradient.
enum class OrvellAccountTone { ink, ember, peach, utility };

// Colours and icons of the account screens. Derived colours follow the brightness of the theme in use.
struct OrvellAccountTheme {
    QColor primary = accentColor();
    QColor secondary = QColor::fromRgba(0xFFD9735E);
    QColor success = QColor::fromRgba(0xFF10B981);
    QColor warning = QColor::fromRgba(0xFFFA704A);
    double radius = 18.0;
    OrvellAccountTone tone = OrvellAccountTone::utility;
    QString personIcon = QStringLiteral("person_outline_rounded"); // the placeholder avatar's icon name
    QColor lightBackground = QColor(Qt::white);
    QColor darkBackground = QColor::fromRgba(0xFF16171B);
    QColor lightCard = QColor(Qt::white);
    QColor darkCard = QColor::fromRgba(0xFF1C1D21);

    QColor textSecondary(bool dark) const;
    QColor textTertiary(bool dark) const;
    QColor softBorder(bool dark) const;
    QColor subtleFill(bool dark) const;
    QColor cardColor(bool dark) const;
    QColor backgroundColor(bool dark) const;
    std::pair<QColor, QColor> heroGradient(bool dark) const;

    static QColor changelogSectionColor(const QString& sectionType, bool dark);
};

} // namespace veskly
