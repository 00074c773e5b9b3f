/*
 * Merges two copies of a book or highlight by comparing digests of their parts with those stored
 * in the base. baseOf writes these digests, and the merge functions look them up under the same
 * keys, so the two must change together. Each merge first settles the plain fields as one part
 * through takeLocal, then hands its lists to mergeItems, which decides id by id and calls back for
 * items changed on both sides. The inputs stay untouched and a new record is returned.
 */
#include "reader/data/sync/SyncMerge.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

namespace veskly::syncmerge {

// Neutral on every device: either version may be this device's own.
const QString otherDeviceMark = QStringLiteral("【两台设备同时修改，此为另一版本】");

namespace {

// Keeps 12 hex digits of the MD5 of the JSON text. Digests are compared with ones stored earlier,
// so altering this length or what goes into the JSON makes unchanged parts look changed.
QString digestOf(const Json& json)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(json.dump()), QCryptographicHash::Md5);
    return QString::fromLatin1(hash.toHex().left(12));
}

template <typename T> Json itemDigests(const QList<T>& items)
{
    Json out = Json::object();
    for (const T& item : items)
        out[toStd(item.id)] = toStd(digestOf(item.toJson()));
    return out;
}

Json bookFields(const Book& book)
{
    return Json { { "title", toStd(book.title) }, { "author", toStd(book.author) } };
}

// Notes, AI threads, anchorStatus, errorCount and updatedAt stay out. mergeHighlights keeps the
// same fields from local, so a difference in them alone does not bring in the remote fields.
Json highlightFields(const Highlight& h)
{
    Json j = Json::object();
    j["bookId"] = toStd(h.bookId);
    j["cfiRange"] = toStd(h.cfiRange);
    j["text"] = toStd(h.text);
    j["prefix"] = h.prefix ? Json(toStd(*h.prefix)) : Json(nullptr);
    j["suffix"] = h.suffix ? Json(toStd(*h.suffix)) : Json(nullptr);
    j["chapterTitle"] = toStd(h.chapterTitle);
    j["percentage"] = h.percentage;
    j["type"] = toStd(h.type.name());
    j["color"] = toStd(h.color.name());
    j["origin"] = toStd(h.origin.name());
    j["createdAt"] = h.createdAt.toMSecsSinceEpoch();
    return j;
}

std::optional<QString> textAt(const Json* object, const char* key)
{
    if (!object || !object->is_object())
        return std::nullopt;
    const auto it = object->find(key);
    if (it == object->end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get<std::string>());
}

// The result points into base, so base must outlive it. Null also stands for a list that baseOf
// left out as empty.
const Json* partOf(const std::optional<Json>& base, const char* key)
{
    if (!base || !base->is_object())
        return nullptr;
    const auto it = base->find(key);
    return it == base->end() || !it->is_object() ? nullptr : &*it;
}

// Which side's version of a part to take: the one that changed since base, the newer one when
// both did.
bool takeLocal(const QString& mine, const QString& theirs, const std::optional<QString>& was, bool localIsNewer)
{
    // With was A, mine B and theirs A, only local changed and it wins even if remote is newer.
    // With mine A and theirs B, the next test takes remote.
    if (mine == theirs || was == theirs)
        return true;
    if (was == mine)
        return false;
    return localIsNewer;
}

