#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace veskly {

class ReadingSessionTracker;

// What both reading pages do around a session: the book to reopen at the next start (this one
// while its page is open, none once it is left), and the tracker's last write after the page.
QCoro::Task<> setActiveReadingBookDetached(std::optional<QString> bookId);
// The tracker stays alive until its last write has landed.
QCoro::Task<> closeTrackerDetached(std::unique_ptr<ReadingSessionTracker> tracker);

} // namespace veskly
