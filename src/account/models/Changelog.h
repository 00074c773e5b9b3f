#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "account/network/JsonReaders.h"

namespace veskly {

// One section of a changelog: its kind ("feature", "improvement", "fix" or anything else), a
// heading and its lines.
struct ChangeSection {
    QString type;
    QString title;
    QStringList items;

    // Throws RecordFormatError when "items" is present but not a list.
    static ChangeSection fromJson(const Json& object);
};

// The changelog a build ships for its own version.
struct Changelog {
    QString version;
    QString date;
    QList<ChangeSection> changes;

    // Throws RecordFormatError when the value is no object, or "changes" (or a section's "items")
    // is present but not a list. Elements of "changes" that are not objects are skipped.
    static Changelog fromJson(const Json& object);

    // The announcement text for a group chat: heading, sections, and the download line when a link
    // is given.
    QString toShareText(const QString& productName, const QString& downloadLink = {}) const;
};

} // namespace veskly
