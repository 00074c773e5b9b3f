#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace veskly {

// How a picked image is handed over: scaled down to fit the box, re-encoded at the quality.
struct ImagePickOptions {
    int maxWidth = 1600;
    int maxHeight = 1600;
    int quality = 80;
};

// The image picker: a file panel for pictures. An image larger than the options allow comes back as
// a scaled copy in the program's private temporary folder, keeping its file name; any other comes
// back as the user's own file. Screens ask ImagePicker::current(); tests install their own
// FilePicker (or picker).
class ImagePicker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Empty when the user cancels. The panel cannot count, so callers take the first `limit`.
    virtual QStringList pickMultiImage(QWidget* parent, int limit, ImagePickOptions options);
    virtual QString pickImage(QWidget* parent, ImagePickOptions options);

    // The file itself when it fits (or is no image this build can read), else a scaled copy.
    static QString fitted(const QString& path, ImagePickOptions options);

    static ImagePicker& current();
    static void setCurrent(ImagePicker* picker);
};

} // namespace veskly
