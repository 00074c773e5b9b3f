/*
 * Exports highlights, from the whole library or from one book, and hands the file to the share
 * service. Both entry points wrap sharing in a callback, await the export service with it, and
 * show the notice it returns, if any. The widget and the snack bar are held through QPointer,
 * since either may be destroyed during the export.
 */
#include "HighlightExportShare.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include "kit/ShareService.h"
#include "kit/SnackBar.h"
#include "reader/features/library/HighlightExportService.h"

namespace veskly {

namespace {

constexpr int kSnackMs = 4000;

HighlightExportService::ShareFile shareOver(QWidget* context)
{
    const QPointer<QWidget> screen(context);
    return [screen](ShareFileRequest request) -> QCoro::Task<> {
        // Read when the file is ready, not when the export starts: a context destroyed meanwhile
        // comes out as nullptr here.
        QWidget* shareContext = screen.data();
        QCoro::Task<> sharing = ShareService::current().shareFile(shareContext, std::move(request));
        co_await std::move(sharing);
    };
}

void showNotice(const QPointer<SnackBarHost>& host, const std::optional<QString>& notice)
{
    if (host && notice)
        host->showMessage(*notice, kSnackMs);
}

} // namespace

QCoro::Task<> exportHighlightsAndShare(QWidget* context)
{
    // Looked up before the await, while context can still be dereferenced; afterwards only the
    // QPointer is used.
    const QPointer<SnackBarHost> host(context ? SnackBarHost::of(context) : nullptr);
    HighlightExportService::ShareFile share = shareOver(context);
    const std::optional<QString> notice = co_await HighlightExportService::instance().exportLibrary(std::move(share));
    showNotice(host, notice);
}

QCoro::Task<> exportBookHighlightsAndShare(QWidget* context, Book book)
{
    const QPointer<SnackBarHost> host(context ? SnackBarHost::of(context) : nullptr);
    HighlightExportService::ShareFile share = shareOver(context);
    const std::optional<QString> notice
        = co_await HighlightExportService::instance().exportBook(std::move(book), std::move(share));
    showNotice(host, notice);
}

} // namespace veskly
