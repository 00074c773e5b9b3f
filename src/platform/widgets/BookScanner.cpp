/*
 * Answers the book scanner channel: it picks or recalls a folder, lists the books under it and
 * copies a listed one into a cache folder. handle() runs on the scanner's thread and passes the
 * slow work, walks and copies, to runOnWorker(), whose results come back to that same thread, so
 * m_running and m_found need no lock. The cancel flags are what a walk shares with the scanner
 * while it runs. A scan has to come before a copy, since copyToCache() accepts only paths a scan
 * has put into m_found.
 */
#include "BookScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include "FilePicker.h"
#include "platform/AppPaths.h"
#include "platform/MethodChannel.h"
#include "platform/PreferenceStore.h"

namespace veskly {

namespace {

// Goes by the ending alone, in either case: "A.PDF" counts, "a.pdf.txt" does not.
bool isBookName(const QString& name)
{
    return name.endsWith(QLatin1String(".epub"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

QString folderName(const QString& path)
{
    // The root folder "/" has no last part, so its path serves as its name.
    const QString name = QDir(path).dirName();
    return name.isEmpty() ? path : name;
}

// Runs work on a thread of its own and then done with its result on the thread that asked. A
// thread per job: a walk holds its thread for as long as the folder takes.
template <typename R> void runOnWorker(QObject* context, std::function<R()> work, std::function<void(R)> done)
{
    // Shared by the worker, which writes it, and the finished handler, which reads it only after
    // the work has ended; that order replaces a lock.
    auto result = std::make_shared<R>();
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });
    // With context as the receiver, done runs on the context's thread, and is not called at all
    // once the context is destroyed.
    QObject::connect(
        thread, &QThread::finished, context, [result, done = std::move(done)] { done(std::move(*result)); });
    // A thread whose context is gone still ends and is deleted.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Started only after both connections are made, so a very short job cannot finish unnoticed.
    thread->start();
}

} // namespace

BookScanner::BookScanner(BinaryMessenger* messenger, QWidget* window, QObject* parent)
    : QObject(parent)
    , m_window(window)
{
    MethodChannel channel(messenger, QString::fromLatin1(kChannel));
    QPointer<BookScanner> self(this);
    // The guarded pointer lets the handler outlive the scanner: a later call is answered as not
    // implemented instead of reaching a deleted object.
    channel.setMethodCallHandler([self](const MethodCall& call, const MethodReply& reply) {
        if (!self) {
            reply(MethodResult::notImplemented());
            return;
        }
        self->handle(call, reply);
    });
}

BookScanner::~BookScanner()
{
    // Walks under way stop soon; their answers go nowhere.
    for (const auto& flag : std::as_const(m_running))
        flag->store(true);
}

QList<FoundBookFile> BookScanner::walk(const QString& folder, const std::atomic_bool& cancel)
{
    QList<FoundBookFile> found;
    const QDir root(folder);
    const QString rootName = folderName(folder);
    // No FollowSymlinks: a link to a folder is not entered, so a loop cannot trap the walk.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Checked once per entry. Relaxed order is enough because the flag guards no other data.
        // The empty list looks like a folder without books, so scan() reads the flag again to tell
        // the two apart.
        if (cancel.load(std::memory_order_relaxed))
            return {};
        it.next();
        const QFileInfo info = it.fileInfo();
        // isFile() follows links, so a link to a file has to be ruled out separately.
        if (info.isSymLink() || !info.isFile() || !isBookName(info.fileName()))
            continue;
        const QString relative = root.relativeFilePath(info.absolutePath());
        FoundBookFile file;
        file.name = info.fileName();
        file.size = info.size();
        file.path = info.absoluteFilePath();
        // Scanning /home/a/Books, a file in /home/a/Books/sf/old has the relative path "sf/old"
        // and gets "Books/sf/old"; one directly in the scanned folder has "." and gets plain
        // "Books".
        file.dir = relative == QLatin1String(".") ? rootName : rootName + QLatin1Char('/') + relative;
        found.append(std::move(file));
    }
    // The walk yields entries in no fixed order. Sorting by folder, then name, keeps each folder's
    // files together; the comparison is by character code, so "Z" comes before "a".
    std::sort(found.begin(), found.end(), [](const FoundBookFile& a, const FoundBookFile& b) {
        return a.dir == b.dir ? a.name < b.name : a.dir < b.dir;
    });
    return found;
}

QString BookScanner::cacheDir()
{
    const QString dir = AppPaths::temporaryDir() + QStringLiteral("/book-scan");
    // Created on each call, because isInCache() needs it to exist: the canonical path of a missing
    // folder is empty.
    QDir().mkpath(dir);
    return dir;
}

bool BookScanner::isInCache(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString cache = QFileInfo(cacheDir()).canonicalFilePath();
    const QFileInfo info(path);
    // The folder holding it, resolved; the file itself must be no link.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (cache.isEmpty() || parent.isEmpty() || info.isSymLink())
        return false;
    // The added slash keeps a sibling out: ".../book-scan-old" starts with ".../book-scan" but not
    // with ".../book-scan/".
    return parent == cache || parent.startsWith(cache + QLatin1Char('/'));
}

QVariant BookScanner::folderAnswer(const QString& path) const
{
    QVariantMap map;
    map.insert(QStringLiteral("key"), path);
    map.insert(QStringLiteral("name"), folderName(path));
    return map;
}

void BookScanner::remember(const QString& folder)
{
    PreferenceStore::instance().setString(QString::fromLatin1(kLastFolderKey), folder);
}

void BookScanner::handle(const MethodCall& call, const MethodReply& reply)
{
    const QVariantMap args = call.arguments.toMap();
    if (call.method == QLatin1String("lastFolder")) {
        const QString folder
            = PreferenceStore::instance().getString(QString::fromLatin1(kLastFolderKey)).value_or(QString());
        // The remembered folder may have been removed since; the answer is then an empty value,
        // not an error.
        reply(
            MethodResult::success(!folder.isEmpty() && QFileInfo(folder).isDir() ? folderAnswer(folder) : QVariant()));
    } else if (call.method == QLatin1String("pickFolder")) {
        const QString folder = FilePicker::current().pickDirectory(m_window, QStringLiteral("选择文件夹"));
        // An empty path means the dialog was dismissed, which is a success without a value.
        if (folder.isEmpty()) {
            reply(MethodResult::success());
            return;
        }
        const QString path = QFileInfo(folder).absoluteFilePath();
        remember(path);
        reply(MethodResult::success(folderAnswer(path)));
    } else if (call.method == QLatin1String("scanFolder")) {
        const QString key = args.value(QStringLiteral("key")).toString();
        if (key.isEmpty() || !QFileInfo(key).isDir()) {
            reply(MethodResult::error(QStringLiteral("NOT_FOUND"), QStringLiteral("文件夹不存在：") + key));
            return;
        }
        remember(QFileInfo(key).absoluteFilePath());
        scan(QFileInfo(key).absoluteFilePath(), reply);
    } else if (call.method == QLatin1String("scanAllStorage")) {
        // Home is not remembered, so lastFolder still gives the folder last picked or scanned by
        // key.
        scan(QDir::homePath(), reply);
    } else if (call.method == QLatin1String("copyToCache")) {
        copyToCache(args.value(QStringLiteral("uri")).toString(), reply);
    } else if (call.method == QLatin1String("cancelScan")) {
        // This stops every scan under way, not just the latest. Each of them still sends its own
        // CANCELLED answer from scan(), apart from the reply given here.
        for (const auto& flag : std::as_const(m_running))
            flag->store(true);
        reply(MethodResult::success());
    } else {
        reply(MethodResult::notImplemented());
    }
}

void BookScanner::scan(const QString& folder, const MethodReply& reply)
{
    // One flag per scan, held jointly by m_running, the worker and the completion, so it stays
    // valid whichever of them goes first.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_running.append(cancel);
    QPointer<BookScanner> self(this);
    std::function<QList<FoundBookFile>()> work = [folder, cancel] { return walk(folder, *cancel); };
    std::function<void(QList<FoundBookFile>)> done = [self, cancel, reply](QList<FoundBookFile> files) {
        if (self)
            self->m_running.removeAll(cancel);
        // A cancel that comes after the walk has ended but before this runs counts as well: the
        // full list is dropped.
        if (cancel->load()) {
            reply(MethodResult::error(QStringLiteral("CANCELLED"), QStringLiteral("扫描已取消")));
            return;
        }
        QVariantList list;
        list.reserve(files.size());
        for (const FoundBookFile& f : files) {
            // Paths add up over scans, so a file from an earlier scan can still be copied after a
            // newer one.
            if (self)
                self->m_found.insert(f.path);
            list.append(QVariantMap { { QStringLiteral("name"), f.name }, { QStringLiteral("size"), f.size },
                { QStringLiteral("uri"), f.path }, { QStringLiteral("dir"), f.dir } });
        }
        reply(MethodResult::success(list));
    };
    runOnWorker(this, std::move(work), std::move(done));
}

void BookScanner::copyToCache(const QString& uri, const MethodReply& reply)
{
    // Only a file a scan reported, and still a plain file: the channel copies nothing else.
    const QFileInfo source(uri);
    if (!m_found.contains(uri) || source.isSymLink() || !source.isFile()) {
        reply(MethodResult::error(QStringLiteral("NOT_FOUND"), QStringLiteral("文件不存在：") + source.fileName()));
        return;
    }
    // A new folder for each copy lets two books with the same file name coexist; QFile::copy would
    // refuse to overwrite the first.
    QTemporaryDir holder(cacheDir() + QStringLiteral("/copy-XXXXXX"));
    if (!holder.isValid()) {
        reply(MethodResult::error(QStringLiteral("COPY_FAILED"), QStringLiteral("无法创建缓存文件夹")));
        return;
    }
    // holder is destroyed when this method returns, likely before the worker has copied anything;
    // with auto-removal on, it would take the target folder with it.
    holder.setAutoRemove(false);
    // The copy keeps the file's name: a PDF's title comes from it.
    const QString target = holder.path() + QLatin1Char('/') + source.fileName();
    const QString name = source.fileName();
    std::function<bool()> work = [uri, target] { return QFile::copy(uri, target); };
    std::function<void(bool)> done = [reply, target, name](bool ok) {
        if (ok)
            reply(MethodResult::success(target));
        else
            reply(MethodResult::error(QStringLiteral("COPY_FAILED"), QStringLiteral("无法复制文件：") + name));
    };
    runOnWorker(this, std::move(work), std::move(done));
}

BookScanner* serveBookScannerChannel(BinaryMessenger* messenger, QWidget* window)
{
    // The parent decides how long the channel is served: as long as the window lives, or the
    // messenger when there is no window.
    return new BookScanner(messenger, window, window ? static_cast<QObject*>(window) : messenger);
}

} // namespace veskly