// Items of two copies of a list, merged by id against the base's digests (none: the list never
// agreed with the drive here, so nothing in it counts as deleted). Items both sides changed go to
// bothChanged.
template <typename T>
QList<T> mergeItems(const QList<T>& local, const QList<T>& remote, const Json* base, bool localIsNewer,
    const std::function<QList<T>(const T& mine, const T& theirs)>& bothChanged)
{
    QHash<QString, const T*> inLocal;
    QHash<QString, const T*> inRemote;
    for (const T& item : local)
        inLocal.insert(item.id, &item);
    for (const T& item : remote)
        inRemote.insert(item.id, &item);
    const auto digest = [](const T& item) { return digestOf(item.toJson()); };

    QList<T> out;
    QSet<QString> seen;
    // The newer copy is walked first, so its order leads and items found only in the older one
    // follow. The callers sort stably, so this order still decides between equal creation times.
    for (const QList<T>* side : { localIsNewer ? &local : &remote, localIsNewer ? &remote : &local }) {
        for (const T& item : *side) {
            if (seen.contains(item.id))
                continue;
            seen.insert(item.id);
            const T* mine = inLocal.value(item.id);
            const T* theirs = inRemote.value(item.id);
            const std::optional<QString> was = textAt(base, toStd(item.id).c_str());
            if (mine && theirs) {
                const QString mineDigest = digest(*mine);
                const QString theirsDigest = digest(*theirs);
                // The same comparison as in takeLocal, except that a change on both sides goes to
                // bothChanged, which may return several items. Without a base digest, any
                // difference ends up there.
                if (mineDigest == theirsDigest)
                    out.append(item);
                else if (was == theirsDigest)
                    out.append(*mine);
                else if (was == mineDigest)
                    out.append(*theirs);
                else
                    out.append(bothChanged(*mine, *theirs));
            } else if (was != digest(item)) {
                // An item still equal to its base digest is dropped: untouched here, it was
                // deleted on the other side. Without a base digest the two never match, so the
                // item stays.
                out.append(item); // added on one side, or changed there while the other deleted it
            }
        }
    }
    // A version kept beside another may already be there from an earlier merge.
    QSet<QString> ids;
    // If n1 conflicts again in the same way while a copy already holds n1-3fa2b1, that id turns up
    // twice and the first one met stays. ids is captured by reference because remove_if may copy
    // its predicate.
    out.erase(std::remove_if(out.begin(), out.end(),
                  [&](const T& item) {
                      const bool repeated = ids.contains(item.id);
                      ids.insert(item.id);
                      return repeated;
                  }),
        out.end());
    return out;
}

template <typename T> QDateTime changedAt(const T& item)
{
    return item.updatedAt.value_or(item.createdAt);
}

// The later version stays under its id; the other one is kept beside it under an id of its own,
// right after it.
template <typename T> std::pair<T, T> laterAndOther(const T& mine, const T& theirs, bool localIsNewer)
{
    // localIsNewer speaks for the whole record, so it only settles a tie between the items' own
    // times.
    const bool mineLater = changedAt(mine) != changedAt(theirs) ? changedAt(mine) > changedAt(theirs) : localIsNewer;
    T other = mineLater ? theirs : mine;
    // The digest is taken before the id changes, so the same losing version gets the same id in
    // each merge and mergeItems can spot the repeat.
    other.id = other.id + QLatin1Char('-') + digestOf(other.toJson()).left(6);
    // When both versions were created at 1000 ms, the copy gets 1001, so the later sort by
    // createdAt puts it after the original.
    other.createdAt = other.createdAt.addMSecs(1);
    return { mineLater ? mine : theirs, other };
}

