/*
 * Opens the reader's PDF through the shared cache and announces the progress: loaded() or failed()
 * first, pageSizesRead() once the remaining sizes are in. Each opening takes a new generation
 * number, and after every suspension in open() a changed number or a deleted model ends the
 * coroutine, so an outdated opening cannot replace a newer one.
 */
#include "PdfDocumentModel.h"

#include "account/log/UnifiedLog.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

namespace veskly {

PdfDocumentModel::PdfDocumentModel(PdfDocumentRef ref, QObject* parent)
    : QObject(parent)
    , m_ref(std::move(ref))
{
}

PdfDocumentModel::~PdfDocumentModel() = default;

void PdfDocumentModel::setRef(PdfDocumentRef ref)
{
    if (ref == m_ref)
        return;
    m_ref = std::move(ref);
    // The tiles belong to the old document and go with it; until the new one is open, pageCount()
    // is 0 and pageSize() is empty.
    m_tiles.reset();
    m_document.reset();
    ++m_generation;
    open(m_firstPage);
}

QCoro::Task<> PdfDocumentModel::open(int firstPage)
{
    QPointer<PdfDocumentModel> self(this);
    const quint64 generation = ++m_generation;
    const PdfDocumentRef ref = m_ref;
    m_firstPage = firstPage;
    m_openError.reset();
    std::shared_ptr<PdfDocument> document;
    std::optional<QString> error;
    try {
        // Pages count from 1 here and from 0 in the cache.
        document = co_await PdfDocumentCache::instance().open(ref, firstPage - 1);
    } catch (const PdfOpenError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QStringLiteral("打开 PDF 失败");
        UnifiedLog::warn(QStringLiteral("PdfReader"), QStringLiteral("open failed: ") + QString::fromUtf8(e.what()));
    }
    // The model is tested first, as m_generation may not be read once it is deleted.
    if (!self || generation != m_generation)
        co_return;
    if (!document) {
        m_openError = error;
        emit failed();
        co_return;
    }
    // Reopening can return the document already held; its tile cache is then kept with what it has
    // rendered.
    if (document != m_document) {
        m_document = document;
        m_tiles = std::make_unique<PdfTileCache>(document);
    }
    emit loaded();
    // A slot connected to loaded() may have deleted the model or started another opening.
    if (!self || generation != m_generation || document->pageSizesComplete())
        co_return;
    // On the next turn of the loop: the views have asked for their pages by then, and the worker
    // renders the first page before it reads the other pages' sizes.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || generation != m_generation)
        co_return;
    co_await PdfDocument::completePageSizes(document);
    if (self && generation == m_generation)
        emit pageSizesRead();
}

QCoro::Task<QList<PdfOutlineNode>> PdfDocumentModel::outline() const
{
    // The local copy keeps the document open while its outline is read, even if setRef() drops the
    // member meanwhile.
    const std::shared_ptr<PdfDocument> document = m_document;
    if (!document)
        co_return {};
    co_return co_await document->outline();
}

} // namespace veskly
