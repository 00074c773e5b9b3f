#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace veskly {

class BinaryMessenger;
struct MethodCall;
class MethodResult;

// One book file found by a walk.
struct FoundBookFile {
    QString name;
    qint64 size = 0;
    QString path;
    QString dir; // the folder, as the scanned folder's name and the way down from it
};

// The native side of the "reader/book_scanner" channel: the folder is chosen in the file dialog,
// the walk runs on a worker thread of its own and can be cancelled, and a chosen file is copied into
// the program's scan cache. Folder keys and file uris are absolute paths.
class BookScanner : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kChannel = "reader/book_scanner";
    static constexpr const char* kLastFolderKey = "book_scanner.last_folder";

    // Serves the channel on the messenger; the dialog opens over the window.
    BookScanner(BinaryMessenger* messenger, QWidget* window, QObject* parent = nullptr);
    ~BookScanner() override;

    // The EPUB and PDF files under the folder and its subfolders, by folder and name. Links are not
    // followed, hidden files and folders are left out, unreadable folders are passed over. Stops
    // early, with nothing, once cancel is set.
    static QList<FoundBookFile> walk(const QString& folder, const std::atomic_bool& cancel);

    // Where copies for an import go: a folder of the program's private temporary folder.
    static QString cacheDir();
    // Whether the path names a file inside cacheDir() (after resolving "..", never by a link).
    static bool isInCache(const QString& path);

private:
    struct Scan;
    void handle(const MethodCall& call, const std::function<void(const MethodResult&)>& reply);
    void scan(const QString& folder, const std::function<void(const MethodResult&)>& reply);
    void copyToCache(const QString& uri, const std::function<void(const MethodResult&)>& reply);
    QVariant folderAnswer(const QString& path) const;
    void remember(const QString& folder);

    QPointer<QWidget> m_window;
    QList<std::shared_ptr<std::atomic_bool>> m_running; // the cancel flags of scans under way
    QSet<QString> m_found; // every file a scan has reported: the only ones copyToCache copies
};

// Opens the channel on the messenger for the program's window.
BookScanner* serveBookScannerChannel(BinaryMessenger* messenger, QWidget* window);

} // namespace veskly
