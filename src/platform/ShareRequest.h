#pragma once

#include <QString>

#include <stdexcept>

namespace veskly {

// A file handed to the share layer, with what a share sheet would show for it.
struct ShareFileRequest {
    QString filePath;
    QString mimeType;
    QString subject;
    QString title;
};

// What the user can do with a shared file on this desktop.
enum class ShareAction { saveAs, copyToClipboard, openWithDefaultApp };

// A share action that failed. what() is the Chinese text shown to users.
class ShareError : public std::runtime_error {
public:
    explicit ShareError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace veskly
