#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "account/cloud/engine/SyncStatus.h"
#include "account/network/JsonReaders.h"

namespace veskly {

class PreferenceStore;

// The texts the sync status views show, kept apart from the widgets.
namespace synctext {

// The first n characters and "…" when the text is longer.
QString cut(const QString& text, int n);

// The settings row's subtitle.
QString tileStatus(const SyncUiState& state, const std::optional<QDateTime>& lastSync);
// The bookshelf strip's line (phases syncing, ok and failed).
QString stripStatus(const SyncUiState& state);
// The history page's status card.
QString cardStatus(const SyncUiState& state, bool configured);
// The caption above the history list.
QString historyCaption(int records);

// One history entry: "手动 · webdav · dav.example.com", its time "3/7 09:05", and its second line.
QString entryTitle(const Json& entry);
QString entryTime(const Json& entry);
QString entryDetail(const Json& entry);
bool entryOk(const Json& entry);
// The provider label of a history entry's backend text.
QString backendLabel(const QString& backend);

// The later of the books and highlights engines' last successful run times.
std::optional<QDateTime> lastSyncTime(const PreferenceStore& preferences);

} // namespace synctext

} // namespace veskly
