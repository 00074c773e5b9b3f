#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "reader/core/pdf/PdfDocument.h"

namespace veskly {

// A book file and the key under which it is opened. Equal keys share one open document; a new key
// (the file path with "#1" after a font reload, say) makes the file be opened again.
struct PdfDocumentRef {
    QString path;
    QString key; // the file path when none is given
    QStringList values;

    static PdfDocumentRef forFile(const QString& path) { return { path, path, {} }; }
    static PdfDocumentRef withKey(const QString& path, const QString& key, QStringList values = {})
    {
        return { path, key, std::move(values) };
    }
    QString cacheKey() const { return key + QChar(0x1F) + values.join(QChar(0x1F)); }
    bool operator==(const PdfDocumentRef&) const = default;
};

// The open documents of the process by reference key. It holds them only while someone else does:
// the last holder dropping its pointer closes the document (on the PDF worker).
class PdfDocumentCache {
public:
    static PdfDocumentCache& instance();

    // The open document for the reference, opening it when no one holds one. Callers that ask while
    // it opens wait for the same opening. Throws PdfOpenError. firstPage (0-based): see PdfDocument::open.
    QCoro::Task<std::shared_ptr<PdfDocument>> open(PdfDocumentRef ref, int firstPage = 0);

    // Documents held open now (tests).
    int openCount() const;

private:
    struct Entry;
    std::map<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace veskly
