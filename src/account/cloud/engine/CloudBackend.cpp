#include "account/cloud/engine/CloudBackend.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace veskly {

std::optional<QString> versionWithoutTag(
    const std::optional<QDateTime>& modified, std::optional<qint64> size, const QDateTime& listedAt)
{
    constexpr qint64 settledMs = 2000;
    // A file changed at 10:00:00 and listed at 10:00:01 gets no version yet; listed at 10:00:02 it
    // does.
    if (!modified || !modified->isValid() || !size || !listedAt.isValid() || modified->msecsTo(listedAt) < settledMs)
        return std::nullopt;
    return QStringLiteral("mtime-%1-%2").arg(modified->toMSecsSinceEpoch()).arg(*size);
}

QByteArray CloudBackend::readLocalFile(const QString& localPath)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw CloudError(QStringLiteral("无法读取本地文件：") + file.errorString());
    return file.readAll();
}

void CloudBackend::writeLocalFile(const QString& localPath, const QByteArray& bytes)
{
    QSaveFile file(localPath);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw CloudError(QStringLiteral("无法写入本地文件：") + file.errorString());
}

QCoro::Task<> CloudBackend::uploadFile(QString localPath, QString path)
{
    QByteArray bytes = readLocalFile(localPath);
    co_await uploadBytes(std::move(bytes), std::move(path));
}

QCoro::Task<> CloudBackend::downloadToFile(QString path, QString localPath)
{
    const QByteArray bytes = co_await downloadBytes(std::move(path));
    writeLocalFile(localPath, bytes);
}

} // namespace veskly
