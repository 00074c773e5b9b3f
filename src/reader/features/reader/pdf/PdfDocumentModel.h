#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "PdfDocumentCache.h"
#include "PdfTileCache.h"

namespace veskly {

// The reader page's document: the reference it opens (shared through the document cache, so both
// display modes use one open document), the opened document with its page cache, and its outline.
class PdfDocumentModel : public QObject {
    Q_OBJECT
public:
    explicit PdfDocumentModel(PdfDocumentRef ref, QObject* parent = nullptr);
    ~PdfDocumentModel() override;

    const PdfDocumentRef& ref() const { return m_ref; }
    // A new reference drops the document and opens the file again under the new key.
    void setRef(PdfDocumentRef ref);

    // firstPage (1-based): the page shown first, whose size is read with the opening; the others'
    // sizes follow (pageSizesRead).
    QCoro::Task<> open(int firstPage = 1);
    const std::shared_ptr<PdfDocument>& document() const { return m_document; }
    // The Chinese reason the file could not be opened, once opening failed.
    const std::optional<QString>& openError() const { return m_openError; }
    PdfTileCache* tiles() const { return m_tiles.get(); }
    int pageCount() const { return m_document ? m_document->pageCount() : 0; }
    QSizeF pageSize(int page) const { return m_document ? m_document->pageSize(page - 1) : QSizeF(); }

    QCoro::Task<QList<PdfOutlineNode>> outline() const;

Q_SIGNALS:
    void loaded();
    void failed();
    // Every page's size is read now (they may differ from what was assumed for them before).
    void pageSizesRead();

private:
    PdfDocumentRef m_ref;
    std::shared_ptr<PdfDocument> m_document;
    std::unique_ptr<PdfTileCache> m_tiles;
    std::optional<QString> m_openError;
    quint64 m_generation = 0;
    int m_firstPage = 1;
};

} // namespace veskly
