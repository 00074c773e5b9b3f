#pragma once

// The whole readers that the fast ones (the lean books read, the AI messages column reader) must
// agree with, for the tests and the fuzz targets that compare them.

#include <QStringList>

#include "reader/data/AiThread.h"
#include "reader/data/BooksStorage.h"

namespace veskly::test {

// The readable books of a stored text with their highlights, each as its JSON.
inline QStringList booksByWholeRead(const QString& text)
{
    QStringList out;
    for (const Book& b : BooksStorage::storedBooksOf(text).books)
        out << QString::fromStdString(b.toJson().dump());
    return out;
}

// The same by the lean read, each book's highlights decoded after it; a book whose highlights
// cannot be decoded is left out, as loading the library leaves it out.
inline QStringList booksByLeanRead(const QString& text)
{
    QStringList out;
    const BooksStorage::LeanBooks lean = BooksStorage::leanBooksOf(text);
    for (qsizetype i = 0; i < lean.books.size(); ++i) {
        Book b = lean.books[i];
        try {
            b.highlights = lean.highlightsOf(i);
        } catch (const RecordReadError&) {
            continue;
        }
        out << QString::fromStdString(b.toJson().dump());
    }
    return out;
}

// The messages of a stored column as the record reader gives them for the parsed list: a message
// it refuses spoils the whole list.
inline QList<AiMessage> messagesByRecordReader(const QByteArray& utf8)
{
    const Json list = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (list.is_discarded() || !list.is_array())
        return {};
    QList<AiMessage> out;
    try {
        for (const Json& e : list)
            if (e.is_object())
                out.append(AiMessage::fromJson(e));
    } catch (const RecordReadError&) {
        return {};
    }
    return out;
}

} // namespace veskly::test
