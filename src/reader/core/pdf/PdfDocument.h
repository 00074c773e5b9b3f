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
    // Opens path, with the given password for an encrypted file. Throws PdfOpenError.
    static QCoro::Task<std::shared_ptr<PdfDocument>> open(QString path, QString password = {});

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    const QString& path() const { return m_path; }
    int pageCount() const { return int(m_pageSizes.size()); }
    // Page size in points, as displayed (rotation applied).
    QSizeF pageSize(int pageIndex) const;

    // The whole page scaled to exactly pixelSize, composited onto an opaque background. The image is
    // 4 bytes per pixel (QImage::Format_RGB32). Throws std::runtime_error on failure.
    QCoro::Task<QImage> render(int pageIndex, QSize pixelSize, QColor background = Qt::white) const;
    // The part `clip` of the page scaled to scaledPageSize (a tile of a zoomed page), composited
    // onto the background; `finish`, when given, runs on the worker over the result (a colour
    // filter, say).
    QCoro::Task<QImage> renderRegion(int pageIndex, QSize scaledPageSize, QRect clip, QColor background = Qt::white,
        std::function<void(QImage&)> finish = {}) const;

    QCoro::Task<QList<PdfOutlineNode>> outline() const;

    // Text and per-character boxes of one page.
    QCoro::Task<PdfPageText> pageText(int pageIndex) const;

    // The page's plain text in reading order (empty for a page without text).
    QCoro::Task<QString> plainText(int pageIndex) const;

    // The page's /Rotate as displayed: 0, 90, 180 or 270.
    QCoro::Task<int> pageRotation(int pageIndex) const;

    struct Impl;

private:
    PdfDocument(QString path, std::shared_ptr<Impl> impl, QList<QSizeF> pageSizes);

    QString m_path;
    std::shared_ptr<Impl> m_impl;
    QList<QSizeF> m_pageSizes;
};

} // namespace veskly
