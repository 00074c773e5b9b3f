#pragma once

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace veskly {

struct PdfMetadata {
    std::optional<QByteArray> cover; // PNG of the first page
};

// A PDF brings no usable title or author here (the file name serves); its cover is the first page
// rendered 480 pixels wide on white. Never throws; an unreadable file gives no cover.
class PdfMetadataParser {
public:
    static QCoro::Task<PdfMetadata> parse(QString path);
    static bool isValidPdfFile(const QString& path);
    // The cover's pixel size for a first page of the given size in points; empty when the page
    // size is unusable.
    static QSize coverSize(QSizeF pagePoints);
};

} // namespace veskly
