#pragma once

#include <QList>
#include <QRgb>
#include <QString>

namespace veskly {

// One of the reader's eight fixed colour skins.
struct ReaderSkin {
    QString id;
    QString label;
    QRgb background;
    QRgb foreground;
    bool isDark;

    // The eight skins in the picker's order.
    static const QList<ReaderSkin>& all();
    // "pink" is an old name of "rice"; anything unknown (the empty text too) falls back to "night".
    static const ReaderSkin& byId(const QString& id);
    static const ReaderSkin& night();

    bool operator==(const ReaderSkin& other) const { return id == other.id; }
};

} // namespace veskly
