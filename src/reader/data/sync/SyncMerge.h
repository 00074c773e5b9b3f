#pragma once

#include <QString>

#include <optional>

#include "account/network/JsonReaders.h"
#include "reader/data/Book.h"
#include "reader/data/Highlight.h"

namespace veskly {

// Two copies of a record changed on two devices since they last agreed are merged part by part,
// against the merge base: short digests of what the record held when this device last agreed
// with the drive ("base" in its sync state). A part only one side changed takes that side's
// version; a list (bookmarks, thoughts, AI threads) merges item by item, so additions on both
// sides survive and a deletion on one side survives an unrelated change on the other. Nothing a
// reader wrote is dropped: a thought both sides changed is kept twice, the other device's version
// marked, and a thought changed on one side and deleted on the other stays.
namespace syncmerge {

// The mark of a thought kept beside another device's version of it.
extern const QString otherDeviceMark;

Json baseOf(const Book& book);
Json baseOf(const Highlight& highlight);

// Where a part changed on both sides, the newer copy's version wins (localIsNewer). Without a base
// (the record never agreed with the drive here) nothing counts as deleted. Progress, file and
// local-only fields are left as they are in local.
Book mergeBooks(const Book& local, const Book& remote, const std::optional<Json>& base, bool localIsNewer);
Highlight mergeHighlights(
    const Highlight& local, const Highlight& remote, const std::optional<Json>& base, bool localIsNewer);

// Two highlights over one passage, one of which goes: its thoughts and AI threads join the one that
// stays.
Highlight absorb(const Highlight& stays, const Highlight& goes);

} // namespace syncmerge

} // namespace veskly
