/*
 * Loads one picked image into memory with its upload name and type, or reports that it is too
 * large. Size is tested before opening and again on the bytes read, while a path that cannot be
 * used throws.
 */
#include "account/services/FeedbackScreenshots.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace veskly {

PickedImageOutcome FeedbackScreenshots::read(const QString& path)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    // A pipe or a device would never end; only a plain file is read.
    if (!info.isFile())
        throw std::runtime_error("picked path is not a regular file");
    // Prepared up front because both size tests return it.
    const QString skipped = QStringLiteral("单张图片不能超过 2MB，已跳过 ") + fileName;
    if (info.size() > kMaxBytes)
        return { std::nullopt, skipped };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("picked file cannot be read");
    // The file may have grown since it was measured.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    // The read asks for one byte over the limit, so 2097153 bytes received prove the file too
    // large, while exactly 2097152 pass.
    if (bytes.size() > kMaxBytes)
        return { std::nullopt, skipped };
    return { PickedFeedbackImage { uploadNameFor(fileName), mimeFor(fileName), bytes }, {} };
}

QString FeedbackScreenshots::mimeFor(const QString& fileName)
{
    // The ending alone decides; the content is not examined.
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QString FeedbackScreenshots::uploadNameFor(const QString& fileName)
{
    return fileName.contains(QLatin1Char('.')) ? fileName : QStringLiteral("screenshot.jpg");
}

} // namespace veskly
