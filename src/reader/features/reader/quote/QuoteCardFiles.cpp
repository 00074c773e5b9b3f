/*
 * Turns a card image into PNG bytes in memory and moves such bytes to and from disk. A share or
 * save first encodes, then writes a uniquely named temporary file; a save also reads that file
 * back and writes the bytes to the chosen path. No state is kept between calls: time and folder
 * come in as arguments, and an empty folder means the private temporary one. Failures to encode,
 * open or write leave as QuoteCardError, while the cleanup of old files just counts what it
 * managed to delete.
 */
#include "QuoteCardFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <png.h>

#include "platform/AppPaths.h"

namespace veskly {

namespace {

// libpng calls this for each piece of output; the io pointer is the QByteArray that writePng
// registers with png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, png_size_t size)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(size));
}

void ignoreWarning(png_structp, png_const_charp) { }

// A card is flat colour with soft text edges: unfiltered rows compress better than libpng's
// adaptive filters and take a fraction of their time (QImage's PNG writer always filters); level 4
// is as small as the default level 6 on cards, in two thirds of the time.
QByteArray writePng(const QImage& rgba)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    // One test covers both failures: without a write struct no info struct is tried, and
    // png_destroy_write_struct accepts a null struct.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // libpng reports a failure by jumping back here; nothing owned is made after this line.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    // Eight bits per channel in R, G, B, A order is the memory layout of Format_RGBA8888, so rows
    // go to libpng without conversion.
    png_set_IHDR(png, info, png_uint_32(rgba.width()), png_uint_32(rgba.height()), 8, PNG_COLOR_TYPE_RGBA,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 4);
    png_write_info(png, info);
    for (int y = 0; y < rgba.height(); ++y)
        png_write_row(png, rgba.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

QString folderOr(const QString& folder)
{
    return folder.isEmpty() ? AppPaths::temporaryDir() : folder;
}

} // namespace

QByteArray QuoteCardFiles::encodePng(const QImage& image)
{
    // The conversion also undoes premultiplied alpha, since PNG stores straight alpha. A null
    // image and a libpng failure both arrive as empty bytes and end in the same exception.
    const QByteArray bytes = image.isNull() ? QByteArray() : writePng(image.convertToFormat(QImage::Format_RGBA8888));
    if (bytes.isEmpty())
        throw QuoteCardError(QStringLiteral("生成图片数据失败"));
    return bytes;
}

QString QuoteCardFiles::writeTemporary(const QByteArray& png, qint64 nowMs, QString folder)
{
    const QDir dir(folderOr(folder));
    const QString stem = kTemporaryPrefix + QString::number(nowMs);
    QString lastError;
    // For nowMs 1000 the names tried are vesklyapp_quote_1000.png, then
    // vesklyapp_quote_1000_1.png, up to _99. Only a taken name moves on to the next; another open
    // error would recur, so it ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = attempt == 0 ? stem + QStringLiteral(".png")
                                          : stem + QLatin1Char('_') + QString::number(attempt) + QStringLiteral(".png");
        const QString path = dir.filePath(name);
        QFile file(path);
        // NewOnly is O_CREAT|O_EXCL: it refuses an existing name, a planted link included.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            lastError = file.errorString();
            // exists() follows links and is false for a dangling one, hence the separate link
            // test.
            if (file.exists() || QFileInfo(path).isSymLink())
                continue;
            break;
        }
        // QFile buffers writes, so a full disk may show only at the flush. A partial file is
        // removed before the error is thrown.
        if (file.write(png) != png.size() || !file.flush()) {
            lastError = file.errorString();
            file.close();
            file.remove();
            break;
        }
        file.close();
        return path;
    }
    throw QuoteCardError(QStringLiteral("无法写入图片文件：") + lastError);
}

int QuoteCardFiles::removeStale(qint64 nowMs, qint64 maxAgeMs, QString folder)
{
    const QDir dir(folderOr(folder));
    const QStringList pattern { kTemporaryPrefix + QStringLiteral("*.png") };
    int removed = 0;
    for (const QFileInfo& info : dir.entryInfoList(pattern, QDir::Files | QDir::System | QDir::Hidden)) {
        // A file exactly maxAgeMs old is kept.
        if (nowMs - info.lastModified().toMSecsSinceEpoch() <= maxAgeMs)
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

QString QuoteCardFiles::proposedSaveName(qint64 nowMs)
{
    return QStringLiteral("书摘_") + QString::number(nowMs) + QStringLiteral(".png");
}

void QuoteCardFiles::writeTo(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file beside the target and renames it in commit(); leaving
    // before that discards the new data and keeps the old file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw QuoteCardError(QStringLiteral("保存失败：") + out.errorString());
}

QByteArray QuoteCardFiles::readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QuoteCardError(QStringLiteral("无法读取图片文件：") + file.errorString());
    return file.readAll();
}

} // namespace veskly
