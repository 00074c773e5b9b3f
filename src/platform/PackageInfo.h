#pragma once

#include <QObject>
#include <QString>

namespace veskly {

// Version and build number compiled into the program.
class PackageInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static QString version();
    static QString buildNumber();
    static QString appName() { return QStringLiteral("Veskly"); }
};

} // namespace veskly
