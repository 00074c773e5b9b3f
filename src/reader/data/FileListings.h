#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace veskly {

// Whether files exist, answered from one listing per folder rather than one look-up per file: a
// large library keeps thousands of books and covers in two folders. A listing is taken at the
// first question about its folder and kept; ask from one thread.
class FileListings {
public:
    bool exists(const QString& path);

private:
    QHash<QString, QSet<QString>> m_folders;
};

} // namespace veskly
