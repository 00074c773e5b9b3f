#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "ReaderSkin.h"

namespace veskly {

// The reading page's typography. Both readers read and write the same stored values.
struct ReaderOptions {
    static inline const QString skinKey = QStringLiteral("reader_vesk.options.skin");
    static inline const QString fontSizeKey = QStringLiteral("reader_vesk.options.fontSize");
    static inline const QString lineHeightKey = QStringLiteral("reader_vesk.options.lineHeight");
    static inline const QString fontFamilyKey = QStringLiteral("reader_vesk.options.fontFamily");
    static inline const QString pagePaddingKey = QStringLiteral("reader_vesk.options.pagePadding");
    static inline const QString indentKey = QStringLiteral("reader_vesk.options.indent");

    static constexpr double minFontSize = 14;
    static constexpr double maxFontSize = 30;

    ReaderSkin skin = ReaderSkin::night();
    double fontSize = 18;
    double lineHeight = 2.0;
    QString fontFamily = QStringLiteral("system");
    double pagePadding = 24;
    QString indent = QStringLiteral("book");
    QString turnMode = QStringLiteral("slide");
    double safeTop = 0;
    double safeBottom = 0;

    struct Changes {
        std::optional<ReaderSkin> skin;
        std::optional<double> fontSize;
        std::optional<double> lineHeight;
        std::optional<QString> fontFamily;
        std::optional<QString> turnMode;
        std::optional<double> safeTop;
        std::optional<double> safeBottom;
    };
    // Page padding and indent always carry over: they change only through the stored values.
    ReaderOptions copyWith(const Changes& changes) const;

    bool isScroll() const { return turnMode == QLatin1String("scroll"); }

    // The stored options; turn mode "slide" and no insets (those come from the settings and the window).
    static QCoro::Task<ReaderOptions> loadFromPrefs();
    // Writes the six keys one after the other.
    QCoro::Task<> saveToPrefs() const;

    // The options object the reader kernel takes.
    nlohmann::ordered_json toJsObject() const;
    static QString _colorToHex(QRgb argb);

    bool operator==(const ReaderOptions& other) const = default;
};

} // namespace veskly
