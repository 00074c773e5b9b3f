#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veskly {

// A screenshot the user picked for a report.
struct PickedFeedbackImage {
    QString name;
    QString mime;
    QByteArray bytes;
};

// What became of one picked file: the screenshot, or the message that says why it was skipped.
struct PickedImageOutcome {
    std::optional<PickedFeedbackImage> image;
    QString skipped;
};

class FeedbackScreenshots {
public:
    static constexpr int kMaxCount = 3;
    static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;

    // Reads the file the user picked, and nothing else: a regular file of at most kMaxBytes, read
    // no further than that. A larger one is skipped with "单张图片不能超过 2MB，已跳过 <name>".
    // Throws std::runtime_error when it is no regular file or cannot be read.
    static PickedImageOutcome read(const QString& path);

    // "image/png" for ".png", "image/webp" for ".webp", else "image/jpeg" (case does not matter).
    static QString mimeFor(const QString& fileName);
    // The file name when it has a dot, else "screenshot.jpg".
    static QString uploadNameFor(const QString& fileName);
};

} // namespace veskly
