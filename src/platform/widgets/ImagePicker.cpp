/*
 * Asks the current FilePicker for paths and passes each one through fitted(), which decodes an
 * oversized image at a smaller size and writes it to a fresh temporary folder. Failures are not
 * reported: when a file cannot be read, scaled or written, the path that came in goes back out, so
 * callers may receive an image larger than the options.
 */
#include "ImagePicker.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>

#include "platform/AppPaths.h"
#include "platform/widgets/FilePicker.h"

namespace veskly {

namespace {

ImagePicker* g_picker = nullptr;

// Files beyond this are not decoded at all; the caller's own size rule deals with them.
constexpr qint64 kLargestDecoded = 64LL * 1024 * 1024;

QString filter()
{
    return QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic)");
}

} // namespace

QStringList ImagePicker::pickMultiImage(QWidget* parent, int limit, ImagePickOptions options)
{
    QStringList picked = FilePicker::current().openFiles(parent, QStringLiteral("选择图片"), filter());
    // A limit of zero or less means no limit. Cutting the list first spares decoding files that
    // would be dropped.
    if (limit > 0 && picked.size() > limit)
        picked = picked.mid(0, limit);
    for (QString& path : picked)
        path = fitted(path, options);
    return picked;
}

QString ImagePicker::pickImage(QWidget* parent, ImagePickOptions options)
{
    const QString path = FilePicker::current().openFile(parent, QStringLiteral("选择图片"), filter());
    return path.isEmpty() ? path : fitted(path, options);
}

QString ImagePicker::fitted(const QString& path, ImagePickOptions options)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kLargestDecoded)
        return path;
    QImageReader reader(path);
    const QSize size = reader.size();
    // With the default 1600 by 1600 box, a 1600x900 image is returned untouched, while 4000x3000
    // goes on and becomes 1600x1200.
    if (!size.isValid() || (size.width() <= options.maxWidth && size.height() <= options.maxHeight))
        return path;
    // Has to be set before read(), which then yields the image already scaled. One side exceeds
    // the box here, so this only shrinks.
    reader.setScaledSize(size.scaled(options.maxWidth, options.maxHeight, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return path;

    const QString suffix = info.suffix().toLower();
    QByteArray format = "jpeg";
    if (suffix == QLatin1String("png"))
        format = "png";
    else if (suffix == QLatin1String("webp") && QImageWriter::supportedImageFormats().contains("webp"))
        format = "webp";
    else if (suffix == QLatin1String("webp"))
        return path; // the name says WebP; other bytes under it would mislead
    // Its own folder keeps the user's file name, which names the upload.
    const QString folder = QDir(AppPaths::temporaryDir())
                               .filePath(QStringLiteral("picked-") + QUuid::createUuid().toString(QUuid::Id128));
    if (!QDir().mkpath(folder))
        return path;
    // The folder is new for each call, so two picked files with the same name do not overwrite
    // each other.
    const QString target = QDir(folder).filePath(info.fileName());
    QImageWriter writer(target, format);
    writer.setQuality(options.quality);
    if (!writer.write(image))
        return path;
    return target;
}

ImagePicker& ImagePicker::current()
{
    static ImagePicker system;
    // The installed picker is not owned and must outlive its use; setCurrent(nullptr) brings the
    // built-in one back.
    return g_picker ? *g_picker : system;
}

void ImagePicker::setCurrent(ImagePicker* picker)
{
    g_picker = picker;
}

} // namespace veskly
