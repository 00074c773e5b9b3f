/*
 * Wraps Qt's modal file dialogs behind a replaceable object. Callers go through current(), which
 * returns the picker given to setCurrent(), or the built-in one after null. A dismissed dialog
 * gives an empty string or list.
 */
#include "FilePicker.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace veskly {

namespace {
FilePicker* g_picker = nullptr;
}

QString FilePicker::openFile(QWidget* parent, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(
        parent, title, QStandardPaths::writableLocation(QStandardPaths::HomeLocation), filter);
}

QStringList FilePicker::openFiles(QWidget* parent, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileNames(
        parent, title, QStandardPaths::writableLocation(QStandardPaths::HomeLocation), filter);
}

QString FilePicker::saveFile(QWidget* parent, const QString& title, const QString& suggestedName, const QString& filter)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The name is joined to the download folder to preselect both: "a.txt" opens as
    // "<downloads>/a.txt".
    return QFileDialog::getSaveFileName(parent, title, dir + QLatin1Char('/') + suggestedName, filter);
}

QString FilePicker::pickDirectory(QWidget* parent, const QString& title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

FilePicker& FilePicker::current()
{
    static FilePicker system;
    return g_picker ? *g_picker : system;
}

void FilePicker::setCurrent(FilePicker* picker)
{
    // Only the pointer is kept, so the picker must outlive its use here.
    g_picker = picker;
}

} // namespace veskly
