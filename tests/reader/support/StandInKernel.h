#pragma once

#include <QDir>
#include <QStringList>

#include <functional>

#include "support/EpubBuilder.h"
#include "platform/AppPaths.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/features/reader/ReaderWebViewBridge.h"

namespace veskly::test {

// A kernel bridge without a web view: records every statement, and fails the ones a test picks.
class RecordingBridge : public ReaderWebViewBridge {
public:
    QStringList* calls = nullptr;
    std::function<bool(const QString&)> failWhen;
    // Set: the bridge serves book files under this URL prefix and records what it was asked for.
    std::optional<QString> servePrefix;
    QStringList* served = nullptr;

    std::optional<QUrl> serveBook(const QString& bookId, const QString& filePath) override
    {
        if (!servePrefix)
            return std::nullopt;
        if (served)
            served->append(bookId + QLatin1Char(' ') + filePath);
        return QUrl(*servePrefix + bookId);
    }

    // What the stand-in web process "uses", and whether its work was stopped.
    qint64 memory = 0;
    bool* stopped = nullptr;

    qint64 webProcessMemory() const override { return memory; }
    void stopWebWork() override
    {
        if (stopped)
            *stopped = true;
    }

    QCoro::Task<> runJavaScript(QString statement) override
    {
        QStringList* log = calls;
        const bool fail = failWhen && failWhen(statement);
        if (log)
            log->append(statement);
        if (fail)
            throw KernelCallError("kernel call failed");
        co_return;
    }
    QWidget* view() const override { return nullptr; }
    QCoro::Task<> setBackgroundColor(QRgb color) override
    {
        backgrounds.append(color);
        co_return;
    }
    QList<QRgb> backgrounds;
};

// Points the program at a stand-in asset folder under `root`: the reading page's files only need
// to exist there, no kernel runs.
inline void useStandInReaderAssets(const QString& root)
{
    QDir().mkpath(root + QStringLiteral("/reader/fonts"));
    for (const auto& a : ReaderFolder::assets())
        writeFile(root + a.key.mid(6), "asset:" + a.key.toUtf8());
    AppPaths::setAssetsDirOverride(root);
}

} // namespace veskly::test
