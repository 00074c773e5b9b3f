#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

#include "account/network/JsonReaders.h"

namespace veskly {

// The three kinds of synced records; the key names the table in the stored sync state and the
// record folder on the drive.
enum class SyncTable { books, highlights, sessions };
QString syncTableKey(SyncTable table);

// The sync state of one record.
struct SyncStateEntry {
    static inline const QString pending = QStringLiteral("pending");
    static inline const QString synced = QStringLiteral("synced");
    // A highlight from the drive whose book is not in the library yet.
    static inline const QString orphan = QStringLiteral("orphan");

    std::optional<QString> etag;
    QString status = pending;
    qint64 revision = 0;
    QString updatedAt;
    bool removed = false;
    std::optional<Json> wire; // the record's cloud JSON, for tombstones and orphans
    std::optional<QString> fileSha256; // books
    std::optional<qint64> fileSize; // books

    // Books: when the reading progress and the rest of the record last changed (empty: at the
    // record's update time), and a digest of the rest as last stored, so that a change leaving it
    // as it was (a repaired cover, a notebook save) is not taken for an edit.
    QString progressAt;
    QString editedAt;
    QString contentDigest;
    // The merge base: digests of the record's parts as this device last agreed on them with the
    // drive (syncmerge::baseOf); none before the first agreement.
    std::optional<Json> base;

    bool isPending() const { return status == pending; }
    QString progressTime() const { return progressAt.isEmpty() ? updatedAt : progressAt; }
    QString editTime() const { return editedAt.isEmpty() ? updatedAt : editedAt; }

    Json toJson() const;
    // Every key may be missing; a key of the wrong JSON type throws RecordReadError.
    static SyncStateEntry fromJson(const Json& json);
};

// One table of the sync state: entries by record id, in the order the ids were first stored.
class SyncStateTable {
public:
    const SyncStateEntry* find(const QString& id) const
    {
        const auto it = m_entries.constFind(id);
        return it == m_entries.constEnd() ? nullptr : &*it;
    }
    // The stored entry, or the blank one.
    SyncStateEntry value(const QString& id) const
    {
        const SyncStateEntry* entry = find(id);
        return entry ? *entry : SyncStateEntry();
    }
    void put(const QString& id, SyncStateEntry entry)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            m_order.append(id);
            m_entries.insert(id, std::move(entry));
        } else {
            *it = std::move(entry);
        }
    }
    const QStringList& ids() const { return m_order; }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    void reserve(qsizetype n)
    {
        m_order.reserve(n);
        m_entries.reserve(n);
    }

private:
    QStringList m_order;
    QHash<QString, SyncStateEntry> m_entries;
};

} // namespace veskly
