/*
 * Looks skins up in one constant table, built on the first call of all() and shared by every
 * caller, so the returned references stay valid until the program exits.
 */
#include "ReaderSkin.h"

namespace veskly {

const QList<ReaderSkin>& ReaderSkin::all()
{
    static const QList<ReaderSkin> skins {
        { QStringLiteral("day"), QStringLiteral("白天"), 0xFFFFFFFF, 0xFF171717, false },
        { QStringLiteral("rice"), QStringLiteral("米黄"), 0xFFF7F1E3, 0xFF171717, false },
        { QStringLiteral("green"), QStringLiteral("豆绿"), 0xFFE8F4EB, 0xFF171717, false },
        { QStringLiteral("parchment"), QStringLiteral("羊皮纸"), 0xFFF4ECD8, 0xFF3B3228, false },
        { QStringLiteral("gray"), QStringLiteral("浅灰"), 0xFFF3F4F2, 0xFF171717, false },
        { QStringLiteral("tea"), QStringLiteral("淡茶"), 0xFFE8E0D2, 0xFF2C251F, false },
        { QStringLiteral("night"), QStringLiteral("夜间"), 0xFF1C1C1E, 0xFFB8B8B8, true },
        { QStringLiteral("black"), QStringLiteral("纯黑"), 0xFF000000, 0xFFA6A6A6, true },
    };
    return skins;
}

const ReaderSkin& ReaderSkin::night()
{
    // The index is tied to the table's order: a skin inserted before "night" would make this
    // return another one.
    return all()[6];
}

const ReaderSkin& ReaderSkin::byId(const QString& id)
{
    // The comparison is exact: "pink" becomes "rice" and finds the second entry, while "Night"
    // matches no id and reaches the fallback.
    const QString wanted = id == QLatin1String("pink") ? QStringLiteral("rice") : id;
    for (const ReaderSkin& skin : all())
        if (skin.id == wanted)
            return skin;
    return night();
}

} // namespace veskly
