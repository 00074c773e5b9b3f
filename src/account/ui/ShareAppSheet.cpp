/*
 * Logs the share action, copies the share text and confirms it if there is a context; an exception
 * ends in the error log instead of reaching the caller.
 */
#include "account/ui/ShareAppSheet.h"

#include <QClipboard>
#include <QGuiApplication>

#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "kit/SnackBar.h"

namespace veskly {

QCoro::Task<> presentShareAppSheet(QWidget* context, OrvellAccountConfig config)
{
    try {
        const QString text = config.resolvedShareText();
        nlohmann::ordered_json input = { { "app", config.appCode.toStdString() }, { "custom_text", false } };
        UnifiedLog::behavior(QStringLiteral("share_app"), { .input = std::move(input) });
        QGuiApplication::clipboard()->setText(text);
        if (context)
            showSnackBar(context, QStringLiteral("推荐语已复制，粘贴发给朋友吧"));
    } catch (...) {
        UnifiedLog::error(QStringLiteral("share_app"), QStringLiteral("调起系统分享失败"), currentLogError());
    }
    // The only coroutine keyword in the body; without it the function would not be a coroutine.
    co_return;
}

} // namespace veskly
