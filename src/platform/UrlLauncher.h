#pragma once

#include <QObject>
#include <QUrl>

namespace veskly {

// Opens links in the browser or mail client, and files with their default application.
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool open(const QUrl& url);

    static UrlLauncher& current();
    static void setCurrent(UrlLauncher* launcher);
};

} // namespace veskly
