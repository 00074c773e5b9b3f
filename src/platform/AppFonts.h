#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace veskly {

// Font families that the program asks for by a logical name, each served by a font of the system
// (Debian's fonts-noto-cjk serif for "SourceHanSerif", fonts-lxgw-wenkai for "LXGWWenKai").
class AppFonts {
public:
    static inline const QString kSourceHanSerif = QStringLiteral("SourceHanSerif");
    static inline const QString kLxgwWenKai = QStringLiteral("LXGWWenKai");

    // Makes every logical family available to the font database, adding its font files where the
    // system has not listed them. Safe to call again. Returns the logical names left without a font.
    static QStringList registerAll();

    // The real family behind a logical name; empty for an unknown name or a missing font.
    static QString familyOf(const QString& logicalName);

    // The families to ask for: the logical one first, then the fallbacks (the default font's).
    static QStringList familiesFor(const QString& logicalName, const QStringList& fallbacks);
};

} // namespace veskly
