/*
 * Opens a PDF and provides its page sizes, images, text, outline and rotation, with the document
 * work done in jobs on the PDF worker. Each job captures a shared pointer to Impl, not the
 * PdfDocument, so the open libraries outlive an object destroyed while a job waits. QtPdf is
 * loaded at open and gives sizes and images; Poppler is opened on first need for text, outline and
 * rotation. Page sizes are kept outside Impl: open reads a few around the first page, and
 * completePageSizes fills in the rest after each batch returns.
 */
#include "PdfDocument.h"

#include "PdfOutlineReader.h"
#include "PdfWorker.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>

namespace veskly {

// The base class is built before m_kind is set, so the lambda must switch on the parameter and not
// on the member.
PdfOpenError::PdfOpenError(Kind kind)
    : std::runtime_error([kind] {
        switch (kind) {
        case Kind::FileNotFound:
            return "pdf: file not found";
        case Kind::InvalidFormat:
            return "pdf: invalid file format";
        case Kind::PasswordRequired:
            return "pdf: password required";
        case Kind::IncorrectPassword:
            return "pdf: incorrect password";
        case Kind::UnsupportedSecurity:
            return "pdf: unsupported security scheme";
        case Kind::Unknown:
            break;
        }
        return "pdf: could not open";
    }())
    , m_kind(kind)
{
}

QString PdfOpenError::message() const
{
    switch (m_kind) {
    case Kind::FileNotFound:
        return QStringLiteral("PDF 文件不存在");
    case Kind::InvalidFormat:
        return QStringLiteral("PDF 文件已损坏或格式不受支持");
    case Kind::PasswordRequired:
        return QStringLiteral("此 PDF 已加密，需要密码才能打开");
    case Kind::IncorrectPassword:
        return QStringLiteral("PDF 密码不正确");
    case Kind::UnsupportedSecurity:
        return QStringLiteral("此 PDF 使用了不受支持的加密方式");
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("无法打开此 PDF");
}

// Lives on, and is only touched from, the PDF worker thread.
struct PdfDocument::Impl {
    // Path and password are kept after loading because Poppler opens the file again later, on its
    // own.
    QString path;
    QString password;
    std::unique_ptr<QPdfDocument> pdf;
    // Poppler is opened on the first text or rotation request: QtPdf's per-character boxes re-parse
    // the page for every character, Poppler gives the whole page's boxes in one pass.
    std::unique_ptr<Poppler::Document> poppler;

    Poppler::Document& popplerDocument()
    {
        if (!poppler) {
            const QByteArray pw = password.toUtf8();
            // This is a second, independent open, so the file must still be readable at this
            // point. The one password is offered as both owner and user password.
            poppler = Poppler::Document::load(path, pw, pw);
            if (!poppler)
                throw std::runtime_error("pdf text layer: cannot open document");
            if (poppler->isLocked() && !poppler->unlock(pw, pw))
                throw std::runtime_error("pdf text layer: document is locked");
        }
        return *poppler;
    }

    std::unique_ptr<Poppler::Page> popplerPage(int pageIndex)
    {
        // Poppler gives no page for an index outside the document; the throw below spares callers
        // a null check.
        std::unique_ptr<Poppler::Page> page = popplerDocument().page(pageIndex);
        if (!page)
            throw std::out_of_range("pdf: page index out of range");
        return page;
    }
};

// The read range includes both ends. m_sizeRead takes its length from m_pageSizes, so the class
// must declare m_pageSizes first.
PdfDocument::PdfDocument(QString path, std::shared_ptr<Impl> impl, QList<QSizeF> pageSizes, int firstRead, int lastRead)
    : m_path(std::move(path))
    , m_impl(std::move(impl))
    , m_pageSizes(std::move(pageSizes))
    , m_sizeRead(m_pageSizes.size(), false)
    , m_firstRead(firstRead)
{
    // An empty document arrives with 0 and -1, so the loop marks nothing.
    for (int i = firstRead; i <= lastRead && i < m_sizeRead.size(); ++i)
        m_sizeRead[i] = true;
    m_unreadSizes = int(m_sizeRead.count(false));
}

// The pointer moves into the job, so this object gives up its share without closing anything
// itself. Jobs still waiting hold their own shares, and the last holder frees Impl.
PdfDocument::~PdfDocument()
{
    // The documents were made on the worker and are closed there.
    if (m_impl)
        PdfWorker::instance().post([impl = std::move(m_impl)]() mutable { impl.reset(); });
}

// Path and password are taken by value because the coroutine outlives the caller's arguments once
// it suspends.
QCoro::Task<std::shared_ptr<PdfDocument>> PdfDocument::open(QString path, QString password, int firstPage)
{
    struct Opened {
        std::shared_ptr<Impl> impl;
        QList<QSizeF> pageSizes;
        int firstRead = 0;
        int lastRead = -1;
    };
    // Named first: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto work = [path, password, firstPage]() {
        if (!QFileInfo(path).isFile())
            throw PdfOpenError(PdfOpenError::Kind::FileNotFound);
        auto impl = std::shared_ptr<Impl>(new Impl, [](Impl* p) { delete p; });
        impl->path = path;
        impl->password = password;
        impl->pdf = std::make_unique<QPdfDocument>();
        // Has to come before load, which is where the password is used.
        if (!password.isEmpty())
            impl->pdf->setPassword(password);
        switch (impl->pdf->load(path)) {
        case QPdfDocument::Error::None:
            break;
        case QPdfDocument::Error::FileNotFound:
            throw PdfOpenError(PdfOpenError::Kind::FileNotFound);
        case QPdfDocument::Error::InvalidFileFormat:
            throw PdfOpenError(PdfOpenError::Kind::InvalidFormat);
        case QPdfDocument::Error::IncorrectPassword:
            // QtPdf reports a missing and a wrong password with the same error; whether one was
            // given tells them apart.
            throw PdfOpenError(
                password.isEmpty() ? PdfOpenError::Kind::PasswordRequired : PdfOpenError::Kind::IncorrectPassword);
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            throw PdfOpenError(PdfOpenError::Kind::UnsupportedSecurity);
        default:
            throw PdfOpenError(PdfOpenError::Kind::Unknown);
        }
        Opened result;
        const int count = impl->pdf->pageCount();
        result.pageSizes.resize(count);
        // The page to show and its neighbours; the paged view needs no more to start.
        const int first = std::clamp(firstPage, 0, std::max(count - 1, 0));
        // With 100 pages, a first page of 10 reads 8 to 12, 0 reads 0 to 2, and 500 is clamped to
        // 99 and reads 97 to 99. With no pages the range is 0 to -1 and nothing is read.
        result.firstRead = std::max(first - 2, 0);
        result.lastRead = std::min(first + 2, count - 1);
        for (int i = result.firstRead; i <= result.lastRead; ++i)
            result.pageSizes[i] = impl->pdf->pagePointSize(i);
        result.impl = std::move(impl);
        return result;
    };
    Opened opened = co_await PdfWorker::instance().run(std::move(work));
    co_return std::shared_ptr<PdfDocument>(
        new PdfDocument(path, std::move(opened.impl), std::move(opened.pageSizes), opened.firstRead, opened.lastRead));
}

QSizeF PdfDocument::pageSize(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= m_pageSizes.size())
        return {};
    // An unread page borrows the size of the first page that was read, as an estimate for layout.
    // isPageSizeRead tells whether the size is the page's own.
    return m_sizeRead[pageIndex] ? m_pageSizes[pageIndex] : m_pageSizes[m_firstRead];
}

