/*
 * Carries the reading page's typography between the preference store, the page and the kernel.
 * loadFromPrefs fills gaps with defaults, copyWith derives a changed value without touching the
 * original, and toJsObject gives the kernel its form. Turn mode and insets go to the kernel but
 * are neither loaded nor saved here.
 */
#include "ReaderOptions.h"

#include "platform/PreferenceStore.h"

namespace veskly {

ReaderOptions ReaderOptions::copyWith(const Changes& c) const
{
    ReaderOptions o = *this;
    if (c.skin)
        o.skin = *c.skin;
    if (c.fontSize)
        o.fontSize = *c.fontSize;
    if (c.lineHeight)
        o.lineHeight = *c.lineHeight;
    if (c.fontFamily)
        o.fontFamily = *c.fontFamily;
    if (c.turnMode)
        o.turnMode = *c.turnMode;
    if (c.safeTop)
        o.safeTop = *c.safeTop;
    if (c.safeBottom)
        o.safeBottom = *c.safeBottom;
    return o;
}

QCoro::Task<ReaderOptions> ReaderOptions::loadFromPrefs()
{
    PreferenceStore& prefs = PreferenceStore::instance();
    ReaderOptions o;
    // Only the skin's id is stored; the colours are looked up again on each load.
    o.skin = ReaderSkin::byId(prefs.getString(skinKey).value_or(QStringLiteral("night")));
    o.fontSize = prefs.getDouble(fontSizeKey).value_or(18);
    o.lineHeight = prefs.getDouble(lineHeightKey).value_or(2.0);
    o.fontFamily = prefs.getString(fontFamilyKey).value_or(QStringLiteral("system"));
    const double padding = prefs.getDouble(pagePaddingKey).value_or(24);
    // 20 was the old default margin; it reads as today's default.
    o.pagePadding = padding == 20 ? 24 : padding;
    o.indent = prefs.getString(indentKey).value_or(QStringLiteral("book"));
    co_return o;
}

QCoro::Task<> ReaderOptions::saveToPrefs() const
{
    // Each write is awaited before the next, so if one throws, the keys before it are already
    // written and the later ones are not.
    PreferenceStore& prefs = PreferenceStore::instance();
    co_await prefs.setString(skinKey, skin.id);
    co_await prefs.setDouble(fontSizeKey, fontSize);
    co_await prefs.setDouble(lineHeightKey, lineHeight);
    co_await prefs.setString(fontFamilyKey, fontFamily);
    co_await prefs.setDouble(pagePaddingKey, pagePadding);
    co_await prefs.setString(indentKey, indent);
}

QString ReaderOptions::_colorToHex(QRgb argb)
{
    // The mask drops the alpha byte and the width of 6 keeps leading zeros: 0xFF00000A becomes
    // "#00000A".
    return QLatin1Char('#') + QStringLiteral("%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

nlohmann::ordered_json ReaderOptions::toJsObject() const
{
    nlohmann::ordered_json j;
    j["background"] = _colorToHex(skin.background).toStdString();
    j["color"] = _colorToHex(skin.foreground).toStdString();
    j["fontSize"] = fontSize;
    j["lineHeight"] = lineHeight;
    j["fontFamily"] = fontFamily.toStdString();
    j["pagePadding"] = pagePadding;
    j["indent"] = indent.toStdString();
    j["turnMode"] = turnMode.toStdString();
    j["safeTop"] = safeTop;
    j["safeBottom"] = safeBottom;
    j["isDark"] = skin.isDark;
    return j;
}

} // namespace veskly