QList<HighlightNote> mergeNotes(
    const QList<HighlightNote>& local, const QList<HighlightNote>& remote, const Json* base, bool localIsNewer)
{
    std::function<QList<HighlightNote>(const HighlightNote&, const HighlightNote&)> both
        = [localIsNewer](const HighlightNote& mine, const HighlightNote& theirs) {
              auto [later, other] = laterAndOther(mine, theirs, localIsNewer);
              // A marked thought that conflicts again does not gather a second mark.
              if (!other.content.startsWith(otherDeviceMark))
                  other.content.prepend(otherDeviceMark);
              return QList<HighlightNote> { later, other };
          };
    QList<HighlightNote> notes = mergeItems(local, remote, base, localIsNewer, both);
    std::stable_sort(
        notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    return notes;
}

QList<AiThread> mergeThreads(
    const QList<AiThread>& local, const QList<AiThread>& remote, const Json* base, bool localIsNewer)
{
    std::function<QList<AiThread>(const AiThread&, const AiThread&)> both
        = [localIsNewer](const AiThread& mine, const AiThread& theirs) {
              auto [later, other] = laterAndOther(mine, theirs, localIsNewer);
              return QList<AiThread> { later, other };
          };
    QList<AiThread> threads = mergeItems(local, remote, base, localIsNewer, both);
    std::stable_sort(
        threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    return threads;
}

} // namespace

// An empty list is left out: with nothing in it there was nothing to delete, which is what a
// missing list means too. A library of 50,000 highlights keeps some 50 bytes of base for each.
Json baseOf(const Book& book)
{
    Json base { { "f", toStd(digestOf(bookFields(book))) } };
    if (!book.bookmarks.isEmpty())
        base["bookmarks"] = itemDigests(book.bookmarks);
    return base;
}

Json baseOf(const Highlight& highlight)
{
    Json base { { "f", toStd(digestOf(highlightFields(highlight))) } };
    if (!highlight.notes.isEmpty())
        base["notes"] = itemDigests(highlight.notes);
    if (!highlight.aiThreads.isEmpty())
        base["aiThreads"] = itemDigests(highlight.aiThreads);
    return base;
}

Book mergeBooks(const Book& local, const Book& remote, const std::optional<Json>& base, bool localIsNewer)
{
    Book merged = local;
    const std::optional<QString> was = base ? textAt(&*base, "f") : std::nullopt;
    // Title and author form one part: if local changed the title and remote the author, the newer
    // copy supplies both.
    if (!takeLocal(digestOf(bookFields(local)), digestOf(bookFields(remote)), was, localIsNewer)) {
        merged.title = remote.title;
        merged.author = remote.author;
    }
    // Unlike a thought, a bookmark changed on both sides is not kept twice.
    std::function<QList<Bookmark>(const Bookmark&, const Bookmark&)> newer
        = [localIsNewer](const Bookmark& mine, const Bookmark& theirs) {
              return QList<Bookmark> { localIsNewer ? mine : theirs };
          };
    merged.bookmarks = mergeItems(local.bookmarks, remote.bookmarks, partOf(base, "bookmarks"), localIsNewer, newer);
    std::stable_sort(merged.bookmarks.begin(), merged.bookmarks.end(),
        [](const Bookmark& a, const Bookmark& b) { return a.createdAt > b.createdAt; });
    return merged;
}

Highlight mergeHighlights(
    const Highlight& local, const Highlight& remote, const std::optional<Json>& base, bool localIsNewer)
{
    Highlight merged = local;
    const std::optional<QString> was = base ? textAt(&*base, "f") : std::nullopt;
    if (!takeLocal(digestOf(highlightFields(local)), digestOf(highlightFields(remote)), was, localIsNewer)) {
        // Starting from remote takes over every field at once, so a field that must stay as it is
        // in local has to be put back below, or the merge overwrites it.
        Highlight fields = remote;
        fields.notes = local.notes;
        fields.aiThreads = local.aiThreads;
        fields.anchorStatus = local.anchorStatus;
        fields.errorCount = local.errorCount;
        fields.updatedAt = local.updatedAt;
        merged = fields;
    }
    merged.notes = mergeNotes(local.notes, remote.notes, partOf(base, "notes"), localIsNewer);
    merged.aiThreads = mergeThreads(local.aiThreads, remote.aiThreads, partOf(base, "aiThreads"), localIsNewer);
    return merged;
}

// Without a base, nothing in either list counts as deleted. Passing true lets the version in stays
// win when both versions of an item changed at the same time; the plain fields come from stays
// alone.
Highlight absorb(const Highlight& stays, const Highlight& goes)
{
    Highlight merged = stays;
    merged.notes = mergeNotes(stays.notes, goes.notes, nullptr, true);
    merged.aiThreads = mergeThreads(stays.aiThreads, goes.aiThreads, nullptr, true);
    return merged;
}

} // namespace veskly::syncmerge