bool PdfDocument::isPageSizeRead(int pageIndex) const
{
    return pageIndex >= 0 && pageIndex < m_sizeRead.size() && m_sizeRead[pageIndex];
}

// Static with a shared pointer by value, so the document stays alive across each wait; a member
// coroutine would hold only a bare this.
QCoro::Task<> PdfDocument::completePageSizes(std::shared_ptr<PdfDocument> document)
{
    if (!document)
        co_return;
    // In small batches, so a page asked for meanwhile waits for one batch at most.
    constexpr int batch = 64;
    PdfDocument& d = *document;
    // With 150 pages the batches are 0 to 63, 64 to 127 and 128 to 149. The loop ends early once
    // no size is unread.
    for (int from = 0; from < d.m_sizeRead.size() && !d.pageSizesComplete(); from += batch) {
        QList<int> unread;
        for (int i = from; i < std::min<int>(from + batch, d.m_sizeRead.size()); ++i)
            if (!d.m_sizeRead[i])
                unread.append(i);
        if (unread.isEmpty())
            continue;
        // The job gets its own copy of the index list and reads only through Impl; the size lists
        // are changed after the wait, not on the worker.
        auto work = [impl = d.m_impl, unread]() {
            QList<QSizeF> sizes;
            sizes.reserve(unread.size());
            for (const int i : unread)
                sizes.append(impl->pdf->pagePointSize(i));
            return sizes;
        };
        const QList<QSizeF> sizes = co_await PdfWorker::instance().run(std::move(work));
        for (qsizetype k = 0; k < unread.size(); ++k) {
            if (d.m_sizeRead[unread[k]])
                continue; // read meanwhile by another caller
            d.m_pageSizes[unread[k]] = sizes[k];
            d.m_sizeRead[unread[k]] = true;
            // Lowered once per page, which the check above ensures; counting a page twice would
            // end the loop of a running call too soon.
            --d.m_unreadSizes;
        }
    }
}

