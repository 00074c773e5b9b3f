/*
 * Calls the native book scanner over a method channel and turns its loosely typed answers into
 * folders, file lists and cache paths. Each operation builds a channel on the messenger chosen at
 * construction, awaits the answer and passes it to a converter or checks it in place. Odd details
 * inside an answer are tolerated, such as a missing name, while an answer of the wrong overall
 * kind throws ScannerTypeError. The default messenger is shared by the whole program and has to be
 * set before the services that rely on it are constructed.
 */
#include "BookScannerService.h"

#include "platform/MethodChannel.h"

#include <QPointer>
#include <QRegularExpression>

#include <cmath>

namespace veskly {

namespace {

// Shared by the services that find no other messenger and never deleted, so m_messenger is never
// null and stays usable until the program ends.
BinaryMessenger* unservedMessenger()
{
    static BinaryMessenger* messenger = new BinaryMessenger;
    return messenger;
}

// The QPointer turns null when the messenger is destroyed, so services constructed after that fall
// back to the unserved one. Services that already exist hold a plain pointer and don't notice.
QPointer<BinaryMessenger>& defaultMessenger()
{
    static QPointer<BinaryMessenger> messenger;
    return messenger;
}

bool isMap(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

bool isNull(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

// Three outcomes: a null answer or one without a usable key is no folder, anything that is not a
// map throws, and a map with a key is a folder. The name may be missing and is then empty, since
// the key alone is needed to scan.
std::optional<ScannedFolder> folderFrom(const QVariant& answer)
{
    if (isNull(answer))
        return std::nullopt;
    if (!isMap(answer))
        throw ScannerTypeError("book scanner: folder answer is not a map");
    const QVariantMap map = answer.toMap();
    const QVariant key = map.value(QStringLiteral("key"));
    if (key.typeId() != QMetaType::QString || key.toString().isEmpty())
        return std::nullopt;
    const QVariant name = map.value(QStringLiteral("name"));
    return ScannedFolder { name.typeId() == QMetaType::QString ? name.toString() : QString(), key.toString() };
}

QString textOf(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Any number, cut to an integer; anything else 0.
qint64 sizeOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double size = v.toDouble();
        // The cast cuts toward zero, so 3.9 becomes 3. Infinity and NaN have to be caught first,
        // as casting them to an integer is undefined.
        return std::isfinite(size) ? qint64(size) : 0;
    }
    default:
        return 0;
    }
}

QList<ScannedEpub> filesFrom(const QVariant& answer)
{
    QList<ScannedEpub> files;
    if (isNull(answer))
        return files;
    // A string list passes this test, but its elements are not maps, so it ends as an empty result
    // and not as an error.
    if (answer.typeId() != QMetaType::QVariantList && answer.typeId() != QMetaType::QStringList)
        throw ScannerTypeError("book scanner: file list answer is not a list");
    for (const QVariant& element : answer.toList()) {
        // One malformed entry is left out and the rest of the scan is kept.
        if (!isMap(element))
            continue;
        const QVariantMap map = element.toMap();
        ScannedEpub file;
        file.name = textOf(map, QStringLiteral("name"));
        file.uri = textOf(map, QStringLiteral("uri"));
        file.dir = textOf(map, QStringLiteral("dir"));
        file.size = sizeOf(map.value(QStringLiteral("size")));
        files.append(std::move(file));
    }
    return files;
}

} // namespace

// Only the last suffix goes: "a.epub.pdf" becomes "a.epub", and "Book.EPUB" becomes "Book".
QString ScannedEpub::title() const
{
    static const QRegularExpression suffix(QStringLiteral("\\.(epub|pdf)$"), QRegularExpression::CaseInsensitiveOption);
    QString t = name;
    return t.remove(suffix);
}

// The text is stored as UTF-8, which message() relies on when it turns what() back into a QString.
ScannerCacheError::ScannerCacheError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

// The default is read once, here. A later setDefaultMessenger() reaches only services constructed
// after it, and a messenger passed in has to outlive this service.
BookScannerService::BookScannerService(BinaryMessenger* messenger)
    : m_messenger(messenger      ? messenger
            : defaultMessenger() ? defaultMessenger().data()
                                 : unservedMessenger())
{
}

void BookScannerService::setDefaultMessenger(BinaryMessenger* messenger)
{
    defaultMessenger() = messenger;
}

QCoro::Task<std::optional<ScannedFolder>> BookScannerService::lastFolder() const
{
    const MethodChannel channel(m_messenger, QString::fromLatin1(kChannel));
    const QString method = QStringLiteral("lastFolder");
    const MethodResult result = co_await channel.call(method);
    // call() hands back the result itself, which lets a missing native side count as "no folder
    // remembered". Any other failure still throws.
    if (result.isNotImplemented())
        co_return std::nullopt;
    if (!result.isSuccess())
        throw MethodChannelError(result);
    co_return folderFrom(result.value());
}

QCoro::Task<std::optional<ScannedFolder>> BookScannerService::pickFolder() const
{
    const MethodChannel channel(m_messenger, QString::fromLatin1(kChannel));
    const QString method = QStringLiteral("pickFolder");
    // A cancelled choice needs no case of its own here: folderFrom() turns a null answer into
    // none.
    co_return folderFrom(co_await channel.invoke(method));
}

// The key is taken by value because a coroutine keeps its parameters in its own frame; a reference
// could dangle while the scan is awaited.
QCoro::Task<QList<ScannedEpub>> BookScannerService::scanFolder(QString key) const
{
    const MethodChannel channel(m_messenger, QString::fromLatin1(kChannel));
    const QString method = QStringLiteral("scanFolder");
    QVariantMap arguments;
    arguments.insert(QStringLiteral("key"), key);
    co_return filesFrom(co_await channel.invoke(method, arguments));
}

QCoro::Task<QList<ScannedEpub>> BookScannerService::scanAllStorage() const
{
    const MethodChannel channel(m_messenger, QString::fromLatin1(kChannel));
    const QString method = QStringLiteral("scanAllStorage");
    co_return filesFrom(co_await channel.invoke(method));
}

QCoro::Task<QString> BookScannerService::copyToCache(QString uri) const
{
    const MethodChannel channel(m_messenger, QString::fromLatin1(kChannel));
    const QString method = QStringLiteral("copyToCache");
    QVariantMap arguments;
    arguments.insert(QStringLiteral("uri"), uri);
    const QVariant answer = co_await channel.invoke(method, arguments);
    // Null and empty answers both mean that no path came and throw the same cache error; a value
    // of another kind is a type error. A caller that gets a path can therefore count on it not
    // being empty.
    if (isNull(answer))
        throw ScannerCacheError(QStringLiteral("原生侧未返回缓存路径"));
    if (answer.typeId() != QMetaType::QString)
        throw ScannerTypeError("book scanner: cache path answer is not text");
    const QString path = answer.toString();
    if (path.isEmpty())
        throw ScannerCacheError(QStringLiteral("原生侧未返回缓存路径"));
    co_return path;
}

QCoro::Task<> BookScannerService::cancelScan() const
{
    const MethodChannel channel(m_messenger, QString::fromLatin1(kChannel));
    const QString method = QStringLiteral("cancelScan");
    // The result is dropped on purpose, so an error answer or a missing native side doesn't reach
    // the caller.
    co_await channel.call(method);
}

// Answers without asking the channel, in line with hasFullScanPermission().
QCoro::Task<bool> BookScannerService::requestFullScanPermission() const
{
    co_return false;
}

QCoro::Task<QStringList> IncomingFileService::takePendingFiles() const
{
    co_return QStringList {};
}

} // namespace veskly
