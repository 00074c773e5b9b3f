#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace veskly {

// File-open and save panels. Screens ask FilePicker::current(); tests install their own picker
// that answers with a prepared path.
class FilePicker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Empty when the user cancels.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& filter);
    virtual QStringList openFiles(QWidget* parent, const QString& title, const QString& filter);
    virtual QString saveFile(
        QWidget* parent, const QString& title, const QString& suggestedName, const QString& filter);
    virtual QString pickDirectory(QWidget* parent, const QString& title);

    static FilePicker& current();
    static void setCurrent(FilePicker* picker);
};

} // namespace veskly
