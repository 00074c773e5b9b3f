#pragma once

#include <QDir>
#include <QFileInfo>

#include "LibraryFixtures.h"
#include "platform/widgets/FilePicker.h"
#include "support/EpubBuilder.h"

namespace veskly::test {

// The fixtures' book writers, with the folders made first: scan trees nest their books.
inline bool writeEpubAt(const QString& path, const QString& title, const QString& author)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeEpub(path, title, author);
}

inline bool writePdfAt(const QString& path, const QList<PdfPageSpec>& pages)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writePdf(path, pages);
}

// The folder dialog, answered with a prepared folder (empty: closed without a choice).
class FolderPicker : public FilePicker {
public:
    QString answer;
    int calls = 0;
    QString pickDirectory(QWidget*, const QString&) override
    {
        ++calls;
        return answer;
    }
};

} // namespace veskly::test