QCoro::Task<QImage> PdfDocument::render(int pageIndex, QSize pixelSize, QColor background) const
{
    const QRect whole(QPoint(0, 0), pixelSize);
    co_return co_await renderRegion(pageIndex, pixelSize, whole, background);
}

QCoro::Task<QImage> PdfDocument::renderRegion(int pageIndex, QSize scaledPageSize, QRect clip, QColor background,
    std::function<void(QImage&)> finish, int priority) const
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        throw std::out_of_range("pdf: page index out of range");
    // A clip hanging over the edge gives a smaller image than asked for: on a page 1000 wide, a
    // clip 200 wide starting at 900 yields 100 pixels.
    clip = clip.intersected(QRect(QPoint(0, 0), scaledPageSize));
    if (scaledPageSize.isEmpty() || clip.isEmpty())
        throw std::invalid_argument("pdf: empty render size");
    auto work = [impl = m_impl, pageIndex, scaledPageSize, clip, background, finish = std::move(finish)]() {
        QPdfDocumentRenderOptions options;
        // The clip already lies within the page, so equal sizes mean it is the whole page and
        // plain rendering at that size is enough.
        if (clip.size() != scaledPageSize) {
            options.setScaledSize(scaledPageSize);
            options.setScaledClipRect(clip);
        }
        // QtPdf renders onto a transparent bitmap; a cover or a page needs paper behind the ink.
        const QImage ink = impl->pdf->render(pageIndex, clip.size(), options);
        if (ink.isNull())
            throw std::runtime_error("pdf: render failed");
        QImage page(clip.size(), QImage::Format_RGB32);
        // rgb() drops the alpha of the background, so the paper is opaque whatever colour is
        // passed.
        page.fill(background.rgb());
        QPainter painter(&page);
        painter.drawImage(QPoint(0, 0), ink);
        // Painting must end before finish gets the image, so that finish can open its own painter
        // on it. It runs inside the job, so whatever it captures is used on the worker.
        painter.end();
        if (finish)
            finish(page);
        return page;
    };
    co_return co_await PdfWorker::instance().run(std::move(work), priority);
}

QCoro::Task<QList<PdfOutlineNode>> PdfDocument::outline() const
{
    auto work = [impl = m_impl]() { return PdfOutlineReader::read(impl->popplerDocument()); };
    co_return co_await PdfWorker::instance().run(std::move(work));
}

QCoro::Task<PdfPageText> PdfDocument::pageText(int pageIndex) const
{
    auto work = [impl = m_impl, pageIndex]() {
        const std::unique_ptr<Poppler::Page> page = impl->popplerPage(pageIndex);
        const double height = page->pageSizeF().height();
        // Poppler measures y downwards from the top, PDF space upwards from the bottom. On a page
        // 800 high, a box from 100 to 112 becomes top 700 and bottom 688, so top is the larger
        // number.
        const auto toPdfSpace = [height](const QRectF& r) {
            return PdfRect { r.left(), height - r.top(), r.right(), height - r.bottom() };
        };
        PdfPageText result;
        const auto words = page->textList();
        for (const auto& word : words) {
            const QString text = word->text();
            // Each appended code unit gets one rectangle, so text and charRects keep the same
            // length and share their indexes.
            for (int i = 0; i < text.size(); ++i) {
                result.text.append(text[i]);
                result.charRects.append(toPdfSpace(word->charBoundingBox(i)));
            }
            if (word->hasSpaceAfter()) {
                // Separators are not drawn on the page, but they need an empty rectangle to keep
                // the two lists aligned.
                result.text.append(QLatin1Char(' '));
                result.charRects.append(PdfRect {});
            } else if (!word->nextWord()) {
                // No space and no next word means the end of a line. A word followed directly by
                // another gets no separator, so the two stay joined.
                result.text.append(QLatin1Char('\n'));
                result.charRects.append(PdfRect {});
            }
        }
        return result;
    };
    co_return co_await PdfWorker::instance().run(std::move(work));
}

QCoro::Task<QString> PdfDocument::plainText(int pageIndex) const
{
    // A null rectangle asks Poppler for the text of the whole page.
    auto work = [impl = m_impl, pageIndex]() { return impl->popplerPage(pageIndex)->text(QRectF()); };
    co_return co_await PdfWorker::instance().run(std::move(work));
}

QCoro::Task<int> PdfDocument::pageRotation(int pageIndex) const
{
    auto work = [impl = m_impl, pageIndex]() {
        // Degrees are clockwise, and portrait falls through to the 0 at the end.
        switch (impl->popplerPage(pageIndex)->orientation()) {
        case Poppler::Page::Landscape:
            return 90;
        case Poppler::Page::UpsideDown:
            return 180;
        case Poppler::Page::Seascape:
            return 270;
        case Poppler::Page::Portrait:
            break;
        }
        return 0;
    };
    co_return co_await PdfWorker::instance().run(std::move(work));
}

} // namespace veskly
