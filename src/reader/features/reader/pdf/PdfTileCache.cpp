/*
 * Keeps rendered page pieces in memory and renders missing ones, one at a time, from the lists
 * that views hand in. A new list queues a pump, which picks the most urgent missing piece and
 * starts a render coroutine; when that ends it stores the piece, evicts old ones, signals the
 * result and pumps again. Pages whose size is unknown first trigger a read of the sizes, which
 * also ends in a pump. The map of pieces, the recency list and the byte count describe the same
 * set and must change together.
 */
#include "PdfTileCache.h"

#include "account/log/UnifiedLog.h"
#include "reader/core/pdf/PdfWorker.h"

#include <algorithm>
#include <cmath>

namespace veskly {

PdfTileCache::PdfTileCache(std::shared_ptr<PdfDocument> document, qint64 capBytes, QObject* parent)
    : QObject(parent)
    , m_document(std::move(document))
    , m_capBytes(capBytes)
{
}

// Coroutines still waiting hold a copy of this flag and check it before touching members again.
PdfTileCache::~PdfTileCache()
{
    *m_alive = false;
}

void PdfTileCache::setFilter(const PdfPageColorFilter& filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // A render under way still uses the old filter; the new number makes its result be discarded
    // when it arrives.
    ++m_generation;
    m_tiles.clear();
    m_lru.clear();
    m_bytes = 0;
    // Does nothing while a render is running, but the end of that render pumps again.
    pump();
}

QImage PdfTileCache::tile(const PdfTileKey& key)
{
    const auto it = m_tiles.find(key);
    if (it == m_tiles.end())
        return {};
    // Moves the piece to the front as most recently used. Splicing keeps the iterator stored in
    // the entry valid.
    m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
    return it->second.image;
}

void PdfTileCache::want(quintptr owner, QList<Want> wants)
{
    m_wants[owner] = std::move(wants);
    // Views state their wants one after the other (a turn moves all three page views): the worker
    // takes the most urgent piece once all have spoken, not the first one asked for.
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    // Being bound to this object, the queued call is dropped if the cache is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

void PdfTileCache::forget(quintptr owner)
{
    // Rendered pieces stay; they merely lose this owner's protection from eviction.
    m_wants.erase(owner);
}

QSize PdfTileCache::scaledPageSize(QSizeF pagePoints, int scaledWidth)
{
    // A page without a usable size gets a fixed upright shape. A page of 595 by 842 points at
    // width 1000 becomes 1415 high.
    const double ratio
        = pagePoints.width() > 0 && pagePoints.height() > 0 ? pagePoints.height() / pagePoints.width() : 1 / 0.7;
    return QSize(std::max(scaledWidth, 1), std::max(int(std::lround(scaledWidth * ratio)), 1));
}

QRect PdfTileCache::pieceRect(const PdfTileKey& key, QSize scaledPage)
{
    const QRect whole(QPoint(0, 0), scaledPage);
    if (key.isWholePage())
        return whole;
    // Tiles at the right and bottom edges are cut short: on a page 1500 wide, column 1 covers 476
    // pixels.
    return QRect(key.col * tileSize, key.row * tileSize, tileSize, tileSize).intersected(whole);
}

QList<PdfTileKey> PdfTileCache::tilesCovering(int page, int scaledWidth, QSize scaledPage, QRect area)
{
    QList<PdfTileKey> keys;
    area = area.intersected(QRect(QPoint(0, 0), scaledPage));
    if (area.isEmpty())
        return keys;
    // QRect's bottom and right are the last pixels inside, hence <=. An area from y 1000 with
    // height 100 ends at 1099 and needs rows 0 and 1.
    for (int row = area.top() / tileSize; row <= area.bottom() / tileSize; ++row)
        for (int col = area.left() / tileSize; col <= area.right() / tileSize; ++col)
            keys.append(PdfTileKey { page, scaledWidth, col, row });
    return keys;
}

bool PdfTileCache::isWanted(const PdfTileKey& key) const
{
    for (const auto& [owner, wants] : m_wants)
        for (const Want& w : wants)
            if (w.key == key)
                return true;
    return false;
}

// Starts at most one render. It can be called at any time, since it returns at once while one is
// running.
void PdfTileCache::pump()
{
    if (m_rendering || !m_document)
        return;
    const Want* next = nullptr;
    for (const auto& [owner, wants] : m_wants) {
        for (const Want& w : wants) {
            if (m_tiles.count(w.key) || w.key.page < 0 || w.key.page >= m_document->pageCount())
                continue;
            if (!m_document->isPageSizeRead(w.key.page)) {
                readSizes(); // its pixel size is not known yet
                continue;
            }
            // On equal priority the owner that comes first in the map keeps its place.
            if (!next || w.priority < next->priority)
                next = &w;
            break; // an owner's list is in its own order: its first missing piece is its most urgent
        }
    }
    // Reading sizes that were already complete pumps again at once and may have started a render.
    if (next && !m_rendering)
        renderOne(next->key);
}

// The key is taken by value because the list it came from may be replaced while the render is
// awaited.
QCoro::Task<> PdfTileCache::renderOne(PdfTileKey key)
{
    // Set before the first wait, so a pump in the meantime cannot start a second render.
    m_rendering = true;
    ++m_rendersStarted;
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<PdfDocument> document = m_document;
    const quint64 generation = m_generation;
    const QSize scaledPage = scaledPageSize(document->pageSize(key.page), key.scaledWidth);
    const QRect clip = pieceRect(key, scaledPage);
    // A copy, so a later setFilter does not alter a render already begun.
    const PdfPageColorFilter filter = m_filter;
    std::function<void(QImage&)> finish = [filter](QImage& image) { filter.apply(image); };
    QImage image;
    try {
        const QColor paper = Qt::white;
        image = co_await document->renderRegion(
            key.page, scaledPage, clip, paper, std::move(finish), PdfWorker::screenPriority);
    } catch (const std::exception& e) {
        UnifiedLog::warn(QStringLiteral("PdfReader"),
            QStringLiteral("render page %1 failed: %2").arg(key.page + 1).arg(QString::fromUtf8(e.what())));
    }
    // The cache may have been destroyed during the wait; from here on members are used, so this
    // test must come first.
    if (!*alive)
        co_return;
    m_rendering = false;
    // A result from before a filter change is dropped, but its want remains, so the pump below can
    // render it anew.
    if (!image.isNull() && generation == m_generation) {
        auto [it, inserted] = m_tiles.try_emplace(key);
        if (inserted) {
            m_lru.push_front(key);
            it->second.lru = m_lru.begin();
            it->second.image = image;
            m_bytes += image.sizeInBytes();
            evict();
        }
        emit tileReady(key);
    } else if (image.isNull()) {
        // A page that cannot be rendered is not asked again by this owner set; drop it from the wants.
        for (auto& [owner, wants] : m_wants)
            wants.removeIf([&](const Want& w) { return w.key == key; });
    }
    // After a failed render the want is gone by now; otherwise this would pick the same piece
    // again without end.
    pump();
}

QCoro::Task<> PdfTileCache::readSizes()
{
    // The pump calls this for each wanted page without a size, but one read serves them all.
    if (m_readingSizes)
        co_return;
    m_readingSizes = true;
    const std::shared_ptr<bool> alive = m_alive;
    co_await PdfDocument::completePageSizes(m_document);
    if (!*alive)
        co_return;
    // Cleared before pumping, so that the pump can ask for sizes again if one is still missing.
    m_readingSizes = false;
    pump();
}

// Walks from the least recently used piece towards the front until the total fits. Wanted pieces
// are passed over, so the total may stay above the cap when views want more than it holds.
void PdfTileCache::evict()
{
    auto it = m_lru.end();
    while (m_bytes > m_capBytes && it != m_lru.begin()) {
        --it;
        if (isWanted(*it))
            continue;
        const auto found = m_tiles.find(*it);
        m_bytes -= found->second.image.sizeInBytes();
        m_tiles.erase(found);
        // Erasing returns the piece behind, so the next step back lands on the one before the
        // erased piece.
        it = m_lru.erase(it);
    }
}

} // namespace veskly
