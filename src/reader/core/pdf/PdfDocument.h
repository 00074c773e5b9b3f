#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace veskly {

// Why a PDF could not be opened. message() is the Chinese text the reader shows.
class PdfOpenError : public std::runtime_error {
public:
    enum class Kind { FileNotFound, InvalidFormat, PasswordRequired, IncorrectPassword, UnsupportedSecurity, Unknown };

    explicit PdfOpenError(Kind kind);
    Kind kind() const { return m_kind; }
    QString message() const;

private:
    Kind m_kind;
};

// A box in PDF page space: points, origin at the page's bottom-left corner, y growing upwards (so a
// proper box has top > bottom), in the page's displayed orientation.
struct PdfRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// A page's text with one box per UTF-16 code unit of `text`. Spaces and line breaks between
// words are part of the text and carry a zero box.
struct PdfPageText {
    QString text;
    QList<PdfRect> charRects;
};

struct PdfOutlineNode {
    QString title;
    std::optional<int> pageIndex; // 0-based destination page
    QList<PdfOutlineNode> children;
};

// One open PDF. Every call is done on the PDF worker thread and awaited; the handle itself lives on
// the event loop. Page numbers are 0-based indexes here.
class PdfDocument {
public:
    // Opens path, with the given password for an encrypted file. Throws PdfOpenError. Only the sizes
    // of the pages around firstPage are read (reading all of a long book's takes far longer than the
    // open itself); completePageSizes() reads the others.
    static QCoro::Task<std::shared_ptr<PdfDocument>> open(QString path, QString password = {}, int firstPage = 0);

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    const QString& path() const { return m_path; }
    int pageCount() const { return int(m_pageSizes.size()); }
    // Page size in points, as displayed (rotation applied). Until completePageSizes() has finished, a
    // page whose size is not read yet is given the size of the first page that was.
    QSizeF pageSize(int pageIndex) const;
    bool isPageSizeRead(int pageIndex) const;
    bool pageSizesComplete() const { return m_unreadSizes == 0; }
    // Reads the sizes still missing, on the worker behind the pages on screen.
    static QCoro::Task<> completePageSizes(std::shared_ptr<PdfDocument> document);

    // The whole page scaled to exactly pixelSize, composited onto an opaque background. The image is
    // 4 bytes per pixel (QImage::Format_RGB32). Throws std::runtime_error on failure.
    QCoro::Task<QImage> render(int pageIndex, QSize pixelSize, QColor background = Qt::white) const;
    // The part `clip` of the page scaled to scaledPageSize (a tile of a zoomed page), composited
    // onto the background; `finish`, when given, runs on the worker over the result (a colour
    // filter, say). The priority is the worker's (PdfWorker::run).
    QCoro::Task<QImage> renderRegion(int pageIndex, QSize scaledPageSize, QRect clip, QColor background = Qt::white,
        std::function<void(QImage&)> finish = {}, int priority = 0) const;

    QCoro::Task<QList<PdfOutlineNode>> outline() const;

    // Text and per-character boxes of one page.
    QCoro::Task<PdfPageText> pageText(int pageIndex) const;

    // The page's plain text in reading order (empty for a page without text).
    QCoro::Task<QString> plainText(int pageIndex) const;

    // The page's /Rotate as displayed: 0, 90, 180 or 270.
    QCoro::Task<int> pageRotation(int pageIndex) const;

    struct Impl;

private:
    PdfDocument(QString path, std::shared_ptr<Impl> impl, QList<QSizeF> pageSizes, int firstRead, int lastRead);

    QString m_path;
    std::shared_ptr<Impl> m_impl;
    QList<QSizeF> m_pageSizes;
    QList<bool> m_sizeRead;
    int m_firstRead = 0; // a page whose size is read
    int m_unreadSizes = 0;
};

} // namespace veskly
