/*
 * Asks the user what to do with a file and then does it. shareFile() awaits chooseAction(), which
 * shows a SharePanel in a modal route and turns the value the route closes with back into a
 * ShareAction. The three actions themselves run synchronously and report failure by throwing
 * ShareError, which reaches whoever awaits shareFile(). Callers get the service from current(),
 * which prefers an installed replacement over the built-in one.
 */
#include "ShareService.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <memory>

#include "kit/ModalHost.h"
#include "kit/SharePanel.h"
#include "platform/UrlLauncher.h"
#include "platform/widgets/FilePicker.h"

namespace veskly {

namespace {

// Not owned: whoever installs a service keeps it alive until it is replaced or reset. Null selects
// the built-in one.
ShareService* g_service = nullptr;

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ShareError(QStringLiteral("无法读取文件：") + file.errorString());
    return file.readAll();
}

bool isText(const QString& mimeType)
{
    return mimeType.startsWith(QLatin1String("text/"));
}

} // namespace

// The request is taken by value, so the coroutine holds its own copy while it is suspended on the
// panel.
QCoro::Task<> ShareService::shareFile(QWidget* context, ShareFileRequest request)
{
    const std::optional<ShareAction> action = co_await chooseAction(context, request);
    if (!action)
        co_return;
    switch (*action) {
    case ShareAction::saveAs:
        saveAs(context, request);
        break;
    case ShareAction::copyToClipboard:
        copyToClipboard(request);
        break;
    case ShareAction::openWithDefaultApp:
        openWithDefaultApp(request);
        break;
    }
}

QCoro::Task<std::optional<ShareAction>> ShareService::chooseAction(QWidget* context, ShareFileRequest request)
{
    // Without a widget there is no host to show the panel in, and the caller sees the same answer
    // as for a dismissal.
    if (!context)
        co_return std::nullopt;
    // The panel's buttons close the route that shows it; the route exists only after the push.
    auto route = std::make_shared<QPointer<ModalRoute>>();
    // Both callbacks share the holder, which is still empty when they are made. Its QPointer also
    // turns null once the route is deleted, so a late click does nothing.
    auto* panel = new SharePanel(
        request.title, request.subject,
        [route](int action) {
            if (*route)
                (*route)->close(QVariant(action));
        },
        [route] {
            // Closing without a value leaves the result empty, which becomes "no action" below.
            if (*route)
                (*route)->close();
        });
    ModalRoute::Options options;
    options.maxWidth = 400;
    *route = ModalHost::of(context)->push(panel, options);
    ModalRoute* shown = *route;
    const std::optional<QVariant> chosen = co_await shown->result();
    if (!chosen)
        co_return std::nullopt;
    co_return static_cast<ShareAction>(chosen->toInt());
}

bool ShareService::saveAs(QWidget* parent, const ShareFileRequest& request)
{
    const QString filter = request.mimeType == QLatin1String("text/markdown") ? QStringLiteral("Markdown (*.md)")
                                                                              : QStringLiteral("所有文件 (*)");
    const QString target = FilePicker::current().saveFile(
        parent, QStringLiteral("另存为"), QFileInfo(request.filePath).fileName(), filter);
    // An empty path means the save dialog was cancelled.
    if (target.isEmpty())
        return false;
    // Choosing the source file itself counts as saved, and the file is not rewritten.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(request.filePath).absoluteFilePath())
        return true;

    const QByteArray bytes = readWhole(request.filePath);
    // Written whole or not at all: an existing file at the target is only replaced on success.
    QSaveFile out(target);
    // The steps run in order and stop at the first failure. Only commit() puts the new file in
    // place; without it QSaveFile discards its temporary data.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw ShareError(QStringLiteral("保存失败：") + out.errorString());
    return true;
}

void ShareService::copyToClipboard(const ShareFileRequest& request)
{
    auto* data = new QMimeData;
    // The file URL is offered for every type, so a file manager can paste the file; text and
    // images add their content below.
    data->setUrls({ QUrl::fromLocalFile(QFileInfo(request.filePath).absoluteFilePath()) });
    if (isText(request.mimeType)) {
        const QByteArray bytes = readWhole(request.filePath);
        data->setText(QString::fromUtf8(bytes));
        // The original bytes go in under their own type as well, beside the decoded text.
        data->setData(request.mimeType, bytes);
    } else if (request.mimeType.startsWith(QLatin1String("image/"))) {
        // The picture itself, so it pastes into chats and documents, not only as a file.
        const QByteArray bytes = readWhole(request.filePath);
        const QImage image = QImage::fromData(bytes);
        if (image.isNull()) {
            // The clipboard owns the data only after setMimeData(), so it has to be freed here
            // before throwing.
            delete data;
            throw ShareError(QStringLiteral("无法读取图片"));
        }
        data->setImageData(image);
        data->setData(request.mimeType, bytes);
    }
    QGuiApplication::clipboard()->setMimeData(data);
}

void ShareService::openWithDefaultApp(const ShareFileRequest& request)
{
    // Checked first so that a missing file gets its own message, distinct from a failed launch.
    if (!QFileInfo::exists(request.filePath))
        throw ShareError(QStringLiteral("文件不存在"));
    if (!UrlLauncher::current().open(QUrl::fromLocalFile(QFileInfo(request.filePath).absoluteFilePath())))
        throw ShareError(QStringLiteral("无法用默认程序打开文件"));
}

ShareService& ShareService::current()
{
    static ShareService system;
    return g_service ? *g_service : system;
}

void ShareService::setCurrent(ShareService* service)
{
    g_service = service;
}

} // namespace veskly
