#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <stdexcept>

namespace veskly {

// A quote card image that could not be made, written or read. message() is the text for the user.
class QuoteCardError : public std::runtime_error {
public:
    explicit QuoteCardError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// Where quote card images go: the program's private temporary folder while they are shared, and a
// file of the reader's choosing when saved.
class QuoteCardFiles {
public:
    static inline const QString kTemporaryPrefix = QStringLiteral("vesklyapp_quote_");
    static constexpr qint64 kMaxAgeMs = 24 * 60 * 60 * 1000;

    // The image as PNG; throws QuoteCardError when no bytes come out.
    static QByteArray encodePng(const QImage& image);

    // Writes the bytes to a new file "vesklyapp_quote_<ms>.png" in the folder (the private temporary
    // folder when empty), created exclusively so no file or link already there is ever written
    // through; a name already taken gets a counter. Returns the path; throws QuoteCardError.
    static QString writeTemporary(const QByteArray& png, qint64 nowMs, QString folder = {});

    // Removes the card images of the folder last written before now less maxAgeMs. Returns how many.
    static int removeStale(qint64 nowMs, qint64 maxAgeMs = kMaxAgeMs, QString folder = {});

    // "书摘_<ms>.png".
    static QString proposedSaveName(qint64 nowMs);

    // Writes the bytes whole to the path (an existing file is replaced only on success); throws
    // QuoteCardError.
    static void writeTo(const QString& path, const QByteArray& bytes);
    static QByteArray readAll(const QString& path);
};

} // namespace veskly
