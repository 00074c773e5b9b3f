/*
 * Translates a failed drive operation into one sentence for the user. cloudErrorText asks for the
 * exception's type from the most telling to the most general, maps HTTP statuses through byStatus,
 * and shows an error's own text only when it contains Chinese. cloudErrorIsRefusal uses the status
 * alone.
 */
#include "account/cloud/engine/CloudErrorText.h"

#include <algorithm>
#include <optional>

#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "account/cloud/transport/BaiduOAuthTokenManager.h"
#include "account/utils/AccountErrors.h"
#include "platform/HttpClient.h"

namespace veskly {

namespace {

const QString kUnreachable = QStringLiteral("无法连接云盘，请检查网络连接");
const QString kTimeout = QStringLiteral("连接云盘超时，请检查网络后重试");
const QString kAuth = QStringLiteral("云盘登录验证失败，请检查账号、密码或密钥");
const QString kQuota = QStringLiteral("云盘空间不足，请清理或扩容后重试");
const QString kNotFound = QStringLiteral("云盘上找不到文件或目录，请检查云盘地址和同步目录");
const QString kBusy = QStringLiteral("云盘繁忙，请稍后重试");
const QString kFailed = QStringLiteral("云盘请求失败，请稍后重试");

// Exact statuses are tested before the ranges, so 503 reads as busy and 507 as full, while 500
// falls through to the general server text. Anything below 400 gives nothing, and the caller picks
// the wording.
std::optional<QString> byStatus(int status)
{
    if (status == 401 || status == 403)
        return kAuth;
    if (status == 404 || status == 410)
        return kNotFound;
    if (status == 507 || status == 413)
        return kQuota;
    if (status == 408 || status == 504)
        return kTimeout;
    if (status == 429 || status == 503)
        return kBusy;
    if (status >= 500)
        return QStringLiteral("云盘服务器出错（HTTP %1），请稍后重试").arg(status);
    if (status >= 400)
        return QStringLiteral("云盘拒绝了请求（HTTP %1），请检查云盘设置").arg(status);
    return std::nullopt;
}

// Looks for one character in the range 4E00 to 9FFF, the common Chinese ideographs. Chinese
// punctuation alone does not count.
bool hasChinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// The HTTP status a drive answered with, when the error carries one.
std::optional<int> statusOf(const std::exception& error)
{
    // An HttpError has a usable status only when the server really answered; a time-out or lost
    // connection gives none.
    if (const auto* http = dynamic_cast<const HttpError*>(&error))
        return http->kind() == HttpError::Kind::BadResponse && http->response()
            ? std::optional<int>(http->response()->status)
            : std::nullopt;
    if (const auto* cloud = dynamic_cast<const CloudError*>(&error))
        return cloud->status();
    return std::nullopt;
}

} // namespace

QString cloudErrorText(const std::exception& error)
{
    // The specific types come first, so their own wording wins over the general rules further
    // down.
    if (const auto* limited = dynamic_cast<const CloudRateLimitedException*>(&error))
        return limited->message();
    if (dynamic_cast<const BaiduTokenInvalidException*>(&error))
        return QStringLiteral("百度网盘授权已失效，请重新授权");
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        switch (http->kind()) {
        case HttpError::Kind::ConnectTimeout:
        case HttpError::Kind::SendTimeout:
        case HttpError::Kind::ReceiveTimeout:
            return kTimeout;
        case HttpError::Kind::Deadline:
            // The limit is in milliseconds and is rounded up: 60000 gives 60, 1500 gives 2.
            return QStringLiteral("云盘响应过慢：一次请求 %1 秒内未能完成，本轮同步已停止，稍后再试")
                .arg((http->limit() + 999) / 1000);
        case HttpError::Kind::TooLarge:
            // From 1 MiB on the limit is shown in whole MB, below that in KB and never as 0: 16
            // MiB gives "16 MB", 64 KiB gives "64 KB", 500 bytes give "1 KB".
            return QStringLiteral("云盘返回的内容超过 %1 上限，已停止读取")
                .arg(http->limit() >= (1 << 20)
                        ? QStringLiteral("%1 MB").arg(http->limit() >> 20)
                        : QStringLiteral("%1 KB").arg(std::max<qint64>(1, http->limit() >> 10)));
        case HttpError::Kind::Connection:
            return kUnreachable;
        case HttpError::Kind::Cancelled:
            return QStringLiteral("云盘请求已取消");
        case HttpError::Kind::BadResponse:
            if (http->response())
                return byStatus(http->response()->status).value_or(kFailed);
            return kFailed;
        case HttpError::Kind::Unknown:
            return kFailed;
        }
        return kFailed;
    }
    if (const auto* cloud = dynamic_cast<const CloudError*>(&error)) {
        // A known status decides before the message does; the message is used when there is no
        // status or byStatus has no text for it.
        if (cloud->status())
            if (const std::optional<QString> text = byStatus(*cloud->status()))
                return *text;
        // The backends' own texts are written for the user; anything else is not.
        return hasChinese(cloud->message()) ? cloud->message() : kFailed;
    }
    // Errors from elsewhere may carry technical English, which stays in the log.
    const QString text = exceptionText(error);
    return hasChinese(text) ? text : QStringLiteral("同步出错，请稍后重试（详情见日志）");
}

bool cloudErrorIsRefusal(const std::exception& error)
{
    // An error without a status compares unequal to both numbers, so it is not a refusal.
    const std::optional<int> status = statusOf(error);
    return status == 401 || status == 403;
}

} // namespace veskly
