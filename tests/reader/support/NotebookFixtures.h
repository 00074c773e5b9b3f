#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "reader/data/Book.h"

namespace veskly::test {

// Records for the notebook tests, stored the way the program stores them.

Book makeBook(const QString& id, const QString& title, const QString& author, qint64 addedMs);
Highlight makeHighlight(const QString& bookId, const QString& id, const QString& text, const QString& chapter,
    qint64 createdMs, double percentage = 0.5, HighlightOrigin origin = HighlightOrigin::manual,
    HighlightColor color = HighlightColor::yellow);
HighlightNote makeNote(
    const QString& id, const QString& content, qint64 createdMs, std::optional<qint64> updatedMs = std::nullopt);

// Writes the books to the books preference and their highlights, with thoughts and AI threads, to
// the database; anything stored before is replaced, and the activity feed starts empty.
void seedLibrary(const QList<Book>& books);
// The book as the repository loads it now; an empty book when it is not there.
Book storedBook(const QString& bookId);
// The activity rows of the database, "type|summary".
QStringList storedActivities();

// A small library of three books around now: highlights of today, yesterday and earlier, thoughts,
// a thought on a whole chapter, anchors needing repair, an AI thread, and a book without
// highlights.
QList<Book> sampleLibrary(const QDateTime& now);

// Every insert into the table fails (a trigger in the real database aborts it) while this lives;
// with a condition only the rows it holds for ("NEW.content = 'x'").
class FailingWrites {
public:
    explicit FailingWrites(const QString& table, const QString& condition = QString());
    ~FailingWrites();
    FailingWrites(const FailingWrites&) = delete;
    FailingWrites& operator=(const FailingWrites&) = delete;

private:
    QString m_table;
};

} // namespace veskly::test
