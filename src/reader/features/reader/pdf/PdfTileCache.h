#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>

#include <compare>
#include <list>
#include <map>
#include <memory>

#include "PdfPageColorFilter.h"
#include "reader/core/pdf/PdfDocument.h"

namespace veskly {

// One rendered piece of a page: the whole page at a scale (col and row −1), or one square tile of a
// zoomed page.
struct PdfTileKey {
    int page = 0; // 0-based
    int scaledWidth = 0; // the whole page's width in pixels at this scale
    int col = -1;
    int row = -1;

    bool isWholePage() const { return col < 0; }
    auto operator<=>(const PdfTileKey&) const = default;
};

// Rendered pages and tiles of one open document, with a cap on their memory. Views say which
// pieces they want, most urgent first; the cache renders the missing ones on the PDF worker one at
// a time in that order, drops what no view wants any more before it is rendered, and evicts the
// least recently used pieces that no view wants once the cap is passed.
class PdfTileCache : public QObject {
    Q_OBJECT
public:
    static constexpr int tileSize = 1024;
    static constexpr qint64 defaultCapBytes = 192ll * 1024 * 1024;

    explicit PdfTileCache(
        std::shared_ptr<PdfDocument> document, qint64 capBytes = defaultCapBytes, QObject* parent = nullptr);
    ~PdfTileCache() override;

    const std::shared_ptr<PdfDocument>& document() const { return m_document; }

    // A new filter drops every piece rendered with the old one.
    void setFilter(const PdfPageColorFilter& filter);
    const PdfPageColorFilter& filter() const { return m_filter; }

    // The piece, or a null image while it is not rendered.
    QImage tile(const PdfTileKey& key);
    bool contains(const PdfTileKey& key) const { return m_tiles.count(key) > 0; }

    // Priority: lower first; within one priority, the order given.
    struct Want {
        PdfTileKey key;
        int priority = 0;
    };
    // Replaces what this owner wanted before.
    void want(quintptr owner, QList<Want> wants);
    void forget(quintptr owner);

    qint64 bytes() const { return m_bytes; }
    qint64 capBytes() const { return m_capBytes; }
    int count() const { return int(m_tiles.size()); }
    int rendersStarted() const { return m_rendersStarted; }

    // The whole page's pixel size at that width (the page's aspect ratio kept, at least 1 × 1).
    static QSize scaledPageSize(QSizeF pagePoints, int scaledWidth);
    // The pixels of the scaled page that the piece covers.
    static QRect pieceRect(const PdfTileKey& key, QSize scaledPage);
    // The tiles of a scaled page that meet a rectangle of it.
    static QList<PdfTileKey> tilesCovering(int page, int scaledWidth, QSize scaledPage, QRect area);

Q_SIGNALS:
    void tileReady(const veskly::PdfTileKey& key);

private:
    struct Entry {
        QImage image;
        std::list<PdfTileKey>::iterator lru;
    };
    void pump();
    QCoro::Task<> renderOne(PdfTileKey key);
    // The pages' sizes, when a wanted page's is not read yet; then the wants are looked at again.
    QCoro::Task<> readSizes();
    bool isWanted(const PdfTileKey& key) const;
    void evict();

    std::shared_ptr<PdfDocument> m_document;
    qint64 m_capBytes;
    PdfPageColorFilter m_filter;
    quint64 m_generation = 0;
    std::map<PdfTileKey, Entry> m_tiles;
    std::list<PdfTileKey> m_lru; // most recent at the front
    qint64 m_bytes = 0;
    std::map<quintptr, QList<Want>> m_wants;
    bool m_rendering = false;
    bool m_pumpQueued = false;
    bool m_readingSizes = false;
    int m_rendersStarted = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace veskly
